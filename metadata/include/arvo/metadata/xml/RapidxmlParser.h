// Readers of single elements of a clip's non-real-time XML. Each reader knows one element name
// and the attributes it wants; it parses the whole text, finds the first element of that name
// anywhere in the document and keeps the wanted attributes as text, from which typed getters
// answer. A reader parses one text in its life: construct, parse, then read.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace rapidxml {
template <class Ch>
class xml_node;
template <class Ch>
class xml_document;
}  // namespace rapidxml

class RapidxmlParser {
 public:
  virtual ~RapidxmlParser();
  RapidxmlParser(const RapidxmlParser&) = delete;
  RapidxmlParser& operator=(const RapidxmlParser&) = delete;

  // Name of the element this reader looks for.
  virtual std::string elementName() const = 0;

  // Parses text and reads this reader's element; true when the element was found. Malformed XML,
  // and XML whose elements nest deeper than limits::kMaxXmlElementNesting, throw
  // rapidxml::parse_error; the attribute table then keeps its earlier values.
  bool parse(std::string text);

  // Finds the first element called name in the parsed document and copies the wanted attributes
  // into the table; true when found. Meaningful only while parse runs.
  bool readNode(std::string name);

  // Depth-first, pre-order search from node for the first element called name; null when none.
  rapidxml::xml_node<char>* findNode(rapidxml::xml_node<char>* node, std::string name) const;

  // The table value of name as a decimal integer ("59.94i" gives 59); 0 when the name is not
  // wanted or its value has no leading number or is out of the int range.
  int intVal(std::string name) const;

 protected:
  RapidxmlParser();
  // Adds the wanted attribute names to the table, each with the empty value.
  void addAttributeNames(const std::vector<const std::string*>& names);
  // The table value of name; empty when the name is not wanted.
  std::string value(const std::string& name) const;

 private:
  std::map<std::string, std::string> m_attributes;
  std::unique_ptr<rapidxml::xml_document<char>> m_document;
  rapidxml::xml_node<char>* m_foundNode = nullptr;
};
