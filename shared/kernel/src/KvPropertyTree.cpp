// Property-tree files through Boost.PropertyTree's XML and JSON readers and writers.
#include "kv/KvCommon.h"
#include "kv/KvPropertyTree.h"

#include <algorithm>
#include <boost/property_tree/detail/rapidxml.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <sstream>
#include <utf8.h>

#include "kv/KvFileSystem.h"
#include "kv/KvPath.h"
#include "kv/KvXmlNesting.h"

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
// The same reading as Boost's read_xml with trim_whitespace (the rapidxml copy inside
// Boost.PropertyTree, the same parse flags, the same tree: attributes under "<xmlattr>", comments
// as "<xmlcomment>", texts of an element joined as its value), but over the UTF-8 bytes
// themselves: no wide copy of the whole text and no stream copy besides the tree. Character
// references stand for the character they name.

namespace rx = boost::property_tree::detail::rapidxml;

// Wide text of UTF-8 bytes (the name or value of one node); false for invalid text.
bool widen(const char* text, std::size_t size, std::wstring& out) {
  out.clear();
  out.reserve(size);
  try {
    const char* at = text;
    const char* const end = text + size;
    while (at != end) out.push_back(static_cast<wchar_t>(utf8::next(at, end)));
  } catch (const utf8::exception&) {
    return false;
  }
  return true;
}

bool readXmlNode(const rx::xml_node<char>* node, pt::wptree& parent) {
  std::wstring text;
  switch (node->type()) {
    case rx::node_element: {
      if (!widen(node->name(), node->name_size(), text)) return false;
      pt::wptree& element = parent.push_back(std::make_pair(std::move(text), pt::wptree()))->second;
      if (node->first_attribute() != nullptr) {
        pt::wptree& attributes =
            element.push_back(std::make_pair(pt::xml_parser::xmlattr<std::wstring>(), pt::wptree()))->second;
        for (const rx::xml_attribute<char>* a = node->first_attribute(); a != nullptr; a = a->next_attribute()) {
          std::wstring name, value;
          if (!widen(a->name(), a->name_size(), name) || !widen(a->value(), a->value_size(), value)) return false;
          attributes.push_back(std::make_pair(std::move(name), pt::wptree(std::move(value))));
        }
      }
      for (const rx::xml_node<char>* child = node->first_node(); child != nullptr; child = child->next_sibling())
        if (!readXmlNode(child, element)) return false;
      return true;
    }
    case rx::node_data:
    case rx::node_cdata:
      if (!widen(node->value(), node->value_size(), text)) return false;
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

bool writeText(const _KvString<wchar_t>& path, const std::wstring& text, unsigned newFileMode = 0666) {
  std::string bytes;
  return encodeUtf8(text, bytes) && KvSucceeded(KvFileSystem::writeFileAtomically(path, bytes, newFileMode));
}

}  // namespace

bool createFolder(const std::wstring& folder) {
  return !folder.empty() && KvSucceeded(KvFileSystem::createFolder(folder));
}

std::wstring to_json(const pt::wptree& tree, bool pretty) {
  try {
    std::wostringstream stream;
    pt::write_json(stream, tree, pretty);
    return stream.str();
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
    std::wostringstream stream;
    pt::write_json(stream, tree, true);
    return writeText(path, stream.str());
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
  try {
    if (!createFolder(arvo::path::GetDirectoryName(path))) return false;
    std::wostringstream stream;
    pt::write_xml(stream, tree, pt::xml_writer_make_settings<std::wstring>(kXmlIndentChar, kXmlIndentCount, L"utf-8"));
    return writeText(path, stream.str(), newFileMode);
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
    pt::wptree parsed;
    {
      // Parsed in place: the parser's strings point into the bytes.
      rx::xml_document<char> document;
      document.parse<rx::parse_normalize_whitespace | rx::parse_trim_whitespace | rx::parse_comment_nodes>(
          bytes.data());
      for (const rx::xml_node<char>* child = document.first_node(); child != nullptr; child = child->next_sibling())
        if (!readXmlNode(child, parsed)) return false;
    }
    tree.swap(parsed);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace arvo::ptree
