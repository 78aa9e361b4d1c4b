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

// ---- clip readers (MXF, MP4) ----
// Every count, size and offset a clip states is checked against the clip's size before it is
// used or allocated; a range that runs past the end of the clip is not located.

// Window of the clip readers' reads: small reads inside it are served without a new read.
inline constexpr std::size_t kReaderWindowBytes = 65536;

// A clip read whole into memory (MemoryByteSource::load) holds at most this many bytes.
inline constexpr std::uint64_t kMaxMemoryClipBytes = std::uint64_t{1} << 30;

// Frames a clip may state, whatever its size (the real-time index holds one entry per frame).
inline constexpr std::uint64_t kMaxFrameCount = std::uint64_t{1} << 24;

// Fewest bytes one MXF edit unit can take (one KLV item: 16-byte key, 1-byte length); a clip
// stating more frames than its size allows states none.
inline constexpr std::uint64_t kMinMxfEditUnitBytes = 17;

// Fewest bytes one MP4 metadata sample can take (its 6-byte header).
inline constexpr std::uint64_t kMinMp4SampleBytes = 6;

// Deepest nesting of MP4 boxes the walk follows; deeper boxes are skipped.
inline constexpr unsigned kMaxBoxNesting = 16;

// Partitions an MXF random index pack may list (each entry takes 12 bytes of the file too).
inline constexpr std::uint64_t kMaxPartitions = 65536;

// Edit units one MXF index table may address (IndexStartPosition + entry count).
inline constexpr std::uint64_t kMaxIndexedEditUnits = kMaxFrameCount;

// Entries of an MP4 sample table (stsc, stsz, stco, co64) the reader loads.
inline constexpr std::uint64_t kMaxSampleTableEntries = kMaxFrameCount;

}  // namespace arvo::metadata::limits
