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

// The root element of the UTF-8 document, or nothing when expat finds it not well-formed.
inline std::optional<ExpatElement> expatRead(const std::string& bytes) {
  struct State {
    ExpatElement document;
    std::vector<ExpatElement*> open;
  } state;
  state.open.push_back(&state.document);
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (parser == nullptr) return std::nullopt;
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(
      parser,
      [](void* data, const XML_Char* name, const XML_Char** attributes) {
        auto* s = static_cast<State*>(data);
        ExpatElement element;
        element.name = name;
        for (int i = 0; attributes[i] != nullptr; i += 2)
          element.attributes.emplace_back(attributes[i], attributes[i + 1]);
        s->open.back()->children.push_back(std::move(element));
        s->open.push_back(&s->open.back()->children.back());
      },
      [](void* data, const XML_Char*) { static_cast<State*>(data)->open.pop_back(); });
  XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* text, int length) {
    static_cast<State*>(data)->open.back()->text.append(text, static_cast<std::size_t>(length));
  });
  const bool parsed = XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(parser);
  if (!parsed || state.document.children.size() != 1) return std::nullopt;
  return std::move(state.document.children.front());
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
