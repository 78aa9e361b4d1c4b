#include "arvo/importer/xml/ArvoXMLEditor.h"

#include <rapidxml/rapidxml.hpp>

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

#include "arvo/importer/ImporterCommon.h"
#include "arvo/importer/xml/XMLErrorHandlers.h"
#include "arvo/metadata/Limits.h"
#include "arvo/metadata/xml/XmlCharacters.h"
#include "dexolib/ClassicStringStream.h"
#include "kv/KvFileSystem.h"
#include "kv/KvNetworkFileSystem.h"
#include "kv/KvXmlWellFormed.h"

namespace {

using Node = rapidxml::xml_node<char>;
using Attribute = rapidxml::xml_attribute<char>;

void indent(std::ostream& out, int level) {
  for (int i = 0; i < level; ++i) out << "  ";
}

// Escapes the characters of text; keep (if not 0) is written unchanged. In an attribute value
// TAB, LF and CR are written as references too (a reader would turn them into spaces), and CR
// everywhere (a reader would turn it into LF).
void escaped(std::ostream& out, const char* text, std::size_t size, char keep = 0, bool attribute = false) {
  for (std::size_t i = 0; i < size; ++i) {
    const char c = text[i];
    if (c == keep) {
      out << c;
      continue;
    }
    switch (c) {
      case '<': out << "&lt;"; break;
      case '>': out << "&gt;"; break;
      case '\'': out << "&apos;"; break;
      case '"': out << "&quot;"; break;
      case '&': out << "&amp;"; break;
      case '\r': out << "&#13;"; break;
      case '\t':
      case '\n':
        if (attribute)
          out << (c == '\t' ? "&#9;" : "&#10;");
        else
          out << c;
        break;
      default: out << c; break;
    }
  }
}

void printAttributes(std::ostream& out, const Node& node) {
  for (const Attribute* a = node.first_attribute(); a != nullptr; a = a->next_attribute()) {
    out << ' ';
    out.write(a->name(), static_cast<std::streamsize>(a->name_size()));
    const bool hasQuote = std::memchr(a->value(), '"', a->value_size()) != nullptr;
    if (hasQuote) {
      out << "='";
      escaped(out, a->value(), a->value_size(), '"', true);
      out << '\'';
    } else {
      out << "=\"";
      escaped(out, a->value(), a->value_size(), '\'', true);
      out << '"';
    }
  }
}

bool isText(const Node& node) { return node.type() == rapidxml::node_data || node.type() == rapidxml::node_cdata; }

bool isBlankText(const Node& node) {
  if (node.type() != rapidxml::node_data) return false;
  const char* text = node.value();
  return std::all_of(text, text + node.value_size(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// How an element's children are written: one a line, indented (child elements, and comments or
// instructions between them, without text), or on the element's line as they are (any text among
// them, or no child element: line ends and indentation would become text when it is read again).
bool printsChildrenOnLines(const Node& node) {
  bool elements = false;
  for (const Node* child = node.first_node(); child != nullptr; child = child->next_sibling()) {
    if (isText(*child)) return false;
    if (child->type() == rapidxml::node_element) elements = true;
  }
  return elements;
}

// Mixed text that is all blank would be read again as the layout between elements: its first
// piece is written as character references, which a reader keeps as text.
bool needsBlankReferences(const Node& node) {
  bool elements = false;
  for (const Node* child = node.first_node(); child != nullptr; child = child->next_sibling()) {
    if (child->type() == rapidxml::node_element) elements = true;
    if (isText(*child) && !isBlankText(*child)) return false;
  }
  return elements;
}

void blankAsReferences(std::ostream& out, const Node& node) {
  for (std::size_t i = 0; i < node.value_size(); ++i) {
    switch (node.value()[i]) {
      case '\t': out << "&#9;"; break;
      case '\n': out << "&#10;"; break;
      case '\r': out << "&#13;"; break;
      default: out << "&#32;"; break;
    }
  }
}

void printInline(std::ostream& out, const Node& node);

// The children of node on its line, as they are.
void printChildrenInline(std::ostream& out, const Node& node) {
  bool references = needsBlankReferences(node);
  for (const Node* child = node.first_node(); child != nullptr; child = child->next_sibling()) {
    if (references && isText(*child)) {
      blankAsReferences(out, *child);
      references = false;
    } else {
      printInline(out, *child);
    }
  }
}

// Markup other than elements and text, the same inline and on a line of its own.
void printMarkup(std::ostream& out, const Node& node) {
  switch (node.type()) {
    case rapidxml::node_cdata:
      out << "<![CDATA[";
      out.write(node.value(), static_cast<std::streamsize>(node.value_size()));
      out << "]]>";
      break;
    case rapidxml::node_declaration:
      out << "<?xml";
      printAttributes(out, node);
      out << "?>";
      break;
    case rapidxml::node_comment:
      out << "<!--";
      out.write(node.value(), static_cast<std::streamsize>(node.value_size()));
      out << "-->";
      break;
    case rapidxml::node_doctype:
      out << "<!DOCTYPE ";
      out.write(node.value(), static_cast<std::streamsize>(node.value_size()));
      out << '>';
      break;
    case rapidxml::node_pi:
      // A loaded instruction holds its whole text; one with a target name gets a blank after it.
      out << "<?";
      if (node.name_size() != 0) {
        out.write(node.name(), static_cast<std::streamsize>(node.name_size()));
        out << ' ';
      }
      out.write(node.value(), static_cast<std::streamsize>(node.value_size()));
      out << "?>";
      break;
    default: break;
  }
}

// A node inside mixed text: written without indentation or line ends, which would become part of
// the text when the document is read again.
void printInline(std::ostream& out, const Node& node) {
  if (node.type() == rapidxml::node_data) {
    escaped(out, node.value(), node.value_size());
    return;
  }
  if (node.type() != rapidxml::node_element) {
    printMarkup(out, node);
    return;
  }
  out << '<';
  out.write(node.name(), static_cast<std::streamsize>(node.name_size()));
  printAttributes(out, node);
  if (node.value_size() == 0 && node.first_node() == nullptr) {
    out << "/>";
    return;
  }
  out << '>';
  if (node.first_node() == nullptr)
    escaped(out, node.value(), node.value_size());
  else
    printChildrenInline(out, node);
  out << "</";
  out.write(node.name(), static_cast<std::streamsize>(node.name_size()));
  out << '>';
}

bool isScalar(const std::type_info& type) {
  return type == typeid(int) || type == typeid(unsigned int) || type == typeid(long long) ||
         type == typeid(unsigned long long) || type == typeid(double) || type == typeid(float) ||
         type == typeid(std::string) || type == typeid(_KvString<wchar_t>);
}

// The code points of UTF-8 text, one call each: false at the end, and for bytes that are not
// UTF-8 (overlong forms and encoded surrogates included), with c set beyond U+10FFFF.
bool nextCodePoint(std::string_view text, std::size_t& at, unsigned long& c) {
  if (at >= text.size()) return false;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 1;
  unsigned long smallest = 0;
  if (lead < 0x80) {
    c = lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    c = lead & 0x1F, length = 2, smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    c = lead & 0x0F, length = 3, smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    c = lead & 0x07, length = 4, smallest = 0x10000;
  } else {
    c = 0x110000;
    return true;
  }
  if (text.size() - at < length) {
    c = 0x110000;
    return true;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      c = 0x110000;
      return true;
    }
    c = (c << 6) | (byte(at + i) & 0x3F);
  }
  if (c < smallest || (c >= 0xD800 && c <= 0xDFFF)) c = 0x110000;
  at += length;
  return true;
}

// Name characters as every reader takes them: what the editor writes is read by other programs.
bool isNameStart(unsigned long c) {
  return c <= 0x10FFFF && arvo::xml::isPortableNameStartChar(static_cast<std::uint32_t>(c));
}

bool isNameCharacter(unsigned long c) {
  return c <= 0x10FFFF && arvo::xml::isPortableNameChar(static_cast<std::uint32_t>(c));
}

// Whether text is an XML name (an element or attribute name).
bool isXmlName(std::string_view text) {
  std::size_t at = 0;
  unsigned long c = 0;
  if (!nextCodePoint(text, at, c) || !isNameStart(c)) return false;
  while (nextCodePoint(text, at, c)) {
    if (!isNameCharacter(c)) return false;
  }
  return true;
}

// Whether text is a qualified name as namespace-aware readers take it: an XML name with at most
// one colon, which has a name on either side.
bool isQualifiedName(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return isXmlName(text);
  return text.find(':', colon + 1) == std::string_view::npos && isXmlName(text.substr(0, colon)) &&
         isXmlName(text.substr(colon + 1));
}

std::string_view prefixOf(std::string_view name) {
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
}

std::string_view localOf(std::string_view name) {
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The namespace a prefix stands for at element (its declarations, then its ancestors'); "xml" is
// always declared; nothing for a prefix no element declares (or undeclares with an empty name).
std::optional<std::string_view> namespaceOf(const Node* element, std::string_view prefix) {
  if (prefix == "xml") return std::string_view("http://www.w3.org/XML/1998/namespace");
  const std::string declaration = "xmlns:" + std::string(prefix);
  for (; element != nullptr && element->type() == rapidxml::node_element; element = element->parent()) {
    if (const Attribute* a = element->first_attribute(declaration.c_str(), declaration.size())) {
      if (a->value_size() == 0) return std::nullopt;
      return std::string_view(a->value(), a->value_size());
    }
  }
  return std::nullopt;
}

// The elements from element up to the document.
std::size_t levelOf(const Node* element) {
  std::size_t level = 0;
  for (; element != nullptr && element->type() == rapidxml::node_element; element = element->parent()) ++level;
  return level;
}

template <class T>
std::string fixedSix(T value) {
  dexolib::ostringstream_classic out;
  out << std::fixed << std::setprecision(6) << static_cast<double>(value);
  return out.str();
}

}  // namespace

const char* ArvoXMLEditor::nullstr() {
  static const char empty[1] = {'\0'};
  return empty;
}

bool ArvoXMLEditor::openStream(std::istream& in, IXMLErrorHandler* handler) {
  handler_ = handler;
  document_.reset();
  auto document = RapidXmlReader(handler).node(in, RapidXmlReader::kKeepText);
  if (document && (handler == nullptr || !handler->hasError())) document_ = std::move(document);
  return document_ != nullptr;
}

std::uint32_t ArvoXMLEditor::open(const _KvString<wchar_t>& path) {
  const auto stream = KvFileSystem::openInputStream(path);
  if (!stream) {
    document_.reset();
    return kArvoXMLNotLoaded;
  }
  XMLErrorHandler handler;
  const bool loaded = openStream(*stream, &handler);
  handler_ = nullptr;
  return loaded ? 0 : kArvoXMLNotLoaded;
}

void ArvoXMLEditor::print(std::ostream& out, const Node& node, int level) {
  switch (node.type()) {
    case rapidxml::node_document:
      for (const Node* child = node.first_node(); child != nullptr; child = child->next_sibling()) {
        print(out, *child, level);
      }
      break;  // the document, printed as a node too, ends in one more line feed
    case rapidxml::node_element: {
      indent(out, level);
      out << '<';
      out.write(node.name(), static_cast<std::streamsize>(node.name_size()));
      printAttributes(out, node);
      const Node* child = node.first_node();
      if (node.value_size() == 0 && child == nullptr) {
        out << "/>";
      } else {
        out << '>';
        if (child == nullptr) {
          escaped(out, node.value(), node.value_size());
        } else if (printsChildrenOnLines(node)) {
          out << '\n';
          for (; child != nullptr; child = child->next_sibling()) print(out, *child, level + 1);
          indent(out, level);
        } else {
          printChildrenInline(out, node);
        }
        out << "</";
        out.write(node.name(), static_cast<std::streamsize>(node.name_size()));
        out << '>';
      }
      break;
    }
    case rapidxml::node_data:
      indent(out, level);
      escaped(out, node.value(), node.value_size());
      break;
    default:
      indent(out, level);
      printMarkup(out, node);
      break;
  }
  out << '\n';
}

bool ArvoXMLEditor::flush(std::ostream& out) {
  if (!document_ || !out.good()) return false;
  print(out, document_->document());
  out.flush();
  return out.good();
}

bool ArvoXMLEditor::flush(const _KvString<wchar_t>& path) {
  if (!document_) return false;
  std::ostringstream text;
  print(text, document_->document());
  if (KvFileSystem::getNetworkFileSystem(path.c_str())) {
    auto stream = KvFileSystem::openOutputStream(path);
    if (!stream || !stream->good()) return false;
    *stream << text.str();
    stream->flush();
    const bool good = stream->good();
    stream.reset();
    return good;
  }
  return KvFileSystem::writeFileAtomically(path, text.str()) == 0;
}

bool ArvoXMLEditor::isXmlText(std::string_view text) {
  std::size_t at = 0;
  unsigned long c = 0;
  while (nextCodePoint(text, at, c)) {
    if (!arvo::metadata::isXmlCharacter(c)) return false;
  }
  return true;
}

bool ArvoXMLEditor::isXmlMap(const KvPropertyMap& map, const Node* target, const Node* scope) const {
  return isXmlMap(map, target, scope, target != nullptr ? levelOf(target) : levelOf(scope) + 1);
}

bool ArvoXMLEditor::declaresPrefix(const Node* element, std::string_view prefix) {
  return namespaceOf(element, prefix).has_value();
}

bool ArvoXMLEditor::isXmlMap(const KvPropertyMap& map, const Node* target, const Node* scope, std::size_t level) const {
  // The expanded names (namespace, local name) of the element's prefixed attributes: two of one
  // expanded name are refused by namespace-aware readers, whatever their prefixes.
  std::set<std::pair<std::string, std::string>> expanded;
  const auto addExpanded = [&](std::string_view name) {
    const auto space = namespaceOf(scope, prefixOf(name));
    return expanded.emplace(std::string(*space), std::string(localOf(name))).second;
  };
  for (const auto& [key, property] : map) {
    const std::string name = key_string(key);
    // A key with no UTF-8 form (a lone surrogate, a value beyond U+10FFFF) has no name to write.
    if (name.empty() || !isQualifiedName(name)) return false;
    // Namespaces are declared by the document, not by what is written into it.
    if (name == "xmlns" || prefixOf(name) == "xmlns") return false;
    if (!prefixOf(name).empty() && !namespaceOf(scope, prefixOf(name))) return false;
    const std::type_info& type = property.type();
    if (isScalar(type)) {
      if (!isXmlText(value_string(property))) return false;
      if (!prefixOf(name).empty() && !addExpanded(name)) return false;
    } else if (type == typeid(KvPropertyMap)) {
      if (level + 1 > arvo::metadata::limits::kMaxXmlElementNesting) return false;
      if (!isXmlMap(property.GetValue<KvPropertyMap>(), nullptr, scope, level + 1)) return false;
    } else if (type == typeid(std::vector<KvPropertyMap>)) {
      const auto& items = property.GetValue<std::vector<KvPropertyMap>>();
      if (!items.empty() && level + 1 > arvo::metadata::limits::kMaxXmlElementNesting) return false;
      for (const KvPropertyMap& item : items) {
        if (!isXmlMap(item, nullptr, scope, level + 1)) return false;
      }
    }
  }
  // The element's own prefixed attributes that the map does not set.
  if (target != nullptr && !expanded.empty()) {
    for (const Attribute* a = target->first_attribute(); a != nullptr; a = a->next_attribute()) {
      const std::string_view name(a->name(), a->name_size());
      if (prefixOf(name).empty() || prefixOf(name) == "xmlns" || !namespaceOf(scope, prefixOf(name))) continue;
      if (map.find(utf8ToWstring(std::string(name))) != map.end()) continue;  // set, not added
      if (!addExpanded(name)) return false;
    }
  }
  return true;
}

std::string ArvoXMLEditor::value_string(const KvProperty& p) const {
  try {
    const std::type_info& type = p.type();
    if (type == typeid(int)) return std::to_string(p.GetValue<int>());
    if (type == typeid(unsigned int)) return std::to_string(p.GetValue<unsigned int>());
    if (type == typeid(long long)) return std::to_string(p.GetValue<long long>());
    if (type == typeid(unsigned long long)) return std::to_string(p.GetValue<unsigned long long>());
    if (type == typeid(std::string)) return p.GetValue<std::string>();
    if (type == typeid(_KvString<wchar_t>)) return KvWideToUtf8(p.GetValue<_KvString<wchar_t>>());
    if (type == typeid(double)) return fixedSix(p.GetValue<double>());
    if (type == typeid(float)) return fixedSix(p.GetValue<float>());
  } catch (const std::exception&) {}
  return std::string();
}

std::string ArvoXMLEditor::key_string(const _KvString<wchar_t>& key) const { return KvWideToUtf8(key); }

void ArvoXMLEditor::serialize(Node* node, const KvPropertyMap& map) {
  if (node == nullptr || !document_) return;
  for (const auto& [key, property] : map) {
    const std::string name = key_string(key);
    if (name.empty()) continue;
    const std::type_info& type = property.type();
    if (isScalar(type)) {
      const std::string value = value_string(property);
      std::lock_guard<KvCriticalSection> guard(document_->lock());
      // An attribute the element has already is set, not added a second time.
      if (Attribute* existing = node->first_attribute(name.c_str(), name.size())) {
        existing->value(document_->document().allocate_string(value.c_str(), value.size() + 1), value.size());
      } else {
        node->append_attribute(document_->allocate_attribute(name, value));
      }
    } else if (type == typeid(KvPropertyMap)) {
      Node* child = document_->allocate_node(name, std::string());
      document_->insertNode(node, nullptr, child);
      serialize(child, property.GetValue<KvPropertyMap>());
    } else if (type == typeid(std::vector<KvPropertyMap>)) {
      for (const KvPropertyMap& item : property.GetValue<std::vector<KvPropertyMap>>()) {
        Node* child = document_->allocate_node(name, std::string());
        document_->insertNode(node, nullptr, child);
        serialize(child, item);
      }
    }
  }
}

void ArvoXMLEditor::deserialize(KvPropertyMap& map, const Node* node) const {
  if (node == nullptr) return;
  if (node->type() == rapidxml::node_document) {
    for (const Node* child = node->first_node(); child != nullptr; child = child->next_sibling()) {
      deserialize(map, child);
    }
    return;
  }
  if (node->type() != rapidxml::node_element) return;
  for (const Attribute* a = node->first_attribute(); a != nullptr; a = a->next_attribute()) {
    map.emplace(utf8ToWstring(std::string(a->name(), a->name_size())), std::string(a->value(), a->value_size()));
  }
  std::vector<KvPropertyMap> children;
  for (const Node* child = node->first_node(); child != nullptr; child = child->next_sibling()) {
    KvPropertyMap fresh;
    deserialize(fresh, child);
    children.push_back(std::move(fresh));
  }
  if (!children.empty()) {
    map.emplace(utf8ToWstring(std::string(node->name(), node->name_size())), std::move(children));
  }
}
