// Size limits of what the importer and the disc and card XML metadata read whole.
#pragma once

#include <chrono>
#include <cstddef>

namespace arvo::importer::limits {

// An XML document read whole (NonRealTimeMeta, media profile, ...): larger ones are refused as a
// parse error before they are parsed. Real documents are a few hundred KiB at most.
inline constexpr std::size_t kMaxXmlDocumentBytes = 64u << 20;

// Reading a media profile from its path: a document that does not parse is read again while the
// file is still growing, at most this many times in all, with this pause between two attempts.
inline constexpr int kMediaProReadAttempts = 5;
inline constexpr std::chrono::milliseconds kMediaProRetryPause{100};

}  // namespace arvo::importer::limits
