/*
 * Checks the Base64 and hex converters, which write into a caller's buffer and use one capacity
 * variable both ways: room on entry, amount written on success. Two helpers size a buffer with the
 * length functions, offer exactly that much room and cut the result to the returned count, so a
 * length that is too small shows up as a failed status. The tests run from fixed texts and line
 * layout through round trips to refusals and to sizes beyond 32 bits.
 */
#include "kv/KvEncode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// The spare element keeps the vector non-empty when the length is 0. It is left out of cap, so the
// encoder is told of no slack, and the string is cut at the returned cap because no terminator is
// relied on.
std::wstring encode64(const std::vector<std::uint8_t>& data, unsigned long flags) {
  std::vector<wchar_t> out(KvBase64GetEncodeLength(static_cast<std::uint32_t>(data.size()), flags) + 1);
  std::uint32_t cap = static_cast<std::uint32_t>(out.size() - 1);  // exactly what the length asks for
  // An empty vector may hand out a null pointer, and the encoder refuses null even for a count of
  // 0, so empty input borrows a real byte's address.
  const std::uint8_t dummy = 0;
  EXPECT_EQ(KvBase64Encode(data.empty() ? &dummy : data.data(), static_cast<std::uint32_t>(data.size()), out.data(),
                           &cap, flags),
            KV_OK);
  return std::wstring(out.data(), cap);
}

std::vector<std::uint8_t> decode64(const std::wstring& text) {
  std::vector<std::uint8_t> out(KvBase64GetDecodeLength(static_cast<std::uint32_t>(text.size())) + 1);
  std::uint32_t cap = static_cast<std::uint32_t>(KvBase64GetDecodeLength(static_cast<std::uint32_t>(text.size())));
  EXPECT_EQ(KvBase64Decode(text.c_str(), static_cast<std::uint32_t>(text.size()), out.data(), &cap), KV_OK);
  out.resize(cap);
  return out;
}

std::vector<std::uint8_t> randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(gen());
  return v;
}

}  // namespace

TEST(KvEncode, Base64OneZeroByteInEachLayout) {
  const std::vector<std::uint8_t> zero{0};
  // The length is an upper bound: 10 is asked for, while the padded text with both breaks takes
  // 2+4+2 = 8 characters.
  EXPECT_EQ(KvBase64GetEncodeLength(1, 0), 10u);
  EXPECT_EQ(encode64(zero, 0), L"\r\nAA==\r\n");
  EXPECT_EQ(encode64(zero, KV_BASE64_NO_PADDING), L"\r\nAA\r\n");
  EXPECT_EQ(encode64(zero, KV_BASE64_NO_LINE_BREAKS), L"AA==");
  EXPECT_EQ(encode64(zero, KV_BASE64_NO_PADDING | KV_BASE64_NO_LINE_BREAKS), L"AA");
  EXPECT_EQ(encode64({}, 0), L"\r\n\r\n");
  EXPECT_EQ(encode64({}, KV_BASE64_NO_LINE_BREAKS), L"");
}

TEST(KvEncode, Base64LineLayout) {
  // 57 bytes give 57/3*4 = 76 characters, one full line; the leading break and two closing ones
  // make it 2+76+2+2 = 82.
  const auto full = encode64(randomBytes(57, 1), 0);
  ASSERT_EQ(full.size(), 82u);
  EXPECT_EQ(full.substr(0, 2), L"\r\n");
  EXPECT_EQ(full.substr(78), L"\r\n\r\n");  // a full last line leaves an empty line after it
  EXPECT_EQ(full.find(L'\r', 2), 78u);

  const auto more = encode64(randomBytes(60, 2), 0);
  ASSERT_EQ(more.size(), 86u);
  EXPECT_EQ(more.substr(78, 2), L"\r\n");
  EXPECT_EQ(more.substr(84), L"\r\n");
  EXPECT_EQ(more.find(L'\r', 80), 84u);

  // The left-over group of a full last line stands alone on the next one.
  const auto alone = encode64(randomBytes(58, 3), 0);
  EXPECT_EQ(alone.substr(78), L"\r\n" + alone.substr(80, 4) + L"\r\n");
  EXPECT_EQ(alone.substr(82, 2), L"==");
}

TEST(KvEncode, Base64HighBitsStayInTheAlphabet) {
  // Four 0xFF bytes are 32 one-bits: five groups of six give '/', and the last two bits are filled
  // up to 110000 = 48, which is 'w'.
  EXPECT_EQ(encode64({0xFF, 0xFF, 0xFF, 0xFF}, KV_BASE64_NO_LINE_BREAKS), L"/////w==");
  EXPECT_EQ(encode64({0xFC, 0x0F, 0xC0}, KV_BASE64_NO_LINE_BREAKS), L"/A/A");
}

TEST(KvEncode, Base64RoundTripAndLengthBound) {
  for (std::size_t n : {0u, 1u, 2u, 3u, 56u, 57u, 58u, 59u, 114u, 1000u, 4099u}) {
    const auto data = randomBytes(n, static_cast<unsigned>(n));
    for (unsigned long flags = 0; flags < 4; ++flags) {
      const auto text = encode64(data, flags);
      EXPECT_LE(text.size(), KvBase64GetEncodeLength(static_cast<std::uint32_t>(n), flags));
      EXPECT_EQ(decode64(text), data) << "n=" << n << " flags=" << flags;
    }
  }
}

TEST(KvEncode, Base64DecodeSkipsForeignCharacters) {
  struct Case {
    std::wstring text;
    std::vector<std::uint8_t> bytes;
  };
  // Left-over bits decide the tail: two characters hold 12 bits and give one byte, three give two,
  // a lone one has 6 bits and gives none. '=' is passed over like white space and does not end the
  // text. The last case holds character values outside the byte range, which must not be cut down
  // to a byte before the lookup.
  const Case cases[] = {
      {L"QQ", {'A'}},
      {L"QUI", {'A', 'B'}},
      {L"QUJD", {'A', 'B', 'C'}},
      {L"Q", {}},
      {L" Q\tU\r\nJ=D=", {'A', 'B', 'C'}},
      {std::wstring(L"QU") + wchar_t(0x1D5D4) + wchar_t(-65) + L"JD", {'A', 'B', 'C'}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode64(c.text), c.bytes);
}

TEST(KvEncode, RefusalsWriteNothing) {
  const std::uint8_t data[3] = {1, 2, 3};
  wchar_t text[16];
  std::uint8_t bytes[16];
  for (auto& c : text) c = L'#';
  std::uint32_t cap = 9;  // Base64 of 3 bytes with line breaks asks for 10
  EXPECT_EQ(KvBase64Encode(data, 3, text, &cap, 0), KV_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(cap, 9u);
  EXPECT_EQ(text[0], L'#');
  cap = 6;  // hex needs 2n+1 = 7
  EXPECT_EQ(KvHexEncode(data, 3, text, &cap), KV_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(cap, 6u);
  EXPECT_EQ(text[0], L'#');
  cap = 2;  // floor(3*4/4) = 3
  EXPECT_EQ(KvBase64Decode(L"AQID", 4, bytes, &cap), KV_E_BUFFER_TOO_SMALL);
  cap = 2;  // not above floor(4/2)
  EXPECT_EQ(KvHexDecode(L"0102", 4, bytes, &cap), KV_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(cap, 2u);

  cap = 16;
  EXPECT_EQ(KvBase64Encode(nullptr, 0, text, &cap, 0), KV_E_INVALIDARG);
  EXPECT_EQ(KvBase64Encode(data, 3, nullptr, &cap, 0), KV_E_INVALIDARG);
  EXPECT_EQ(KvBase64Encode(data, 3, text, nullptr, 0), KV_E_INVALIDARG);
  EXPECT_EQ(KvBase64Decode(nullptr, 4, bytes, &cap), KV_E_INVALIDARG);
  EXPECT_EQ(KvHexEncode(data, 3, text, nullptr), KV_E_INVALIDARG);
  EXPECT_EQ(KvHexDecode(L"01", 2, nullptr, &cap), KV_E_INVALIDARG);
  EXPECT_EQ(cap, 16u);
}

// Sizes are worked out in 64 bits: an encoding that does not fit a 32-bit count is refused instead of
// wrapping into a small size that would let the encoder run past the buffer.
TEST(KvEncode, HugeLengthsDoNotWrap) {
  // 0xFFFFFFFF / 3 * 4 is 5726623060, and 0xC0000000 / 3 * 4 is exactly 2^32, which cut to 32 bits
  // would read as 0.
  EXPECT_EQ(KvBase64GetEncodeLength(0xFFFFFFFFu, KV_BASE64_NO_LINE_BREAKS), 5726623060u);
  EXPECT_EQ(KvBase64GetEncodeLength(0xC0000000u, KV_BASE64_NO_LINE_BREAKS), 0x100000000u);
  EXPECT_EQ(KvBase64GetDecodeLength(0xFFFFFFFFu), 3221225471u);
  EXPECT_EQ(KvHexGetEncodeLength(0x80000000u), 0x100000001u);
  EXPECT_EQ(KvHexGetDecodeLength(0xFFFFFFFFu), 0x80000000u);

  // Only the first bytes exist: a refusal must come before any of the input is read.
  const std::uint8_t data[4] = {};
  wchar_t text[64];
  for (auto& c : text) c = L'#';
  for (unsigned long flags = 0; flags < 4; ++flags) {
    std::uint32_t cap = 64;
    EXPECT_EQ(KvBase64Encode(data, 0xC0000000u, text, &cap, flags), KV_E_INVALIDARG) << flags;
    EXPECT_EQ(cap, 64u);
  }
  std::uint32_t cap = 64;
  // 2n+1 is 2^32+1 here; wrapped to 32 bits it would be 1, and the 64 elements on offer would seem
  // enough.
  EXPECT_EQ(KvHexEncode(data, 0x80000000u, text, &cap), KV_E_INVALIDARG);
  EXPECT_EQ(KvHexEncode(data, 0xFFFFFFFFu, text, &cap), KV_E_INVALIDARG);
  EXPECT_EQ(cap, 64u);
  EXPECT_EQ(text[0], L'#');
  // The largest hex input that still fits is measured, not refused.
  EXPECT_EQ(KvHexEncode(data, 0x7FFFFFFFu, text, &cap), KV_E_BUFFER_TOO_SMALL);
}

TEST(KvEncode, HexEncodeExactCapacity) {
  const std::uint8_t data[3] = {0x00, 0xAB, 0xF1};
  wchar_t text[8];
  for (auto& c : text) c = L'#';
  std::uint32_t cap = 7;
  ASSERT_EQ(KvHexEncode(data, 3, text, &cap), KV_OK);
  EXPECT_EQ(cap, 6u);
  EXPECT_EQ(std::wstring(text, 7), L"00ABF1#");  // no terminator
}

TEST(KvEncode, HexDecodePairs) {
  struct Case {
    std::wstring text;
    std::uint32_t count;
    std::vector<std::uint8_t> bytes;
  };
  // Pairs are taken at fixed positions, and one with a non-hex character is dropped whole. So "0x"
  // vanishes, and "g0ffzz" gives 0xFF, not the 0x0F that a search for the next digit would find.
  const Case cases[] = {
      {L"0a1B", 4, {0x0A, 0x1B}}, {L"0x1B", 4, {0x1B}}, {L"ABC", 3, {0xAB}},  // a lone last character gives nothing
      {L"ABCD", 3, {0xAB}},  // nor is a character beyond the count read
      {L"g0ffzz", 6, {0xFF}},     {L"", 0, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> out(KvHexGetDecodeLength(c.count));
    std::uint32_t cap = static_cast<std::uint32_t>(out.size());
    ASSERT_EQ(KvHexDecode(c.text.c_str(), c.count, out.data(), &cap), KV_OK);
    out.resize(cap);
    EXPECT_EQ(out, c.bytes) << std::string(c.text.begin(), c.text.end());
  }
}
