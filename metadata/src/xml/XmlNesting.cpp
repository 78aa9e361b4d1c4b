// The clip XML readers measure nesting with the utility library's walk.
#include "arvo/metadata/xml/XmlNesting.h"

#include "kv/KvXmlNesting.h"

namespace arvo::metadata {

std::size_t xmlElementDepth(const char* text, std::size_t stopAbove) {
  return arvo::xml::elementDepth(text, stopAbove);
}

}  // namespace arvo::metadata
