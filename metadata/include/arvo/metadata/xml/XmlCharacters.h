// The characters that XML 1.0 allows in a document: a text holding any other, raw or written as a
// character reference, is not XML and is refused before it is parsed (a control character or a
// NUL read from a reference would otherwise be written back raw, and cut the text at the NUL).
#pragma once

#include <cstddef>
#include <string_view>

namespace arvo::metadata {

// Whether XML 1.0 allows the code point as a character: TAB, LF, CR, U+0020-U+D7FF,
// U+E000-U+FFFD, U+10000-U+10FFFF.
constexpr bool isXmlCharacter(unsigned long c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Offset in text of the first character that XML 1.0 does not allow: a raw control character or
// NUL, U+FFFE or U+FFFF, or a character reference (&#N; &#xH;) to any of those, to a surrogate or
// beyond U+10FFFF; references are not read inside comments, CDATA sections and processing
// instructions, found where the parser finds them (XmlMarkup.h: a "<?" or "<!--" inside an
// attribute value or the DOCTYPE starts none; the XML declaration is no processing instruction).
// Bytes that are not UTF-8 (an encoded surrogate among them) are left to the readers' UTF-8 rules.
// npos when every character is allowed.
std::size_t firstForbiddenXmlCharacter(std::string_view text);

// Copies text to out (text.size() bytes, not overlapping it) and returns what
// firstForbiddenXmlCharacter(text) returns, in one pass over the text unless it holds a reference
// to a character XML does not allow.
std::size_t copyCheckingXmlCharacters(std::string_view text, char* out);
// The same, also counting into tagEnds, when it returns npos, the '>' of text not preceded by '/'
// (each start tag that opens an element ends in one: one more than their number bounds the
// element nesting).
std::size_t copyCheckingXmlCharacters(std::string_view text, char* out, std::size_t& tagEnds);

}  // namespace arvo::metadata
