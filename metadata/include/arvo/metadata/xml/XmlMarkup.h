// A walk over the markup of an XML text as rapidxml reads it: where tags, comments, CDATA
// sections, processing instructions, the XML declaration and the DOCTYPE begin and end, and which
// texts lie between them inside elements. What rapidxml reads as text (an element's content and
// attribute values) is told apart from what it does not read (a comment's, CDATA section's or
// instruction's inside) exactly, also where the text is not XML (a '<' in an attribute value, a
// quote in a name).
#pragma once

#include <cstddef>
#include <string_view>

namespace arvo::metadata {

enum class XmlMarkup {
  comment,      // <!-- ... -->
  cdata,        // <![CDATA[ ... ]]>
  instruction,  // <? ... ?> other than the XML declaration
  declaration,  // <?xml ... ?>
  doctype,      // <!DOCTYPE ... > (with its internal subset)
  other,        // any other <! ... >, which the parser skips
};

// What the walk meets, in document order; offsets are into the walked text.
class XmlMarkupVisitor {
 public:
  virtual ~XmlMarkupVisitor() = default;
  // A start tag ("<name ...>" or, with selfClosing, "<name .../>") beginning at offset.
  virtual void elementStart(std::size_t offset, bool selfClosing) {
    static_cast<void>(offset);
    static_cast<void>(selfClosing);
  }
  // An end tag beginning at offset.
  virtual void elementEnd(std::size_t offset) { static_cast<void>(offset); }
  // Text inside an element between two pieces of markup, as written (references not decoded).
  virtual void text(std::size_t offset, std::size_t size) {
    static_cast<void>(offset);
    static_cast<void>(size);
  }
  // A comment, CDATA section, processing instruction, declaration, DOCTYPE or other "<!", whole.
  virtual void markup(XmlMarkup kind, std::size_t offset, std::size_t size) {
    static_cast<void>(kind);
    static_cast<void>(offset);
    static_cast<void>(size);
  }
};

// Walks text (after any byte-order mark; a NUL must follow its last byte) as rapidxml does, with the XML declaration
// read as attributes up to "?>" (declarationsParsed: rapidxml::parse_declaration_node) or skipped to the first "?>".
// Answers npos when the walk reached the end of the text, else the offset at which it met what the parser refuses (text
// outside the root, a tag cut short, a missing end); nothing is reported beyond that offset.
std::size_t walkXmlMarkup(std::string_view text, bool declarationsParsed, XmlMarkupVisitor& visitor);

}  // namespace arvo::metadata
