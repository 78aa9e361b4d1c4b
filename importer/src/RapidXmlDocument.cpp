#include "arvo/importer/xml/RapidXmlDocument.h"

#include <rapidxml/rapidxml.hpp>

#include <algorithm>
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
#include "arvo/metadata/xml/XmlMarkup.h"
#include "kv/KvXmlNesting.h"
#include "kv/KvXmlWellFormed.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// With judged (the text is held to well-formedness after the copy, which checks both) the bytes
// are only copied.
void copyChecked(std::string_view bytes, RapidXmlDocument<char>::Text& text, std::size_t& forbidden,
                 std::size_t& depthBound, bool judged) {
  text.reserve(bytes.size() + 1);
  text.resize(bytes.size());
  if (judged) {
    if (!bytes.empty()) std::memcpy(text.data(), bytes.data(), bytes.size());
    forbidden = std::string_view::npos;
    depthBound = 0;
    return;
  }
  const std::size_t mark = startsWithByteOrderMark(bytes) ? 3 : 0;
  if (mark != 0) std::memcpy(text.data(), bytes.data(), mark);
  std::size_t tagEnds = 0;
  forbidden = arvo::metadata::copyCheckingXmlCharacters(bytes.substr(mark), text.data() + mark, tagEnds);
  depthBound = tagEnds + 1;
}

bool isText(const rapidxml::xml_node<char>& node) {
  return node.type() == rapidxml::node_data || node.type() == rapidxml::node_cdata;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// What the markup walk finds for a parse that keeps every text: the blank texts (white space
// only, which rapidxml drops) that belong to the document, and the processing instructions.
// Blank texts between the child elements of an element that holds no other text (no text that
// is not blank, no CDATA section) are the layout of the elements and are not kept; any other
// blank text is: the whole text of an element without child elements, or part of mixed text.
class KeptTexts : public arvo::metadata::XmlMarkupVisitor {
 public:
  struct Span {
    std::size_t offset, size;
  };

  void elementStart(std::size_t, bool) override {
    if (!open_.empty()) open_.back().elements = true;
    open_.push_back({false, false, pending_.size()});
  }
  void elementEnd(std::size_t) override {
    if (open_.empty()) return;
    const Element element = open_.back();
    open_.pop_back();
    // The element's own blank texts are the last pending ones: its children's are settled.
    if (!element.elements || element.text) {
      blanks.insert(blanks.end(), pending_.begin() + static_cast<std::ptrdiff_t>(element.firstPending), pending_.end());
    }
    pending_.resize(element.firstPending);
  }
  void text(std::size_t offset, std::size_t size) override {
    if (open_.empty()) return;
    const char* text = text_.data() + offset;
    if (std::all_of(text, text + size, isBlank))
      pending_.push_back({offset, size});
    else
      open_.back().text = true;
  }
  void markup(arvo::metadata::XmlMarkup kind, std::size_t offset, std::size_t size) override {
    if (kind == arvo::metadata::XmlMarkup::cdata && !open_.empty()) open_.back().text = true;
    if (kind == arvo::metadata::XmlMarkup::instruction) instructions.push_back({offset, size});
  }

  explicit KeptTexts(std::string_view text) : text_(text) {
    if (arvo::metadata::walkXmlMarkup(text_, true, *this) != std::string_view::npos) blanks.clear();
    std::sort(blanks.begin(), blanks.end(), [](const Span& a, const Span& b) { return a.offset < b.offset; });
  }

  std::vector<Span> blanks;        // in document order
  std::vector<Span> instructions;  // in document order, "<?" to "?>"

 private:
  struct Element {
    bool elements;  // has child elements
    bool text;      // has text that is not blank, or a CDATA section
    std::size_t firstPending;
  };
  std::string_view text_;
  std::vector<Element> open_;
  std::vector<Span> pending_;
};

template <class Visit>
void forEachNode(rapidxml::xml_node<char>& root, Visit&& visit) {
  std::vector<rapidxml::xml_node<char>*> pending{&root};
  while (!pending.empty()) {
    rapidxml::xml_node<char>* node = pending.back();
    pending.pop_back();
    visit(*node);
    if (node->first_node() == nullptr) continue;  // last_node() asks for a child
    for (rapidxml::xml_node<char>* child = node->last_node(); child != nullptr; child = child->previous_sibling()) {
      pending.push_back(child);
    }
  }
}

// Whether every blank text marked in the text became a data node of exactly its size.
bool blanksBecameData(rapidxml::xml_document<char>& document, const char* start,
                      const std::vector<KeptTexts::Span>& blanks) {
  std::size_t found = 0;
  forEachNode(document, [&](rapidxml::xml_node<char>& node) {
    if (node.type() != rapidxml::node_data || node.value() < start) return;
    const auto offset = static_cast<std::size_t>(node.value() - start);
    const auto at = std::lower_bound(blanks.begin(), blanks.end(), offset,
                                     [](const KeptTexts::Span& span, std::size_t o) { return span.offset < o; });
    if (at != blanks.end() && at->offset == offset && at->size == node.value_size()) ++found;
  });
  return found == blanks.size();
}

// A processing instruction holds its whole text (target, blank and data as written) as its value
// and no name, so that no lookup by name takes it for an element. rapidxml writes the NUL that
// ends the target over the first character of the data when no blank comes between them: the text
// is copied from what the walk found before the parse.
struct InstructionText {
  std::size_t offset;  // of its "<?"
  char* text;
  std::size_t size;
};

void keepInstructions(rapidxml::xml_document<char>& document, const char* start,
                      const std::vector<InstructionText>& texts) {
  std::vector<rapidxml::xml_node<char>*> unmatched;
  forEachNode(document, [&](rapidxml::xml_node<char>& node) {
    if (node.type() != rapidxml::node_pi) return;
    const auto offset = static_cast<std::size_t>(node.name() - start) - 2;  // the target follows "<?"
    const auto at = std::lower_bound(texts.begin(), texts.end(), offset,
                                     [](const InstructionText& t, std::size_t o) { return t.offset < o; });
    if (at == texts.end() || at->offset != offset) {
      unmatched.push_back(&node);
      return;
    }
    node.name(nullptr, 0);
    node.value(at->text, at->size);
  });
  for (rapidxml::xml_node<char>* node : unmatched) node->parent()->remove_node(node);
}

// After a parse with data nodes: an element holding only text (data and CDATA sections) gets it
// joined as its value, without text nodes, as a parse without data nodes makes it; an element
// that also holds elements, comments or instructions keeps its text nodes (its value is its whole
// text beside comments and instructions, its first data beside elements). Answers whether the
// parse may have lost text that rapidxml drops or cuts: an instruction (whose text it cuts), or
// an element holding a comment, instruction or CDATA section, or text beside other children
// (among which it drops blank text).
bool joinTexts(rapidxml::xml_document<char>& document) {
  bool lost = false;
  forEachNode(document, [&](rapidxml::xml_node<char>& node) {
    if (node.type() == rapidxml::node_pi) lost = true;
    if (node.type() != rapidxml::node_element || node.first_node() == nullptr) return;
    bool elements = false, others = false;
    std::size_t texts = 0, size = 0;
    for (rapidxml::xml_node<char>* child = node.first_node(); child != nullptr; child = child->next_sibling()) {
      if (child->type() == rapidxml::node_element) {
        elements = true;
      } else if (isText(*child)) {
        ++texts;
        size += child->value_size();
        if (child->type() == rapidxml::node_cdata) others = true;
      } else {
        others = true;
      }
    }
    const rapidxml::xml_node<char>* first = node.first_node();
    lost = lost || others || (texts != 0 && first->next_sibling() != nullptr);
    if (texts == 0 || elements) return;
    if (texts == 1 && first->next_sibling() == nullptr && first->type() == rapidxml::node_data) {
      node.value(first->value(), first->value_size());  // the text as the parse left it
      node.remove_all_nodes();
      return;
    }
    char* joined = document.allocate_string(nullptr, size + 1);
    std::size_t at = 0;
    for (const rapidxml::xml_node<char>* child = first; child != nullptr; child = child->next_sibling()) {
      if (!isText(*child)) continue;
      std::memcpy(joined + at, child->value(), child->value_size());
      at += child->value_size();
    }
    joined[at] = '\0';
    node.value(joined, at);
    bool textOnly = true;
    for (const rapidxml::xml_node<char>* child = first; child != nullptr; child = child->next_sibling()) {
      textOnly = textOnly && isText(*child);
    }
    if (textOnly) node.remove_all_nodes();
  });
  return lost;
}

// Parses start (size bytes, NUL-terminated, judged: its line ends read as XML reads them) keeping
// every text: declarations, comments, instructions, the DOCTYPE, CDATA, and the blank texts
// rapidxml drops. source is the same text before the parse changes it, or empty. Where a plain
// parse may have lost text, the text is walked (XmlMarkup.h) and parsed again, each blank text that
// is kept marked with a byte rapidxml takes as text (so that it becomes a data node) and given back
// its first byte after the parse. The judgement tells where neither is needed: without
// nonElementContent the document holds elements and their layout only (no text to join), and with
// blankElementText an element's whole text is blank ("<a> </a>"), which rapidxml drops, so the
// text is walked at once.
void parseKeepingText(rapidxml::xml_document<char>& document, char* start, std::size_t size, std::string_view source,
                      const arvo::xml::XmlJudgement& judgement) {
  constexpr int kFlags = rapidxml::parse_declaration_node | rapidxml::parse_comment_nodes | rapidxml::parse_pi_nodes |
                         rapidxml::parse_doctype_node;
  if (!judgement.blankElementText && !judgement.nonElementContent) {
    document.parse<kFlags>(start);
    return;
  }
  std::string copy;
  if (source.empty()) source = copy.assign(start, size);  // the parse writes into start
  if (!judgement.blankElementText) {
    document.parse<kFlags>(start);
    if (!joinTexts(document)) return;
    document.clear();
    std::memcpy(start, source.data(), source.size());
    start[source.size()] = '\0';
  }
  KeptTexts kept(std::string_view(start, size));
  std::vector<InstructionText> instructions;
  instructions.reserve(kept.instructions.size());
  for (const KeptTexts::Span& span : kept.instructions) {
    // Between "<?" and "?>".
    const std::size_t inner = span.size - 4;
    char* text = document.allocate_string(nullptr, inner + 1);
    std::memcpy(text, start + span.offset + 2, inner);
    text[inner] = '\0';
    instructions.push_back({span.offset, text, inner});
  }
  std::string firstBytes;
  firstBytes.reserve(kept.blanks.size());
  for (const KeptTexts::Span& span : kept.blanks) {
    firstBytes.push_back(start[span.offset]);
    start[span.offset] = '_';
  }
  document.parse<kFlags>(start);
  if (!kept.blanks.empty()) {
    if (!blanksBecameData(document, start, kept.blanks)) {
      // The walk and the parser disagree (never expected): refused rather than read otherwise.
      throw rapidxml::parse_error("blank texts not where the markup walk found them", start);
    }
    for (std::size_t i = 0; i < kept.blanks.size(); ++i) start[kept.blanks[i].offset] = firstBytes[i];
  }
  keepInstructions(document, start, instructions);
  joinTexts(document);
}

// Before element takes its first child: the text it holds alone becomes its first child (mixed
// text) or, when blank, goes (the layout around the children, as a load takes it).
void adoptText(rapidxml::xml_document<char>& document, rapidxml::xml_node<char>& element) {
  if (element.first_node() != nullptr || element.value_size() == 0) return;
  const char* text = element.value();
  if (!std::all_of(text, text + element.value_size(), isBlank)) {
    element.prepend_node(
        document.allocate_node(rapidxml::node_data, nullptr, element.value(), 0, element.value_size()));
  } else {
    element.value("", 0);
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
      // A document has one root: a path that does not start at it creates nothing.
      if (current == document_.get() && current->first_node() != nullptr) {
        for (const auto* top = current->first_node(); top != nullptr; top = top->next_sibling()) {
          if (top->type() == rapidxml::node_element) return nullptr;
        }
      }
      child = allocate_node(name, std::string());
      adoptText(*document_, *current);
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
  element->value("", 0);  // its text went with its text nodes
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
  if (child->type() == rapidxml::node_element) adoptText(*document_, *parent);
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
        copyChecked(held.substr(from), text, checks.forbidden, checks.depthBound, mode == kKeepText);
        checks.source = held.substr(from);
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
  checks.source = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  copyChecked(checks.source, text, checks.forbidden, checks.depthBound, mode == kKeepText);
  return parse(std::move(text), mode, true, &checks);
}

std::shared_ptr<RapidXmlDocument<char>> RapidXmlReader::parse(RapidXmlDocument<char>::Text text, int mode,
                                                              bool reportWithoutHandler, const Checked* checked) {
  text.push_back('\0');
  auto document = std::make_shared<RapidXmlDocument<char>>(std::move(text));
  char* start = document->text().data();
  if (startsWithByteOrderMark(std::string_view(start, document->text().size() - 1))) start += 3;
  try {
    const std::string_view body(
        start, static_cast<std::size_t>(document->text().data() + document->text().size() - 1 - start));
    using arvo::metadata::limits::kMaxXmlElementNesting;
    if (mode == kKeepText) {
      // What is kept and written back is well-formed XML as any reader takes it: judged in one pass,
      // which also refuses characters XML does not allow and texts nested deeper than rapidxml's
      // recursion may go, and brings line ends and attribute whitespace into the form readers read.
      // The judge takes the byte-order mark itself, so that a second one is refused.
      char* const text = document->text().data();
      const arvo::xml::XmlJudgement judgement =
          arvo::xml::judgeXml(text, document->text().size() - 1, kMaxXmlElementNesting, true);
      if (!judgement) throw rapidxml::parse_error(arvo::xml::xmlFaultText(judgement.fault), text + judgement.at);
      document->setParsedElements(judgement.elements);
      // The bytes the text was copied from, after the same byte-order mark, while they still read
      // the same; or none.
      const std::string_view source = checked == nullptr || judgement.changed
                                          ? std::string_view()
                                          : checked->source.substr(checked->source.size() - body.size());
      parseKeepingText(document->document(), start, judgement.size - static_cast<std::size_t>(start - text), source,
                       judgement);
      return document;
    }
    // Characters XML does not allow, raw or as references, are refused before rapidxml copies them.
    const std::size_t at = checked != nullptr ? checked->forbidden : arvo::metadata::firstForbiddenXmlCharacter(body);
    if (at != std::string_view::npos) {
      throw rapidxml::parse_error("character not allowed in XML", start + at);
    }
    // rapidxml recurses once per element level: refuse deeper texts before it sees them.
    // A text whose bound, counted while it was copied, is within the limit is not walked.
    const bool mayBeTooDeep = checked == nullptr || checked->depthBound > kMaxXmlElementNesting;
    if (mayBeTooDeep && arvo::xml::elementDepth(body, kMaxXmlElementNesting) > kMaxXmlElementNesting) {
      throw rapidxml::parse_error("element nesting too deep", start);
    }
    constexpr int kKeepDeclarations = rapidxml::parse_declaration_node | rapidxml::parse_no_data_nodes;
    if (mode != 0) {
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
