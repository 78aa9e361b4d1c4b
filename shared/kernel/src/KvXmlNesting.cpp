// Walks an XML text the way the DOM parser (rapidxml with its default flags, and the copy of it
// inside Boost.PropertyTree) does and counts how deep its elements nest. The walk must never see
// a shallower document than the parser: every construct that can hide a "</" or a ">" from the
// parser (comments, CDATA, processing instructions, the document type, attribute values) is
// skipped by the same rules, with the parser's character classes. Where the parser would stop
// with an error the walk stops too. Names, quoted values and character data are passed sixteen
// bytes at a time where SSE2 is there.
#include "kv/KvXmlNesting.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace arvo::xml {
namespace {

using Byte = unsigned char;

#if defined(__SSE2__)
inline __m128i load16(const Byte* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline int firstSet(int mask) { return __builtin_ctz(static_cast<unsigned>(mask)); }
#endif

// Character classes of the parser, one table lookup a character: white space; characters of an
// element name (everything but NUL, white space, '/', '>' and '?'); characters of an attribute
// name (also not '!', '<' or '=').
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

inline bool isSpace(Byte c) { return (kClasses.of[c] & kSpace) != 0; }
inline bool isNameChar(Byte c) { return (kClasses.of[c] & kName) != 0; }
inline bool isAttributeNameChar(Byte c) { return (kClasses.of[c] & kAttributeName) != 0; }

// White space is all below '!': most calls, which meet none, stop at one comparison.
inline void skipSpace(const Byte*& p) {
  while (*p <= ' ' && isSpace(*p)) ++p;
}

// Moves p past the name characters of the class (kName or kAttributeName) that start there. Every
// byte from 0x40 up is one of both classes, so blocks of them are passed at once.
inline void skipName(const Byte*& p, const Byte* end, Byte nameClass) {
#if defined(__SSE2__)
  const __m128i top = _mm_set1_epi8(0x3F);
  for (;;) {
    while (end - p >= 16) {
      const __m128i v = load16(p);
      const int low = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, top), v));  // bytes up to 0x3F
      if (low != 0) {
        p += firstSet(low);
        break;
      }
      p += 16;
    }
    if (end - p < 16) break;
    if ((kClasses.of[*p] & nameClass) == 0) return;
    ++p;
  }
#else
  static_cast<void>(end);
#endif
  while ((kClasses.of[*p] & nameClass) != 0) ++p;
}

// The first c or NUL at or after p; end (which holds the terminating NUL) when [p, end) has none.
const Byte* find(const Byte* p, const Byte* end, Byte c) {
#if defined(__SSE2__)
  const __m128i vc = _mm_set1_epi8(static_cast<char>(c));
  const __m128i zero = _mm_setzero_si128();
  while (end - p >= 16) {
    const __m128i v = load16(p);
    const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, vc), _mm_cmpeq_epi8(v, zero)));
    if (mask != 0) return p + firstSet(mask);
    p += 16;
  }
#endif
  while (p < end && *p != c && *p != 0) ++p;
  return p;
}

// Moves p past the first occurrence of the terminator; false when the text ends first.
bool skipPast(const Byte*& p, const Byte* end, const char* terminator) {
  for (;;) {
    p = find(p, end, static_cast<Byte>(terminator[0]));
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
bool startsWithWord(const Byte* p, const char* word) {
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

std::size_t elementDepth(std::string_view text, std::size_t stopAbove) {
  const Byte* p = reinterpret_cast<const Byte*>(text.data());
  const Byte* const end = p + text.size();
  if (end - p >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) p += 3;

  std::size_t depth = 0;
  std::size_t deepest = 0;
  for (;;) {
    skipSpace(p);
    if (*p == 0) return deepest;
    if (*p != '<') {
      if (depth == 0) return deepest;  // text outside the root: an error
      p = find(p, end, '<');           // character data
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
      if (!skipPast(p, end, "?>")) return deepest;
      continue;
    }
    if (*p == '!') {
      if (p[1] == '-' && p[2] == '-') {
        p += 3;
        if (!skipPast(p, end, "-->")) return deepest;
      } else if (startsWithWord(p + 1, "[CDATA[")) {
        p += 8;
        if (!skipPast(p, end, "]]>")) return deepest;
      } else if (startsWithWord(p + 1, "DOCTYPE") && isSpace(p[8])) {
        p += 9;
        if (!skipDoctype(p)) return deepest;
      } else {  // any other "<!": up to the next '>'
        p = find(p + 1, end, '>');
        if (*p == 0) return deepest;
        ++p;
      }
      continue;
    }

    // Start tag: name, attributes, then '>' (opens a level) or "/>".
    const Byte* name = p;
    skipName(p, end, kName);
    if (p == name) return deepest;
    skipSpace(p);
    while (isAttributeNameChar(*p)) {
      skipName(p, end, kAttributeName);
      if (*p != '=') {  // name = value, mostly written without blanks
        skipSpace(p);
        if (*p != '=') return deepest;
      }
      ++p;
      if (*p != '"' && *p != '\'') {
        skipSpace(p);
        if (*p != '"' && *p != '\'') return deepest;
      }
      const Byte quote = *p;
      p = find(p + 1, end, quote);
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

std::size_t elementDepthBound(std::string_view text) {
  const Byte* const begin = reinterpret_cast<const Byte*>(text.data());
  const Byte* const end = begin + text.size();
  const Byte* p = begin;
  std::size_t ends = 0;
  const auto count = [&](const Byte* q) {
    if (q == begin || q[-1] != '/') ++ends;
  };
#if defined(__SSE2__)
  // '>' is rare: blocks of 64 bytes without one are passed with one test.
  const __m128i greater = _mm_set1_epi8('>');
  for (; end - p >= 64; p += 64) {
    const __m128i a = _mm_cmpeq_epi8(load16(p), greater);
    const __m128i b = _mm_cmpeq_epi8(load16(p + 16), greater);
    const __m128i c = _mm_cmpeq_epi8(load16(p + 32), greater);
    const __m128i d = _mm_cmpeq_epi8(load16(p + 48), greater);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) == 0) continue;
    std::uint64_t mask = static_cast<unsigned>(_mm_movemask_epi8(a)) |
                         static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(b))) << 16 |
                         static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(c))) << 32 |
                         static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(d))) << 48;
    for (; mask != 0; mask &= mask - 1) count(p + __builtin_ctzll(mask));
  }
#endif
  for (; p < end; ++p) {
    if (*p == '>') count(p);
  }
  return ends + 1;
}

std::size_t elementDepth(const char* text, std::size_t stopAbove) {
  return elementDepth(std::string_view(text), stopAbove);
}

}  // namespace arvo::xml
