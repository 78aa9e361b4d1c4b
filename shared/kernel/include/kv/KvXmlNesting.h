// How deep the elements of an XML text nest, measured the way a DOM parser of the rapidxml family
// (rapidxml itself, and the copy inside Boost.PropertyTree's XML reader) walks the text, without
// recursion: readers refuse a text before the parser's recursion could run too deep.
#pragma once

#include <cstddef>
#include <limits>
#include <string_view>

namespace arvo::xml {

// Deepest element nesting of the NUL-terminated text (a root element alone is 1), counted over
// the part that the parser reads before it stops, at the end or at its first error. Counting
// stops as soon as the depth exceeds stopAbove.
std::size_t elementDepth(const char* text, std::size_t stopAbove = std::numeric_limits<std::size_t>::max());

// The same over text up to its first NUL or its end, whichever comes first; text.data()[text.size()]
// must be readable and NUL (the parser's terminator).
std::size_t elementDepth(std::string_view text, std::size_t stopAbove);

// A bound that elementDepth(text) never exceeds, counted in one cheap pass: one more than the
// number of '>' not preceded by '/' (every start tag that opens a level ends in such a '>'). A text
// whose bound is within a limit needs no walk; in rows of empty elements it is small.
std::size_t elementDepthBound(std::string_view text);

}  // namespace arvo::xml
