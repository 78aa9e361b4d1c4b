// The event-driven XML parser of the applications (over expat): start of an element, text, end of
// an element, CDATA and the first error, handed to a delegate in document order.
//
// Names are reported as written (no namespace processing: a prefix stays part of the name, the
// namespace address is empty). Text between two markup items is handed over in one piece, except
// that every entity or character reference ("&amp;", "&#32;") is a piece of its own, so a text may
// arrive in several pieces. CDATA sections go to foundCDATA, not to foundCharacters. External
// entities and DTDs are never loaded, and a document that declares an entity (<!ENTITY ...> in
// its document type) is refused at the declaration: a declared entity can expand to far more text
// than the document holds. On an error the parse stops: what was handed over stays handed over,
// and parse() answers false.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace vop::platform {

class XmlParser;

class IXmlParserDelegate {
 public:
  virtual ~IXmlParserDelegate() = default;
  virtual void didStartElement(XmlParser& parser, const std::string& elementName, const std::string& namespaceURI,
                               const std::string& qualifiedName, const std::map<std::string, std::string>& attributes) {
    (void)parser, (void)elementName, (void)namespaceURI, (void)qualifiedName, (void)attributes;
  }
  virtual void foundCharacters(XmlParser& parser, const std::string& text) { (void)parser, (void)text; }
  virtual void didEndElement(XmlParser& parser, const std::string& elementName, const std::string& namespaceURI,
                             const std::string& qualifiedName) {
    (void)parser, (void)elementName, (void)namespaceURI, (void)qualifiedName;
  }
  virtual void foundCDATA(XmlParser& parser, const std::string& data) { (void)parser, (void)data; }
  virtual void parseErrorOccurred(XmlParser& parser, const std::string& error) { (void)parser, (void)error; }
};

class XmlParser {
 public:
  // The document's bytes are copied.
  explicit XmlParser(std::string_view data);
  XmlParser(const XmlParser&) = delete;
  XmlParser& operator=(const XmlParser&) = delete;

  // The delegate is not owned; it must outlive parse().
  void setDelegate(IXmlParserDelegate* delegate) { m_delegate = delegate; }
  // Runs the whole document through the delegate (once; later calls answer as the first did).
  // True when the document was well formed to its end.
  bool parse();
  // From a delegate's event: stops the parse after that event (parse() answers false).
  void abortParsing() { m_abort = true; }

  // The error that stopped the parse ("line L, column C: <text>"); empty when none.
  const std::string& parserError() const { return m_error; }

 private:
  friend struct XmlParserEvents;
  std::string m_data;
  IXmlParserDelegate* m_delegate = nullptr;
  std::string m_error;
  bool m_parsed = false;
  bool m_result = false;
  bool m_abort = false;
};

}  // namespace vop::platform
