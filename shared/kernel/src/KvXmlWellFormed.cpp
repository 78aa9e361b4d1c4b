// A single forward pass over an XML document that checks the grammar of XML 1.0 (fifth edition)
// without building anything: the parser that follows may then take the text as it is. Runs of
// plain ASCII (the bulk of a document) are stepped over through tables, start tags of plain ASCII
// through windows of bytes classed by bit; other bytes are decoded as UTF-8 and checked one
// character at a time.
#include "kv/KvXmlWellFormed.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace arvo::xml {

bool isXmlChar(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

bool isNameStartChar(std::uint32_t c) {
  return c == ':' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool isNameChar(std::uint32_t c) {
  return isNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

namespace {

struct Range {
  std::uint32_t first, last;
};

bool inRanges(std::uint32_t c, const Range* ranges, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (c >= ranges[i].first && c <= ranges[i].last) return true;
  return false;
}

// Letters that both editions of XML 1.0 take in names (the fifth edition's ranges are wider than
// the fourth's, which readers such as expat still apply): Latin, Greek, Cyrillic, kana, CJK
// ideographs and Hangul syllables.
constexpr Range kPortableLetters[] = {
    {0xC0, 0xD6},   {0xD8, 0xF6},     {0xF8, 0x131},    {0x134, 0x13E},   {0x141, 0x148},   {0x14A, 0x17E},
    {0x180, 0x1C3}, {0x1CD, 0x1F0},   {0x1F4, 0x1F5},   {0x1FA, 0x217},   {0x386, 0x386},   {0x388, 0x38A},
    {0x38C, 0x38C}, {0x38E, 0x3A1},   {0x3A3, 0x3CE},   {0x401, 0x40C},   {0x40E, 0x44F},   {0x451, 0x45C},
    {0x45E, 0x481}, {0x3041, 0x3094}, {0x30A1, 0x30FA}, {0x4E00, 0x9FA5}, {0xAC00, 0xD7A3},
};
// And the marks, digits and extenders both take after the first character.
constexpr Range kPortableMarks[] = {
    {0xB7, 0xB7},     {0x300, 0x345},   {0x360, 0x361},   {0x3005, 0x3005},
    {0x3031, 0x3035}, {0x309D, 0x309E}, {0x30FC, 0x30FE},
};

}  // namespace

bool isPortableNameStartChar(std::uint32_t c) {
  if (c < 0x80) return isNameStartChar(c);
  return inRanges(c, kPortableLetters, std::size(kPortableLetters));
}

bool isPortableNameChar(std::uint32_t c) {
  if (c < 0x80) return isNameChar(c);
  return isPortableNameStartChar(c) || inRanges(c, kPortableMarks, std::size(kPortableMarks));
}

const char* xmlFaultText(XmlFault fault) {
  switch (fault) {
    case XmlFault::none: return "";
    case XmlFault::character: return "character not allowed in XML";
    case XmlFault::tooDeep: return "element nesting too deep";
    case XmlFault::notWellFormed: break;
  }
  return "not well-formed XML";
}

namespace {

#define VOP_XML_INLINE [[gnu::always_inline]] inline

constexpr std::uint32_t kInvalid = 0xFFFFFFFF;

// Classes of bytes: in text, whether a byte is stepped over as blank or other plain ASCII or must be
// looked at; in an attribute value, whether it is plain; ASCII name characters.
enum : unsigned char { kStop = 0, kBlank = 1, kPlain = 2 };

struct Tables {
  unsigned char text[256];
  unsigned char attribute[256];
  bool nameStart[128];
  bool name[128];
};

constexpr Tables makeTables() {
  Tables t{};
  for (int c = 0x20; c < 0x80; ++c) {
    t.text[c] = kPlain;
    t.attribute[c] = kPlain;
  }
  t.text[' '] = t.text['\t'] = t.text['\n'] = t.text['\r'] = kBlank;
  t.text['<'] = t.text['&'] = t.text[']'] = kStop;
  t.attribute['<'] = t.attribute['&'] = t.attribute['"'] = t.attribute['\''] = kStop;
  for (int c = 0; c < 128; ++c) {
    t.nameStart[c] = c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    t.name[c] = t.nameStart[c] || c == '-' || c == '.' || (c >= '0' && c <= '9');
  }
  return t;
}

constexpr Tables kTables = makeTables();

bool equalsIgnoringCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// CR LF and a lone CR become LF, in place; answers the new size (the text ends in NUL there) and
// whether there was a CR.
std::size_t normalizeLineEnds(char* text, std::size_t size, bool& changed) {
  char* cr = static_cast<char*>(std::memchr(text, '\r', size));
  changed = cr != nullptr;
  if (cr == nullptr) return size;
  char* to = cr;
  for (const char* from = cr; from < text + size; ++from) {
    if (*from != '\r') {
      *to++ = *from;
    } else {
      *to++ = '\n';
      if (from + 1 < text + size && from[1] == '\n') ++from;
    }
  }
  *to = '\0';
  return static_cast<std::size_t>(to - text);
}

#if defined(__SSE2__)
// 64 bytes of the text from offset `base`, classed by bit: bytes that are not ASCII name
// characters, and bytes that end a plain attribute value (a quote, '<', '&', a control character, a
// byte of 0x80 or more).
struct Classes {
  std::uint64_t notName;
  std::uint64_t stop;
};
struct Window {
  std::size_t base;
  Classes masks;
};

using Classifier = Classes (*)(const char* p);

// The bytes of v that end a plain attribute value: below 0x20 (signed: and every byte of 0x80 or
// more), '<', and the quotes and '&': '"' and '&' (0x22, 0x26) share all bits but 0x04, '&' and
// '\'' (0x26, 0x27) all but 0x01.
[[gnu::always_inline]] inline __m128i valueEnds(__m128i v) {
  __m128i ends = _mm_or_si128(_mm_cmpgt_epi8(_mm_set1_epi8(0x20), v), _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
  ends = _mm_or_si128(ends, _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(~0x04)), _mm_set1_epi8(0x22)));
  return _mm_or_si128(ends, _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(~0x01)), _mm_set1_epi8(0x26)));
}

Classes classifySse2(const char* p) {
  std::uint64_t name = 0, stop = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    // Signed compares after an offset: a letter, once lower case, moved to -128..-103; '-' to ':'
    // moved to -128..-115 ('/' taken out). Bytes of 0x80 or more fall in neither.
    const __m128i letter = _mm_cmpgt_epi8(_mm_set1_epi8(-102),
                                          _mm_add_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8(128 - 'a')));
    const __m128i punctuation =
        _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('/')),
                         _mm_cmpgt_epi8(_mm_set1_epi8(-114), _mm_add_epi8(v, _mm_set1_epi8(128 - '-'))));
    const __m128i isName = _mm_or_si128(_mm_or_si128(letter, punctuation), _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
    const __m128i ends = valueEnds(v);
    name |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(isName))) << (16 * i);
    stop |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(ends))) << (16 * i);
  }
  return {~name, stop};
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same through two lookups of each byte's nibbles: a bit of the high nibble's entry and the
// same bit of the low nibble's entry are both set for the bytes of one block of a class. Name
// characters: 0x41-0x4F and 0x61-0x6F (bit 0), 0x50-0x5A and 0x70-0x7A (1), '0'-':' (2), '-' and
// '.' (3), '_' (4); ends of a value: below 0x20 and 0x80 or more (5), '"', '&', '\'' (6), '<' (7).
[[gnu::target("avx2")]] Classes classifyAvx2(const char* p) {
  const __m256i highTable =
      _mm256_setr_epi8(0x20, 0x20, 0x48, static_cast<char>(0x84), 0x01, 0x12, 0x01, 0x02, 0x20, 0x20, 0x20, 0x20, 0x20,
                       0x20, 0x20, 0x20, 0x20, 0x20, 0x48, static_cast<char>(0x84), 0x01, 0x12, 0x01, 0x02, 0x20, 0x20,
                       0x20, 0x20, 0x20, 0x20, 0x20, 0x20);
  const __m256i lowTable =
      _mm256_setr_epi8(0x26, 0x27, 0x67, 0x27, 0x27, 0x27, 0x67, 0x67, 0x27, 0x27, 0x27, 0x21, static_cast<char>(0xA1),
                       0x29, 0x29, 0x31, 0x26, 0x27, 0x67, 0x27, 0x27, 0x27, 0x67, 0x67, 0x27, 0x27, 0x27, 0x21,
                       static_cast<char>(0xA1), 0x29, 0x29, 0x31);
  const __m256i nibble = _mm256_set1_epi8(0x0F), zero = _mm256_setzero_si256();
  std::uint64_t notName = 0, stop = 0;
  for (int i = 0; i < 2; ++i) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
    const __m256i classes =
        _mm256_and_si256(_mm256_shuffle_epi8(lowTable, _mm256_and_si256(v, nibble)),
                         _mm256_shuffle_epi8(highTable, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
    const auto outside = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(classes, _mm256_set1_epi8(0x1F)), zero)));
    const auto plain = static_cast<std::uint32_t>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(_mm256_and_si256(classes, _mm256_set1_epi8(static_cast<char>(0xE0))), zero)));
    notName |= static_cast<std::uint64_t>(outside) << (32 * i);
    stop |= static_cast<std::uint64_t>(~plain) << (32 * i);
  }
  return {notName, stop};
}
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
bool hasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}
#endif

Classifier chooseClassifier() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  return hasAvx2() ? &classifyAvx2 : &classifySse2;
#else
  return &classifySse2;
#endif
}
#endif

// Where the values of a start tag's attributes start and end.
struct Spans {
  std::size_t start[16], end[16];
  std::size_t count = 0;
  void add(std::size_t from, std::size_t to) {
    start[count] = from;
    end[count++] = to;
  }
};

#if defined(__SSE2__)
// Whether the size bytes at tag are those at row but for the bytes of values (a bit for each,
// 32 to an entry), which must be plain ASCII of an attribute value; tag and row are each followed
// by at least 16 more bytes of the text. Sixteen bytes a step.
bool sameRowSse2(const char* row, const char* tag, std::size_t size, const std::uint32_t* values) {
  for (std::size_t i = 0; i < size; i += 16) {
    const __m128i was = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tag + i));
    const __m128i stop = valueEnds(v);
    const unsigned same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(was, v)));
    const unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(stop));
    const unsigned value = (values[i / 32] >> (i % 32)) & 0xFFFFu;
    const unsigned live = size - i >= 16 ? 0xFFFFu : (1u << (size - i)) - 1u;
    if (((~same & ~value) | (stops & value)) & live) return false;
  }
  return true;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same, 32 bytes a step; 16 bytes past the end are read at most.
[[gnu::target("avx2")]] bool sameRowAvx2(const char* row, const char* tag, std::size_t size,
                                         const std::uint32_t* values) {
  std::size_t i = 0;
  for (; i + 16 < size; i += 32) {
    const __m256i was = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i));
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tag + i));
    __m256i stop =
        _mm256_or_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(0x20), v), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('<')));
    stop =
        _mm256_or_si256(stop, _mm256_cmpeq_epi8(_mm256_and_si256(v, _mm256_set1_epi8(~0x04)), _mm256_set1_epi8(0x22)));
    stop =
        _mm256_or_si256(stop, _mm256_cmpeq_epi8(_mm256_and_si256(v, _mm256_set1_epi8(~0x01)), _mm256_set1_epi8(0x26)));
    const auto same = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(was, v)));
    const auto stops = static_cast<std::uint32_t>(_mm256_movemask_epi8(stop));
    const std::uint32_t value = values[i / 32];
    const std::uint32_t live = size - i >= 32 ? 0xFFFFFFFFu : (std::uint32_t{1} << (size - i)) - 1u;
    if (((~same & ~value) | (stops & value)) & live) return false;
  }
  return i >= size || sameRowSse2(row + i, tag + i, size - i, values + i / 32);
}
#endif

using RowComparer = bool (*)(const char* row, const char* tag, std::size_t size, const std::uint32_t* values);

RowComparer chooseRowComparer() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  return hasAvx2() ? &sameRowAvx2 : &sameRowSse2;
#else
  return &sameRowSse2;
#endif
}
#endif

class Judge {
 public:
  Judge(char* text, std::size_t size, std::size_t maxDepth, bool portableNames)
      : s_(text), n_(size), maxDepth_(maxDepth), portableNames_(portableNames) {}

  XmlJudgement run() {
    XmlJudgement result;
    if (!document() && fault_ == XmlFault::none) fail(XmlFault::notWellFormed, at_);
    result.fault = fault_;
    result.at = faultAt_;
    result.size = n_;
    result.changed = changed_;
    result.blankElementText = blankElementText_;
    result.nonElementContent = nonElementContent_;
    result.elements = elements_;
    return result;
  }

 private:
  struct Open {
    std::string_view name;
    bool content;  // holds something other than blank text written as such
    bool blank;    // holds blank text written as such
  };

  bool fail(XmlFault fault, std::size_t where) {
    if (fault_ == XmlFault::none) {
      fault_ = fault;
      faultAt_ = std::min(where, n_);
    }
    return false;
  }

  VOP_XML_INLINE unsigned char u(std::size_t i) const { return static_cast<unsigned char>(s_[i]); }
  bool atEnd() const { return at_ >= n_; }
  bool startsWith(std::string_view word) const {
    return n_ - at_ >= word.size() && std::memcmp(s_ + at_, word.data(), word.size()) == 0;
  }
  VOP_XML_INLINE bool expect(char c) {
    if (atEnd() || s_[at_] != c) return false;
    ++at_;
    return true;
  }
  VOP_XML_INLINE bool skipSpace() {
    const std::size_t start = at_;
    while (kTables.text[u(at_)] == kBlank) ++at_;
    return at_ != start;
  }

  // The UTF-8 character at i (a lead byte of 0x80 or more) and its length, or kInvalid. The NUL
  // after the text ends any sequence cut short.
  std::uint32_t decode(std::size_t i, std::size_t& length) const {
    const unsigned char b0 = u(i), b1 = u(i + 1);
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      if ((b1 & 0xC0) != 0x80) return kInvalid;
      length = 2;
      return (static_cast<std::uint32_t>(b0 & 0x1F) << 6) | (b1 & 0x3F);
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
      const unsigned char low = b0 == 0xE0 ? 0xA0 : 0x80, high = b0 == 0xED ? 0x9F : 0xBF;
      if (b1 < low || b1 > high) return kInvalid;
      const unsigned char b2 = u(i + 2);
      if ((b2 & 0xC0) != 0x80) return kInvalid;
      length = 3;
      return (static_cast<std::uint32_t>(b0 & 0x0F) << 12) | (static_cast<std::uint32_t>(b1 & 0x3F) << 6) | (b2 & 0x3F);
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
      const unsigned char low = b0 == 0xF0 ? 0x90 : 0x80, high = b0 == 0xF4 ? 0x8F : 0xBF;
      if (b1 < low || b1 > high) return kInvalid;
      const unsigned char b2 = u(i + 2);
      if ((b2 & 0xC0) != 0x80) return kInvalid;
      const unsigned char b3 = u(i + 3);
      if ((b3 & 0xC0) != 0x80) return kInvalid;
      length = 4;
      return (static_cast<std::uint32_t>(b0 & 0x07) << 18) | (static_cast<std::uint32_t>(b1 & 0x3F) << 12) |
             (static_cast<std::uint32_t>(b2 & 0x3F) << 6) | (b3 & 0x3F);
    }
    return kInvalid;
  }

  // A character of 0x80 or more that a document may hold, stepped over.
  bool wideCharacter() {
    std::size_t length = 0;
    const std::uint32_t c = decode(at_, length);
    if (c == kInvalid) return fail(XmlFault::notWellFormed, at_);
    if (!isXmlChar(c)) return fail(XmlFault::character, at_);
    at_ += length;
    return true;
  }

  // One character that a document may hold, stepped over.
  bool character() {
    const unsigned char b = u(at_);
    if ((b >= 0x20 && b < 0x80) || b == '\t' || b == '\n' || b == '\r') {
      ++at_;
      return true;
    }
    if (b < 0x80) return atEnd() ? false : fail(XmlFault::character, at_);
    return wideCharacter();
  }

  // Steps over ASCII name characters from p: sixteen bytes a step where they can be.
  VOP_XML_INLINE const char* skipAsciiNameChars(const char* p) const {
#if defined(__SSE2__)
    const char* const end = s_ + n_;
    for (; end - p >= 16; p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      // Signed compares: bytes of 0x80 or more are below everything and match nothing.
      const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
      const __m128i letter =
          _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(lower, _mm_set1_epi8('z' + 1)));
      // '-', '.', the digits and ':' are 0x2D to 0x3A, without '/'.
      const __m128i punctuation = _mm_andnot_si128(
          _mm_cmpeq_epi8(v, _mm_set1_epi8('/')),
          _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(0x2C)), _mm_cmplt_epi8(v, _mm_set1_epi8(0x3B))));
      const __m128i isName = _mm_or_si128(_mm_or_si128(letter, punctuation), _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
      const unsigned misses = ~static_cast<unsigned>(_mm_movemask_epi8(isName)) & 0xFFFFu;
      if (misses != 0) return p + __builtin_ctz(misses);
    }
#endif
    return p;
  }

  VOP_XML_INLINE bool name(std::string_view& out) {
    const std::size_t start = at_;
    std::size_t length = 1;
    const unsigned char first = u(at_);
    if (first < 0x80) {
      if (!kTables.nameStart[first]) return false;
    } else {
      const std::uint32_t c = decode(at_, length);
      if (c == kInvalid) return fail(XmlFault::notWellFormed, at_);
      if (!(portableNames_ ? isPortableNameStartChar(c) : isNameStartChar(c))) return false;
    }
    const char* p = skipAsciiNameChars(s_ + at_ + length);
    for (;;) {
      unsigned char b = 0;
      while ((b = static_cast<unsigned char>(*p)) < 0x80 && kTables.name[b]) ++p;
      if (b < 0x80) break;
      const std::uint32_t c = decode(static_cast<std::size_t>(p - s_), length);
      if (c == kInvalid) return fail(XmlFault::notWellFormed, static_cast<std::size_t>(p - s_));
      if (!(portableNames_ ? isPortableNameChar(c) : isNameChar(c))) break;
      p += length;
    }
    at_ = static_cast<std::size_t>(p - s_);
    out = std::string_view(s_ + start, at_ - start);
    return true;
  }

  // The first byte at or after at that is no blank.
  VOP_XML_INLINE std::size_t skipBlanks(std::size_t at) const {
#if defined(__SSE2__)
    for (; n_ - at >= 16; at += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_ + at));
      const __m128i blank =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                       _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
      const unsigned others = ~static_cast<unsigned>(_mm_movemask_epi8(blank)) & 0xFFFFu;
      if (others != 0) return at + static_cast<std::size_t>(__builtin_ctz(others));
    }
#endif
    while (kTables.text[u(at)] == kBlank) ++at;
    return at;
  }

  // S? '=' S?
  VOP_XML_INLINE bool equals() {
    skipSpace();
    if (!expect('=')) return false;
    skipSpace();
    return true;
  }

  // A reference at '&': to a character XML allows, or to one of the five predefined entities.
  bool reference() {
    const std::size_t start = at_++;
    if (expect('#')) {
      const bool hex = expect('x');
      std::uint32_t value = 0;
      std::size_t digits = 0;
      for (;; ++at_, ++digits) {
        const char c = s_[at_];
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9')
          digit = static_cast<std::uint32_t>(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
          digit = static_cast<std::uint32_t>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F')
          digit = static_cast<std::uint32_t>(c - 'A' + 10);
        else
          break;
        value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + digit, 0x110000);
      }
      if (digits == 0 || !expect(';')) return fail(XmlFault::notWellFormed, start);
      return isXmlChar(value) || fail(XmlFault::character, start);
    }
    std::string_view entity;
    if (!name(entity) || !expect(';')) return fail(XmlFault::notWellFormed, start);
    return entity == "lt" || entity == "gt" || entity == "amp" || entity == "apos" || entity == "quot" ||
           fail(XmlFault::notWellFormed, start);
  }

  // '"' or '\'' text up to the same quote, checked by `each` character by character.
  template <class Each>
  bool quoted(Each each) {
    if (atEnd() || (s_[at_] != '"' && s_[at_] != '\'')) return false;
    const char quote = s_[at_++];
    while (!atEnd() && s_[at_] != quote)
      if (!each()) return false;
    return expect(quote);
  }

  // Steps over plain ASCII of an attribute value from p: sixteen bytes a step where they can be.
  VOP_XML_INLINE const char* skipPlainAttributeText(const char* p) const {
#if defined(__SSE2__)
    const char* const end = s_ + n_;
    for (; end - p >= 16; p += 16) {
      const int hits = _mm_movemask_epi8(valueEnds(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
      if (hits != 0) return p + __builtin_ctz(static_cast<unsigned>(hits));
    }
#endif
    while (kTables.attribute[static_cast<unsigned char>(*p)] == kPlain) ++p;
    return p;
  }

  // Name S? '=' S? and a quoted value, all plain ASCII: the common case, stepped over with the
  // place kept in a register. False, with nothing stepped over, for anything else, which the
  // general path then reads.
  VOP_XML_INLINE bool plainAttribute(std::string_view& attribute) {
    const char* const start = s_ + at_;
    const char* p = start;
    auto b = static_cast<unsigned char>(*p);
    if (b >= 0x80 || !kTables.nameStart[b]) return false;
    p = skipAsciiNameChars(p + 1);
    while ((b = static_cast<unsigned char>(*p)) < 0x80 && kTables.name[b]) ++p;
    if (b >= 0x80) return false;
    const char* const nameEnd = p;
    while (kTables.text[b] == kBlank) b = static_cast<unsigned char>(*++p);
    if (b != '=') return false;
    while (kTables.text[b = static_cast<unsigned char>(*++p)] == kBlank) {}
    if (b != '"' && b != '\'') return false;
    p = skipPlainAttributeText(p + 1);
    if (static_cast<unsigned char>(*p) != b) return false;
    attribute = std::string_view(start, static_cast<std::size_t>(nameEnd - start));
    at_ = static_cast<std::size_t>(p + 1 - s_);
    return true;
  }

  // An attribute value: a TAB or LF written as such becomes a blank, as a reader normalises it.
  VOP_XML_INLINE bool attributeValue() {
    const unsigned char quote = u(at_);
    if (quote != '"' && quote != '\'') return false;
    ++at_;
    for (;;) {
      at_ = static_cast<std::size_t>(skipPlainAttributeText(s_ + at_) - s_);
      const unsigned char b = u(at_);
      if (b == quote) {
        ++at_;
        return true;
      }
      if (b == '"' || b == '\'') {
        ++at_;
      } else if (b == '<') {
        return false;
      } else if (b == '&') {
        if (!reference()) return false;
      } else if (b == '\t' || b == '\n' || b == '\r') {
        s_[at_++] = ' ';
        changed_ = true;
      } else if (b < 0x80) {
        return atEnd() ? false : fail(XmlFault::character, at_);
      } else if (!wideCharacter()) {
        return false;
      }
    }
  }

  // "<!--" ... "-->" without "--" inside and not ending in '-'.
  bool comment() {
    at_ += 4;
    for (;;) {
      if (u(at_) == '-' && u(at_ + 1) == '-') {
        at_ += 2;
        return expect('>');
      }
      if (!character()) return false;
    }
  }

  // "<?" target (not "xml" in any case) and text up to "?>".
  bool processingInstruction() {
    at_ += 2;
    std::string_view target;
    if (!name(target) || equalsIgnoringCase(target, "xml")) return false;
    if (startsWith("?>")) {
      at_ += 2;
      return true;
    }
    if (!skipSpace()) return false;
    while (!startsWith("?>"))
      if (!character()) return false;
    at_ += 2;
    return true;
  }

  bool cdata() {
    at_ += 9;  // "<![CDATA["
    while (!startsWith("]]>"))
      if (!character()) return false;
    at_ += 3;
    return true;
  }

  // A literal of the document type: no '>', '[' or ']' in it, so that it cannot end the
  // declaration early for a parser that looks for them alone.
  bool literal(bool publicId) {
    return quoted([&] {
      const char c = s_[at_];
      if (c == '>' || c == '[' || c == ']') return false;
      if (publicId) {
        const bool allowed = c == ' ' || c == '\n' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') ||
                             std::string_view("-'()+,./:=?;!*#@$_%").find(c) != std::string_view::npos;
        if (!allowed) return false;
        ++at_;
        return true;
      }
      return character();
    });
  }

  // "<!DOCTYPE" S Name (S ExternalID)? S? '>'; an internal subset is refused.
  bool documentType() {
    at_ += 9;
    if (!skipSpace()) return false;
    std::string_view root;
    if (!name(root)) return false;
    const bool spaced = skipSpace();
    if (startsWith("SYSTEM") || startsWith("PUBLIC")) {
      const bool isPublic = startsWith("PUBLIC");
      at_ += 6;
      if (!spaced || !skipSpace()) return false;
      if (isPublic && (!literal(true) || !skipSpace())) return false;
      if (!literal(false)) return false;
      skipSpace();
    }
    return expect('>');
  }

  // "<?xml" version, encoding and standalone, "?>", at the start of the document.
  bool xmlDeclaration() {
    at_ += 5;
    skipSpace();
    if (!startsWith("version")) return false;
    at_ += 7;
    const auto value = [&](std::string_view& out) {
      const std::size_t from = at_ + 1;
      if (!quoted([&] {
            ++at_;
            return true;
          }))
        return false;
      out = std::string_view(s_ + from, at_ - 1 - from);
      return true;
    };
    std::string_view text;
    if (!equals() || !value(text) || text != "1.0") return false;
    bool spaced = skipSpace();
    if (spaced && startsWith("encoding")) {
      at_ += 8;
      if (!equals() || !value(text)) return false;
      if (!equalsIgnoringCase(text, "utf-8")) {
        const bool ascii = std::all_of(s_, s_ + n_, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (!(ascii && (equalsIgnoringCase(text, "us-ascii") || equalsIgnoringCase(text, "iso-8859-1")))) return false;
      }
      spaced = skipSpace();
    }
    if (spaced && startsWith("standalone")) {
      at_ += 10;
      if (!equals() || !value(text) || (text != "yes" && text != "no")) return false;
      skipSpace();
    }
    if (!startsWith("?>")) return false;
    at_ += 2;
    return true;
  }

#if defined(__SSE2__)
  // Classes the window that holds `at`: the one after the current window where `at` is in it, so
  // that each byte is classed once, else the one from `at`. False where too few bytes are left.
  VOP_XML_INLINE bool nextWindow(std::size_t at) {
    const std::size_t base = at - window_.base < 128 ? window_.base + 64 : at;
    if (base > n_ || n_ - base < 64) return false;
    window_.masks = classify_(s_ + base);
    window_.base = base;
    return true;
  }

  // The first byte at or after `at` whose bit is set in the window's notName (or stop); n_ where
  // too few bytes are left to class.
  template <bool inName>
  VOP_XML_INLINE std::size_t firstSet(std::size_t at) {
    for (;;) {
      const std::size_t k = at - window_.base;  // wraps to a large value before the window
      if (k < 64) {
        const std::uint64_t bits = (inName ? window_.masks.notName : window_.masks.stop) >> k;
        if (bits != 0) [[likely]]
          return at + static_cast<std::size_t>(__builtin_ctzll(bits));
        at = window_.base + 64;
      }
      if (!nextWindow(at)) return n_;
    }
  }

  // The end of a plain start tag at p, after its name or an attribute's closing quote: a blank,
  // then '>' or "/>". Pushes the element when it is left open and steps over the tag.
  VOP_XML_INLINE bool plainTagEnd(std::size_t p, std::size_t elementName, std::size_t elementLength) {
    unsigned char b = static_cast<unsigned char>(s_[p]);
    if (b == ' ') b = static_cast<unsigned char>(s_[++p]);
    if (b != '>' && !(b == '/' && s_[p + 1] == '>')) return false;
    if (open_.size() + 1 > maxDepth_) return false;
    if (b == '>') open_.push_back({std::string_view(s_ + elementName, elementLength), false, false});
    at_ = p + (b == '>' ? 1 : 2);
    ++elements_;
    return true;
  }

  // Whether the size bytes at a and b are equal, a and b each followed by at least 16 bytes of the
  // text (its terminating NUL included).
  VOP_XML_INLINE static bool sameBytes(const char* a, const char* b, std::size_t size) {
    if (size > 16) [[unlikely]]
      return std::memcmp(a, b, size) == 0;
    const __m128i equal = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
    const unsigned differ = ~static_cast<unsigned>(_mm_movemask_epi8(equal)) & ((1u << size) - 1u);
    return differ == 0;
  }

  // A plain start tag as the last one read (rows of a table), or a start of it: the same element
  // name and the same attributes in the same order, each written as " name=" and its quote. Those
  // bytes were judged with the last tag, names distinct; only the values are read. False, with
  // nothing stepped over or recorded, for anything else.
  VOP_XML_INLINE bool sameShapeStartTag() {
    const Shape& shape = shape_;
    // The '<', the name and the byte after it, which ends a name.
    const std::size_t head = shape.elementLength + 2;
    if (!shape.known || n_ - at_ < std::max<std::size_t>(64, head + 16) || !sameBytes(s_ + shape.tag, s_ + at_, head))
      return false;
    const std::size_t tag = at_;
    const std::size_t elementName = at_ + 1;
    const char* p = s_ + elementName + shape.elementLength;
    Spans values;
    for (std::size_t i = 0; i < shape.attributes; ++i) {
      const Shape::Segment& segment = shape.segments[i];
      // Compared where the text holds the segment and 16 bytes; a tag that differs here may end here.
      const auto left = static_cast<std::size_t>(s_ + n_ - p);
      if (left <= std::max<std::size_t>(segment.size, 16) || !sameBytes(s_ + segment.at, p, segment.size)) break;
      const std::size_t value = static_cast<std::size_t>(p - s_) + segment.size;
      const std::size_t q = firstSet<false>(value);
      if (q == n_ || s_[q] != segment.quote) return false;
      values.add(value, q);
      p = s_ + q + 1;
    }
    if (!plainTagEnd(static_cast<std::size_t>(p - s_), elementName, shape.elementLength)) return false;
    keepRow(tag, values);
    return true;
  }

  // Keeps the start tag just read, from tag to at_, as the row the next may repeat (its shape is
  // shape_).
  void keepRow(std::size_t tag, const Spans& values) {
    Row& row = row_;
    row.size = 0;
    if (at_ - tag > Row::kMaxSize) return;
    std::fill(std::begin(row.values), std::end(row.values), std::uint32_t{0});
    for (std::size_t i = 0; i < values.count; ++i)
      for (std::size_t b = values.start[i]; b < values.end[i]; ++b)
        row.values[(b - tag) / 32] |= std::uint32_t{1} << ((b - tag) % 32);
    row.tag = tag;
    row.size = at_ - tag;
    row.open = s_[at_ - 2] != '/';
  }

  // A start tag of the same bytes as the last row read but for its values, each of the same
  // length and plain ASCII: its names, quotes and end are those the row was judged with, and its
  // values end where the row's did.
  VOP_XML_INLINE bool sameRowStartTag() {
    const Row& row = row_;
    if (row.size == 0 || n_ - at_ < row.size + 16) return false;
    const char* const b = s_ + at_;
    if (!sameRow_(s_ + row.tag, b, row.size, row.values)) return false;
    if (open_.size() + 1 > maxDepth_) return false;
    if (row.open) open_.push_back({std::string_view(b + 1, shape_.elementLength), false, false});
    at_ += row.size;
    ++elements_;
    return true;
  }

  // A start tag of plain ASCII, its attributes in quotes without references, blanks single spaces
  // and no more than 16 attributes: the common case, read through windows of classed bytes. False,
  // with nothing stepped over or recorded, for anything else, which startTag then reads. Its shape
  // is kept for the next tag.
  VOP_XML_INLINE bool plainStartTag() {
    const char* const text = s_;
    const auto c = [text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const std::size_t elementName = at_ + 1;
    if (c(elementName) >= 0x80 || !kTables.nameStart[c(elementName)]) return false;
    std::size_t p = firstSet<true>(elementName + 1);
    if (p == n_) return false;
    Shape shape;
    shape.tag = at_;
    shape.elementLength = p - elementName;
    Spans values;
    for (;;) {
      if (plainTagEnd(p, elementName, shape.elementLength)) {
        shape.known = true;
        shape_ = shape;
        keepRow(shape.tag, values);
        return true;
      }
      if (c(p) != ' ' || shape.attributes == 16) return false;
      const std::size_t attribute = ++p;
      if (c(p) >= 0x80 || !kTables.nameStart[c(p)]) return false;
      p = firstSet<true>(p + 1);
      if (p == n_ || c(p) != '=') return false;
      const unsigned char quote = c(p + 1);
      if (quote != '"' && quote != '\'') return false;
      const std::size_t length = p - attribute;
      for (std::size_t i = 0; i < shape.attributes; ++i) {
        const Shape::Segment& before = shape.segments[i];
        if (before.size == length + 3 && std::memcmp(text + before.at + 1, text + attribute, length) == 0) return false;
      }
      // " name=" and the quote.
      shape.segments[shape.attributes++] = {attribute - 1, length + 3, static_cast<char>(quote)};
      const std::size_t value = p + 2;
      p = firstSet<false>(value);
      if (p == n_ || c(p) != quote) return false;
      values.add(value, p);
      ++p;
    }
  }

#else
  bool plainStartTag() { return false; }
  bool sameShapeStartTag() { return false; }
  bool sameRowStartTag() { return false; }
#endif

  // '<' Name (S Attribute)* S? ('>' | "/>"); an element left open is pushed on open_.
  bool startTag() {
    if (plainStartTag()) return true;
    const std::size_t tagStart = at_++;
    std::string_view element;
    if (!name(element)) return false;
    names_.clear();
    for (;;) {
      const bool spaced = skipSpace();
      const unsigned char b = u(at_);
      if (b == '/' || b == '>') {
        if (b == '/' && u(at_ + 1) != '>') return false;
        at_ += b == '/' ? 2 : 1;
        if (open_.size() + 1 > maxDepth_) return fail(XmlFault::tooDeep, tagStart);
        if (b == '>') open_.push_back({element, false, false});
        ++elements_;
        break;
      }
      std::string_view attribute;
      if (!spaced) return false;
      if (!plainAttribute(attribute) && (!name(attribute) || !equals() || !attributeValue())) return false;
      names_.push_back(attribute);
    }
    // No attribute twice.
    if (names_.size() <= 16) {
      for (std::size_t i = 1; i < names_.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
          if (names_[i] == names_[j]) return fail(XmlFault::notWellFormed, tagStart);
      return true;
    }
    std::sort(names_.begin(), names_.end());
    return std::adjacent_find(names_.begin(), names_.end()) == names_.end() || fail(XmlFault::notWellFormed, tagStart);
  }

  // The root element and everything in it, without recursion.
  bool element() {
    if (!startTag()) return false;
    while (!open_.empty()) {
      // A run of plain text: its blanks first, sixteen bytes a step where they can be.
      const std::size_t run = at_;
      unsigned char kinds = 0;
      at_ = skipBlanks(at_);
      if (at_ != run) kinds = kBlank;
      for (unsigned char k; (k = kTables.text[u(at_)]) != kStop; ++at_) kinds |= k;
      if (at_ != run) {
        if (kinds & kPlain) {
          open_.back().content = true;
          nonElementContent_ = true;
        } else {
          open_.back().blank = true;
        }
      }
      const unsigned char c = u(at_);
      if (c == '<') {
        const unsigned char next = u(at_ + 1);
        if (next == '/') {
          at_ += 2;
          std::string_view closing;
          if (!name(closing)) return false;
          skipSpace();
          if (!expect('>') || closing != open_.back().name) return false;
          if (open_.back().blank && !open_.back().content) blankElementText_ = true;
          open_.pop_back();
          continue;
        }
        open_.back().content = true;
        if (sameRowStartTag() || sameShapeStartTag()) continue;
        if (next == '!') {
          nonElementContent_ = true;
          if (startsWith("<!--")) {
            if (!comment()) return false;
          } else if (startsWith("<![CDATA[")) {
            if (!cdata()) return false;
          } else {
            return false;
          }
        } else if (next == '?') {
          nonElementContent_ = true;
          if (!processingInstruction()) return false;
        } else if (!startTag()) {
          return false;
        }
      } else if (c == '&') {
        open_.back().content = true;
        nonElementContent_ = true;
        if (!reference()) return false;
      } else if (c == ']') {
        if (startsWith("]]>")) return false;
        open_.back().content = true;
        nonElementContent_ = true;
        ++at_;
      } else if (c >= 0x80) {
        open_.back().content = true;
        nonElementContent_ = true;
        if (!wideCharacter()) return false;
      } else {
        return atEnd() ? false : fail(XmlFault::character, at_);
      }
    }
    return true;
  }

  bool document() {
    if (startsWith("\xEF\xBB\xBF")) at_ += 3;
    if (startsWith("<?xml") && kTables.text[u(at_ + 5)] == kBlank && !xmlDeclaration()) return false;
    bool typeSeen = false;
    bool rootSeen = false;
    for (;;) {
      skipSpace();
      if (atEnd()) return rootSeen;
      if (startsWith("<!--")) {
        if (!comment()) return false;
      } else if (startsWith("<?")) {
        nonElementContent_ = true;
        if (!processingInstruction()) return false;
      } else if (!rootSeen && !typeSeen && startsWith("<!DOCTYPE")) {
        if (!documentType()) return false;
        typeSeen = true;
      } else if (!rootSeen && s_[at_] == '<') {
        if (!element()) return false;
        rootSeen = true;
      } else {
        return false;
      }
    }
  }

  char* s_;
  std::size_t n_;
  std::size_t maxDepth_;
  bool portableNames_;
  std::size_t at_ = 0;
  XmlFault fault_ = XmlFault::none;
  std::size_t faultAt_ = 0;
  bool changed_ = false;
  bool blankElementText_ = false;
  bool nonElementContent_ = false;
  std::size_t elements_ = 0;
  std::vector<Open> open_;               // the elements open around the current place
  std::vector<std::string_view> names_;  // attribute names of the current start tag
#if defined(__SSE2__)
  Window window_{std::numeric_limits<std::size_t>::max() / 2, {0, 0}};  // classes no byte yet
  // The last plain start tag read: where it starts, its name's length, and where each attribute's
  // " name=" and quote are and their size.
  struct Shape {
    struct Segment {
      std::size_t at, size;
      char quote;
    };
    bool known = false;
    std::size_t tag = 0;
    std::size_t elementLength = 0;
    std::size_t attributes = 0;
    Segment segments[16];
  };
  Shape shape_;
  // The last plain start tag read, when it is short: where it starts, its size, whether it leaves
  // its element open, and which of its bytes are of its values, by bit.
  struct Row {
    static constexpr std::size_t kMaxSize = 256;
    std::size_t tag = 0;
    std::size_t size = 0;  // none while 0
    bool open = false;
    std::uint32_t values[kMaxSize / 32];
  };
  Row row_;
  RowComparer sameRow_ = chooseRowComparer();
  Classifier classify_ = chooseClassifier();
#endif
};

}  // namespace

XmlJudgement judgeXml(char* text, std::size_t size, std::size_t maxDepth, bool portableNames) {
  bool lineEnds = false;
  const std::size_t normalized = normalizeLineEnds(text, size, lineEnds);
  XmlJudgement judgement = Judge(text, normalized, maxDepth, portableNames).run();
  judgement.changed = judgement.changed || lineEnds;
  return judgement;
}

bool prepareWellFormed(std::string& bytes) {
  const XmlJudgement judgement = judgeXml(bytes.data(), bytes.size(), std::numeric_limits<std::size_t>::max(), false);
  bytes.resize(judgement.size);
  return static_cast<bool>(judgement);
}

}  // namespace arvo::xml
