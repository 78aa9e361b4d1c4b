/*
 * Converts byte buffers to Base64 or hexadecimal wide text and back, writing into memory the
 * caller owns. Each encoder and decoder has a length function that gives an upper bound in 64
 * bits; the caller sizes its buffer by it and passes that size in *capacity, which on success is
 * overwritten with the count really written. A failing call returns before the output or *capacity
 * is touched. The encoders write no terminating NUL, and the decoders skip what they cannot read
 * instead of failing.
 */
#include "kv/KvCommon.h"
#include "kv/KvEncode.h"

#include <limits>

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr std::uint32_t kGroupsPerLine = 19;  // 76 characters
// Counts come back through a 32-bit *capacity, so an encoding that might need more is refused.
constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint32_t>::max();

// Six-bit value of a Base64 character, -1 for every other character.
int base64Value(wchar_t c) noexcept {
  // A negative wchar_t becomes a huge unsigned value here and so falls outside all the ranges
  // below.
  const auto u = static_cast<std::uint32_t>(c);
  if (u >= 'A' && u <= 'Z') return static_cast<int>(u - 'A');
  if (u >= 'a' && u <= 'z') return static_cast<int>(u - 'a') + 26;
  if (u >= '0' && u <= '9') return static_cast<int>(u - '0') + 52;
  if (u == '+') return 62;
  if (u == '/') return 63;
  return -1;
}

int hexValue(wchar_t c) noexcept {
  const auto u = static_cast<std::uint32_t>(c);
  if (u >= '0' && u <= '9') return static_cast<int>(u - '0');
  if (u >= 'A' && u <= 'F') return static_cast<int>(u - 'A') + 10;
  if (u >= 'a' && u <= 'f') return static_cast<int>(u - 'a') + 10;
  return -1;
}

inline void putLineEnd(wchar_t*& p) noexcept {
  *p++ = L'\r';
  *p++ = L'\n';
}

}  // namespace

// An upper bound, not the exact length. Without padding the count is still rounded up to whole
// groups of four: one byte without line breaks gives 4, though 2 are written. With line breaks, 57
// bytes give b = 76 and a result of 76 + 2 + 6 = 84, while the encoder writes 82.
std::uint64_t KvBase64GetEncodeLength(std::uint32_t byteCount, unsigned long flags) noexcept {
  const std::uint64_t n = byteCount;
  std::uint64_t b = 4 * n / 3;
  if (!(flags & KV_BASE64_NO_PADDING)) b += n % 3;
  const std::uint64_t c = (b + 3) / 4 * 4;
  if (flags & KV_BASE64_NO_LINE_BREAKS) return c;
  return c + 2 * (b / 76) + 6;
}

std::uint64_t KvBase64GetDecodeLength(std::uint32_t charCount) noexcept {
  return 3 * static_cast<std::uint64_t>(charCount) / 4;
}

// Empty input still needs a non-null data pointer; with line breaks on it yields just the opening
// and closing line ends, four characters.
KvResult KvBase64Encode(const void* data, std::uint32_t byteCount, wchar_t* out, std::uint32_t* capacity,
                        unsigned long flags) noexcept {
  if (data == nullptr || out == nullptr || capacity == nullptr) return KV_E_INVALIDARG;
  const std::uint64_t needed = KvBase64GetEncodeLength(byteCount, flags);
  if (needed > kMaxCount) return KV_E_INVALIDARG;
  if (*capacity < needed) return KV_E_BUFFER_TOO_SMALL;

  const auto* in = static_cast<const std::uint8_t*>(data);
  const bool lines = !(flags & KV_BASE64_NO_LINE_BREAKS);
  const std::uint32_t groups = byteCount / 3;
  const std::uint32_t rest = byteCount % 3;
  wchar_t* p = out;

  if (lines) putLineEnd(p);
  for (std::uint32_t g = 0; g < groups; ++g, in += 3) {
    // The opening line end is already out, so the first group gets none.
    if (lines && g != 0 && g % kGroupsPerLine == 0) putLineEnd(p);
    // For the bytes 4D 61 6E, v is 0x4D616E and its six-bit parts 19, 22, 5 and 46 give "TWFu".
    const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
    *p++ = static_cast<wchar_t>(kBase64Alphabet[v >> 18]);
    *p++ = static_cast<wchar_t>(kBase64Alphabet[(v >> 12) & 63]);
    *p++ = static_cast<wchar_t>(kBase64Alphabet[(v >> 6) & 63]);
    *p++ = static_cast<wchar_t>(kBase64Alphabet[v & 63]);
  }
  // A full last line leaves an empty line after it.
  if (lines && groups != 0 && groups % kGroupsPerLine == 0) putLineEnd(p);

  if (rest != 0) {
    // The second byte is read only if it exists. A single 4D gives v = 0x4D00, parts 19 and 16,
    // thus "TQ", then "==" unless padding is off.
    const std::uint32_t v = (std::uint32_t{in[0]} << 8) | (rest == 2 ? in[1] : 0u);
    *p++ = static_cast<wchar_t>(kBase64Alphabet[v >> 10]);
    *p++ = static_cast<wchar_t>(kBase64Alphabet[(v >> 4) & 63]);
    if (rest == 2) *p++ = static_cast<wchar_t>(kBase64Alphabet[(v << 2) & 63]);
    if (!(flags & KV_BASE64_NO_PADDING)) {
      for (std::uint32_t i = rest + 1; i < 4; ++i) *p++ = L'=';
    }
  }
  if (lines) putLineEnd(p);

  *capacity = static_cast<std::uint32_t>(p - out);
  return KV_OK;
}

// Line ends, '=' and other characters outside the alphabet are skipped, so they only make the
// required capacity larger than the result. A single character left at the end yields no byte.
KvResult KvBase64Decode(const wchar_t* text, std::uint32_t charCount, void* out, std::uint32_t* capacity) noexcept {
  if (text == nullptr || out == nullptr || capacity == nullptr) return KV_E_INVALIDARG;
  if (*capacity < KvBase64GetDecodeLength(charCount)) return KV_E_BUFFER_TOO_SMALL;

  auto* p = static_cast<std::uint8_t*>(out);
  std::uint32_t group = 0;
  int filled = 0;
  for (std::uint32_t i = 0; i < charCount; ++i) {
    const int v = base64Value(text[i]);
    if (v < 0) continue;
    group = (group << 6) | static_cast<std::uint32_t>(v);
    if (++filled == 4) {
      *p++ = static_cast<std::uint8_t>(group >> 16);
      *p++ = static_cast<std::uint8_t>(group >> 8);
      *p++ = static_cast<std::uint8_t>(group);
      group = 0;
      filled = 0;
    }
  }
  // Two or three characters at the end give one or two bytes; the bits left over are dropped.
  if (filled == 2) {
    *p++ = static_cast<std::uint8_t>(group >> 4);
  } else if (filled == 3) {
    *p++ = static_cast<std::uint8_t>(group >> 10);
    *p++ = static_cast<std::uint8_t>(group >> 2);
  }

  *capacity = static_cast<std::uint32_t>(p - static_cast<std::uint8_t*>(out));
  return KV_OK;
}

std::uint64_t KvHexGetEncodeLength(std::uint32_t byteCount) noexcept {
  return 2 * static_cast<std::uint64_t>(byteCount) + 1;
}

std::uint64_t KvHexGetDecodeLength(std::uint32_t charCount) noexcept { return charCount / 2 + std::uint64_t{1}; }

// The buffer must have room for one character more than the 2 * byteCount that are written.
KvResult KvHexEncode(const void* data, std::uint32_t byteCount, wchar_t* out, std::uint32_t* capacity) noexcept {
  if (data == nullptr || out == nullptr || capacity == nullptr) return KV_E_INVALIDARG;
  const std::uint64_t needed = KvHexGetEncodeLength(byteCount);
  // The bound stops fitting in 32 bits at 2^31 input bytes.
  if (needed > kMaxCount) return KV_E_INVALIDARG;
  if (*capacity < needed) return KV_E_BUFFER_TOO_SMALL;

  const auto* in = static_cast<const std::uint8_t*>(data);
  for (std::uint32_t i = 0; i < byteCount; ++i) {
    out[2 * std::uint64_t{i}] = static_cast<wchar_t>(kHexDigits[in[i] >> 4]);
    out[2 * std::uint64_t{i} + 1] = static_cast<wchar_t>(kHexDigits[in[i] & 15]);
  }
  *capacity = static_cast<std::uint32_t>(2 * std::uint64_t{byteCount});
  return KV_OK;
}

// Characters are taken in fixed pairs from the start, and a pair holding a non-hex character is
// dropped whole: "0x4D" loses "0x" and gives the single byte 4D.
KvResult KvHexDecode(const wchar_t* text, std::uint32_t charCount, void* out, std::uint32_t* capacity) noexcept {
  if (text == nullptr || out == nullptr || capacity == nullptr) return KV_E_INVALIDARG;
  if (*capacity < KvHexGetDecodeLength(charCount)) return KV_E_BUFFER_TOO_SMALL;

  auto* p = static_cast<std::uint8_t*>(out);
  // A lone last character of an odd count yields nothing.
  for (std::uint32_t i = 0; i + 1 < charCount; i += 2) {
    const int hi = hexValue(text[i]);
    const int lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0) continue;
    *p++ = static_cast<std::uint8_t>((hi << 4) | lo);
  }
  *capacity = static_cast<std::uint32_t>(p - static_cast<std::uint8_t*>(out));
  return KV_OK;
}
