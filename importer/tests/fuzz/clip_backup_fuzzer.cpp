// Fuzz target of the files found at the name of a clip's safety copy (which another user may put
// there): each is either put back, when it holds a whole record of this clip with matching
// checksums in a state an update can leave, or refused, and a refused one and the clip stay
// exactly as they were. The first input byte's bit 0 has the target write this clip's inode and
// both checksums into each record it finds, and bit 1 the clip's modification time, so that the
// states past those checks are reached too.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ClipBackup.h"
#include "kv/KvHash.h"

namespace {

using Record = me_plugin::ClipBackup::Record;

const std::string kClipBytes = "the clip as the update found it: 0123456789abcdef";
// The clip's modification time: a fixed instant long past, so that no record's window reaches it
// by accident.
constexpr std::int64_t kModified = 1000000000LL * 1000000000LL;

std::uint64_t xxh64(const void* data, std::size_t size) {
  auto hash = createHashCalculator(KV_HASH_XXH64);
  hash->ProcessBytes(data, static_cast<std::uint32_t>(size));
  hash->Finalize();
  KvHashValueType value;
  hash->GetValue(value);
  std::uint64_t v = 0;
  std::memcpy(&v, value.bytes.data(), sizeof v);
  return v;
}

const std::string& clipPath() {
  static const std::string path = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "vop-backup-fuzz-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) std::abort();
    // The other place of a copy (under HOME) lies in this folder too.
    ::setenv("HOME", dir.c_str(), 1);
    return dir + "/clip.mp4";
  }();
  return path;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string& clip = clipPath();
  // The clip: the same bytes and time every run, rewritten in place.
  const int fd = ::open(clip.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 || ::ftruncate(fd, 0) != 0 ||
      ::pwrite(fd, kClipBytes.data(), kClipBytes.size(), 0) != static_cast<ssize_t>(kClipBytes.size())) {
    std::abort();
  }
  const struct timespec times[2] = {{kModified / 1000000000LL, 0}, {kModified / 1000000000LL, 0}};
  ::futimens(fd, times);
  struct stat info {};
  ::fstat(fd, &info);
  ::close(fd);

  std::string copy(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 3) != 0 && copy.size() >= 2 * sizeof(Record)) {
    const std::size_t bytes = copy.size() - 2 * sizeof(Record);
    for (int slot = 0; slot < 2; ++slot) {
      Record record{};
      std::memcpy(&record, copy.data() + bytes + slot * sizeof(Record), sizeof record);
      if (std::memcmp(record.magic, "VOPCLIP1", 8) != 0) continue;
      if ((data[0] & 1) != 0) {
        record.inode = static_cast<std::uint64_t>(info.st_ino);
        record.checksum = xxh64(copy.data(), std::min<std::size_t>(bytes, record.size));
      }
      if ((data[0] & 2) != 0) record.modified = kModified;
      record.recordChecksum = xxh64(&record, offsetof(Record, recordChecksum));
      std::memcpy(copy.data() + bytes + slot * sizeof(Record), &record, sizeof record);
    }
  }
  char name[64];
  std::snprintf(name, sizeof name, "/.clip.mp4.%llx.import-backup", static_cast<unsigned long long>(info.st_ino));
  const std::string backup = std::filesystem::path(clip).parent_path().string() + name;
  {
    std::ofstream out(backup, std::ios::binary | std::ios::trunc);
    out.write(copy.data(), static_cast<std::streamsize>(copy.size()));
  }
  ::chmod(backup.c_str(), 0600);

  std::string error;
  const bool recovered = me_plugin::ClipBackup::recover(clip, error);
  const std::string after = readAll(clip);
  if (recovered) {
    // Put back (or found untouched): the copy is gone, the clip holds the copy's bytes or its own.
    if (std::filesystem::exists(backup)) std::abort();
    const std::string restored = copy.substr(0, copy.size() - std::min(copy.size(), 2 * sizeof(Record)));
    if (after != restored && after != kClipBytes) std::abort();
  } else {
    if (error.empty() || after != kClipBytes || readAll(backup) != copy) std::abort();
    std::filesystem::remove(backup);
  }
  return 0;
}
