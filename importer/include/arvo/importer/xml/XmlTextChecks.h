// The checks a document text passes before rapidxml parses it: characters that XML does not allow,
// and elements nested deeper than the parser's recursion may go. Both follow the rules of the
// clip metadata library's checks (arvo::metadata::firstForbiddenXmlCharacter and
// arvo::metadata::xmlElementDepth) and give the same answers; they skip the bytes that cannot
// matter several at a time.
#pragma once

#include <cstddef>
#include <string_view>

namespace arvo::importer::xmltext {

// Offset in text of the first character that XML 1.0 does not allow (a raw control character or
// NUL, U+FFFE, U+FFFF, or a character reference to a character outside XML's ranges; references
// inside comments and CDATA sections are text), or npos.
std::size_t firstForbiddenCharacter(std::string_view text);

// Deepest element nesting of text as rapidxml reads it (a root element alone is 1), up to its first
// NUL or its end, whichever comes first, or up to where the parser stops at its first error.
// Counting stops once the depth exceeds stopAbove. text.data()[text.size()] must be readable and
// NUL (the parser's terminator).
std::size_t elementDepth(std::string_view text, std::size_t stopAbove);

}  // namespace arvo::importer::xmltext
