#include "arvo/importer/xml/ArvoXMLEditor.h"

#include <rapidxml/rapidxml.hpp>

#include <cstring>
#include <iomanip>
#include <mutex>
#include <sstream>

#include "arvo/importer/ImporterCommon.h"
#include "arvo/importer/xml/XMLErrorHandlers.h"
#include "dexolib/ClassicStringStream.h"
#include "kv/KvFileSystem.h"
#include "kv/KvNetworkFileSystem.h"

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

bool isScalar(const std::type_info& type) {
  return type == typeid(int) || type == typeid(unsigned int) || type == typeid(long long) ||
         type == typeid(unsigned long long) || type == typeid(double) || type == typeid(float) ||
         type == typeid(std::string) || type == typeid(_KvString<wchar_t>);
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
  auto document = RapidXmlReader(handler).node(in, 1);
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
      break;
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
        } else if (child->next_sibling() == nullptr && child->type() == rapidxml::node_data) {
          escaped(out, child->value(), child->value_size());
        } else {
          out << '\n';
          for (; child != nullptr; child = child->next_sibling()) print(out, *child, level + 1);
          indent(out, level);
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
    case rapidxml::node_cdata:
      indent(out, level);
      out << "<![CDATA[";
      out.write(node.value(), static_cast<std::streamsize>(node.value_size()));
      out << "]]>";
      break;
    case rapidxml::node_declaration:
      indent(out, level);
      out << "<?xml";
      printAttributes(out, node);
      out << "?>";
      break;
    case rapidxml::node_comment:
      indent(out, level);
      out << "<!--";
      out.write(node.value(), static_cast<std::streamsize>(node.value_size()));
      out << "-->";
      break;
    case rapidxml::node_doctype:
      indent(out, level);
      out << "<!DOCTYPE ";
      out.write(node.value(), static_cast<std::streamsize>(node.value_size()));
      out << '>';
      break;
    case rapidxml::node_pi:
      indent(out, level);
      out << "<?";
      out.write(node.name(), static_cast<std::streamsize>(node.name_size()));
      out << ' ';
      out.write(node.value(), static_cast<std::streamsize>(node.value_size()));
      out << "?>";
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
      Node* child = nullptr;
      {
        std::lock_guard<KvCriticalSection> guard(document_->lock());
        child = document_->allocate_node(name, std::string());
        node->append_node(child);
      }
      serialize(child, property.GetValue<KvPropertyMap>());
    } else if (type == typeid(std::vector<KvPropertyMap>)) {
      for (const KvPropertyMap& item : property.GetValue<std::vector<KvPropertyMap>>()) {
        Node* child = nullptr;
        {
          std::lock_guard<KvCriticalSection> guard(document_->lock());
          child = document_->allocate_node(name, std::string());
          node->append_node(child);
        }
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
