// Size limits of the online services' readers, checked before anything is kept.
#pragma once

#include <cstddef>

namespace zenoth::module {

// Reply bodies: a transfer that delivers more is ended and counts as failed.
inline constexpr std::size_t kMaxReplyBytes = 4u << 20;
// Token files, "target_env.txt", the counter file and the test settings file.
inline constexpr std::size_t kMaxTokenFileBytes = 1u << 20;
inline constexpr std::size_t kMaxSmallFileBytes = 64u << 10;
// The analytics queue file: events (about a kilobyte each) wait there while the plug-ins are
// offline, and one start's sender posts them all. Of a larger queue only the newest events, the
// last this many bytes from a line's start, are read; the older ones are dropped with the file.
inline constexpr std::size_t kMaxQueueFileBytes = 16u << 20;
// Texts of a reply that the settings file keeps (the news item's version): read back through a
// buffer of 1,000 characters, so a longer one is not stored and its item not shown.
inline constexpr std::size_t kMaxStoredReplyTextChars = 999;
// The host applications' preference files that the analytics events read their version from.
inline constexpr std::size_t kMaxHostPreferenceFileBytes = 4u << 20;

}  // namespace zenoth::module
