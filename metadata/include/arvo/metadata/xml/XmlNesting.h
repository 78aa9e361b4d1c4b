// How deep the elements of an XML text nest, measured the way the DOM parser walks the text,
// without recursion: the element readers refuse a text before the parser's recursion could run
// deeper than limits::kMaxXmlElementNesting.
#pragma once

#include <cstddef>
#include <limits>

namespace arvo::metadata {

// Deepest element nesting of the NUL-terminated text (a root element alone is 1), counted over
// the part that the parser reads before it stops, at the end or at its first error. Counting
// stops as soon as the depth exceeds stopAbove.
std::size_t xmlElementDepth(const char* text, std::size_t stopAbove = std::numeric_limits<std::size_t>::max());

}  // namespace arvo::metadata
