// The 16-byte key of a KLV element and the key order that ignores the version byte.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

// Bytes in stream order; byte 0 first. Compared as 16 raw bytes unless a caller says otherwise.
using KLVKey = std::array<std::uint8_t, 16>;

// Orders keys by bytes 0-6, then bytes 8-15, as unsigned big-endian numbers; byte 7 (the
// registry version) takes no part, so keys differing only there are one key.
// Compared as two numbers: bytes 0-6 and bytes 8-15, each read big-endian (key lookups are hot).
namespace klvdetail {
inline std::uint64_t keyHead(const KLVKey& key) noexcept {
  std::uint64_t v;
  std::memcpy(&v, key.data(), sizeof v);
  return __builtin_bswap64(v) >> 8;  // bytes 0-6
}
inline std::uint64_t keyTail(const KLVKey& key) noexcept {
  std::uint64_t v;
  std::memcpy(&v, key.data() + 8, sizeof v);
  return __builtin_bswap64(v);  // bytes 8-15
}
}  // namespace klvdetail

struct KLVKeyVersionlessLess {
  bool operator()(const KLVKey& a, const KLVKey& b) const noexcept {
    const std::uint64_t ha = klvdetail::keyHead(a), hb = klvdetail::keyHead(b);
    return ha != hb ? ha < hb : klvdetail::keyTail(a) < klvdetail::keyTail(b);
  }
};

// True when the keys are equal in every byte but byte 7.
inline bool klvKeysEqualIgnoringVersion(const KLVKey& a, const KLVKey& b) noexcept {
  return klvdetail::keyHead(a) == klvdetail::keyHead(b) && klvdetail::keyTail(a) == klvdetail::keyTail(b);
}

namespace klvutil {

// 16 bytes as "06.0E.2B.34...." (upper-case, joined by '.').
std::string keyToString(const std::array<std::uint8_t, 16>& key);

// " - 0x" and the byte as two upper-case hexadecimal digits.
std::string hexByteSuffix(std::uint8_t byte);

}  // namespace klvutil
