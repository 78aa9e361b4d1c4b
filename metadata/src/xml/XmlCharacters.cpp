// The characters XML 1.0 allows. The check passes plain bytes in blocks: only control bytes, the
// lead byte of U+FFFE and U+FFFF and '&' are looked at one by one. A reference to a character XML
// does not allow is rare: only then is the text walked as the parser reads its markup, to tell
// whether the parser decodes the reference there.
#include "arvo/metadata/xml/XmlCharacters.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "arvo/metadata/xml/XmlMarkup.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace arvo::metadata {

namespace {

using Byte = unsigned char;

#if defined(__SSE2__)
inline __m128i load16(const Byte* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
#endif

// The bytes the character check stops at, as a bit mask of a block of up to 64 bytes from p (bit
// i for p[i]): control characters, 0xEF (the lead byte of U+FFFE and U+FFFF) and '&'.
std::uint64_t candidates(const Byte* p, const Byte* end) {
  std::uint64_t mask = 0;
#if defined(__SSE2__)
  if (end - p >= 64) {
    const __m128i controlTop = _mm_set1_epi8(0x1F);
    const __m128i ef = _mm_set1_epi8(static_cast<char>(0xEF));
    const __m128i amp = _mm_set1_epi8('&');
    for (int k = 0; k < 4; ++k) {
      const __m128i v = load16(p + 16 * k);
      const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, controlTop), v);  // v <= 0x1F
      const __m128i hit = _mm_or_si128(_mm_or_si128(control, _mm_cmpeq_epi8(v, ef)), _mm_cmpeq_epi8(v, amp));
      mask |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hit))) << (16 * k);
    }
    return mask;
  }
#endif
  const std::ptrdiff_t n = end - p < 64 ? end - p : 64;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const Byte c = p[i];
    if (c < 0x20 || c == 0xEF || c == '&') mask |= std::uint64_t{1} << i;
  }
  return mask;
}

// The code point of the character reference whose number starts at p (after "&#") as the parser
// decodes it, or a value XML allows when the parser refuses the reference itself (no ';' after
// the digits). The parser takes the digits after "&#x" as hexadecimal and any others as decimal,
// where it also takes the letters A-F and a-f as the digits 10 to 15 ("&#C;" is U+000C), and
// decodes a reference without digits as U+0000.
unsigned long referencedCharacter(const Byte* p, const Byte* end) {
  constexpr unsigned long kAllowed = 0x20;
  constexpr unsigned long kBeyond = 0x110000;
  const bool hex = p < end && *p == 'x';
  if (hex) ++p;
  unsigned long code = 0;
  for (; p < end; ++p) {
    const Byte c = *p;
    unsigned long digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
      digit = (c | 0x20) - 'a' + 10;
    } else {
      break;
    }
    code = code * (hex ? 16 : 10) + digit;
    if (code >= kBeyond) code = kBeyond;  // stays beyond, without overflowing
  }
  return p == end || *p != ';' ? kAllowed : code;
}

// Whether the three bytes at p are U+FFFE or U+FFFF.
bool isNonCharacterAt(const Byte* p, const Byte* end) { return end - p > 2 && p[1] == 0xBF && (p[2] & 0xFE) == 0xBE; }

// Whether the '&' at p starts a character reference to a character XML does not allow.
bool isForbiddenReferenceAt(const Byte* p, const Byte* end) {
  return end - p > 1 && p[1] == '#' && !isXmlCharacter(referencedCharacter(p + 2, end));
}

// The comments, CDATA sections and processing instructions of a text, in order, as the markup
// walk finds them: their references are text and are not decoded.
class UnreadParts : public XmlMarkupVisitor {
 public:
  void markup(XmlMarkup kind, std::size_t offset, std::size_t size) override {
    if (kind == XmlMarkup::comment || kind == XmlMarkup::cdata || kind == XmlMarkup::instruction) {
      parts.push_back({offset, offset + size});
    }
  }
  struct Part {
    std::size_t begin, end;
  };
  std::vector<Part> parts;
};

// The first character XML does not allow, byte by byte after the markup walk: raw anywhere, as a
// reference anywhere but inside the comments, CDATA sections and instructions that the walk found
// before it stopped (after a place the parser refuses, every reference is judged).
std::size_t firstForbiddenAfterWalk(std::string_view text, bool declarationsParsed) {
  UnreadParts unread;
  const std::string terminated(text);  // the walk reads up to a NUL after the text
  const std::size_t stopped = walkXmlMarkup(terminated, declarationsParsed, unread);
  const Byte* const begin = reinterpret_cast<const Byte*>(text.data());
  const Byte* const end = begin + text.size();
  auto part = unread.parts.begin();
  for (const Byte* p = begin; p < end; ++p) {
    const Byte byte = *p;
    const auto at = static_cast<std::size_t>(p - begin);
    if (byte < 0x20) {
      if (!isXmlCharacter(byte)) return at;
    } else if (byte == 0xEF) {
      if (isNonCharacterAt(p, end)) return at;
    } else if (byte == '&' && isForbiddenReferenceAt(p, end)) {
      while (part != unread.parts.end() && part->end <= at) ++part;
      const bool inUnread =
          part != unread.parts.end() && part->begin <= at && (stopped == std::string_view::npos || at < stopped);
      if (!inUnread) return at;
    }
  }
  return std::string_view::npos;
}

// The exact answer, once a reference to a character XML does not allow has been seen: the walk
// decides whether the parser decodes it. The XML declaration is walked both ways the parser reads
// it (as attributes, or skipped to its first "?>"), and the earlier finding counts.
std::size_t firstForbiddenWalked(std::string_view text) {
  const std::size_t parsed = firstForbiddenAfterWalk(text, true);
  const std::size_t skipped = firstForbiddenAfterWalk(text, false);
  return parsed < skipped ? parsed : skipped;
}

#if defined(__SSE2__)
// Copies 64 bytes from p to out and returns the bit mask of the bytes that the copy does not pass
// on its own: control characters (TAB, LF and CR among them), 0xEF and '&', and '>' when the tag
// ends are counted.
template <bool kCountTagEnds>
inline std::uint64_t copyBlock(const Byte* p, Byte* out) {
  const __m128i controlTop = _mm_set1_epi8(0x1F);
  const __m128i ef = _mm_set1_epi8(static_cast<char>(0xEF));
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i greater = _mm_set1_epi8('>');
  std::uint64_t mask = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i v = load16(p + 16 * k);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k), v);
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, controlTop), v);
    __m128i hit = _mm_or_si128(_mm_or_si128(control, _mm_cmpeq_epi8(v, ef)), _mm_cmpeq_epi8(v, amp));
    if constexpr (kCountTagEnds) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, greater));
    mask |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hit))) << (16 * k);
  }
  return mask;
}
#endif

// The number of '>' in [p, end) not preceded by '/' (the byte before p is looked at when p is past
// begin).
std::size_t tagEndsIn(const Byte* begin, const Byte* p, const Byte* end) {
  std::size_t ends = 0;
  for (; p < end; ++p) {
    if (*p == '>' && (p == begin || p[-1] != '/')) ++ends;
  }
  return ends;
}

// Copies text to out while judging every byte that may be a character XML does not allow: a
// forbidden raw character decides at once; a reference to one hands the judging to the markup
// walk, which knows whether the parser decodes it there (it does not inside comments, CDATA
// sections and processing instructions).
template <bool kCountTagEnds>
std::size_t copyChecking(std::string_view text, char* out, std::size_t* tagEnds) {
  const Byte* const begin = reinterpret_cast<const Byte*>(text.data());
  const Byte* const end = begin + text.size();
  const Byte* p = begin;
  std::size_t ends = 0;
  // What decides the answer: a forbidden raw byte at found, or a reference handed to the walk.
  std::size_t found = std::string_view::npos;
  bool walk = false;
  const auto judge = [&](const Byte* q) {
    const Byte byte = *q;
    if (kCountTagEnds && byte == '>') {
      if (q == begin || q[-1] != '/') ++ends;
    } else if (byte < 0x20) {
      if (!isXmlCharacter(byte)) found = static_cast<std::size_t>(q - begin);
    } else if (byte == 0xEF) {
      if (isNonCharacterAt(q, end)) found = static_cast<std::size_t>(q - begin);
    } else if (byte == '&') {
      walk = isForbiddenReferenceAt(q, end);
    }
    return found != std::string_view::npos || walk;
  };
#if defined(__SSE2__)
  for (Byte* to = reinterpret_cast<Byte*>(out); end - p >= 64; p += 64, to += 64) {
    bool decided = false;
    for (std::uint64_t mask = copyBlock<kCountTagEnds>(p, to); mask != 0 && !decided; mask &= mask - 1) {
      decided = judge(p + __builtin_ctzll(mask));
    }
    if (decided) {
      p += 64;
      break;
    }
  }
#endif
  if (found == std::string_view::npos && !walk) {
    for (const Byte* q = p; q < end; ++q) {
      if (*q < 0x20 || *q == 0xEF || *q == '&' || (kCountTagEnds && *q == '>')) {
        if (judge(q)) break;
      }
    }
  }
  if (p < end) std::memcpy(out + (p - begin), p, static_cast<std::size_t>(end - p));
  if (walk) found = firstForbiddenWalked(text);
  // The tag ends are counted again whole when the judging stopped before the end.
  if (kCountTagEnds && found == std::string_view::npos) *tagEnds = walk ? tagEndsIn(begin, begin, end) : ends;
  return found;
}

}  // namespace

std::size_t copyCheckingXmlCharacters(std::string_view text, char* out) {
  return copyChecking<false>(text, out, nullptr);
}

std::size_t copyCheckingXmlCharacters(std::string_view text, char* out, std::size_t& tagEnds) {
  return copyChecking<true>(text, out, &tagEnds);
}

std::size_t firstForbiddenXmlCharacter(std::string_view text) {
  const Byte* const begin = reinterpret_cast<const Byte*>(text.data());
  const Byte* const end = begin + text.size();
  for (const Byte* block = begin; block < end; block += 64) {
    for (std::uint64_t mask = candidates(block, end); mask != 0; mask &= mask - 1) {
      const Byte* p = block + __builtin_ctzll(mask);
      const Byte byte = *p;
      if (byte < 0x20) {
        if (!isXmlCharacter(byte)) return static_cast<std::size_t>(p - begin);
      } else if (byte == 0xEF) {
        if (isNonCharacterAt(p, end)) return static_cast<std::size_t>(p - begin);
      } else if (isForbiddenReferenceAt(p, end)) {
        return firstForbiddenWalked(text);
      }
    }
  }
  return std::string_view::npos;
}

}  // namespace arvo::metadata
