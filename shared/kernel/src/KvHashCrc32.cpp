// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78): the processor's CRC32 instruction in three
// interleaved streams, or slicing-by-16 tables. All tables follow from the polynomial at compile time.
#include "kv/KvCommon.h"

#include <cpuid.h>
#include <nmmintrin.h>

#include <array>
#include <cstring>

#include "kv/KvHash.h"

namespace {

constexpr std::uint32_t kPolynomial = 0x82F63B78u;
constexpr std::size_t kCrcLength = 4;
constexpr std::size_t kLongBlock = 8192;  // bytes per stream, long blocks
constexpr std::size_t kShortBlock = 256;  // bytes per stream, short blocks

using Table = std::array<std::uint32_t, 256>;

// Sixteen tables: table k runs a byte followed by k zero bytes through the register.
constexpr std::array<Table, 16> makeSlicingTables() {
  std::array<Table, 16> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    // The register is reflected, so bits leave at the low end and a 1 that leaves folds the
    // polynomial in. For i = 1 the first step gives kPolynomial, and seven more give the
    // 0xF26B8303 asserted below.
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
    t[0][i] = c;
  }
  for (std::uint32_t i = 0; i < 256; ++i) {
    // Table k takes the entry of table k - 1 through one more zero byte, so k must rise and t[0]
    // must be complete before this loop starts.
    for (std::size_t k = 1; k < 16; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
  return t;
}

// GF(2) 32x32 matrices over the register: column i is the image of bit i.
using Matrix = std::array<std::uint32_t, 32>;

constexpr std::uint32_t times(const Matrix& m, std::uint32_t v) {
  std::uint32_t r = 0;
  // Stops once no set bits remain, so i stays below 32 and a zero vector gives zero.
  for (int i = 0; v != 0; ++i, v >>= 1) {
    if (v & 1) r ^= m[i];
  }
  return r;
}

constexpr Matrix square(const Matrix& m) {
  Matrix r{};
  // Column i of m·m is m applied to its own column i. Squaring therefore doubles the number of
  // zero bits the operator stands for.
  for (int i = 0; i < 32; ++i) r[i] = times(m, m[i]);
  return r;
}

// Operator that feeds `bytes` zero bytes through the raw register (a power of two).
constexpr Matrix zerosOperator(std::size_t bytes) {
  Matrix m{};
  m[0] = kPolynomial;  // one zero bit
  for (int i = 1; i < 32; ++i) m[i] = std::uint32_t{1} << (i - 1);
  // Each squaring doubles the bit count: 256 bytes are 2048 bits, reached from one bit in 11
  // squarings. A count that is no power of two would overshoot, 3 bytes (24 bits) ending at 32
  // bits.
  for (std::size_t bits = 1; bits < bytes * 8; bits *= 2) m = square(m);
  return m;
}

// Four byte-wise tables of the zeros operator, so that shifting a register costs four look-ups.
constexpr std::array<Table, 4> makeShiftTables(std::size_t bytes) {
  const Matrix op = zerosOperator(bytes);
  std::array<Table, 4> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    // The operator is linear over XOR, so the images of the four register bytes can be tabulated
    // apart and XORed together in shift().
    for (int k = 0; k < 4; ++k) t[k][i] = times(op, i << (8 * k));
  }
  return t;
}

constexpr auto kSlicing = makeSlicingTables();
constexpr auto kShiftLong = makeShiftTables(kLongBlock);
constexpr auto kShiftShort = makeShiftTables(kShortBlock);

static_assert(kSlicing[0][1] == 0xF26B8303u);
static_assert((kLongBlock & (kLongBlock - 1)) == 0 && (kShortBlock & (kShortBlock - 1)) == 0);

inline std::uint32_t shift(const std::array<Table, 4>& t, std::uint32_t crc) noexcept {
  return t[0][crc & 0xFF] ^ t[1][(crc >> 8) & 0xFF] ^ t[2][(crc >> 16) & 0xFF] ^ t[3][crc >> 24];
}

// memcpy allows any alignment and avoids aliasing trouble.
inline std::uint64_t load64(const unsigned char* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline std::uint32_t load32(const unsigned char* p) noexcept {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

bool cpuHasSse42() noexcept {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  return (ecx & bit_SSE4_2) != 0;
}

// Works on the raw register; the callers do the inversions. The target attribute enables the
// intrinsics for this function alone, so it may run only where cpuHasSse42() is true.
__attribute__((target("sse4.2"))) std::uint32_t hardwareRaw(std::uint32_t crc, const unsigned char* p,
                                                            std::size_t n) noexcept {
  while (n != 0 && (reinterpret_cast<std::uintptr_t>(p) & 7) != 0) {
    crc = _mm_crc32_u8(crc, *p++);
    --n;
  }
  std::uint64_t c0 = crc;
  // Three independent streams keep the instruction's pipeline full; the registers of the first two
  // are then moved past the bytes of the later streams and folded in.
  while (n >= 3 * kLongBlock) {
    // Only the first stream carries the incoming register. The others start at zero, because
    // linearity lets their results be XORed in afterwards.
    std::uint64_t c1 = 0, c2 = 0;
    const unsigned char* end = p + kLongBlock;
    do {
      c0 = _mm_crc32_u64(c0, load64(p));
      c1 = _mm_crc32_u64(c1, load64(p + kLongBlock));
      c2 = _mm_crc32_u64(c2, load64(p + 2 * kLongBlock));
      p += 8;
    } while (p < end);
    // Moves c0 past the second stream and adds c1, then moves that sum past the third and adds c2.
    // The order matters, since the first stream must be shifted twice.
    c0 = shift(kShiftLong, static_cast<std::uint32_t>(c0)) ^ c1;
    c0 = shift(kShiftLong, static_cast<std::uint32_t>(c0)) ^ c2;
    // The loop has already moved p over the first stream, so only the other two are skipped here.
    p += 2 * kLongBlock;
    n -= 3 * kLongBlock;
  }
  while (n >= 3 * kShortBlock) {
    std::uint64_t c1 = 0, c2 = 0;
    const unsigned char* end = p + kShortBlock;
    do {
      c0 = _mm_crc32_u64(c0, load64(p));
      c1 = _mm_crc32_u64(c1, load64(p + kShortBlock));
      c2 = _mm_crc32_u64(c2, load64(p + 2 * kShortBlock));
      p += 8;
    } while (p < end);
    c0 = shift(kShiftShort, static_cast<std::uint32_t>(c0)) ^ c1;
    c0 = shift(kShiftShort, static_cast<std::uint32_t>(c0)) ^ c2;
    p += 2 * kShortBlock;
    n -= 3 * kShortBlock;
  }
  while (n >= 8) {
    c0 = _mm_crc32_u64(c0, load64(p));
    p += 8;
    n -= 8;
  }
  crc = static_cast<std::uint32_t>(c0);
  while (n != 0) {
    crc = _mm_crc32_u8(crc, *p++);
    --n;
  }
  return crc;
}

inline std::uint32_t tableByte(std::uint32_t crc, unsigned char b) noexcept {
  return kSlicing[0][(crc ^ b) & 0xFF] ^ (crc >> 8);
}

// Gives the same raw register as hardwareRaw() for the same input, so the two can be exchanged
// between calls.
std::uint32_t tableRaw(std::uint32_t crc, const unsigned char* p, std::size_t n) noexcept {
  while (n != 0 && (reinterpret_cast<std::uintptr_t>(p) & 7) != 0) {
    crc = tableByte(crc, *p++);
    --n;
  }
  const auto& t = kSlicing;
  while (n >= 16) {
    // The register overlaps the first four bytes only. The first byte has 15 more behind it in the
    // block and so uses t[15], the last has none and uses t[0].
    const std::uint32_t w0 = load32(p) ^ crc;
    const std::uint32_t w1 = load32(p + 4);
    const std::uint32_t w2 = load32(p + 8);
    const std::uint32_t w3 = load32(p + 12);
    crc = t[15][w0 & 0xFF] ^ t[14][(w0 >> 8) & 0xFF] ^ t[13][(w0 >> 16) & 0xFF] ^ t[12][w0 >> 24] ^ t[11][w1 & 0xFF] ^
          t[10][(w1 >> 8) & 0xFF] ^ t[9][(w1 >> 16) & 0xFF] ^ t[8][w1 >> 24] ^ t[7][w2 & 0xFF] ^
          t[6][(w2 >> 8) & 0xFF] ^ t[5][(w2 >> 16) & 0xFF] ^ t[4][w2 >> 24] ^ t[3][w3 & 0xFF] ^ t[2][(w3 >> 8) & 0xFF] ^
          t[1][(w3 >> 16) & 0xFF] ^ t[0][w3 >> 24];
    p += 16;
    n -= 16;
  }
  while (n != 0) {
    crc = tableByte(crc, *p++);
    --n;
  }
  return crc;
}

}  // namespace

bool KvCrc32cHasHardware() noexcept { return cpuHasSse42(); }

// The inversion on return is undone on the next entry, so data may be split at any point. A new
// checksum starts with crc 0, which makes the raw register all ones.
std::uint32_t KvCrc32cUpdateTable(std::uint32_t crc, const void* data, std::size_t length) noexcept {
  if (data == nullptr || length == 0) return crc;
  return ~tableRaw(~crc, static_cast<const unsigned char*>(data), length);
}

// Call only when KvCrc32cHasHardware() returns true; there is no check or fallback here.
std::uint32_t KvCrc32cUpdateHardware(std::uint32_t crc, const void* data, std::size_t length) noexcept {
  if (data == nullptr || length == 0) return crc;
  return ~hardwareRaw(~crc, static_cast<const unsigned char*>(data), length);
}

// ---- calculator ---------------------------------------------------------------------------------

KvHashCrc32::KvHashCrc32() { Initialize(); }

// Also makes the object usable again after Finalize(), which blocks further input.
KvResult KvHashCrc32::Initialize() {
  m_value.bytes.assign(kCrcLength, 0);
  m_value.processedBytes = 0;
  m_value.type = KV_HASH_CRC32C;
  m_crc = 0;
  m_hasSse42 = cpuHasSse42();
  m_count = 0;
  m_finalized = false;
  return KV_OK;
}

KvResult KvHashCrc32::Finalize() {
  if (m_finalized) return KV_S_FALSE;
  // Stores the least significant byte first: 0x11223344 becomes 44 33 22 11. Without any input the
  // result is four zero bytes.
  for (std::size_t i = 0; i < kCrcLength; ++i) m_value.bytes[i] = static_cast<std::uint8_t>(m_crc >> (8 * i));
  m_value.processedBytes = m_count;
  m_finalized = true;
  return KV_OK;
}

KvResult KvHashCrc32::ProcessBytes(const void* data, std::uint32_t length) {
  // This test comes first, so after Finalize() even a null pointer with a length gives KV_S_FALSE.
  if (m_finalized) return KV_S_FALSE;
  if (data == nullptr) return length == 0 ? KV_OK : KV_E_INVALIDARG;
  m_crc = m_hasSse42 ? KvCrc32cUpdateHardware(m_crc, data, length) : KvCrc32cUpdateTable(m_crc, data, length);
  m_count += length;
  return KV_OK;
}

// Before Finalize() this yields zero bytes and a count of 0 with KV_S_FALSE, whereas
// GetProcessedBytes() already reports the running count.
KvResult KvHashCrc32::GetValue(KvHashValueType& out) {
  out.type = m_value.type;
  if (&out != &m_value) out.bytes = m_value.bytes;
  out.processedBytes = m_value.processedBytes;
  return m_finalized ? KV_OK : KV_S_FALSE;
}

KvHashType KvHashCrc32::GetHashType(KvHashType& out) { return out = KV_HASH_CRC32C; }

KvResult KvHashCrc32::GetProcessedBytes(std::uint64_t& out) {
  out = m_count;
  return m_finalized ? KV_OK : KV_S_FALSE;
}
