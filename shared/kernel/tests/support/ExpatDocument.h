// A document as expat reads it (an XML 1.0 reader without namespace processing, as other programs
// read the files this system writes): the oracle the property-tree and settings files are compared
// with. Programs that include it link expat (EXPAT::EXPAT).
#pragma once

#include <expat.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace xmltest {

struct ExpatElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;  // in document order
  std::string text;                                             // its character data, joined
  std::vector<ExpatElement> children;

  const ExpatElement* child(const std::string& childName) const {
    for (const ExpatElement& c : children)
      if (c.name == childName) return &c;
    return nullptr;
  }
  std::optional<std::string> attribute(const std::string& attributeName) const {
    for (const auto& [key, value] : attributes)
      if (key == attributeName) return value;
    return std::nullopt;
  }
};

// The document as expat reads it: elements with their attributes and, in order, their child
// elements and texts (a text has an empty name; CDATA sections are text too).
struct ExpatNode {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;  // in document order
  std::vector<ExpatNode> children;
  std::string text;  // of a text node
  bool elements = false, cdata = false;
};

// The root of the UTF-8 document, or nothing when expat finds it not well-formed.
inline std::optional<ExpatNode> expatParse(const std::string& bytes) {
  struct State {
    ExpatNode document;
    std::vector<ExpatNode*> open;
  } state;
  state.open.push_back(&state.document);
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (parser == nullptr) return std::nullopt;
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(
      parser,
      [](void* data, const XML_Char* name, const XML_Char** attributes) {
        auto* s = static_cast<State*>(data);
        ExpatNode element;
        element.name = name;
        for (int i = 0; attributes[i] != nullptr; i += 2)
          element.attributes.emplace_back(attributes[i], attributes[i + 1]);
        s->open.back()->elements = true;
        s->open.back()->children.push_back(std::move(element));
        s->open.push_back(&s->open.back()->children.back());
      },
      [](void* data, const XML_Char*) { static_cast<State*>(data)->open.pop_back(); });
  XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* text, int length) {
    ExpatNode& parent = *static_cast<State*>(data)->open.back();
    if (parent.children.empty() || !parent.children.back().name.empty()) parent.children.emplace_back();
    parent.children.back().text.append(text, static_cast<std::size_t>(length));
  });
  XML_SetStartCdataSectionHandler(parser, [](void* data) { static_cast<State*>(data)->open.back()->cdata = true; });
  const bool parsed = XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(parser);
  if (!parsed || state.document.children.size() != 1) return std::nullopt;
  return std::move(state.document.children.front());
}

// The root element of the UTF-8 document, or nothing when expat finds it not well-formed.
inline std::optional<ExpatElement> expatRead(const std::string& bytes) {
  const std::optional<ExpatNode> root = expatParse(bytes);
  if (!root) return std::nullopt;
  const auto element = [](const ExpatNode& node, const auto& self) -> ExpatElement {
    ExpatElement out{node.name, node.attributes, {}, {}};
    for (const ExpatNode& child : node.children) {
      if (child.name.empty())
        out.text += child.text;
      else
        out.children.push_back(self(child, self));
    }
    return out;
  };
  return element(*root, element);
}

// What a document says as expat reads it, as one text to compare: its elements in order with their
// names, their attributes in document order (values as normalised on reading) and their text (character
// data joined, CDATA sections included). Blank text among the child elements of an element that holds
// no other text and no CDATA section is the layout of the elements and is left out; comments,
// instructions, the declaration and the document type are left out. Nothing when expat finds the
// document not well-formed.
inline std::optional<std::string> expatContent(const std::string& bytes) {
  const std::optional<ExpatNode> root = expatParse(bytes);
  if (!root) return std::nullopt;
  std::string out;
  const auto quoted = [&](const std::string& text) {
    out += std::to_string(text.size());
    out += ':';
    out += text;
  };
  const auto blank = [](const std::string& text) { return text.find_first_not_of(" \t\n\r") == std::string::npos; };
  const auto write = [&](const ExpatNode& node, const auto& self) -> void {
    out += '<';
    quoted(node.name);
    for (const auto& [name, value] : node.attributes) {
      out += ' ';
      quoted(name);
      out += '=';
      quoted(value);
    }
    out += '>';
    bool layout = node.elements && !node.cdata;
    for (const ExpatNode& child : node.children)
      if (child.name.empty() && !blank(child.text)) layout = false;
    for (const ExpatNode& child : node.children) {
      if (!child.name.empty()) {
        self(child, self);
      } else if (!layout) {
        out += 'T';
        quoted(child.text);
      }
    }
    out += "</>";
  };
  write(*root, write);
  return out;
}

// Text with the whitespace a reader that trims and folds drops: runs of blanks, TABs, LFs and CRs
// become one blank, none at either end.
inline std::string foldedWhitespace(const std::string& text) {
  std::string out;
  bool pending = false;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      pending = !out.empty();
      continue;
    }
    if (pending) out.push_back(' ');
    pending = false;
    out.push_back(c);
  }
  return out;
}

}  // namespace xmltest
