// A parsed XML document shared between its readers and editors: the NUL-terminated text, the
// rapidxml document parsed in place over it, and the document lock.
#pragma once

#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kv/KvMutex.h"

class IXMLErrorHandler;

namespace rapidxml {
template <class Ch>
class xml_node;
template <class Ch>
class xml_attribute;
template <class Ch>
class xml_document;
}  // namespace rapidxml

template <class Ch>
class RapidXmlDocument;

// An allocator that leaves the elements a container grows by uninitialised (the text is written
// over them at once).
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  UninitialisedAllocator() = default;
  template <class U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

template <>
class RapidXmlDocument<char> {
 public:
  using Text = std::vector<char, UninitialisedAllocator<char>>;

  // Takes the text (NUL-terminated); nothing is parsed yet.
  explicit RapidXmlDocument(Text text);
  ~RapidXmlDocument();
  RapidXmlDocument(const RapidXmlDocument&) = delete;
  RapidXmlDocument& operator=(const RapidXmlDocument&) = delete;

  rapidxml::xml_document<char>& document() { return *document_; }
  const rapidxml::xml_document<char>& document() const { return *document_; }
  Text& text() { return text_; }
  // Guards every change of the tree and every allocation from the document's pool.
  KvCriticalSection& lock() const { return lock_; }
  // The elements of the text as it was parsed, where the parse counted them (else 0): what a
  // reader of its rows may reserve room for.
  std::size_t parsedElements() const { return parsedElements_; }
  void setParsedElements(std::size_t count) { parsedElements_ = count; }

  // The element reached from the document node by the "/"-separated names (each the first child
  // of exactly that name); null when a name matches nothing or the path names nothing.
  rapidxml::xml_node<char>* node(const std::string& path) const;
  // "element/path@name": the first attribute of that name of the element; null when missing.
  rapidxml::xml_attribute<char>* attribute(const std::string& path) const;

  // Under the document lock: a new unlinked element (null for an empty name) or attribute (null
  // for an empty name), name and value copied into the document's pool. An element with an empty
  // value gets none; an attribute always gets its value.
  rapidxml::xml_node<char>* allocate_node(const std::string& name, const std::string& value);
  rapidxml::xml_attribute<char>* allocate_attribute(const std::string& name, const std::string& value);

  // Edits, each under the document lock, every text copied into the document's pool.
  // "element/path@name": creates the element (createNode, empty text) when missing, then appends
  // the attribute as its last one; an empty name adds nothing.
  void setAttribute(const std::string& path, const std::string& value);
  // Sets the element's first attribute of that name, or appends one.
  void setAttribute(rapidxml::xml_node<char>* element, const std::string& name, const std::string& value);
  // Walks the path, appending each missing element as the last child, and sets the text of the
  // element reached; null (nothing created) for a path without a name and for one whose first
  // name is not that of the root element (a document has one root).
  rapidxml::xml_node<char>* createNode(const std::string& path, const std::string& text);
  // Sets the element's text in place of its old text (mixed text included); an element that has
  // child elements gets it as its first child, in front of them.
  void setValue(rapidxml::xml_node<char>* element, const std::string& text);
  // Removes the first attribute of that name, if any.
  void removeAttribute(rapidxml::xml_node<char>* element, const std::string& name);
  // Unlinks the element, with everything inside it, from its parent.
  void removeNode(rapidxml::xml_node<char>* element);
  // Removes the element's children, its text with them.
  void removeAllChildren(rapidxml::xml_node<char>* element);
  void removeAllAttributes(rapidxml::xml_node<char>* element);
  // Links child into parent in front of before (the last child when before is null). Text that an
  // element held alone becomes its first child when it takes a child element, or goes when blank
  // (the layout around elements, as a load takes it).
  void insertNode(rapidxml::xml_node<char>* parent, rapidxml::xml_node<char>* before, rapidxml::xml_node<char>* child);

 private:
  std::unique_ptr<rapidxml::xml_document<char>> document_;
  Text text_;
  std::size_t parsedElements_ = 0;
  mutable KvCriticalSection lock_;
};

// Parses whole streams into shared documents, reporting problems to its handler.
class RapidXmlReader {
 public:
  static constexpr int kKeepText = 2;

  explicit RapidXmlReader(IXMLErrorHandler* handler = nullptr) : handler_(handler) {}
  virtual ~RapidXmlReader() = default;

  // Reads the stream to its end and parses it: mode 1 keeps declaration nodes and makes no data
  // nodes, mode 2 (kKeepText) keeps declarations, comments, processing instructions, the DOCTYPE
  // and every text, blank text included: an element's text, its CDATA sections joined in, becomes
  // its value; an element holding text beside child elements (mixed text) keeps its text as data
  // and CDATA nodes among its children (its value is its first text), one holding text beside
  // comments or instructions keeps them all (its value is its whole text). Blank text between the
  // child elements of an element that holds no other text is layout and is dropped. A processing
  // instruction has no name and holds its whole text (target and data) as its value. Mode 0 uses
  // rapidxml's default flags. A UTF-8 byte-order mark is skipped.
  // Mode 2 first holds the text to XML 1.0 (kv/KvXmlWellFormed.h, the settings store's judge: one
  // pass): a document that is not well-formed, not UTF-8, or needs its document type (an internal
  // subset) is refused ("not well-formed XML"), and line ends and the TAB and LF written as such in
  // attribute values are read as XML readers read them (LF; a blank).
  // A stream that is not good ("input stream is not good."), a document nested deeper than the
  // clip readers' limit, one holding a character XML does not allow and a rapidxml failure are
  // reported to the handler; the result is then empty.
  std::shared_ptr<RapidXmlDocument<char>> node(std::istream& in, int mode);
  // The same over a copy of the bytes; without a handler a parse error is written to standard
  // error (its text, " : ", the document from the error position, a line end).
  std::shared_ptr<RapidXmlDocument<char>> node(const std::vector<unsigned char>& bytes, int mode);

 private:
  // What the copy that made a text found in it (after a byte-order mark): the offset of the first
  // character XML does not allow, and a bound of its element nesting; and the bytes it was copied
  // from, unchanged while the text is parsed.
  struct Checked {
    std::size_t forbidden;
    std::size_t depthBound;
    std::string_view source;
  };
  // Parses text, checked by its copy when checked is given.
  std::shared_ptr<RapidXmlDocument<char>> parse(RapidXmlDocument<char>::Text text, int mode, bool reportWithoutHandler,
                                                const Checked* checked = nullptr);
  IXMLErrorHandler* handler_;
};
