// Whole files: replaced through a flushed temporary file and a rename, and read with a size limit.
#include "kv/KvCommon.h"
#include "kv/KvSafeFile.h"
#include "KvPathGuards.h"
#include "kv/KvFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <random>
#include <vector>

namespace KvFileSystem {
namespace {

// Attempts at a free temporary name before giving up.
constexpr int kTemporaryNameAttempts = 16;
// Hex digits of a temporary name's random part, and its ending.
constexpr std::size_t kRandomDigits = 16;
constexpr char kTemporarySuffix[] = ".tmp";

using KvPathGuards::nativeOf;

std::string randomText() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  static const char digits[] = "0123456789abcdef";
  std::uint64_t value = generator();
  std::string text(kRandomDigits, '0');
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

// The folder part of a path ("." for none).
std::string folderOfPath(const std::string& path) {
  const std::size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? std::string(".") : cut == 0 ? std::string("/") : path.substr(0, cut);
}

// ".NAME." : the temporary files of NAME are ".NAME.<16 hex digits>.tmp<suffix>".
std::string temporaryPrefix(const std::string& name) { return "." + name + "."; }

bool isTemporaryOf(const std::string& entry, const std::string& prefix, const std::string& ending) {
  const std::size_t suffix = ending.size();
  if (entry.size() != prefix.size() + kRandomDigits + suffix || entry.compare(0, prefix.size(), prefix) != 0 ||
      entry.compare(entry.size() - suffix, suffix, ending) != 0) {
    return false;
  }
  return std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(prefix.size()),
                     entry.end() - static_cast<std::ptrdiff_t>(suffix),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Whether fd is locked by us and still the file at path (not yet removed as a leftover).
bool lockedAndInPlace(int fd, const std::string& path) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
  struct stat opened {
  }, named{};
  return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
         opened.st_ino == named.st_ino;
}

// Removes the temporary files of name (with suffix) in folder that no live writer holds: a writer locks its
// temporary file until it has been renamed, and the lock goes with the writer's process.
void removeLeftovers(const std::string& folder, const std::string& name, const std::string& suffix) {
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return;
  const std::string prefix = temporaryPrefix(name);
  const std::string ending = kTemporarySuffix + suffix;
  std::vector<std::string> found;
  while (const dirent* entry = ::readdir(listing)) {
    if (isTemporaryOf(entry->d_name, prefix, ending)) found.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  for (const std::string& entry : found) {
    const std::string path = folder + "/" + entry;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && lockedAndInPlace(fd, path)) ::unlink(path.c_str());
    ::close(fd);
  }
}

// Whether the system keeps the file from being changed whatever its mode says: immutable or
// append-only (the file system's inode flags; a file system without them changes as its modes say).
bool changeForbidden(int fd) {
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return false;
  return (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

bool changeForbidden(const std::string& native) {
  const int fd = ::open(native.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    const bool forbidden = changeForbidden(fd);
    ::close(fd);
    return forbidden;
  }
  // A file the user may not read: the attributes its status reports.
  struct statx extended {};
  if (::statx(AT_FDCWD, native.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &extended) != 0) return false;
  const std::uint64_t either = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
  return (extended.stx_attributes & extended.stx_attributes_mask & either) != 0;
}

}  // namespace

bool userMayReplace(const struct stat& info) { return (info.st_mode & S_IWUSR) != 0 && info.st_uid == ::geteuid(); }

KvResult checkUserFile(const std::string& native) {
  struct stat info {};
  // The name itself: a link there (dangling or not) is not followed, and is refused.
  if (::lstat(native.c_str(), &info) != 0) return errno == ENOENT ? KV_OK : KV_E_READ_ONLY;
  if (!S_ISREG(info.st_mode) || !userMayReplace(info)) return KV_E_READ_ONLY;
  return changeForbidden(native) ? KV_E_READ_ONLY : KV_OK;
}

KvResult checkUserFile(int fd) {
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) return KV_E_READ_ONLY;
  return S_ISREG(info.st_mode) && userMayReplace(info) && !changeForbidden(fd) ? KV_OK : KV_E_READ_ONLY;
}

KvResult removeUserFile(const std::string& native) {
  if (native.empty()) return KV_E_FAIL;
  if (const KvResult rule = checkUserFile(native); rule != KV_OK) return rule;
  if (::unlink(native.c_str()) == 0 || errno == ENOENT) return KV_OK;
  return errno == EACCES || errno == EPERM || errno == EROFS ? KV_E_READ_ONLY : KV_E_FAIL;
}

int makeReplacementFile(const std::string& target, const std::string& suffix, unsigned mode, std::string& temporary) {
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) && !userMayReplace(existing)) {
    errno = EACCES;
    return -1;
  }
  const std::string folder = folderOfPath(target);
  const std::size_t cut = target.find_last_of('/');
  const std::string name = cut == std::string::npos ? target : target.substr(cut + 1);
  removeLeftovers(folder, name, suffix);
  // A hidden name beside the file, made exclusively and locked while it is written, so that a
  // later write tells a killed writer's leftover from a live one.
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    temporary = folder + "/" + temporaryPrefix(name) + randomText() + kTemporarySuffix + suffix;
    const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
    if (fd < 0) {
      if (errno != EEXIST) return -1;
      continue;
    }
    if (lockedAndInPlace(fd, temporary)) return fd;
    ::close(fd);  // another writer took it for a leftover
  }
  errno = EEXIST;
  return -1;
}

KvResult writeFileAtomically(const _KvString<wchar_t>& path, const std::string& bytes, unsigned newFileMode) {
  const std::string native = nativeOf(path);
  if (native.empty() || native.back() == '/') return KV_E_CANT_CREATE;

  const std::string& target = native;
  struct stat existing {};
  const bool exists = ::lstat(native.c_str(), &existing) == 0;
  if (!exists && errno != ENOENT) return KV_E_CANT_CREATE;
  // A link at the name (dangling or not) is never written through: it and what it leads to stay.
  if (exists && S_ISLNK(existing.st_mode)) return KV_E_READ_ONLY;
  // Only a regular file is replaced; a FIFO, socket, device or folder stays as it is.
  if (exists && !S_ISREG(existing.st_mode)) return KV_E_CANT_CREATE;
  // A file the user could not change stays as it is, mode and owner included.
  if (exists && checkUserFile(native) != KV_OK) return KV_E_READ_ONLY;

  // Made with newFileMode less the umask; a replaced file keeps its own mode.
  std::string temporary;
  const int fd = makeReplacementFile(target, std::string(), newFileMode, temporary);
  if (fd < 0) return errno == EACCES && exists ? KV_E_READ_ONLY : KV_E_CANT_CREATE;
  if (exists) {
    if (::geteuid() == 0) (void)::fchown(fd, existing.st_uid, existing.st_gid);
    ::fchmod(fd, existing.st_mode & 07777);
  }
  bool ok = writeAll(fd, bytes);
  ok = ::fsync(fd) == 0 && ok;
  if (!ok || ::rename(temporary.c_str(), target.c_str()) != 0) {
    ::unlink(temporary.c_str());
    ::close(fd);
    return KV_E_CANT_CREATE;
  }
  // The lock is held until the name is gone, so no later write takes the file for a leftover.
  ok = ::close(fd) == 0;
  syncFolder(folderOfPath(target));
  return ok ? KV_OK : KV_E_CANT_CREATE;
}

int openPrivateLogFile(const std::string& native) {
  if (native.empty()) return -ENOENT;
  // O_NONBLOCK: a FIFO would otherwise hold open(2) until a reader came; O_NOFOLLOW: a link at the
  // name (dangling or not) is refused, so nothing is made or written through it.
  const int fd =
      ::open(native.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return -errno;
  struct stat info {};
  // One name only: a hard link would carry the lines to another file as well.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 || !userMayReplace(info) ||
      ((info.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0)) {
    ::close(fd);
    return -EINVAL;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return -EINVAL;
  }
  return fd;
}

int openRegularForReading(const std::string& native, struct ::stat& info) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer: the kind is checked before any wait.
  const int fd = ::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -errno;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -EINVAL;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

namespace {
std::atomic<int> g_failingReads{0};
}  // namespace

void testing::failFileReads(int count) { g_failingReads = count; }

KvResult readWholeFile(const _KvString<wchar_t>& path, std::string& out, std::uint64_t maxBytes) {
  const std::string native = nativeOf(path);
  if (native.empty()) return KV_E_NOT_FOUND;
  for (int left = g_failingReads.load(); left > 0;)
    if (g_failingReads.compare_exchange_weak(left, left - 1)) return KV_E_CANT_OPEN;
  struct stat info {};
  const int fd = openRegularForReading(native, info);
  if (fd < 0) return fd == -ENOENT || fd == -ENOTDIR ? KV_E_NOT_FOUND : KV_E_CANT_OPEN;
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
