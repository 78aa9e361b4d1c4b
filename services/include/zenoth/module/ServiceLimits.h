// Size limits of the online services' readers, checked before anything is kept.
#pragma once

#include <cstddef>

namespace zenoth::module {

// Reply bodies: a transfer that delivers more is ended and counts as failed.
inline constexpr std::size_t kMaxReplyBytes = 4u << 20;
// Token files, "target_env.txt", the counter file and the test settings file.
inline constexpr std::size_t kMaxTokenFileBytes = 1u << 20;
inline constexpr std::size_t kMaxSmallFileBytes = 64u << 10;

}  // namespace zenoth::module
