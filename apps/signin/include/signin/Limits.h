// Size limits of the sign-in application's readers of the user's files, checked before anything
// is allocated (the token files, user defaults and object store are read through the services'
// and the platform's readers, with their limits).
#pragma once

#include <cstdint>

namespace signin {

// The environment file "target_env.txt" is one word; anything larger is no environment word.
inline constexpr std::uint64_t kMaxEnvironmentFileBytes = 4096;
// A news list (test-hook builds read one from VOP_TEST_NEWS_LIST).
inline constexpr std::uint64_t kMaxNewsListBytes = 1 << 20;
// An application's desktop entry, read for its version.
inline constexpr std::uint64_t kMaxDesktopEntryBytes = 64 << 10;

}  // namespace signin
