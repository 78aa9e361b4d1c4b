// The deepest element level of a document rapidxml has built, walked without recursion: the
// oracle the XML nesting check is compared with.
#pragma once

#include <rapidxml/rapidxml.hpp>

#include <algorithm>
#include <cstddef>

namespace xmltest {

inline std::size_t domDepth(rapidxml::xml_node<char>* document) {
  std::size_t deepest = 0;
  std::size_t depth = 0;
  rapidxml::xml_node<char>* node = document->first_node();
  while (node != nullptr) {
    if (node->type() == rapidxml::node_element) deepest = std::max(deepest, depth + 1);
    if (node->type() == rapidxml::node_element && node->first_node() != nullptr) {
      node = node->first_node();
      ++depth;
      continue;
    }
    while (node != nullptr && node->next_sibling() == nullptr) {
      node = node->parent();
      if (node == document)
        node = nullptr;
      else
        --depth;
    }
    if (node != nullptr) node = node->next_sibling();
  }
  return deepest;
}

}  // namespace xmltest
