// Fuzz target: an analysis data file of arbitrary bytes, loaded as the plug-in loads it. A file it
// accepts must give back the same bytes when written again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tamsa_ofx/TamsaDataFileManager.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), size);
  std::string version;
  std::vector<std::uint8_t> bytes;
  const char* reason = nullptr;
  if (tamsa_ofx::parseDataFile(file, version, bytes, reason)) {
    if (version.empty() || tamsa_ofx::makeDataFile(version, bytes) != file) std::abort();
  } else if (reason == nullptr || !version.empty() || !bytes.empty()) {
    std::abort();
  }
  return 0;
}
