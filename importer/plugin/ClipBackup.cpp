#include "ClipBackup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "kv/KvSafeFile.h"

namespace me_plugin {

namespace {

constexpr char kBackupEnding[] = ".import-backup";
// Bytes a read-and-write copy moves at a time.
constexpr std::size_t kCopyBlock = 1 << 20;

std::string hex(unsigned long long value) {
  char text[17];
  std::snprintf(text, sizeof text, "%llx", value);
  return text;
}

std::string reason(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

// The places a copy of the clip may lie, beside it first.
std::vector<std::string> backupPaths(const std::string& clip, const struct stat& info) {
  const std::filesystem::path path(clip);
  std::vector<std::string> paths;
  const std::string inode = hex(static_cast<unsigned long long>(info.st_ino));
  paths.push_back((path.parent_path() / ("." + path.filename().string() + "." + inode + kBackupEnding)).string());
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    paths.push_back(std::string(home) + "/Library/Application Support/Arvo/importer/backups/" +
                    hex(static_cast<unsigned long long>(info.st_dev)) + "-" + inode + kBackupEnding);
  }
  return paths;
}

void syncFolderOf(const std::string& path) {
  const int fd = ::open(std::filesystem::path(path).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Copies size bytes from the start of from over the start of to (the kernel copies when it can).
bool copyBytes(int from, int to, off_t size) {
  off_t in = 0, out = 0;
  bool kernel = true;
  std::vector<char> buffer;
  while (in < size) {
    const auto want = static_cast<std::size_t>(std::min<off_t>(size - in, static_cast<off_t>(kCopyBlock)));
    if (kernel) {
      const ssize_t n = ::copy_file_range(from, &in, to, &out, want, 0);
      if (n > 0) continue;
      if (n == 0) return false;  // the source is shorter than it was
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
      kernel = false;
    }
    buffer.resize(kCopyBlock);
    const ssize_t got = ::pread(from, buffer.data(), want, in);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::pwrite(to, buffer.data() + done, static_cast<std::size_t>(got - done), out + done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      done += put;
    }
    in += got;
    out += got;
  }
  return true;
}

// Puts the bytes of the copy fd back into the clip, in place, cut to the copy's length and flushed.
bool putBack(int fd, const std::string& clip, std::string& error) {
  struct stat copy {};
  if (::fstat(fd, &copy) != 0) {
    error = reason("cannot read the clip's backup", errno);
    return false;
  }
  const int target = ::open(clip.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (target < 0) {
    error = reason("cannot restore the clip from its backup", errno);
    return false;
  }
  bool done = copyBytes(fd, target, copy.st_size);
  if (done) reachedUpdateStep(UpdateStep::kRestoreWritten);
  done = done && ::ftruncate(target, copy.st_size) == 0 && ::fsync(target) == 0;
  if (!done) error = reason("cannot restore the clip from its backup", errno);
  ::close(target);
  return done;
}

}  // namespace

void reachedUpdateStep([[maybe_unused]] UpdateStep step) {
#ifdef VOP_TEST_HOOKS
  const char* at = std::getenv("VOP_TEST_IMPORTER_EXIT_AT");
  if (at != nullptr && std::atoi(at) == static_cast<int>(step)) ::_exit(86);
#endif
}

ClipBackup::~ClipBackup() {
  if (fd_ < 0) return;
  std::string error;
  restore(error);
}

bool ClipBackup::make(const std::string& clip, std::string& error) {
  discard();
  struct stat info {};
  if (::stat(clip.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    error = "the clip is not a regular file";
    return false;
  }
  const int source = ::open(clip.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (source < 0) {
    error = reason("cannot read the clip", errno);
    return false;
  }
  error = "no place for the clip's backup";
  for (const std::string& path : backupPaths(clip, info)) {
    std::error_code ignored;
    if (path.find("/Library/Application Support/") != std::string::npos) {
      std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    }
    std::string temporary;
    const int fd = KvFileSystem::makeReplacementFile(path, "", 0600, temporary);
    if (fd < 0) {
      error = reason(("cannot write the clip's backup at " + path).c_str(), errno);
      continue;
    }
    if (copyBytes(source, fd, info.st_size)) {
      reachedUpdateStep(UpdateStep::kBackupFilled);
      if (::fsync(fd) == 0 && ::rename(temporary.c_str(), path.c_str()) == 0) {
        syncFolderOf(path);
        reachedUpdateStep(UpdateStep::kBackupComplete);
        ::close(source);
        clip_ = clip;
        path_ = path;
        fd_ = fd;
        return true;
      }
    }
    error = reason(("cannot write the clip's backup at " + path).c_str(), errno);
    ::unlink(temporary.c_str());
    ::close(fd);
  }
  ::close(source);
  return false;
}

bool ClipBackup::commit(std::string& error) {
  if (fd_ < 0) return true;
  const int clip = ::open(clip_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (clip < 0 || ::fsync(clip) != 0) {
    error = reason("cannot flush the updated clip", errno);
    if (clip >= 0) ::close(clip);
    std::string undo;
    if (!restore(undo)) error += "; " + undo;
    return false;
  }
  ::close(clip);
  reachedUpdateStep(UpdateStep::kClipFlushed);
  discard();
  return true;
}

void ClipBackup::discard() {
  if (fd_ < 0) return;
  ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
  path_.clear();
  clip_.clear();
}

bool ClipBackup::restore(std::string& error) {
  if (fd_ < 0) return true;
  // A copy that cannot be put back stays (locked no longer), for the next import to try again.
  const bool restored = putBack(fd_, clip_, error);
  if (restored) ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
  path_.clear();
  clip_.clear();
  return restored;
}

bool ClipBackup::recover(const std::string& clip, std::string& error) {
  struct stat info {};
  if (::stat(clip.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return true;
  for (const std::string& path : backupPaths(clip, info)) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      error = "another import is updating the clip";
      return false;
    }
    // Still named so: an update that ended while this waited has removed it.
    struct stat opened {
    }, named{};
    const bool current = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::lstat(path.c_str(), &named) == 0 &&
                         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
    if (current) {
      if (!putBack(fd, clip, error)) {
        ::close(fd);
        return false;
      }
      ::unlink(path.c_str());
      syncFolderOf(path);
    }
    ::close(fd);
  }
  return true;
}

}  // namespace me_plugin
