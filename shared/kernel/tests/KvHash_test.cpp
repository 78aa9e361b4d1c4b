/*
 * Checks the MD5, SHA-1, CRC-32C and XXH64 calculators against known digests, against themselves
 * under different chunking, and against a slow CRC written out here. Calls follow one order:
 * createHashCalculator, ProcessBytes as often as wanted, Finalize, then GetValue, which hashOf
 * bundles for tests that need only the digest. Tests that loop over kKinds hold each kind to the
 * same lifecycle. Random data comes from fixed seeds, so a failure repeats.
 */
#include "kv/KvHash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

const KvHashType kKinds[] = {KV_HASH_MD5, KV_HASH_SHA1, KV_HASH_CRC32C, KV_HASH_XXH64};

// MD5 has no case of its own and takes the default of 16. A longer or shorter kind added to kKinds
// needs a case here, or the zero-byte checks expect the wrong length.
std::size_t digestLength(KvHashType t) {
  switch (t) {
    case KV_HASH_SHA1: return 20;
    case KV_HASH_CRC32C: return 4;
    case KV_HASH_XXH64: return 8;
    default: return 16;
  }
}

std::vector<std::uint8_t> randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(gen());
  return v;
}

// Uses EXPECT, not ASSERT: the fatal macros return without a value and so do not compile in a
// function that returns one.
KvHashValueType hashOf(KvHashType kind, const void* data, std::uint32_t length) {
  auto h = createHashCalculator(kind);
  EXPECT_EQ(h->ProcessBytes(data, length), KV_OK);
  EXPECT_EQ(h->Finalize(), KV_OK);
  KvHashValueType v;
  EXPECT_EQ(h->GetValue(v), KV_OK);
  return v;
}

// Bit-at-a-time CRC-32C, the plain definition.
std::uint32_t crc32cBitwise(const std::uint8_t* p, std::size_t n) {
  // Starting from all ones and inverting at the end makes empty input give ~0xFFFFFFFF = 0, the
  // same as the empty CRC-32C row in KnownDigests.
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // Bits leave at the low end, so the polynomial is in its bit-reversed form and is applied only
    // when the bit shifted out is 1.
    for (int b = 0; b < 8; ++b) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
  }
  return ~c;
}

}  // namespace

TEST(KvHash, KnownDigests) {
  struct Case {
    KvHashType kind;
    std::string input;
    const wchar_t* hex;
  };
  const Case cases[] = {
      {KV_HASH_MD5, "abc", L"900150983CD24FB0D6963F7D28E17F72"},
      {KV_HASH_MD5, "", L"D41D8CD98F00B204E9800998ECF8427E"},
      {KV_HASH_SHA1, "abc", L"A9993E364706816ABA3E25717850C26C9CD0D89D"},
      {KV_HASH_SHA1, "", L"DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
      {KV_HASH_CRC32C, "123456789", L"839206E3"},  // 0xE3069283, least significant byte first
      {KV_HASH_CRC32C, "", L"00000000"},
      {KV_HASH_XXH64, "abc", L"44BC2CF5AD770999"},  // most significant byte first
      {KV_HASH_XXH64, "", L"EF46DB3751D8E999"},
  };
  for (const auto& c : cases) {
    // For the empty inputs data() is still a valid pointer, so these rows test zero length alone;
    // NullData covers null pointers.
    const auto v = hashOf(c.kind, c.input.data(), static_cast<std::uint32_t>(c.input.size()));
    EXPECT_EQ(v.toHex(), c.hex) << c.kind << " " << c.input;
    EXPECT_EQ(v.type, c.kind);
    EXPECT_EQ(v.processedBytes, c.input.size());
  }
  // 16 bytes are five groups of three and one byte over, hence 24 characters ending in two padding
  // signs.
  EXPECT_EQ(hashOf(KV_HASH_MD5, "abc", 3).toBase64(), L"kAFQmDzST7DWlj99KOF/cg==");
}

TEST(KvHash, LifecycleOfEveryKind) {
  for (KvHashType kind : kKinds) {
    SCOPED_TRACE(kind);
    auto h = createHashCalculator(kind);
    KvHashType t{};
    EXPECT_EQ(h->GetHashType(t), kind);
    EXPECT_EQ(t, kind);

    // Open: the value reads as zero bytes of the digest length.
    KvHashValueType v;
    // Stale content of a wrong length shows that GetValue replaces the bytes even when it answers
    // KV_S_FALSE.
    v.bytes = {1, 2, 3};
    EXPECT_EQ(h->GetValue(v), KV_S_FALSE);
    EXPECT_EQ(v.bytes, std::vector<std::uint8_t>(digestLength(kind), 0));
    EXPECT_EQ(v.processedBytes, 0u);
    ASSERT_EQ(h->ProcessBytes("hello", 5), KV_OK);
    std::uint64_t count = 0;
    EXPECT_EQ(h->GetProcessedBytes(count), KV_S_FALSE);
    EXPECT_EQ(count, 5u);

    // Finalised: further input and finalising are refused and change nothing.
    ASSERT_EQ(h->Finalize(), KV_OK);
    KvHashValueType done;
    ASSERT_EQ(h->GetValue(done), KV_OK);
    EXPECT_EQ(done.processedBytes, 5u);
    EXPECT_EQ(h->ProcessBytes("more", 4), KV_S_FALSE);
    EXPECT_EQ(h->Finalize(), KV_S_FALSE);
    KvHashValueType again;
    EXPECT_EQ(h->GetValue(again), KV_OK);
    EXPECT_EQ(again.bytes, done.bytes);
    EXPECT_EQ(again.processedBytes, 5u);
    EXPECT_EQ(h->GetProcessedBytes(count), KV_OK);
    EXPECT_EQ(count, 5u);

    // Initialize reopens from scratch.
    ASSERT_EQ(h->Initialize(), KV_OK);
    EXPECT_EQ(h->GetValue(v), KV_S_FALSE);
    EXPECT_EQ(v.bytes, std::vector<std::uint8_t>(digestLength(kind), 0));
    ASSERT_EQ(h->ProcessBytes("hello", 5), KV_OK);
    ASSERT_EQ(h->Finalize(), KV_OK);
    ASSERT_EQ(h->GetValue(again), KV_OK);
    EXPECT_EQ(again.bytes, done.bytes);
  }
}

TEST(KvHash, UnknownKindsMakeMd5) {
  // The answer must be the kind really made, not the number asked for, so the return value of
  // GetHashType is compared.
  for (int raw : {0, 1, 7, -1}) {
    auto h = createHashCalculator(static_cast<KvHashType>(raw));
    KvHashType t{};
    EXPECT_EQ(h->GetHashType(t), KV_HASH_MD5);
  }
}

TEST(KvHash, NullData) {
  for (KvHashType kind : kKinds) {
    SCOPED_TRACE(kind);
    auto h = createHashCalculator(kind);
    std::uint64_t count = 0;
    // XXH64 answers KV_S_FALSE to a null pointer whatever the length, while the others accept an
    // empty null call and reject one that claims ten bytes.
    if (kind == KV_HASH_XXH64) {
      EXPECT_EQ(h->ProcessBytes(nullptr, 0), KV_S_FALSE);
      EXPECT_EQ(h->ProcessBytes(nullptr, 10), KV_S_FALSE);
    } else {
      EXPECT_EQ(h->ProcessBytes(nullptr, 0), KV_OK);
      EXPECT_EQ(h->ProcessBytes(nullptr, 10), KV_E_INVALIDARG);  // never read through a null pointer
    }
    h->GetProcessedBytes(count);
    EXPECT_EQ(count, 0u);
    // After the refused calls the digest must equal that of empty input, which shows that they
    // left no trace in the state.
    ASSERT_EQ(h->Finalize(), KV_OK);
    KvHashValueType v;
    h->GetValue(v);
    EXPECT_EQ(v.bytes, hashOf(kind, "", 0).bytes);
  }
}

TEST(KvHash, ChunkingDoesNotChangeTheDigest) {
  // 200003 is 64 * 3125 + 3, so the data does not end on a 64-byte boundary and Finalize has a
  // partial block to deal with.
  const auto data = randomBytes(200003, 7);
  std::mt19937 gen(11);
  for (KvHashType kind : kKinds) {
    SCOPED_TRACE(kind);
    const auto whole = hashOf(kind, data.data(), static_cast<std::uint32_t>(data.size()));
    for (std::size_t maxChunk : {1u, 3u, 64u, 1000u, 30000u}) {
      auto h = createHashCalculator(kind);
      // The lower bound 0 mixes in empty calls, which must count as success. The loop still ends,
      // because a new size is drawn each time round.
      std::uniform_int_distribution<std::size_t> size(0, maxChunk);
      for (std::size_t off = 0; off < data.size();) {
        const std::size_t n = std::min(size(gen), data.size() - off);
        ASSERT_EQ(h->ProcessBytes(data.data() + off, static_cast<std::uint32_t>(n)), KV_OK);
        off += n;
      }
      ASSERT_EQ(h->Finalize(), KV_OK);
      KvHashValueType v;
      h->GetValue(v);
      EXPECT_EQ(v.bytes, whole.bytes) << "chunks up to " << maxChunk;
      EXPECT_EQ(v.processedBytes, data.size());
    }
  }
}

// Lengths around the block sizes of both CRC-32C paths, at every alignment.
TEST(KvHash, Crc32cPathsAgree) {
  // The longest case needs 76049 bytes plus an offset of up to 7, which fits into these 76096.
  const auto data = randomBytes(3 * 24576 + 3 * 768 + 64, 5);
  const bool hw = KvCrc32cHasHardware();
  if (!hw) GTEST_LOG_(INFO) << "no SSE4.2: only the table path is checked";
  for (std::size_t length : {0u, 1u, 7u, 8u, 15u, 16u, 17u, 31u, 767u, 768u, 769u, 1000u, 24575u, 24576u, 24577u,
                             3u * 24576u + 3u * 768u + 17u}) {
    for (std::size_t offset = 0; offset < 8; ++offset) {
      const std::uint8_t* p = data.data() + offset;
      // Passing 0 as the previous value must give the complete CRC, so the update functions take
      // and return finished values, with the inversions done inside.
      const std::uint32_t expected = crc32cBitwise(p, length);
      EXPECT_EQ(KvCrc32cUpdateTable(0, p, length), expected) << length << "@" << offset;
      if (hw) {
        EXPECT_EQ(KvCrc32cUpdateHardware(0, p, length), expected) << length << "@" << offset;
      }
      // Values chain: a split anywhere gives the same result.
      const std::size_t half = length / 3;
      EXPECT_EQ(KvCrc32cUpdateTable(KvCrc32cUpdateTable(0, p, half), p + half, length - half), expected);
      if (hw) {
        EXPECT_EQ(KvCrc32cUpdateHardware(KvCrc32cUpdateHardware(0, p, half), p + half, length - half), expected);
      }
    }
  }
}

TEST(KvHash, ValueTextLimits) {
  KvHashValueType v;
  // Hex text must stay below 256 characters: 127 bytes give 254, while 128 would need 256 and
  // yield an empty string, not a cut one.
  v.bytes.assign(127, 0xAB);
  EXPECT_EQ(v.toHex().size(), 254u);
  v.bytes.assign(128, 0xAB);
  EXPECT_TRUE(v.toHex().empty());
  // Base64 may reach 256 characters exactly: 192 bytes are 64 groups of four, and one more byte
  // would need 260.
  v.bytes.assign(192, 0xAB);
  EXPECT_EQ(v.toBase64().size(), 256u);
  v.bytes.assign(193, 0xAB);
  EXPECT_TRUE(v.toBase64().empty());
  v.bytes.clear();
  EXPECT_TRUE(v.toHex().empty());
}
