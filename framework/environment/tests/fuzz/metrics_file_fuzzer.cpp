// Fuzz target: the settings file loader over a file holding the input, then writes into what it
// loaded: the whole input as a string metric and as an attribute, and a first child under each of
// the root's elements. A write the store takes is always saved; the saved file is well-formed
// (libxml2), loads again with the values written, and saves again as the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include "kv/KvCommon.h"
#include "kv/KvPropertyTree.h"
#include "support/FuzzInputFile.h"
#include "support/LibXmlJudge.h"
#include "zenoth/module/KvMetrics.h"

namespace {

using String = _KvString<wchar_t>;

using kvtest::fileContent;

// The folder and the file name of a path.
void split(const std::string& path, String& folder, String& name) {
  const std::size_t slash = path.rfind('/');
  folder = utf8ToWstring(path.substr(0, slash));
  name = utf8ToWstring(path.substr(slash + 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const kvtest::FuzzInputFile input("metrics.xml");
  static const kvtest::FuzzInputFile saved("metrics-saved.xml");
  static const kvtest::FuzzInputFile again("metrics-again.xml");
  input.write(data, size);
  String folder, inputName, savedName, againName;
  split(input.path(), folder, inputName);
  split(saved.path(), folder, savedName);
  split(again.path(), folder, againName);

  KvMetric* handle = nullptr;
  if (KvFailed(KvMetrics::Load(&handle, L"nle_plugin", inputName.c_str(), folder.c_str()))) return 0;
  // The input loaded, so it is UTF-8 of XML characters: a value the store can hold.
  const String text = utf8ToWstring(std::string(reinterpret_cast<const char*>(data), size));
  const bool textTaken = KvSucceeded(KvMetrics::SetMetric<String>(handle, L"fuzz.text", text));
  const bool attributeTaken = KvSucceeded(KvMetrics::SetMetricAttrib(handle, L"fuzz.text", L"desc", text));
  std::vector<String> names;
  boost::property_tree::wptree tree;
  if (arvo::ptree::load_xml(utf8ToWstring(input.path()), tree))
    if (const auto root = tree.get_child_optional(L"nle_plugin"))
      for (const auto& child : *root)
        if (child.first != L"<xmlattr>" && child.first != L"<xmlcomment>" && names.size() < 8)
          names.push_back(child.first + L".fuzzchild");
  std::vector<String> childrenTaken;
  for (const String& name : names)
    if (KvSucceeded(KvMetrics::SetMetric<int>(handle, name.c_str(), 7))) childrenTaken.push_back(name);

  if (KvMetrics::Save(handle, savedName.c_str(), folder.c_str()) != KV_OK)
    kvtest::fuzzCheckFailed("writes it took do not save");
  KvMetrics::Close(&handle);
  const std::string first = fileContent(saved.path());
  if (!xmltest::libxmlWellFormed(first)) kvtest::fuzzCheckFailed("saved a document that is not well-formed");
  KvMetric* loaded = nullptr;
  if (KvMetrics::Load(&loaded, L"nle_plugin", savedName.c_str(), folder.c_str()) != KV_OK)
    kvtest::fuzzCheckFailed("a saved file does not load");
  if (textTaken && KvMetrics::GetMetric<String>(loaded, L"fuzz.text", L"") != text)
    kvtest::fuzzCheckFailed("a text reads back changed");
  if (attributeTaken && KvMetrics::GetMetricAttrib(loaded, L"fuzz.text", L"desc", String()) != text)
    kvtest::fuzzCheckFailed("an attribute reads back changed");
  for (const String& name : childrenTaken)
    if (KvMetrics::GetMetric<int>(loaded, name.c_str(), 0) != 7)
      kvtest::fuzzCheckFailed("a first child reads back changed");
  if (KvMetrics::Save(loaded, againName.c_str(), folder.c_str()) != KV_OK || fileContent(again.path()) != first)
    kvtest::fuzzCheckFailed("a reloaded file saves other bytes");
  KvMetrics::Close(&loaded);
  return 0;
}
