// Helpers for the settings tests: reading a settings file back as a tree and looking at its
// elements and attributes.
#pragma once

#include <boost/property_tree/ptree.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kv/KvPropertyTree.h"
#include "kv/KvString.h"

namespace metricstest {

namespace pt = boost::property_tree;

inline _KvString<wchar_t> wide(const std::filesystem::path& p) { return utf8ToWstring(p.string()); }

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void put(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline pt::wptree readXml(const std::filesystem::path& p) {
  pt::wptree tree;
  arvo::ptree::load_xml(wide(p), tree);
  return tree;
}

inline constexpr const wchar_t* kAbsent = L"<absent>";

// The attribute of the element at the '.'-separated path, or kAbsent.
inline std::wstring attr(const pt::wptree& tree, const std::wstring& element, const std::wstring& name) {
  const auto node = tree.get_child_optional(pt::wpath(element, L'.'));
  if (!node) return kAbsent;
  const auto value = node->get_optional<std::wstring>(pt::wpath(L"<xmlattr>." + name, L'.'));
  return value ? *value : kAbsent;
}

inline bool has(const pt::wptree& tree, const std::wstring& element) {
  return static_cast<bool>(tree.get_child_optional(pt::wpath(element, L'.')));
}

}  // namespace metricstest
