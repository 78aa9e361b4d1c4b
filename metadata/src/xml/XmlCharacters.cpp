// The characters XML 1.0 allows. The check passes plain bytes in blocks: only control bytes, the
// lead byte of U+FFFE and U+FFFF, and the bytes that may start a comment, CDATA section or
// reference (or end the one the check is in) are looked at one by one.
#include "arvo/metadata/xml/XmlCharacters.h"

#include <cstdint>
#include <cstring>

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
// i for p[i]): control characters, 0xEF (the lead byte of U+FFFE and U+FFFF) and the two bytes a
// and b (those that start a comment, CDATA section or reference, or the first byte of the text
// that closes a comment or CDATA section).
std::uint64_t candidates(const Byte* p, const Byte* end, Byte a, Byte b) {
  std::uint64_t mask = 0;
#if defined(__SSE2__)
  if (end - p >= 64) {
    const __m128i controlTop = _mm_set1_epi8(0x1F);
    const __m128i ef = _mm_set1_epi8(static_cast<char>(0xEF));
    const __m128i va = _mm_set1_epi8(static_cast<char>(a));
    const __m128i vb = _mm_set1_epi8(static_cast<char>(b));
    for (int k = 0; k < 4; ++k) {
      const __m128i v = load16(p + 16 * k);
      const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, controlTop), v);  // v <= 0x1F
      const __m128i hit = _mm_or_si128(_mm_or_si128(control, _mm_cmpeq_epi8(v, ef)),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)));
      mask |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hit))) << (16 * k);
    }
    return mask;
  }
#endif
  const std::ptrdiff_t n = end - p < 64 ? end - p : 64;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const Byte c = p[i];
    if (c < 0x20 || c == 0xEF || c == a || c == b) mask |= std::uint64_t{1} << i;
  }
  return mask;
}

bool startsWith(const Byte* p, const Byte* end, std::string_view prefix) {
  if (static_cast<std::size_t>(end - p) < prefix.size()) return false;
  for (const char c : prefix) {
    if (*p++ != static_cast<Byte>(c)) return false;
  }
  return true;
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

// Whether the "<?" at p opens the XML declaration ("<?xml" and a blank), whose attribute values
// are read like any other, rather than a processing instruction.
bool isXmlDeclaration(const Byte* p, const Byte* end) {
  if (!startsWith(p, end, "<?xml") || end - p < 6) return false;
  const Byte after = p[5];
  return after == ' ' || after == '\t' || after == '\n' || after == '\r';
}

#if defined(__SSE2__)
// Copies 64 bytes from p to out and returns the bit mask of the bytes that the copy does not pass
// on its own: control characters (TAB, LF and CR among them), 0xEF, '&', '!' and '?', and '>'
// when the tag ends are counted.
template <bool kCountTagEnds>
inline std::uint64_t copyBlock(const Byte* p, Byte* out) {
  const __m128i controlTop = _mm_set1_epi8(0x1F);
  const __m128i ef = _mm_set1_epi8(static_cast<char>(0xEF));
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i bang = _mm_set1_epi8('!');
  const __m128i question = _mm_set1_epi8('?');
  const __m128i greater = _mm_set1_epi8('>');
  std::uint64_t mask = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i v = load16(p + 16 * k);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k), v);
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, controlTop), v);
    __m128i hit = _mm_or_si128(_mm_or_si128(control, _mm_cmpeq_epi8(v, ef)),
                               _mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, bang)));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, question));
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

template <bool kCountTagEnds>
std::size_t copyChecking(std::string_view text, char* out, std::size_t* tagEnds) {
  const Byte* const begin = reinterpret_cast<const Byte*>(text.data());
  const Byte* const end = begin + text.size();
  const Byte* p = begin;
  std::size_t ends = 0;
  // Where the check goes on over the bytes from p on, copied as they are.
  std::size_t checkFrom = 0;
#if defined(__SSE2__)
  // Outside comments, CDATA sections and processing instructions the check stops only at the
  // bytes copyBlock marks; the copy judges them itself until it meets one that decides or one of
  // those starts, then leaves the rest to the check.
  std::size_t found = std::string_view::npos;
  bool handedOver = false;
  for (Byte* to = reinterpret_cast<Byte*>(out); end - p >= 64 && found == std::string_view::npos && !handedOver;
       p += 64, to += 64) {
    for (std::uint64_t mask = copyBlock<kCountTagEnds>(p, to); mask != 0; mask &= mask - 1) {
      const Byte* q = p + __builtin_ctzll(mask);
      const Byte byte = *q;
      bool forbidden = false;
      if (kCountTagEnds && byte == '>') {
        if (q == begin || q[-1] != '/') ++ends;
      } else if (byte < 0x20) {
        forbidden = !isXmlCharacter(byte);
      } else if (byte == 0xEF) {
        forbidden = end - q > 2 && q[1] == 0xBF && (q[2] & 0xFE) == 0xBE;
      } else if (byte == '&') {
        forbidden = end - q > 1 && q[1] == '#' && !isXmlCharacter(referencedCharacter(q + 2, end));
      } else if (q > begin && q[-1] == '<' &&
                 (byte == '?' ? !isXmlDeclaration(q - 1, end)
                              : startsWith(q + 1, end, "--") || startsWith(q + 1, end, "[CDATA["))) {
        checkFrom = static_cast<std::size_t>(q - 1 - begin);  // the check goes on from the '<'
        handedOver = true;
        // The tag ends after q, counted below.
        if (kCountTagEnds) ends += tagEndsIn(begin, q + 1, p + 64);
        break;
      }
      if (forbidden) {
        found = static_cast<std::size_t>(q - begin);
        break;
      }
    }
  }
  if (found != std::string_view::npos) {
    if (p != end) std::memcpy(out + (p - begin), p, static_cast<std::size_t>(end - p));
    return found;
  }
  // After whole blocks of neither, the check goes on with the last bytes (from the byte before
  // them, which may be the '<' of a comment or CDATA section starting in them).
  if (!handedOver) checkFrom = p > begin ? static_cast<std::size_t>(p - 1 - begin) : 0;
#endif
  if (p != end) std::memcpy(out + (p - begin), p, static_cast<std::size_t>(end - p));
  if (kCountTagEnds) *tagEnds = ends + tagEndsIn(begin, p, end);
  const std::size_t at = firstForbiddenXmlCharacter(text.substr(checkFrom));
  return at == std::string_view::npos ? at : checkFrom + at;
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
  // Inside a comment or CDATA section: the text that ends it.
  std::string_view closing;
  Byte a = '<', b = '&';
  // The candidates of the block from block on that are not yet judged.
  const Byte* block = begin;
  std::uint64_t mask = candidates(block, end, a, b);
  for (;;) {
    while (mask == 0) {
      if (end - block <= 64) return std::string_view::npos;
      block += 64;
      mask = candidates(block, end, a, b);
    }
    const Byte* p = block + __builtin_ctzll(mask);
    mask &= mask - 1;
    const Byte byte = *p;
    if (byte < 0x20) {
      if (!isXmlCharacter(byte)) return static_cast<std::size_t>(p - begin);
      continue;
    }
    if (byte == 0xEF) {
      if (end - p > 2 && p[1] == 0xBF && (p[2] & 0xFE) == 0xBE) return static_cast<std::size_t>(p - begin);
      continue;  // U+FFFE, U+FFFF are refused; 0xEF is none of the bytes below
    }
    // Where the judging goes on when it skips text or the candidates change.
    const Byte* next = nullptr;
    if (!closing.empty()) {
      if (startsWith(p, end, closing)) {
        next = p + closing.size();
        closing = {};
        a = '<';
        b = '&';
      }
    } else if (byte == '<') {
      if (startsWith(p, end, "<!--")) {
        closing = "-->";
        next = p + 4;
        a = b = '-';
      } else if (startsWith(p, end, "<![CDATA[")) {
        closing = "]]>";
        next = p + 9;
        a = b = ']';
      } else if (startsWith(p, end, "<?") && !isXmlDeclaration(p, end)) {
        closing = "?>";
        next = p + 2;
        a = b = '?';
      }
    } else if (end - p > 1 && p[1] == '#' && !isXmlCharacter(referencedCharacter(p + 2, end))) {
      return static_cast<std::size_t>(p - begin);  // '&': a reference is judged by the character it names
    }
    if (next != nullptr) {
      if (next == end) return std::string_view::npos;
      block = next;
      mask = candidates(block, end, a, b);
    }
  }
}

}  // namespace arvo::metadata
