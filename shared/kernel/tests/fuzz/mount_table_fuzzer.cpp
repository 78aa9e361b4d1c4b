// Fuzz target: the mount-table parser over arbitrary text in the format of /proc/<pid>/mountinfo,
// then the lookups the volume queries make on its entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kv/KvVolume.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto table = KvFileSystem::parseMountInfo(text);
  volatile std::size_t sink = 0;
  for (const auto& entry : table) {
    const auto* found = KvFileSystem::findMount(table, entry.mountPoint);
    if (!entry.mountPoint.empty() && entry.mountPoint[0] == '/' && found == nullptr) std::abort();
    sink =
        sink + KvFileSystem::fileSystemTypeName(entry.fsType).size() + KvFileSystem::isNetworkFileSystem(entry.fsType);
    sink = sink + (KvFileSystem::findMount(table, entry.mountPoint + "/x") != nullptr);
  }
  return 0;
}
