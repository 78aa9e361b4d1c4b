// Size limits of the platform layer's readers of the user's files, checked before anything is
// allocated: a larger file is not read (each reader answers as for a file it cannot read).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vop::platform {

// Property lists (user defaults, bundle information): a user defaults file holds a few dozen keys.
inline constexpr std::size_t kMaxPropertyListBytes = 16 << 20;
// The object store: news items with their icons.
inline constexpr std::size_t kMaxObjectStoreBytes = 64 << 20;
// A bundle's strings table.
inline constexpr std::uint64_t kMaxStringsTableBytes = 4 << 20;
// The cookie file of the web view (one line a cookie).
inline constexpr std::uint64_t kMaxCookieFileBytes = 16u << 20;

}  // namespace vop::platform
