// Size limits of what the importer and the disc and card XML metadata read whole.
#pragma once

#include <cstddef>

namespace arvo::importer::limits {

// An XML document read whole (NonRealTimeMeta, media profile, ...): larger ones are refused as a
// parse error before they are parsed. Real documents are a few hundred KiB at most.
inline constexpr std::size_t kMaxXmlDocumentBytes = 64u << 20;

}  // namespace arvo::importer::limits
