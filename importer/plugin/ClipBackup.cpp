#include "ClipBackup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kv/KvFileSystem.h"
#include "kv/KvHash.h"
#include "kv/KvSafeFile.h"

namespace me_plugin {

namespace {

constexpr char kBackupEnding[] = ".import-backup";
constexpr char kRecordMagic[8] = {'V', 'O', 'P', 'C', 'L', 'I', 'P', '1'};
constexpr std::uint64_t kCopied = 1, kUpdating = 2, kWritten = 3, kRestoring = 4;
// Bytes a copy moves at a time.
constexpr std::size_t kCopyBlock = 1 << 20;
// The record's two slots follow the copied bytes.
constexpr off_t kSlotBytes = sizeof(ClipBackup::Record);
constexpr off_t kRecordBytes = 2 * kSlotBytes;
static_assert(sizeof(ClipBackup::Record) == 96, "the record's layout is stored");
// How long after an update (or a restore) began the clip may still have been written by it: a
// clip written later than this has been rewritten since, and its old copy is not put back.
constexpr std::int64_t kUpdateWindowNs = 10LL * 60 * 1000 * 1000 * 1000;
// Pause between attempts at a clip's lock that another process holds.
constexpr std::chrono::milliseconds kLockPause{10};
// Times a clip's lock is taken again when the clip was replaced while its lock was awaited.
constexpr int kLockAttempts = 3;
// The longest a test-hook pause holds the process.
constexpr std::chrono::seconds kLongestTestPause{60};

using Clock = std::chrono::steady_clock;

std::string hex(unsigned long long value) {
  char text[17];
  std::snprintf(text, sizeof text, "%llx", value);
  return text;
}

std::string reason(const std::string& what, int error) { return what + ": " + std::strerror(error); }

std::int64_t nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000LL + static_cast<std::int64_t>(t.tv_nsec);
}

std::int64_t now() {
  struct timespec t {};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return nanoseconds(t);
}

// XXH64 over bytes given in pieces.
class Checksum {
 public:
  Checksum() : hash_(createHashCalculator(KV_HASH_XXH64)) {}
  void add(const void* data, std::size_t size) { hash_->ProcessBytes(data, static_cast<std::uint32_t>(size)); }
  std::uint64_t value() {
    hash_->Finalize();
    KvHashValueType out;
    hash_->GetValue(out);
    std::uint64_t v = 0;
    std::memcpy(&v, out.bytes.data(), std::min(sizeof v, out.bytes.size()));
    return v;
  }

 private:
  std::shared_ptr<IKvHash> hash_;
};

std::uint64_t recordChecksum(const ClipBackup::Record& record) {
  Checksum sum;
  sum.add(&record, offsetof(ClipBackup::Record, recordChecksum));
  return sum.value();
}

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

bool writeAllAt(int fd, const void* data, std::size_t size, off_t at) {
  const char* bytes = static_cast<const char*>(data);
  for (std::size_t done = 0; done < size;) {
    const ssize_t put = ::pwrite(fd, bytes + done, size - done, at + static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

// Copies size bytes from the start of from over the start of to, adding them to sum when given
// (else the kernel copies when it can). False when from ends early or a write fails.
bool copyBytes(int from, int to, off_t size, Checksum* sum) {
  off_t in = 0, out = 0;
  bool kernel = sum == nullptr;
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
    if (sum != nullptr) sum->add(buffer.data(), static_cast<std::size_t>(got));
    if (!writeAllAt(to, buffer.data(), static_cast<std::size_t>(got), out)) return false;
    in += got;
    out += got;
  }
  return true;
}

// The checksum of the first size bytes of fd; false when they cannot be read.
bool checksumOf(int fd, off_t size, std::uint64_t& value) {
  Checksum sum;
  std::vector<char> buffer(kCopyBlock);
  for (off_t at = 0; at < size;) {
    const auto want = static_cast<std::size_t>(std::min<off_t>(size - at, static_cast<off_t>(kCopyBlock)));
    const ssize_t got = ::pread(fd, buffer.data(), want, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    sum.add(buffer.data(), static_cast<std::size_t>(got));
    at += got;
  }
  value = sum.value();
  return true;
}

// Writes the record into its slot (by its sequence) and flushes the copy.
bool writeRecord(int fd, ClipBackup::Record& record) {
  record.recordChecksum = recordChecksum(record);
  const off_t at = static_cast<off_t>(record.size) + static_cast<off_t>(record.sequence % 2) * kSlotBytes;
  return writeAllAt(fd, &record, sizeof record, at) && ::fdatasync(fd) == 0;
}

// The newer of the two slots that hold a whole record for a copy of fd's length.
bool readRecord(int fd, off_t length, ClipBackup::Record& record) {
  if (length < kRecordBytes) return false;
  bool found = false;
  for (int slot = 0; slot < 2; ++slot) {
    ClipBackup::Record read{};
    const off_t at = length - kRecordBytes + slot * kSlotBytes;
    if (::pread(fd, &read, sizeof read, at) != static_cast<ssize_t>(sizeof read)) continue;
    if (std::memcmp(read.magic, kRecordMagic, sizeof kRecordMagic) != 0 ||
        read.recordChecksum != recordChecksum(read) || read.size != static_cast<std::uint64_t>(length - kRecordBytes) ||
        read.sequence % 2 != static_cast<unsigned>(slot) || read.state < kCopied || read.state > kRestoring) {
      continue;
    }
    if (!found || read.sequence > record.sequence) record = read;
    found = true;
  }
  return found;
}

// Puts the first size bytes of the copy fd back into the clip, in place, cut to that length and
// flushed; only a clip this user may update (clipUpdatableInPlace) is written.
bool putBack(int fd, off_t size, const std::string& clip, std::string& error) {
  if (std::string refused; !clipUpdatableInPlace(clip, refused)) {
    error = "cannot restore the clip from its backup: " + refused;
    return false;
  }
  const int target = ::open(clip.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (target < 0) {
    error = reason("cannot restore the clip from its backup", errno);
    return false;
  }
  bool done = copyBytes(fd, target, size, nullptr);
  if (done) reachedUpdateStep(UpdateStep::kRestoreWritten);
  done = done && ::ftruncate(target, size) == 0 && ::fsync(target) == 0;
  if (!done) error = reason("cannot restore the clip from its backup", errno);
  ::close(target);
  return done;
}

// Why the file fd at a copy's name is not one this user's import made, or empty.
std::string foreignCopy(int fd, struct stat& info) {
  if (::fstat(fd, &info) != 0) return reason("it cannot be read", errno);
  if (!S_ISREG(info.st_mode)) return "it is not a regular file";
  if (info.st_uid != ::geteuid()) return "it is another user's file";
  if (KvFileSystem::checkUserFile(fd) != KV_OK || (info.st_mode & 07777) != 0600) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return std::string("its mode is ") + mode + ", not 0600";
  }
  if (info.st_nlink != 1) return "it has more than one name";
  return {};
}

// ---- the clips' update locks --------------------------------------------------------------------

// One clip's lock in this process (an entry exists while the lock is held or claimed).
struct LockEntry {
  std::thread::id owner;
  int depth = 0;
  int fd = -1;
};

// The clips locked (or claimed) in this process. The map lives only while a lock is in use, so an
// unloaded bundle leaves nothing behind.
struct LockTable {
  std::mutex mutex;
  std::condition_variable released;
  std::map<std::pair<dev_t, ino_t>, LockEntry>* entries = nullptr;
};

LockTable g_locks;

LockEntry& lockEntry(const std::pair<dev_t, ino_t>& key) {
  if (g_locks.entries == nullptr) g_locks.entries = new std::map<std::pair<dev_t, ino_t>, LockEntry>();
  return (*g_locks.entries)[key];
}

// The entry of a clip that a thread of this process holds or has claimed, or null.
LockEntry* heldLock(const std::pair<dev_t, ino_t>& key) {
  if (g_locks.entries == nullptr) return nullptr;
  const auto found = g_locks.entries->find(key);
  return found == g_locks.entries->end() ? nullptr : &found->second;
}

void dropLockEntry(const std::pair<dev_t, ino_t>& key) {
  if (g_locks.entries == nullptr) return;
  g_locks.entries->erase(key);
  if (g_locks.entries->empty()) {
    delete g_locks.entries;
    g_locks.entries = nullptr;
  }
}

int lockWaitMs() {
#ifdef VOP_TEST_HOOKS
  if (const char* wait = std::getenv("VOP_TEST_IMPORTER_LOCK_WAIT_MS")) return std::max(0, std::atoi(wait));
#endif
  return kClipLockWaitMs;
}

}  // namespace

void reachedUpdateStep([[maybe_unused]] UpdateStep step) {
#ifdef VOP_TEST_HOOKS
  const char* at = std::getenv("VOP_TEST_IMPORTER_EXIT_AT");
  if (at != nullptr && std::atoi(at) == static_cast<int>(step)) ::_exit(86);
  const char* pauseAt = std::getenv("VOP_TEST_IMPORTER_PAUSE_AT");
  const char* pauseFile = std::getenv("VOP_TEST_IMPORTER_PAUSE_FILE");
  if (pauseAt != nullptr && pauseFile != nullptr && std::atoi(pauseAt) == static_cast<int>(step)) {
    const int fd = ::open(pauseFile, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    const auto until = Clock::now() + kLongestTestPause;
    while (::access(pauseFile, F_OK) == 0 && Clock::now() < until) std::this_thread::sleep_for(kLockPause);
  }
#endif
}

bool clipUpdatableInPlace(const std::string& clip, std::string& refused) {
  char code[16];
  std::snprintf(code, sizeof code, " (0x%08X)", static_cast<unsigned>(KV_E_READ_ONLY));
  struct stat info {};
  if (::stat(clip.c_str(), &info) != 0) {
    refused = std::string("cannot read the clip: ") + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    refused = "not a regular file";
    return false;
  }
  if ((info.st_mode & S_IWUSR) == 0) {
    refused = std::string("the clip is read-only") + code;
    return false;
  }
  if (::faccessat(AT_FDCWD, clip.c_str(), W_OK, AT_EACCESS) != 0) {
    const int error = errno;
    refused = info.st_uid != ::geteuid() ? std::string("it is another user's clip that this user may not write") + code
                                         : std::string("the clip cannot be written: ") + std::strerror(error) + code;
    return false;
  }
  return true;
}

// ---- ClipLock -----------------------------------------------------------------------------------

bool ClipLock::acquire(const std::string& clip, std::string& error) {
  release();
  const auto deadline = Clock::now() + std::chrono::milliseconds(lockWaitMs());
  const std::thread::id self = std::this_thread::get_id();
  bool told = false;
  const auto tellWaiting = [&] {
    if (told) return;
    told = true;
    std::cerr << "importer: waiting for another import of " << clip << std::endl;
  };
  for (int attempt = 0;; ++attempt) {
    struct stat info {};
    if (::stat(clip.c_str(), &info) != 0) {
      error = reason("cannot read the clip", errno);
      return false;
    }
    if (!S_ISREG(info.st_mode)) {
      error = "not a regular file";
      return false;
    }
    const int fd = ::open(clip.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      error = reason("cannot read the clip", errno);
      return false;
    }
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      ::close(fd);
      error = "not a regular file";
      return false;
    }
    const std::pair<dev_t, ino_t> key{info.st_dev, info.st_ino};
    std::unique_lock guard(g_locks.mutex);
    // A thread of this process holds it: this thread takes it once more, another waits.
    while (LockEntry* holder = heldLock(key)) {
      if (holder->owner == self) {
        ++holder->depth;
        ::close(fd);
        key_ = key;
        held_ = true;
        return true;
      }
      tellWaiting();
      if (g_locks.released.wait_until(guard, deadline) == std::cv_status::timeout && heldLock(key) != nullptr) {
        ::close(fd);
        error = "another import is updating the clip";
        return false;
      }
    }
    LockEntry& claimed = lockEntry(key);
    claimed.owner = self;
    claimed.depth = 1;
    guard.unlock();
    // Another process: its lock is waited for without the table's mutex.
    bool locked = false;
    int lockError = 0;
    for (;;) {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        locked = true;
        break;
      }
      lockError = errno;
      if ((lockError != EWOULDBLOCK && lockError != EINTR) || Clock::now() >= deadline) break;
      tellWaiting();
      std::this_thread::sleep_for(kLockPause);
    }
    // The path may name another file by now (the clip was replaced while this waited).
    struct stat named {};
    const bool same =
        locked && ::stat(clip.c_str(), &named) == 0 && named.st_dev == key.first && named.st_ino == key.second;
    guard.lock();
    if (same) {
      lockEntry(key).fd = fd;
      key_ = key;
      held_ = true;
      return true;
    }
    dropLockEntry(key);
    g_locks.released.notify_all();
    guard.unlock();
    ::close(fd);  // releases the flock, if taken
    if (!locked || attempt >= kLockAttempts) {
      error = locked || lockError == EWOULDBLOCK || lockError == EINTR ? "another import is updating the clip"
                                                                       : reason("cannot lock the clip", lockError);
      return false;
    }
  }
}

void ClipLock::release() {
  if (!held_) return;
  held_ = false;
  std::lock_guard guard(g_locks.mutex);
  if (g_locks.entries == nullptr) return;
  const auto found = g_locks.entries->find(key_);
  if (found == g_locks.entries->end() || --found->second.depth > 0) return;
  if (found->second.fd >= 0) ::close(found->second.fd);  // the flock goes with it
  dropLockEntry(key_);
  g_locks.released.notify_all();
}

// ---- ClipBackup ---------------------------------------------------------------------------------

ClipBackup::~ClipBackup() {
  if (fd_ < 0) return;
  std::string error;
  restore(error);
}

bool ClipBackup::make(const std::string& clip, std::string& error) {
  discard();
  const int source = ::open(clip.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat info {};
  if (source < 0 || ::fstat(source, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = source < 0 ? reason("cannot read the clip", errno) : "the clip is not a regular file";
    if (source >= 0) ::close(source);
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
      error = reason("cannot write the clip's backup at " + path, errno);
      continue;
    }
    Checksum sum;
    Record record{};
    std::memcpy(record.magic, kRecordMagic, sizeof kRecordMagic);
    record.state = kCopied;
    record.inode = static_cast<std::uint64_t>(info.st_ino);
    record.size = static_cast<std::uint64_t>(info.st_size);
    record.modified = nanoseconds(info.st_mtim);
    record.marked = now();
    struct stat after {};
    const Record empty{};
    bool ok = ::fchmod(fd, 0600) == 0 && copyBytes(source, fd, info.st_size, &sum);
    if (ok) {
      record.checksum = sum.value();
      // The clip must not have changed while it was copied.
      ok = ::fstat(source, &after) == 0 && after.st_size == info.st_size &&
           nanoseconds(after.st_mtim) == record.modified;
      if (!ok) errno = EAGAIN;
    }
    ok = ok && writeAllAt(fd, &empty, sizeof empty, info.st_size + kSlotBytes) && writeRecord(fd, record);
    if (ok) {
      reachedUpdateStep(UpdateStep::kBackupFilled);
      if (::fsync(fd) == 0 && ::rename(temporary.c_str(), path.c_str()) == 0) {
        syncFolderOf(path);
        reachedUpdateStep(UpdateStep::kBackupComplete);
        ::close(source);
        clip_ = clip;
        path_ = path;
        fd_ = fd;
        record_ = record;
        return true;
      }
    }
    error = reason("cannot write the clip's backup at " + path, errno);
    ::unlink(temporary.c_str());
    ::close(fd);
  }
  ::close(source);
  return false;
}

bool ClipBackup::mark(std::uint64_t state, std::string& error) {
  Record next = record_;
  ++next.sequence;
  next.state = state;
  next.marked = now();
  if (!writeRecord(fd_, next)) {
    error = reason("cannot write the record of the clip's backup at " + path_, errno);
    return false;
  }
  record_ = next;
  return true;
}

bool ClipBackup::beginUpdate(std::string& error) { return fd_ < 0 || mark(kUpdating, error); }

bool ClipBackup::commit(std::string& error) {
  if (fd_ < 0) return true;
  const int clip = ::open(clip_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat info {};
  if (clip < 0 || ::fsync(clip) != 0 || ::fstat(clip, &info) != 0) {
    error = reason("cannot flush the updated clip", errno);
    if (clip >= 0) ::close(clip);
    std::string undo;
    if (!restore(undo)) error += "; " + undo;
    return false;
  }
  ::close(clip);
  // Until the copy is gone, the record tells the clip as this update left it.
  record_.sizeAfter = static_cast<std::uint64_t>(info.st_size);
  record_.modifiedAfter = nanoseconds(info.st_mtim);
  std::string ignored;
  mark(kWritten, ignored);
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
  // A copy that cannot be put back stays, for the next import to try again.
  std::string unmarked;
  mark(kRestoring, unmarked);  // (a record still saying "updating" is restored just the same)
  const bool restored = putBack(fd_, static_cast<off_t>(record_.size), clip_, error);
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
    const auto refuse = [&](const std::string& why) {
      error = "a file at the name of its safety copy, " + path + ", is not one this user's import made of it: " + why +
              "; it is left as it is (remove it if it is yours; otherwise import a copy of the clip made in a folder "
              "of your own)";
      return false;
    };
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) continue;
      return refuse(reason("it cannot be looked at", errno));
    }
    if (S_ISLNK(named.st_mode)) return refuse("it is a link");
    if (named.st_uid != ::geteuid()) return refuse("it is another user's file");
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
      if (errno == ENOENT) continue;
      return refuse(reason("it cannot be opened", errno));
    }
    struct stat copy {};
    if (const std::string why = foreignCopy(fd, copy); !why.empty()) {
      ::close(fd);
      return refuse(why);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      error = "another import is updating the clip (its safety copy " + path + " is in use)";
      return false;
    }
    Record record{};
    std::uint64_t checksum = 0;
    std::string why;
    if (!readRecord(fd, copy.st_size, record)) {
      why = "it has no whole record for its size";
    } else if (record.inode != static_cast<std::uint64_t>(info.st_ino)) {
      why = "it was made of another file";
    } else if (!checksumOf(fd, static_cast<off_t>(record.size), checksum) || checksum != record.checksum) {
      why = "its checksum does not match its bytes";
    }
    if (!why.empty()) {
      ::close(fd);
      return refuse(why);
    }
    // The states an update cut short leaves: untouched (copied), written in part or whole not long
    // after it began (updating), as the update left it (written), restored in part (restoring).
    const std::int64_t modified = nanoseconds(info.st_mtim);
    const bool unchanged = static_cast<std::uint64_t>(info.st_size) == record.size && modified == record.modified;
    bool fits = false;
    switch (record.state) {
      case kCopied: fits = unchanged; break;
      case kUpdating:
      case kRestoring: fits = unchanged || modified <= record.marked + kUpdateWindowNs; break;
      case kWritten:
        fits = static_cast<std::uint64_t>(info.st_size) == record.sizeAfter && modified == record.modifiedAfter;
        break;
      default: break;
    }
    if (!fits) {
      ::close(fd);
      error = "its safety copy " + path +
              ", left by an import that was cut short, is older than the clip (the clip was changed since); "
              "both are left as they are";
      return false;
    }
    if (record.state != kCopied) {
      // Nothing is restored into a clip this user may not write (read-only, refused by the system,
      // root included): the clip and its copy stay for when the clip may be written again.
      if (std::string refused; !clipUpdatableInPlace(clip, refused)) {
        ::close(fd);
        error = refused + "; its safety copy " + path +
                ", left by an import that was cut short, is not put back: both are left as they are";
        return false;
      }
      // Marked first, so that a restore cut short is taken up again by the next import.
      Record next = record;
      ++next.sequence;
      next.state = kRestoring;
      next.marked = now();
      std::string failure;
      if (!writeRecord(fd, next)) {
        failure = reason("cannot write the record of the clip's backup at " + path, errno);
      } else {
        putBack(fd, static_cast<off_t>(record.size), clip, failure);
      }
      if (!failure.empty()) {
        ::close(fd);
        error = failure;
        return false;
      }
      std::cerr << "importer: restored " << clip << " from its safety copy " << path
                << ", left by an import that was cut short" << std::endl;
    }
    ::unlink(path.c_str());
    syncFolderOf(path);
    ::close(fd);
  }
  return true;
}

}  // namespace me_plugin
