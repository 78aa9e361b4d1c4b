// Fuzz target: an analysis data file of arbitrary bytes (either layout), measured and loaded as the
// plug-in loads it. A file it accepts must give back the same bytes when written again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tamsa_ofx/TamsaDataFileManager.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), size);
  // The size limit from the file's head: never beyond the general limit, never below its own
  // header; 0 (refused) only for a head that is no version followed by a saved analysis header.
  const std::string head = file.substr(0, static_cast<std::size_t>(tamsa_ofx::kDataFileHeadBytes));
  const std::uint64_t limit = tamsa_ofx::dataFileLimit(head);
  if (limit > tamsa_ofx::kMaxDataFileBytes || (limit != 0 && limit < 4 + velm::savedAnalysisBytes(0, 0))) std::abort();
  tamsa_ofx::StoredAnalysis stored;
  const char* reason = nullptr;
  if (tamsa_ofx::parseDataFile(file, stored, reason)) {
    // Either layout: the clip's identity (layout 2) or none (layout 1).
    if (stored.version.empty() || tamsa_ofx::makeDataFile(stored.version, stored.bytes, stored.identity) != file) {
      std::abort();
    }
  } else if (reason == nullptr || !stored.identity.empty() || !stored.version.empty() || !stored.bytes.empty()) {
    std::abort();
  }
  return 0;
}
