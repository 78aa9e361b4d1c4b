// The one judge of XML 1.0 (fifth edition) well-formedness, for every reader that keeps what it
// reads or writes it back (the property-tree and settings files, the XML editor): a single forward
// pass that builds nothing, so that the parser that follows may take the text as it is. Also the
// character classes of XML names and texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace arvo::xml {

bool isXmlChar(std::uint32_t c);
bool isNameStartChar(std::uint32_t c);
bool isNameChar(std::uint32_t c);
// Name characters that every XML 1.0 reader takes (the fourth edition's narrower name ranges meet the
// fifth's in these): ASCII as in both, Latin, Greek, Cyrillic, kana, CJK ideographs, Hangul.
bool isPortableNameStartChar(std::uint32_t c);
bool isPortableNameChar(std::uint32_t c);

enum class XmlFault {
  none,
  notWellFormed,  // the grammar, raw bytes that are not UTF-8, or what a reader without a document type cannot read
  character,      // a character XML does not allow, raw or as a character reference
  tooDeep,        // elements nested deeper than the limit (a root element alone is 1)
};

struct XmlJudgement {
  XmlFault fault = XmlFault::none;
  std::size_t at = 0;             // where the fault was found, in the text as brought into form
  std::size_t size = 0;           // the text's size once brought into form
  bool changed = false;           // the text was brought into form (line ends, attribute whitespace)
  bool blankElementText = false;  // some element's whole content is blank text written as such
  // Inside the root element something other than elements and blank text (text, a reference, a
  // CDATA section, a comment, an instruction), or an instruction anywhere.
  bool nonElementContent = false;
  std::size_t elements = 0;  // the elements of a well-formed document
  explicit operator bool() const { return fault == XmlFault::none; }
};

// Judges the UTF-8 text [text, text + size), which must be followed by a NUL (text[size] == 0), and
// brings it in place into the form an XML processor hands on: line ends (CR LF, a lone CR) become LF,
// then a TAB or LF written as such in an attribute value becomes a blank. A UTF-8 byte-order mark at
// the start is skipped. On a fault the text is left in no particular state.
//
// Beyond well-formedness the document must suit a reader that applies no document type: no internal
// subset of a document type (its declarations could add entities and attribute defaults), references
// only to characters and the five predefined entities, and an encoding declaration, when there is
// one, of UTF-8 (or of US-ASCII or ISO-8859-1 when every byte is ASCII). The version is "1.0".
// With portableNames, names hold only characters every reader takes in names (a text written back
// for other programs); without, names are as the fifth edition allows (the settings files).
XmlJudgement judgeXml(char* text, std::size_t size, std::size_t maxDepth, bool portableNames);

// judgeXml over bytes (resized to the text brought into form), without a depth limit; false for a
// document that is not well-formed, the bytes then left in no particular state.
bool prepareWellFormed(std::string& bytes);

// The message a reader reports for a fault.
const char* xmlFaultText(XmlFault fault);

}  // namespace arvo::xml
