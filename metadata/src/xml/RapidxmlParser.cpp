/*
 * Pulls the attributes of one named element out of an XML text into a table of strings. Names are
 * registered first with addAttributeNames; parse then builds a temporary rapidxml tree, and
 * readNode finds the element through findNode and copies the registered attributes into the table.
 * value and intVal read that table alone, so they go on working after the tree is gone. Malformed
 * text throws, while well-formed text without the element makes parse return false.
 */
#include "arvo/metadata/xml/RapidxmlParser.h"

#include <rapidxml/rapidxml.hpp>

#include <stdexcept>
#include <string_view>

#include "arvo/metadata/Limits.h"
#include "arvo/metadata/xml/XmlNesting.h"

RapidxmlParser::RapidxmlParser() = default;

RapidxmlParser::~RapidxmlParser() = default;

void RapidxmlParser::addAttributeNames(const std::vector<const std::string*>& names) {
  // The table holds copies of the names, so the pointers need to be valid only during this call. A
  // name that is already there keeps its value.
  for (const std::string* name : names) m_attributes.emplace(*name, std::string());
}

std::string RapidxmlParser::value(const std::string& name) const {
  const auto found = m_attributes.find(name);
  return found == m_attributes.end() ? std::string() : found->second;
}

bool RapidxmlParser::parse(std::string text) {
  m_document = std::make_unique<rapidxml::xml_document<char>>();

  // The parser works in place on a NUL-terminated copy of its own.
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');

  // Everything the getters need ends up in the table; no node may outlive the buffer.
  struct Release {
    RapidxmlParser& self;
    // Declared after the buffer, so it is destroyed first, on a normal return as well as when an
    // exception leaves parse.
    ~Release() {
      self.m_document->clear();
      self.m_foundNode = nullptr;
    }
  } release{*this};

  using arvo::metadata::limits::kMaxXmlElementNesting;
  try {
    // Checked before the parser runs, because both it and findNode recurse once per nesting level
    // and deep input could exhaust the stack.
    if (arvo::metadata::xmlElementDepth(buffer.data(), kMaxXmlElementNesting) > kMaxXmlElementNesting) {
      throw rapidxml::parse_error("element nesting too deep", nullptr);
    }
    m_document->parse<0>(buffer.data());
  } catch (const rapidxml::parse_error& error) {
    // The error's position points into the buffer, which goes now: pass the text on without it.
    throw rapidxml::parse_error(error.what(), nullptr);
  }
  return readNode(elementName());
}

bool RapidxmlParser::readNode(std::string name) {
  m_foundNode = nullptr;
  if (!m_document) return false;
  // Without node flags the parser drops the declaration, comments and DOCTYPE, so the first node
  // is the root element.
  m_foundNode = findNode(m_document->first_node(), name);
  if (m_foundNode == nullptr) return false;
  for (auto* attribute = m_foundNode->first_attribute(); attribute != nullptr;
       attribute = attribute->next_attribute()) {
    const auto entry = m_attributes.find(std::string(attribute->name(), attribute->name_size()));
    if (entry != m_attributes.end()) entry->second.assign(attribute->value(), attribute->value_size());
  }
  return true;
}

rapidxml::xml_node<char>* RapidxmlParser::findNode(rapidxml::xml_node<char>* node, std::string name) const {
  if (node == nullptr) return nullptr;
  if (node->type() == rapidxml::node_element && std::string_view(node->name(), node->name_size()) == name) {
    return node;
  }
  // Depth is bounded: parse refuses documents nested deeper than the limit.
  for (auto* child = node->first_node(); child != nullptr; child = child->next_sibling()) {
    // Depth first: the earliest match in document order wins, even when a later one is nested less
    // deeply.
    if (auto* hit = findNode(child, name)) return hit;
  }
  return nullptr;
}

int RapidxmlParser::intVal(std::string name) const {
  const auto found = m_attributes.find(name);
  if (found == m_attributes.end() || found->second.empty()) return 0;
  try {
    // Leading white space and trailing text are accepted, so " 25p" gives 25; text without a
    // leading number, or a number beyond int, gives 0.
    return std::stoi(found->second, nullptr, 10);
  } catch (const std::invalid_argument&) {
    return 0;
  } catch (const std::out_of_range&) {
    return 0;
  }
}
