// Walks an XML text the way the DOM parser (rapidxml with its default flags, and the copy of it
// inside Boost.PropertyTree) does and counts how deep its elements nest. The walk must never see
// a shallower document than the parser: every construct that can hide a "</" or a ">" from the
// parser (comments, CDATA, processing instructions, the document type, attribute values) is
// skipped by the same rules, with the parser's character classes. Where the parser would stop
// with an error the walk stops too.
#include "kv/KvCommon.h"
#include "kv/KvXmlNesting.h"

#include <cstring>

namespace arvo::xml {
namespace {

using Byte = unsigned char;

// Character classes, one table lookup a character: white space; characters of an element name
// (everything but NUL, white space, '/', '>' and '?'); characters of an attribute name (also not
// '!', '<' or '=').
enum : Byte { kSpace = 1, kName = 2, kAttributeName = 4 };
struct Classes {
  Byte of[256] = {};
  constexpr Classes() {
    for (int c = 0; c < 256; ++c) {
      const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
      const bool name = c != 0 && !space && c != '/' && c != '>' && c != '?';
      const bool attributeName = name && c != '!' && c != '<' && c != '=';
      of[c] = static_cast<Byte>((space ? kSpace : 0) | (name ? kName : 0) | (attributeName ? kAttributeName : 0));
    }
  }
};
constexpr Classes kClasses;

bool isSpace(Byte c) { return (kClasses.of[c] & kSpace) != 0; }
bool isNameChar(Byte c) { return (kClasses.of[c] & kName) != 0; }
bool isAttributeNameChar(Byte c) { return (kClasses.of[c] & kAttributeName) != 0; }

void skipSpace(const Byte*& p) {
  while (isSpace(*p)) ++p;
}

// The first c at or after p, or the text's terminating NUL.
const Byte* find(const Byte* p, Byte c) {
  return reinterpret_cast<const Byte*>(::strchrnul(reinterpret_cast<const char*>(p), c));
}

// Moves p past the first occurrence of the terminator; false when the text ends first.
bool skipPast(const Byte*& p, const char* terminator) {
  for (;;) {
    p = find(p, static_cast<Byte>(terminator[0]));
    if (*p == 0) return false;
    const Byte* q = p;
    const char* t = terminator;
    while (*t != '\0' && *q == static_cast<Byte>(*t)) {
      ++q;
      ++t;
    }
    if (*t == '\0') {
      p = q;
      return true;
    }
    ++p;
  }
}

// True when p starts with word; never reads past a NUL of the text.
bool startsWith(const Byte* p, const char* word) {
  for (; *word != '\0'; ++word, ++p) {
    if (*p != static_cast<Byte>(*word)) return false;
  }
  return true;
}

// Skips a document type declaration after "<!DOCTYPE ", with its bracketed internal subset.
bool skipDoctype(const Byte*& p) {
  while (*p != '>') {
    if (*p == 0) return false;
    if (*p == '[') {
      ++p;
      std::size_t depth = 1;
      while (depth > 0) {
        if (*p == 0) return false;
        if (*p == '[')
          ++depth;
        else if (*p == ']')
          --depth;
        ++p;
      }
    } else {
      ++p;
    }
  }
  ++p;
  return true;
}

}  // namespace

std::size_t elementDepth(const char* text, std::size_t stopAbove) {
  const Byte* p = reinterpret_cast<const Byte*>(text);
  if (p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) p += 3;

  std::size_t depth = 0;
  std::size_t deepest = 0;
  for (;;) {
    skipSpace(p);
    if (*p == 0) return deepest;
    if (*p != '<') {
      if (depth == 0) return deepest;  // text outside the root: an error
      p = find(p, '<');                // character data
      continue;
    }
    if (depth > 0 && p[1] == '/') {  // end tag: closes the innermost element
      p += 2;
      while (isNameChar(*p)) ++p;
      skipSpace(p);
      if (*p != '>') return deepest;
      ++p;
      --depth;
      continue;
    }
    ++p;
    if (*p == '?') {  // XML declaration or processing instruction
      ++p;
      if (!skipPast(p, "?>")) return deepest;
      continue;
    }
    if (*p == '!') {
      if (p[1] == '-' && p[2] == '-') {
        p += 3;
        if (!skipPast(p, "-->")) return deepest;
      } else if (startsWith(p + 1, "[CDATA[")) {
        p += 8;
        if (!skipPast(p, "]]>")) return deepest;
      } else if (startsWith(p + 1, "DOCTYPE") && isSpace(p[8])) {
        p += 9;
        if (!skipDoctype(p)) return deepest;
      } else {  // any other "<!": up to the next '>'
        ++p;
        while (*p != '>') {
          if (*p == 0) return deepest;
          ++p;
        }
        ++p;
      }
      continue;
    }

    // Start tag: name, attributes, then '>' (opens a level) or "/>".
    const Byte* name = p;
    while (isNameChar(*p)) ++p;
    if (p == name) return deepest;
    skipSpace(p);
    while (isAttributeNameChar(*p)) {
      ++p;
      while (isAttributeNameChar(*p)) ++p;
      skipSpace(p);
      if (*p != '=') return deepest;
      ++p;
      skipSpace(p);
      const Byte quote = *p;
      if (quote != '\'' && quote != '"') return deepest;
      ++p;
      p = find(p, quote);
      if (*p != quote) return deepest;
      ++p;
      skipSpace(p);
    }
    const bool opens = *p == '>';
    if (!opens && !(*p == '/' && p[1] == '>')) return deepest;
    p += opens ? 1 : 2;
    if (depth + 1 > deepest) {
      deepest = depth + 1;
      if (deepest > stopAbove) return deepest;
    }
    if (opens) ++depth;
  }
}

}  // namespace arvo::xml
