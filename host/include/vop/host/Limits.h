// Size limits of the host's readers (image files, saved instances), checked before allocation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vop::host::limits {

inline constexpr std::int32_t kMaxImageWidth = 16384;
inline constexpr std::int32_t kMaxImageHeight = 16384;
inline constexpr std::uint64_t kMaxImageFileBytes = 2ull << 30;
// Deflate packs at most this many bytes into one: a PNG too small to hold the pixel data its
// header announces is refused before the pixels are allocated.
inline constexpr std::uint64_t kMaxDeflateRatio = 1032;
// Handles the host makes for a plug-in.
inline constexpr std::uint64_t kMaxHandleBytes = 1ull << 30;
// A command-line host script, and one line of it.
inline constexpr std::uint64_t kMaxScriptBytes = 1u << 20;
inline constexpr std::size_t kMaxScriptLineBytes = 4096;
// A flattened arbitrary-data value or sequence-data block in a saved instance.
inline constexpr std::uint32_t kMaxFlatBytes = 64u << 20;

}  // namespace vop::host::limits

namespace vop::host::limits {
// Code units of one string handed to the drawing suites (a longer one is cut here).
inline constexpr std::size_t kMaxDrawStringUnits = 1u << 16;
}  // namespace vop::host::limits
