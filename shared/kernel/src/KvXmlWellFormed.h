// The XML 1.0 rules the property-tree loader holds a document to before its parser builds the tree,
// and the character classes of XML names and texts. Private to the library.
#pragma once

#include <cstdint>
#include <string>

namespace arvo::xml {

bool isXmlChar(std::uint32_t c);
bool isNameStartChar(std::uint32_t c);
bool isNameChar(std::uint32_t c);

// Checks that the UTF-8 bytes (already known to be valid UTF-8) make a well-formed XML 1.0
// document, and brings them into the form an XML processor hands on: line ends (CR LF, a lone CR)
// become LF, and a TAB or LF written as such in an attribute value becomes a blank. False for a
// document that is not well-formed; the bytes are then left in no particular state.
//
// Beyond well-formedness the document must suit a reader that applies no document type: no
// internal subset of a document type (its declarations could add entities and attribute defaults),
// references only to characters and the five predefined entities, and an encoding declaration,
// when there is one, of UTF-8 (or of US-ASCII or ISO-8859-1 when every byte is ASCII).
bool prepareWellFormed(std::string& bytes);

}  // namespace arvo::xml
