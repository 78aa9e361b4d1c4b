// Whole files: replaced through a flushed temporary file and a rename, and read with a size limit.
#include "kv/KvCommon.h"
#include "KvPathGuards.h"
#include "kv/KvFileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>

namespace KvFileSystem {
namespace {

// Attempts at a free temporary name before giving up.
constexpr int kTemporaryNameAttempts = 16;

using KvPathGuards::nativeOf;

std::string randomText() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  static const char digits[] = "0123456789abcdef";
  std::uint64_t value = generator();
  std::string text(16, '0');
  for (char& c : text) {
    c = digits[value & 15];
    value >>= 4;
  }
  return text;
}

bool writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

KvResult writeFileAtomically(const _KvString<wchar_t>& path, const std::string& bytes) {
  const std::string native = nativeOf(path);
  if (native.empty() || native.back() == '/') return KV_E_CANT_CREATE;
  const std::size_t cut = native.find_last_of('/');
  const std::string folder = cut == std::string::npos ? std::string(".")
                             : cut == 0               ? std::string("/")
                                                      : native.substr(0, cut);
  const std::string name = cut == std::string::npos ? native : native.substr(cut + 1);

  // A hidden temporary name beside the file, made exclusively; the mode follows the umask.
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < kTemporaryNameAttempts && fd < 0; ++attempt) {
    temporary = folder + "/." + name + "." + randomText() + ".tmp";
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return KV_E_CANT_CREATE;
  }
  if (fd < 0) return KV_E_CANT_CREATE;

  struct stat existing {};
  if (::stat(native.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) ::fchmod(fd, existing.st_mode & 07777);
  bool ok = writeAll(fd, bytes);
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temporary.c_str(), native.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return KV_E_CANT_CREATE;
  }
  syncFolder(folder);
  return KV_OK;
}

KvResult readWholeFile(const _KvString<wchar_t>& path, std::string& out, std::uint64_t maxBytes) {
  const std::string native = nativeOf(path);
  if (native.empty()) return KV_E_NOT_FOUND;
  const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? KV_E_NOT_FOUND : KV_E_CANT_OPEN;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return KV_E_CANT_OPEN;
  }
  if (static_cast<std::uint64_t>(info.st_size) > maxBytes) {
    ::close(fd);
    return KV_E_FILE_TOO_LARGE;
  }
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  KvResult result = KV_OK;
  for (;;) {
    if (done == bytes.size()) {
      // The file may have grown since it was measured; read on in steps, within the limit.
      if (bytes.size() >= maxBytes) {
        char probe = 0;
        const ssize_t n = ::read(fd, &probe, 1);
        if (n > 0) result = KV_E_FILE_TOO_LARGE;
        break;
      }
      bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(maxBytes, bytes.size() + 65536)));
    }
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = KV_E_CANT_OPEN;
      break;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (KvFailed(result)) return result;
  bytes.resize(done);
  out = std::move(bytes);
  return KV_OK;
}

}  // namespace KvFileSystem
