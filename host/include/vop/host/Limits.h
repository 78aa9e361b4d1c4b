// Size limits of the host's readers (image files, saved instances), checked before allocation.
#pragma once

#include <cstdint>

namespace vop::host::limits {

inline constexpr std::int32_t kMaxImageWidth = 16384;
inline constexpr std::int32_t kMaxImageHeight = 16384;
inline constexpr std::uint64_t kMaxImageFileBytes = 2ull << 30;
// Handles the host makes for a plug-in.
inline constexpr std::uint64_t kMaxHandleBytes = 1ull << 30;
// A flattened arbitrary-data value or sequence-data block in a saved instance.
inline constexpr std::uint32_t kMaxFlatBytes = 64u << 20;

}  // namespace vop::host::limits
