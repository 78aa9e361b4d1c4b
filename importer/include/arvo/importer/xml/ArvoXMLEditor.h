// One parsed XML document in memory: loading, conversion between property maps and elements,
// and printing it back (rapidxml's printing rules with two spaces per level).
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "arvo/importer/xml/KvPropertyMap.h"
#include "arvo/importer/xml/RapidXmlDocument.h"
#include "kv/KvString.h"

class IXMLErrorHandler;

// Result of open when no document was loaded.
inline constexpr std::uint32_t kArvoXMLNotLoaded = 0x8004E020;

class ArvoXMLEditor {
 public:
  ArvoXMLEditor() = default;
  virtual ~ArvoXMLEditor() = default;
  ArvoXMLEditor(const ArvoXMLEditor&) = delete;
  ArvoXMLEditor& operator=(const ArvoXMLEditor&) = delete;

  // One process-wide empty C string, returned for missing texts.
  static const char* nullstr();

  // 0 when the file was loaded, 0x8004E020 otherwise (the editor then holds no document).
  virtual std::uint32_t open(const _KvString<wchar_t>& path);
  // Drops the document, parses the stream (declarations, CDATA and mixed text kept: see
  // RapidXmlReader::kKeepText; only well-formed XML) reporting to handler and keeps the result only
  // when the handler reports no error. True when a document is held.
  bool openStream(std::istream& in, IXMLErrorHandler* handler);

  // Prints the document; false without a document, on a stream that is not good, or when the
  // stream fails while printing.
  virtual bool flush(std::ostream& out);
  // Prints into memory and replaces the file whole (a remote path: through the library's stream,
  // checked after closing). False when nothing was written; the old file then stays.
  virtual bool flush(const _KvString<wchar_t>& path);

  std::string value_string(const KvProperty& property) const;
  std::string key_string(const _KvString<wchar_t>& key) const;
  // Adds the map's entries below node: scalars as attributes (an attribute of the same name is set
  // instead of added twice), nested maps and lists of maps as child elements; an entry whose key
  // has no UTF-8 form adds nothing.
  void serialize(rapidxml::xml_node<char>* node, const KvPropertyMap& map);
  // Adds the content of node to the map (attributes as texts, children as a list under the
  // element's own name).
  void deserialize(KvPropertyMap& map, const rapidxml::xml_node<char>* node) const;

  const std::shared_ptr<RapidXmlDocument<char>>& document() const { return document_; }
  IXMLErrorHandler* errorHandler() const { return handler_; }

  // Whether text is UTF-8 made only of characters XML 1.0 allows (what the editor may write).
  static bool isXmlText(std::string_view text);
  // Whether the map can be written into target (an element of the document, or null for a new
  // element whose namespace declarations are those of scope) so that namespace-aware readers, and
  // this library, read it back: every key (a nested one's too) has a UTF-8 form that is a
  // qualified XML name whose prefix scope declares (none declares "xmlns"), every scalar value it
  // writes is XML text, no two attributes of one element share a namespace and local name, and
  // the elements it adds stay within the nesting the readers take.
  bool isXmlMap(const KvPropertyMap& map, const rapidxml::xml_node<char>* target,
                const rapidxml::xml_node<char>* scope) const;

  // Whether a namespace prefix is declared at element (by it or an ancestor; "xml" always is).
  static bool declaresPrefix(const rapidxml::xml_node<char>* element, std::string_view prefix);

  // The printer alone: the node (a document prints its children) at the indentation level; an
  // element holding mixed text is written on one line, its text as it is.
  static void print(std::ostream& out, const rapidxml::xml_node<char>& node, int level = 0);

 protected:
  std::shared_ptr<RapidXmlDocument<char>> document_;
  IXMLErrorHandler* handler_ = nullptr;

 private:
  bool isXmlMap(const KvPropertyMap& map, const rapidxml::xml_node<char>* target, const rapidxml::xml_node<char>* scope,
                std::size_t level) const;
};
