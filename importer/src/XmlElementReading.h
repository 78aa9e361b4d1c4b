// Element and attribute matching shared by the record readers: names compared exactly (length and
// bytes, prefixes included), values decoded from UTF-8 into wide text (invalid text gives "").
#pragma once

#include <rapidxml/rapidxml.hpp>

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include "kv/KvString.h"

namespace arvo::importer::xmlread {

using Node = rapidxml::xml_node<char>;
using Attribute = rapidxml::xml_attribute<char>;

inline bool named(const char* name, std::size_t size, const char* want) {
  return size == std::strlen(want) && std::memcmp(name, want, size) == 0;
}

inline bool isNamed(const Node& node, const char* want) {
  return node.type() == rapidxml::node_element && named(node.name(), node.name_size(), want);
}

// The first child element of that name, or null.
inline const Node* firstChild(const Node& parent, const char* want) {
  for (const Node* child = parent.first_node(); child != nullptr; child = child->next_sibling()) {
    if (isNamed(*child, want)) return child;
  }
  return nullptr;
}

inline const Attribute* firstAttribute(const Node& node, const char* want) {
  for (const Attribute* a = node.first_attribute(); a != nullptr; a = a->next_attribute()) {
    if (named(a->name(), a->name_size(), want)) return a;
  }
  return nullptr;
}

inline std::wstring wide(const char* text, std::size_t size) { return utf8ToWstring(std::string(text, size)); }

// Reads the named attributes in document order (a later duplicate wins); true when any of them
// was present.
inline bool readAttributes(const Node& node, std::initializer_list<std::pair<const char*, std::wstring*>> targets) {
  bool any = false;
  for (const Attribute* a = node.first_attribute(); a != nullptr; a = a->next_attribute()) {
    for (const auto& [name, target] : targets) {
      if (named(a->name(), a->name_size(), name)) {
        *target = wide(a->value(), a->value_size());
        any = true;
      }
    }
  }
  return any;
}

inline bool hasAttribute(const Node& node, const char* name) { return firstAttribute(node, name) != nullptr; }

// The element's text: its value as rapidxml set it (the first text inside it).
inline std::wstring textOf(const Node& node) { return wide(node.value(), node.value_size()); }

}  // namespace arvo::importer::xmlread
