// Every size limit that the clip metadata readers enforce, in one place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace arvo::metadata::limits {

// The XML element readers refuse a document whose elements nest deeper than this; the DOM
// parser recurses once per level.
inline constexpr std::size_t kMaxXmlElementNesting = 128;

// Wanted KLV values are handed to a handler in pieces of at most this many bytes.
inline constexpr std::size_t kKlvValueBlockBytes = 65536;

// Universal sets may hold further universal sets; deeper nesting than this is a parse error.
inline constexpr unsigned kMaxKlvSetNesting = 64;

// A BER long form carries at most this many length bytes.
inline constexpr unsigned kMaxBerLengthBytes = 8;

// Skips (seek or ignore) move forward in steps of at most this many bytes (2^63 - 1).
inline constexpr std::uint64_t kMaxKlvSkipStep = 0x7FFFFFFFFFFFFFFFull;

// Read buffer of a stream over a byte source that is not held in memory.
inline constexpr std::size_t kByteSourceBufferBytes = 65536;

}  // namespace arvo::metadata::limits
