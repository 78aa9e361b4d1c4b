#include "arvo/importer/xml/RapidXmlDocument.h"

#include <rapidxml/rapidxml.hpp>

#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string_view>
#include <vector>

#include "arvo/importer/ImporterCommon.h"
#include "arvo/importer/Limits.h"
#include "arvo/importer/xml/IXMLErrorHandler.h"
#include "arvo/metadata/Limits.h"
#include "arvo/metadata/xml/XmlCharacters.h"
#include "kv/KvXmlNesting.h"

namespace {

bool sameName(const std::string& name, const char* text, std::size_t size) {
  return name.size() == size && std::memcmp(name.data(), text, size) == 0;
}

bool startsWithByteOrderMark(std::string_view text) {
  return text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
         static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF;
}

// Copies bytes into text (room for the terminator reserved), checking in the same pass the
// characters after a byte-order mark and counting the ends of start tags that may open a level.
void copyChecked(std::string_view bytes, RapidXmlDocument<char>::Text& text, std::size_t& forbidden,
                 std::size_t& depthBound) {
  text.reserve(bytes.size() + 1);
  text.resize(bytes.size());
  const std::size_t mark = startsWithByteOrderMark(bytes) ? 3 : 0;
  std::memcpy(text.data(), bytes.data(), mark);
  std::size_t tagEnds = 0;
  forbidden = arvo::metadata::copyCheckingXmlCharacters(bytes.substr(mark), text.data() + mark, tagEnds);
  depthBound = tagEnds + 1;
}

bool isText(const rapidxml::xml_node<char>& node) {
  return node.type() == rapidxml::node_data || node.type() == rapidxml::node_cdata;
}

// After a parse with data nodes: an element holding only text (data and CDATA sections) gets it
// joined as its value, without text nodes, as a parse without data nodes makes it; an element
// that also holds elements (mixed text) keeps its text nodes.
void joinTexts(rapidxml::xml_document<char>& document) {
  std::vector<rapidxml::xml_node<char>*> pending{&document};
  while (!pending.empty()) {
    rapidxml::xml_node<char>* node = pending.back();
    pending.pop_back();
    bool elements = false;
    std::size_t texts = 0, size = 0;
    for (rapidxml::xml_node<char>* child = node->first_node(); child != nullptr; child = child->next_sibling()) {
      if (child->type() == rapidxml::node_element) {
        elements = true;
        pending.push_back(child);
      } else if (isText(*child)) {
        ++texts;
        size += child->value_size();
      }
    }
    if (texts == 0 || elements || node->type() != rapidxml::node_element) continue;
    const rapidxml::xml_node<char>* first = node->first_node();
    if (texts == 1 && first->type() == rapidxml::node_data) {
      node->value(first->value(), first->value_size());  // the text as the parse left it
    } else {
      char* joined = document.allocate_string(nullptr, size + 1);
      std::size_t at = 0;
      for (const rapidxml::xml_node<char>* child = first; child != nullptr; child = child->next_sibling()) {
        if (!isText(*child)) continue;
        std::memcpy(joined + at, child->value(), child->value_size());
        at += child->value_size();
      }
      joined[at] = '\0';
      node->value(joined, at);
    }
    node->remove_all_nodes();
  }
}

}  // namespace

RapidXmlDocument<char>::RapidXmlDocument(Text text)
    : document_(std::make_unique<rapidxml::xml_document<char>>()), text_(std::move(text)) {}

// The document's pools go first, then the text they point into.
RapidXmlDocument<char>::~RapidXmlDocument() { document_.reset(); }

rapidxml::xml_node<char>* RapidXmlDocument<char>::node(const std::string& path) const {
  rapidxml::xml_node<char>* current = document_.get();
  bool named = false;
  std::size_t begin = 0;
  // Separators at both ends are ignored; two in a row give an empty name, which matches nothing.
  while (begin < path.size() && path[begin] == '/') ++begin;
  std::size_t end = path.size();
  while (end > begin && path[end - 1] == '/') --end;
  while (begin < end) {
    std::size_t slash = path.find('/', begin);
    if (slash == std::string::npos || slash > end) slash = end;
    const std::string name = path.substr(begin, slash - begin);
    named = true;
    rapidxml::xml_node<char>* child = current->first_node();
    while (child != nullptr &&
           !(child->type() == rapidxml::node_element && sameName(name, child->name(), child->name_size()))) {
      child = child->next_sibling();
    }
    if (child == nullptr) return nullptr;
    current = child;
    begin = slash + 1;
  }
  return named ? current : nullptr;
}

rapidxml::xml_attribute<char>* RapidXmlDocument<char>::attribute(const std::string& path) const {
  const auto at = path.rfind('@');
  if (at == std::string::npos) return nullptr;
  rapidxml::xml_node<char>* element = node(path.substr(0, at));
  if (element == nullptr) return nullptr;
  const std::string name = path.substr(at + 1);
  for (auto* a = element->first_attribute(); a != nullptr; a = a->next_attribute()) {
    if (sameName(name, a->name(), a->name_size())) return a;
  }
  return nullptr;
}

rapidxml::xml_node<char>* RapidXmlDocument<char>::allocate_node(const std::string& name, const std::string& value) {
  if (name.empty()) return nullptr;
  std::lock_guard<KvCriticalSection> guard(lock_);
  auto* node = document_->allocate_node(
      rapidxml::node_element, document_->allocate_string(name.c_str(), name.size() + 1), nullptr, name.size());
  if (!value.empty()) {
    node->value(document_->allocate_string(value.c_str(), value.size() + 1), value.size());
  }
  return node;
}

rapidxml::xml_attribute<char>* RapidXmlDocument<char>::allocate_attribute(const std::string& name,
                                                                          const std::string& value) {
  if (name.empty()) return nullptr;
  std::lock_guard<KvCriticalSection> guard(lock_);
  return document_->allocate_attribute(document_->allocate_string(name.c_str(), name.size() + 1),
                                       document_->allocate_string(value.c_str(), value.size() + 1), name.size(),
                                       value.size());
}

void RapidXmlDocument<char>::setAttribute(const std::string& path, const std::string& value) {
  const auto at = path.rfind('@');
  if (at == std::string::npos) return;
  const std::string name = path.substr(at + 1);
  if (name.empty()) return;
  std::lock_guard<KvCriticalSection> guard(lock_);
  rapidxml::xml_node<char>* element = node(path.substr(0, at));
  if (element == nullptr) element = createNode(path.substr(0, at), std::string());
  if (element == nullptr) return;
  element->append_attribute(allocate_attribute(name, value));
}

void RapidXmlDocument<char>::setAttribute(rapidxml::xml_node<char>* element, const std::string& name,
                                          const std::string& value) {
  if (element == nullptr || name.empty()) return;
  std::lock_guard<KvCriticalSection> guard(lock_);
  for (auto* a = element->first_attribute(); a != nullptr; a = a->next_attribute()) {
    if (sameName(name, a->name(), a->name_size())) {
      a->value(document_->allocate_string(value.c_str(), value.size() + 1), value.size());
      return;
    }
  }
  element->append_attribute(allocate_attribute(name, value));
}

rapidxml::xml_node<char>* RapidXmlDocument<char>::createNode(const std::string& path, const std::string& text) {
  std::lock_guard<KvCriticalSection> guard(lock_);
  rapidxml::xml_node<char>* current = document_.get();
  bool named = false;
  std::size_t begin = 0;
  while (begin < path.size() && path[begin] == '/') ++begin;
  std::size_t end = path.size();
  while (end > begin && path[end - 1] == '/') --end;
  while (begin < end) {
    std::size_t slash = path.find('/', begin);
    if (slash == std::string::npos || slash > end) slash = end;
    const std::string name = path.substr(begin, slash - begin);
    begin = slash + 1;
    if (name.empty()) continue;  // two separators in a row create nothing in between
    named = true;
    rapidxml::xml_node<char>* child = current->first_node();
    while (child != nullptr &&
           !(child->type() == rapidxml::node_element && sameName(name, child->name(), child->name_size()))) {
      child = child->next_sibling();
    }
    if (child == nullptr) {
      child = allocate_node(name, std::string());
      current->append_node(child);
    }
    current = child;
  }
  if (!named) return nullptr;
  setValue(current, text);
  return current;
}

void RapidXmlDocument<char>::setValue(rapidxml::xml_node<char>* element, const std::string& text) {
  if (element == nullptr) return;
  std::lock_guard<KvCriticalSection> guard(lock_);
  for (rapidxml::xml_node<char>* child = element->first_node(); child != nullptr;) {
    rapidxml::xml_node<char>* next = child->next_sibling();
    if (isText(*child)) element->remove_node(child);
    child = next;
  }
  char* copy = document_->allocate_string(text.c_str(), text.size() + 1);
  element->value(copy, text.size());
  // Beside child elements the text is mixed text, written in front of them.
  if (element->first_node() != nullptr && !text.empty()) {
    element->prepend_node(document_->allocate_node(rapidxml::node_data, nullptr, copy, 0, text.size()));
  }
}

void RapidXmlDocument<char>::removeAttribute(rapidxml::xml_node<char>* element, const std::string& name) {
  if (element == nullptr) return;
  std::lock_guard<KvCriticalSection> guard(lock_);
  for (auto* a = element->first_attribute(); a != nullptr; a = a->next_attribute()) {
    if (sameName(name, a->name(), a->name_size())) {
      element->remove_attribute(a);
      return;
    }
  }
}

void RapidXmlDocument<char>::removeNode(rapidxml::xml_node<char>* element) {
  if (element == nullptr) return;
  std::lock_guard<KvCriticalSection> guard(lock_);
  if (rapidxml::xml_node<char>* parent = element->parent()) parent->remove_node(element);
}

void RapidXmlDocument<char>::removeAllChildren(rapidxml::xml_node<char>* element) {
  if (element == nullptr) return;
  std::lock_guard<KvCriticalSection> guard(lock_);
  element->remove_all_nodes();
}

void RapidXmlDocument<char>::removeAllAttributes(rapidxml::xml_node<char>* element) {
  if (element == nullptr) return;
  std::lock_guard<KvCriticalSection> guard(lock_);
  element->remove_all_attributes();
}

void RapidXmlDocument<char>::insertNode(rapidxml::xml_node<char>* parent, rapidxml::xml_node<char>* before,
                                        rapidxml::xml_node<char>* child) {
  if (parent == nullptr || child == nullptr) return;
  std::lock_guard<KvCriticalSection> guard(lock_);
  if (before == nullptr || before->parent() != parent)
    parent->append_node(child);
  else
    parent->insert_node(before, child);
}

std::shared_ptr<RapidXmlDocument<char>> RapidXmlReader::node(std::istream& in, int mode) {
  if (!in.good()) {
    if (handler_ != nullptr) {
      static char location[] = "RapidXmlReader::node";
      handler_->error(rapidxml::parse_error("input stream is not good.", location));
    }
    return nullptr;
  }
  RapidXmlDocument<char>::Text text;
  constexpr std::size_t kChunk = 1 << 16;
  Checked checks{};
  bool checked = false;
  // A stream that tells its length, below the sizes the chunks below refuse, is read in one piece;
  // anything else (no length, a larger one, a read error) goes the chunks' way, which report it.
  bool whole = false;
  try {
    std::streambuf& buffer = *in.rdbuf();
    const auto here = buffer.pubseekoff(0, std::ios::cur, std::ios::in);
    const auto end = here == std::streampos(-1) ? here : buffer.pubseekoff(0, std::ios::end, std::ios::in);
    const bool sized = end != std::streampos(-1) && buffer.pubseekpos(here, std::ios::in) == here && end >= here;
    const auto size = sized ? static_cast<std::size_t>(end - here) : 0;
    if (sized && size < (arvo::importer::limits::kMaxXmlDocumentBytes / kChunk + 1) * kChunk) {
      text.reserve(size + 1);  // room for the terminator the parse adds
      // A string stream's text is copied from it directly, without filling the buffer first.
      const auto* strings = dynamic_cast<const std::stringbuf*>(&buffer);
      const std::string_view held = strings != nullptr ? strings->view() : std::string_view();
      const auto from = static_cast<std::size_t>(static_cast<std::streamoff>(here));
      if (strings != nullptr && from <= held.size() && held.size() - from == size) {
        copyChecked(held.substr(from), text, checks.forbidden, checks.depthBound);
        whole = buffer.pubseekoff(0, std::ios::end, std::ios::in) == end;
        checked = whole;
      } else {
        text.resize(size);
        const std::streamsize got = size == 0 ? 0 : buffer.sgetn(text.data(), static_cast<std::streamsize>(size));
        text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
        whole = text.size() == size && buffer.sgetc() == std::char_traits<char>::eof();
      }
    }
  } catch (const std::exception&) {
    // A read error (a folder, a vanished volume), as the chunks below report it.
    if (handler_ != nullptr) {
      static char location[] = "RapidXmlReader::node";
      handler_->error(rapidxml::parse_error("input stream cannot be read.", location));
    }
    return nullptr;
  }
  // Parsed outside the read's guard: a handler may throw what it is told.
  if (whole) return parse(std::move(text), mode, false, checked ? &checks : nullptr);
  for (;;) {
    const std::size_t used = text.size();
    if (used > arvo::importer::limits::kMaxXmlDocumentBytes) {
      if (handler_ != nullptr) {
        static char location[] = "RapidXmlReader::node";
        handler_->error(rapidxml::parse_error("document too large", location));
      }
      return nullptr;
    }
    text.resize(used + kChunk);
    std::streamsize got = 0;
    try {
      got = in.rdbuf() != nullptr ? in.rdbuf()->sgetn(text.data() + used, kChunk) : -1;
    } catch (const std::exception&) {
      got = -1;  // a read error (a folder, a vanished volume): the stream's buffer throws
    }
    if (got < 0) {
      if (handler_ != nullptr) {
        static char location[] = "RapidXmlReader::node";
        handler_->error(rapidxml::parse_error("input stream cannot be read.", location));
      }
      return nullptr;
    }
    text.resize(used + static_cast<std::size_t>(got > 0 ? got : 0));
    if (got < static_cast<std::streamsize>(kChunk)) break;
  }
  return parse(std::move(text), mode, false);
}

std::shared_ptr<RapidXmlDocument<char>> RapidXmlReader::node(const std::vector<unsigned char>& bytes, int mode) {
  if (bytes.size() > arvo::importer::limits::kMaxXmlDocumentBytes) {
    static char location[] = "RapidXmlReader::node";
    const rapidxml::parse_error error("document too large", location);
    if (handler_ != nullptr)
      handler_->error(error);
    else
      std::cerr << error.what() << " : " << location << std::endl;
    return nullptr;
  }
  RapidXmlDocument<char>::Text text;
  Checked checks{};
  copyChecked(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), text, checks.forbidden,
              checks.depthBound);
  return parse(std::move(text), mode, true, &checks);
}

std::shared_ptr<RapidXmlDocument<char>> RapidXmlReader::parse(RapidXmlDocument<char>::Text text, int mode,
                                                              bool reportWithoutHandler, const Checked* checked) {
  text.push_back('\0');
  auto document = std::make_shared<RapidXmlDocument<char>>(std::move(text));
  char* start = document->text().data();
  if (startsWithByteOrderMark(std::string_view(start, document->text().size() - 1))) start += 3;
  try {
    // Characters XML does not allow, raw or as references, are refused before rapidxml copies them.
    const std::string_view body(
        start, static_cast<std::size_t>(document->text().data() + document->text().size() - 1 - start));
    const std::size_t at = checked != nullptr ? checked->forbidden : arvo::metadata::firstForbiddenXmlCharacter(body);
    if (at != std::string_view::npos) {
      throw rapidxml::parse_error("character not allowed in XML", start + at);
    }
    // rapidxml recurses once per element level: refuse deeper texts before it sees them.
    using arvo::metadata::limits::kMaxXmlElementNesting;
    // A text whose bound, counted while it was copied, is within the limit is not walked.
    const bool mayBeTooDeep = checked == nullptr || checked->depthBound > kMaxXmlElementNesting;
    if (mayBeTooDeep && arvo::xml::elementDepth(body, kMaxXmlElementNesting) > kMaxXmlElementNesting) {
      throw rapidxml::parse_error("element nesting too deep", start);
    }
    constexpr int kKeepDeclarations = rapidxml::parse_declaration_node | rapidxml::parse_no_data_nodes;
    if (mode == kKeepText) {
      document->document().parse<rapidxml::parse_declaration_node>(start);
      joinTexts(document->document());
    } else if (mode != 0) {
      document->document().parse<kKeepDeclarations>(start);
    } else {
      document->document().parse<0>(start);
    }
  } catch (const rapidxml::parse_error& error) {
    // Reported while the text it points into still exists.
    if (handler_ != nullptr) {
      handler_->error(error);
    } else if (reportWithoutHandler) {
      const char* where = error.where<char>();
      std::cerr << error.what() << " : " << (where != nullptr ? where : "") << std::endl;
    }
    return nullptr;
  }
  return document;
}
