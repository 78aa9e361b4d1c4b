// Base64 and hexadecimal encoders that write wide characters into a caller-owned buffer.
//
// Data lengths and buffer capacities are unsigned 32-bit counts (bytes for data, characters for
// text). The length functions answer in 64 bits so that no size ever wraps; an encoding whose size
// does not fit 32 bits is refused with KV_E_INVALIDARG. No encoder writes a terminating NUL.
#pragma once

#include <cstdint>

#include "kv/KvResult.h"

// Base64 flags.
inline constexpr unsigned long KV_BASE64_NO_PADDING = 1;      // leave out the "=" of the last group
inline constexpr unsigned long KV_BASE64_NO_LINE_BREAKS = 2;  // else lines of 76 characters, CR LF ends

// Capacity in characters that KvBase64Encode needs for `byteCount` bytes with these flags.
std::uint64_t KvBase64GetEncodeLength(std::uint32_t byteCount, unsigned long flags) noexcept;
// Capacity in bytes that KvBase64Decode needs for `charCount` characters: floor(3n/4).
std::uint64_t KvBase64GetDecodeLength(std::uint32_t charCount) noexcept;

// Encodes `byteCount` bytes. `capacity` holds the buffer size in characters and receives the number
// of characters written. KV_E_INVALIDARG on a null pointer or an encoding too large for 32 bits,
// KV_E_BUFFER_TOO_SMALL when *capacity is below KvBase64GetEncodeLength; nothing is written then.
KvResult KvBase64Encode(const void* data, std::uint32_t byteCount, wchar_t* out, std::uint32_t* capacity,
                        unsigned long flags) noexcept;
// Decodes the Base64 characters of `text`, skipping every character outside the alphabet.
// `capacity` holds the buffer size in bytes and receives the number of bytes written.
KvResult KvBase64Decode(const wchar_t* text, std::uint32_t charCount, void* out, std::uint32_t* capacity) noexcept;

// 2n+1: capacity in characters that KvHexEncode needs for n bytes.
std::uint64_t KvHexGetEncodeLength(std::uint32_t byteCount) noexcept;
// floor(n/2)+1: capacity in bytes that KvHexDecode needs for n characters.
std::uint64_t KvHexGetDecodeLength(std::uint32_t charCount) noexcept;

// Upper-case hexadecimal, high nibble first; *capacity receives 2n.
KvResult KvHexEncode(const void* data, std::uint32_t byteCount, wchar_t* out, std::uint32_t* capacity) noexcept;
// Reads the text two characters at a time; a pair that is not two hexadecimal digits gives no byte.
KvResult KvHexDecode(const wchar_t* text, std::uint32_t charCount, void* out, std::uint32_t* capacity) noexcept;
