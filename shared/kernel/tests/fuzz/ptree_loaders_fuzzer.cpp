// Fuzz target: the property-tree loaders (the settings file's XML reader, the JSON readers) over a
// file holding the input. A load either fails or gives a tree no deeper than the nesting limit
// allows (elements or arrays and objects, plus the attribute levels of XML). What the XML loader
// takes, libxml2 finds well-formed too; the loaded tree saves, the saved file is well-formed, loads
// again as the same tree and saves again as the same bytes.
#include <boost/property_tree/ptree.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "kv/KvPropertyTree.h"
#include "kv/KvString.h"
#include "support/FuzzInputFile.h"
#include "support/LibXmlJudge.h"

namespace {

namespace pt = boost::property_tree;

template <class Tree>
std::size_t depthOf(const Tree& tree) {
  std::size_t deepest = 0;
  for (const auto& child : tree) {
    const std::size_t depth = 1 + depthOf(child.second);
    if (depth > deepest) deepest = depth;
  }
  return deepest;
}

template <class Tree>
void checkDepth(const Tree& tree) {
  // XML: the document level, each element, then "<xmlattr>" and the attribute.
  if (depthOf(tree) > arvo::ptree::kMaxTreeNesting + 2) std::abort();
}

using kvtest::fileContent;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const kvtest::FuzzInputFile input("ptree");
  static const kvtest::FuzzInputFile saved("ptree-saved.xml");
  input.write(data, size);
  const _KvString<wchar_t> path = utf8ToWstring(input.path());

  pt::wptree xml;
  if (arvo::ptree::load_xml(path, xml)) {
    checkDepth(xml);
    if (!xmltest::libxmlWellFormed(std::string(reinterpret_cast<const char*>(data), size)))
      kvtest::fuzzCheckFailed("loaded a document that is not well-formed");
    const _KvString<wchar_t> savedPath = utf8ToWstring(saved.path());
    if (!arvo::ptree::save_xml(savedPath, xml)) kvtest::fuzzCheckFailed("a loaded tree does not save");
    const std::string first = fileContent(saved.path());
    if (!xmltest::libxmlWellFormed(first)) kvtest::fuzzCheckFailed("saved a document that is not well-formed");
    pt::wptree again;
    if (!arvo::ptree::load_xml(savedPath, again)) kvtest::fuzzCheckFailed("a saved tree does not load");
    if (!(again == xml)) kvtest::fuzzCheckFailed("a saved tree loads as another tree");
    if (!arvo::ptree::save_xml(savedPath, again) || fileContent(saved.path()) != first)
      kvtest::fuzzCheckFailed("a reloaded tree saves other bytes");
  }
  pt::wptree wideJson;
  if (arvo::ptree::load_json(path, wideJson)) checkDepth(wideJson);
  pt::ptree narrowJson;
  if (arvo::ptree::load_json(path, narrowJson)) checkDepth(narrowJson);
  return 0;
}
