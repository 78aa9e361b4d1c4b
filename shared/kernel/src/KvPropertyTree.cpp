// Property-tree files through Boost.PropertyTree's XML and JSON readers and writers.
#include "kv/KvCommon.h"
#include "kv/KvPropertyTree.h"

#include <algorithm>
#include <boost/property_tree/detail/rapidxml.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <sstream>
#include <string_view>
#include <utf8.h>
#include <vector>

#include "kv/KvFileSystem.h"
#include "kv/KvPath.h"
#include "kv/KvXmlNesting.h"
#include "kv/KvXmlWellFormed.h"

namespace arvo::ptree {
namespace {

namespace pt = boost::property_tree;

bool isHighSurrogate(std::uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(std::uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// UTF-8 of wide text. A surrogate pair counts as the character it encodes; a lone surrogate or a
// value beyond U+10FFFF fails.
bool encodeUtf8(const std::wstring& text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t c = static_cast<std::uint32_t>(text[i]);
    if (isHighSurrogate(c)) {
      if (i + 1 >= text.size() || !isLowSurrogate(static_cast<std::uint32_t>(text[i + 1]))) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint32_t>(text[++i]) - 0xDC00);
    } else if (isLowSurrogate(c) || c > 0x10FFFF) {
      return false;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return true;
}

using arvo::xml::isNameChar;
using arvo::xml::isNameStartChar;
using arvo::xml::isXmlChar;

// How deep the arrays and objects of a JSON text nest, counted outside strings over the whole
// text (the reader never goes deeper than that); counting stops above stopAbove.
std::size_t jsonNestingDepth(const std::string& text, std::size_t stopAbove) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) {
        deepest = depth;
        if (deepest > stopAbove) break;
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

enum class Format { Xml, Json };

// The file's bytes within the size and nesting limits.
bool readBytes(const _KvString<wchar_t>& path, std::string& bytes, Format format) {
  if (KvFailed(KvFileSystem::readWholeFile(path, bytes, kMaxTreeFileBytes))) return false;
  const std::size_t depth = format == Format::Xml ? arvo::xml::elementDepth(bytes.c_str(), kMaxTreeNesting)
                                                  : jsonNestingDepth(bytes, kMaxTreeNesting);
  return depth <= kMaxTreeNesting;
}

// The file's text decoded strictly from UTF-8; false for invalid text.
bool readText(const _KvString<wchar_t>& path, std::wstring& text, Format format) {
  std::string bytes;
  if (!readBytes(path, bytes, format)) return false;
  text = utf8ToWstring(bytes);
  return !text.empty() || bytes.empty();
}

// ---- XML: the file's bytes parsed in place, the tree built in wide text ----
//
// The document is first held to XML 1.0 (prepareWellFormed: anything not well-formed is refused,
// line ends and attribute whitespace as an XML processor hands them on). The tree is then the one
// Boost's read_xml with trim_whitespace builds (the rapidxml copy inside Boost.PropertyTree, the
// same tree: attributes under "<xmlattr>", comments as "<xmlcomment>", texts of an element joined
// as its value), over the UTF-8 bytes themselves: no wide copy of the whole text and no stream copy
// besides the tree. Whitespace written as such around and within a text is trimmed and folded;
// references, to whitespace too, stand for the character they name and are kept.

namespace rx = boost::property_tree::detail::rapidxml;

// The character a reference (from '&' up to and including ';') names; the reference has been
// checked already.
std::uint32_t referenced(std::string_view reference) {
  if (reference == "&lt;") return '<';
  if (reference == "&gt;") return '>';
  if (reference == "&amp;") return '&';
  if (reference == "&apos;") return '\'';
  if (reference == "&quot;") return '"';
  const bool hex = reference.size() > 2 && reference[2] == 'x';
  std::uint32_t value = 0;
  for (std::size_t i = hex ? 3 : 2; i + 1 < reference.size(); ++i) {
    const char c = reference[i];
    const std::uint32_t digit =
        c <= '9' ? static_cast<std::uint32_t>(c - '0') : static_cast<std::uint32_t>((c | 0x20) - 'a' + 10);
    value = value * (hex ? 16 : 10) + digit;
  }
  return value;
}

// Wide text of UTF-8 bytes (the name or value of one node), with references replaced by the
// characters they name when asked; false for invalid text.
bool widen(const char* text, std::size_t size, std::wstring& out, bool references = false) {
  out.clear();
  out.reserve(size);
  try {
    const char* at = text;
    const char* const end = text + size;
    while (at != end) {
      std::uint32_t c = 0;
      if (references && *at == '&') {
        const char* const semicolon = std::find(at, end, ';');
        if (semicolon == end) return false;
        c = referenced(std::string_view(at, static_cast<std::size_t>(semicolon - at) + 1));
        at = semicolon + 1;
      } else {
        c = utf8::next(at, end);
      }
      if (!isXmlChar(c)) return false;
      out.push_back(static_cast<wchar_t>(c));
    }
  } catch (const utf8::exception&) {
    return false;
  }
  return true;
}

bool widenName(const char* text, std::size_t size, std::wstring& out) {
  return widen(text, size, out) && isXmlName(out);
}

bool readXmlNode(const rx::xml_node<char>* node, pt::wptree& parent) {
  std::wstring text;
  switch (node->type()) {
    case rx::node_element: {
      if (!widenName(node->name(), node->name_size(), text)) return false;
      pt::wptree& element = parent.push_back(std::make_pair(std::move(text), pt::wptree()))->second;
      if (node->first_attribute() != nullptr) {
        pt::wptree& attributes =
            element.push_back(std::make_pair(pt::xml_parser::xmlattr<std::wstring>(), pt::wptree()))->second;
        for (const rx::xml_attribute<char>* a = node->first_attribute(); a != nullptr; a = a->next_attribute()) {
          std::wstring name, value;
          if (!widenName(a->name(), a->name_size(), name) || !widen(a->value(), a->value_size(), value, true))
            return false;
          attributes.push_back(std::make_pair(std::move(name), pt::wptree(std::move(value))));
        }
      }
      for (const rx::xml_node<char>* child = node->first_node(); child != nullptr; child = child->next_sibling())
        if (!readXmlNode(child, element)) return false;
      return true;
    }
    case rx::node_data:
    case rx::node_cdata:
      if (!widen(node->value(), node->value_size(), text, node->type() == rx::node_data)) return false;
      parent.data() += text;
      return true;
    case rx::node_comment:
      if (!widen(node->value(), node->value_size(), text)) return false;
      parent.push_back(std::make_pair(pt::xml_parser::xmlcomment<std::wstring>(), pt::wptree(std::move(text))));
      return true;
    default: return true;
  }
}

// Markup items of an XML text as far as they cost memory: every "<" (an element, comment or
// other markup, and the text before it) and every "=" (an attribute). The parser and the tree
// make at most a few nodes per item.
std::size_t xmlItems(const std::string& bytes) {
  return static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '<')) +
         static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '='));
}

namespace xp = boost::property_tree::xml_parser;

// ---- XML writing: Boost's XML writer's layout, with texts that read back as they were ----

bool isXmlSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r'; }

void appendReference(std::wstring& out, wchar_t c) {
  out += L"&#";
  out += std::to_wstring(static_cast<std::uint32_t>(c));
  out += L';';
}

void appendEscaped(std::wstring& out, wchar_t c) {
  switch (c) {
    case L'<': out += L"&lt;"; break;
    case L'>': out += L"&gt;"; break;
    case L'&': out += L"&amp;"; break;
    case L'"': out += L"&quot;"; break;
    case L'\'': out += L"&apos;"; break;
    default: out.push_back(c);
  }
}

// Element text: a blank stays as it is only between two characters that are not whitespace;
// any other whitespace (which the reader would trim or fold) is written as a reference.
std::wstring encodeText(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (!isXmlSpace(c)) {
      appendEscaped(out, c);
    } else if (c == L' ' && i > 0 && i + 1 < text.size() && !isXmlSpace(text[i - 1]) && !isXmlSpace(text[i + 1])) {
      out.push_back(c);
    } else {
      appendReference(out, c);
    }
  }
  return out;
}

// Attribute value: TAB, LF and CR as references (an XML processor turns them into blanks).
std::wstring encodeAttribute(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
  for (const wchar_t c : text) {
    if (c == L'\t' || c == L'\n' || c == L'\r')
      appendReference(out, c);
    else
      appendEscaped(out, c);
  }
  return out;
}

void writeIndent(std::wostream& out, int indent) {
  if (indent > 0) out << std::wstring(static_cast<std::size_t>(indent * kXmlIndentCount), kXmlIndentChar);
}

// One element at indent (the document itself at -1), laid out as Boost's write_xml_element lays
// it out: an element of attributes alone on one line ("<a x=\"1\"/>"), one with text and no
// child elements on one line ("<a>text</a>"), any other as a block of indented lines.
void writeElement(std::wostream& out, const std::wstring& name, const pt::wptree& element, int indent) {
  bool hasElements = false;
  bool attributesOnly = element.data().empty();
  for (const auto& child : element) {
    if (child.first == xp::xmlattr<std::wstring>()) continue;
    attributesOnly = false;
    if (child.first != xp::xmltext<std::wstring>()) {
      hasElements = true;
      break;
    }
  }
  if (element.data().empty() && element.empty()) {
    if (indent >= 0) {
      writeIndent(out, indent);
      out << L'<' << name << L"/>\n";
    }
    return;
  }
  if (indent >= 0) {
    writeIndent(out, indent);
    out << L'<' << name;
    if (const auto attributes = element.get_child_optional(xp::xmlattr<std::wstring>()))
      for (const auto& attribute : *attributes) out << xmlAttributeText(attribute.first, attribute.second.data());
    if (attributesOnly) {
      out << L"/>\n";
      return;
    }
    out << L'>';
    if (hasElements) out << L'\n';
  }
  const auto writeText = [&](const std::wstring& text) {
    if (hasElements) writeIndent(out, indent + 1);
    out << encodeText(text);
    if (hasElements) out << L'\n';
  };
  if (!element.data().empty()) writeText(element.data());
  for (const auto& child : element) {
    if (child.first == xp::xmlattr<std::wstring>()) {
      continue;
    } else if (child.first == xp::xmlcomment<std::wstring>()) {
      writeIndent(out, indent + 1);
      out << L"<!--" << child.second.data() << L"-->\n";
    } else if (child.first == xp::xmltext<std::wstring>()) {
      writeText(child.second.data());
    } else {
      writeElement(out, child.first, child.second, indent + 1);
    }
  }
  if (indent >= 0) {
    if (hasElements) writeIndent(out, indent);
    out << L"</" << name << L">\n";
  }
}

// A comment's text that reads back as it is: XML characters, no "--", not ending in '-', no CR
// (which a reader turns into LF).
bool writableComment(const std::wstring& text) {
  return isXmlText(text) && text.find(L"--") == std::wstring::npos && (text.empty() || text.back() != L'-') &&
         text.find(L'\r') == std::wstring::npos;
}

// True when the element (named name, at depth) and everything in it can be written as XML that
// reads back: XML names, XML characters, comments that read back, nesting within the limit, no
// attribute twice.
bool writableElement(const std::wstring& name, const pt::wptree& element, std::size_t depth) {
  if (depth > kMaxTreeNesting || !isXmlName(name) || !isXmlText(element.data())) return false;
  bool attributesSeen = false;
  for (const auto& child : element) {
    if (child.first == xp::xmlattr<std::wstring>()) {
      if (attributesSeen) return false;  // the writer writes the first set alone
      attributesSeen = true;
      std::vector<std::wstring_view> names;
      for (const auto& attribute : child.second) {
        if (!isXmlName(attribute.first) || !isXmlText(attribute.second.data()) || !attribute.second.empty())
          return false;
        names.push_back(attribute.first);
      }
      std::sort(names.begin(), names.end());
      if (std::adjacent_find(names.begin(), names.end()) != names.end()) return false;
    } else if (child.first == xp::xmlcomment<std::wstring>()) {
      if (!writableComment(child.second.data())) return false;
    } else if (child.first == xp::xmltext<std::wstring>()) {
      if (!isXmlText(child.second.data())) return false;
    } else if (!writableElement(child.first, child.second, depth + 1)) {
      return false;
    }
  }
  return true;
}

// A document: one root element, comments beside it, no text outside it.
bool writableDocument(const pt::wptree& tree) {
  if (!tree.data().empty()) return false;
  std::size_t roots = 0;
  for (const auto& child : tree) {
    if (child.first == xp::xmlcomment<std::wstring>()) {
      if (!writableComment(child.second.data())) return false;
    } else if (child.first == xp::xmlattr<std::wstring>() || child.first == xp::xmltext<std::wstring>()) {
      return false;
    } else if (++roots > 1 || !writableElement(child.first, child.second, 1)) {
      return false;
    }
  }
  return roots == 1;
}

bool writeText(const _KvString<wchar_t>& path, const std::wstring& text, unsigned newFileMode = 0666) {
  std::string bytes;
  return encodeUtf8(text, bytes) && KvSucceeded(KvFileSystem::writeFileAtomically(path, bytes, newFileMode));
}

}  // namespace

XmlExtent xmlExtent(std::wstring_view text) {
  XmlExtent extent;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<std::uint32_t>(text[i]);
    if (isHighSurrogate(c) && i + 1 < text.size() && isLowSurrogate(static_cast<std::uint32_t>(text[i + 1]))) {
      extent.bytes += 4;  // a pair: written as the character it encodes
      ++i;
      continue;
    }
    extent.bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    if (c == '<' || c == '=') ++extent.items;
  }
  return extent;
}

bool isXmlName(std::wstring_view name) {
  if (name.empty() || !isNameStartChar(static_cast<std::uint32_t>(name.front()))) return false;
  for (const wchar_t c : name)
    if (!isNameChar(static_cast<std::uint32_t>(c))) return false;
  return true;
}

bool isXmlText(std::wstring_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<std::uint32_t>(text[i]);
    if (isHighSurrogate(c) && i + 1 < text.size() && isLowSurrogate(static_cast<std::uint32_t>(text[i + 1]))) {
      ++i;  // a pair: written as the character it encodes
      continue;
    }
    if (!isXmlChar(c)) return false;
  }
  return true;
}

std::wstring xmlTextOf(const pt::wptree& tree) {
  try {
    std::wostringstream stream;
    stream << L"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    writeElement(stream, std::wstring(), tree, -1);
    return stream.str();
  } catch (...) {
    return {};
  }
}

std::wstring xmlElementText(const std::wstring& name, const pt::wptree& element, int depth) {
  std::wostringstream stream;
  writeElement(stream, name, element, depth - 1);
  return stream.str();
}

std::wstring xmlAttributeText(const std::wstring& name, const std::wstring& value) {
  return L" " + name + L"=\"" + encodeAttribute(value) + L"\"";
}

bool createFolder(const std::wstring& folder) {
  return !folder.empty() && KvSucceeded(KvFileSystem::createFolder(folder));
}

namespace {

// The tree in UTF-8: Boost's JSON writer passes the bytes of UTF-8 through as they are, where it
// would cut a wide character beyond U+FFFF down to "\uFFFF". False for text that is not Unicode.
bool narrowTree(const pt::wptree& tree, pt::ptree& out) {
  std::string text;
  if (!encodeUtf8(tree.data(), text)) return false;
  out.data() = std::move(text);
  for (const auto& child : tree) {
    std::string key;
    if (!encodeUtf8(child.first, key)) return false;
    pt::ptree& narrow = out.push_back(std::make_pair(std::move(key), pt::ptree()))->second;
    if (!narrowTree(child.second, narrow)) return false;
  }
  return true;
}

// JSON text of a wide tree as UTF-8; false on failure.
bool jsonBytes(const pt::wptree& tree, bool pretty, std::string& out) {
  pt::ptree narrow;
  if (!narrowTree(tree, narrow)) return false;
  std::ostringstream stream;
  pt::write_json(stream, narrow, pretty);
  out = stream.str();
  return true;
}

}  // namespace

std::wstring to_json(const pt::wptree& tree, bool pretty) {
  try {
    std::string bytes;
    if (!jsonBytes(tree, pretty, bytes)) return {};
    return utf8ToWstring(bytes);
  } catch (...) {
    return {};
  }
}

bool load_json(const _KvString<wchar_t>& path, pt::wptree& tree) {
  try {
    std::wstring text;
    if (!readText(path, text, Format::Json)) return false;
    std::wistringstream stream(text);
    pt::wptree parsed;
    pt::read_json(stream, parsed);
    tree.swap(parsed);
    return true;
  } catch (...) {
    return false;
  }
}

bool load_json(const _KvString<wchar_t>& path, pt::ptree& tree) {
  try {
    std::string bytes;
    if (!readBytes(path, bytes, Format::Json)) return false;
    std::istringstream stream(bytes);
    pt::ptree parsed;
    pt::read_json(stream, parsed);
    tree.swap(parsed);
    return true;
  } catch (...) {
    return false;
  }
}

bool save_json(const _KvString<wchar_t>& path, const pt::wptree& tree) {
  try {
    std::string bytes;
    return jsonBytes(tree, true, bytes) && KvSucceeded(KvFileSystem::writeFileAtomically(path, bytes));
  } catch (...) {
    return false;
  }
}

bool save_json(const _KvString<wchar_t>& path, const pt::ptree& tree) {
  try {
    std::ostringstream stream;
    pt::write_json(stream, tree, true);
    return KvSucceeded(KvFileSystem::writeFileAtomically(path, stream.str()));
  } catch (...) {
    return false;
  }
}

bool save_xml(const _KvString<wchar_t>& path, const pt::wptree& tree, unsigned newFileMode) {
  return save_xml(path, tree, newFileMode, XmlLimits{});
}

bool save_xml(const _KvString<wchar_t>& path, const pt::wptree& tree, unsigned newFileMode, const XmlLimits& limits) {
  try {
    if (!writableDocument(tree)) return false;
    const std::wstring text = xmlTextOf(tree);
    if (text.empty()) return false;
    const XmlExtent extent = xmlExtent(text);
    if (extent.bytes > std::min(limits.maxBytes, kMaxTreeFileBytes) || extent.items > limits.maxItems) return false;
    if (!createFolder(arvo::path::GetDirectoryName(path))) return false;
    return writeText(path, text, newFileMode);
  } catch (...) {
    return false;
  }
}

bool load_xml(const _KvString<wchar_t>& path, pt::wptree& tree) { return load_xml(path, tree, XmlLimits{}); }

bool load_xml(const _KvString<wchar_t>& path, pt::wptree& tree, const XmlLimits& limits) {
  try {
    std::string bytes;
    if (KvFailed(KvFileSystem::readWholeFile(path, bytes, std::min(limits.maxBytes, kMaxTreeFileBytes)))) return false;
    if (xmlItems(bytes) > limits.maxItems) return false;
    if (arvo::xml::elementDepth(bytes.c_str(), kMaxTreeNesting) > kMaxTreeNesting) return false;
    if (!utf8::is_valid(bytes.begin(), bytes.end())) return false;
    if (!arvo::xml::prepareWellFormed(bytes)) return false;
    pt::wptree parsed;
    {
      // Parsed in place: the parser's strings point into the bytes. References are replaced while
      // the tree is built, so that only whitespace written as such is trimmed and folded.
      rx::xml_document<char> document;
      document.parse<rx::parse_normalize_whitespace | rx::parse_trim_whitespace | rx::parse_comment_nodes |
                     rx::parse_no_entity_translation>(bytes.data());
      for (const rx::xml_node<char>* child = document.first_node(); child != nullptr; child = child->next_sibling())
        if (!readXmlNode(child, parsed)) return false;
    }
    // One root element and nothing but comments beside it (a CDATA section alone is no document).
    if (!writableDocument(parsed)) return false;
    tree.swap(parsed);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace arvo::ptree
