// Fuzz target: the unpacking check over the unzip tool's listings. The input holds the name
// listing, a NUL, then the short listing. Whatever the check lets through must land inside the
// destination folder however the names are read ('/' or '\' as the separator).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "kv/KvZip.h"

namespace {

bool staysInside(std::string name) {
  for (char& c : name)
    if (c == '\\') c = '/';
  const std::filesystem::path destination("/destination");
  const std::string landed = (destination / name).lexically_normal().string();
  return landed == "/destination" || landed == "/destination/" || landed.rfind("/destination/", 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string names = input.substr(0, split);
  const std::string modes = split == std::string::npos ? std::string() : input.substr(split + 1);

  const bool safe = KvFileSystem::archiveListingIsSafe(names, modes);
  std::istringstream lines(names);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const bool nameSafe = KvFileSystem::isSafeArchiveName(line);
    if (nameSafe && !staysInside(line)) std::abort();
    if (safe && !nameSafe) std::abort();
  }
  return 0;
}
