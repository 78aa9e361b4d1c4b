#include "zenoth/module/AnalyticsTQPEventRecorder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "kv/KvFileSystem.h"
#include "zenoth/module/PlatformHelpers.h"
#include "zenoth/module/ServiceLimits.h"
#include "zenoth/module/ServiceLog.h"

namespace zenoth::module {

namespace {

std::string narrowPath(const std::wstring& path) {
  const std::string narrow = wstring_to_utf8(path);
  if (narrow.empty() && !path.empty()) throw std::runtime_error("locale not supported");
  return narrow;
}

// The text of an open queue file, at most kMaxQueueFileBytes: of a larger file its newest whole
// lines. end is the offset after the last byte read. False when it cannot be read or is not a
// regular file.
bool readQueueFrom(int fd, std::string& content, std::uint64_t& end) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const bool cut = size > kMaxQueueFileBytes;
  // A cut queue is read from the byte before its newest part, to see whether a line starts there.
  const auto start = static_cast<off_t>(cut ? size - kMaxQueueFileBytes - 1 : 0);
  std::string bytes(static_cast<std::size_t>(cut ? kMaxQueueFileBytes + 1 : size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, start + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  end = static_cast<std::uint64_t>(start) + done;
  if (cut) {
    const std::size_t lineEnd = bytes.find('\n');
    bytes.erase(0, lineEnd == std::string::npos ? bytes.size() : lineEnd + 1);
  }
  content = std::move(bytes);
  return true;
}

// Set-aside files of the queue file NAME are "NAME.sending-<16 hex digits>" beside it.
constexpr char kSendingInfix[] = ".sending-";
constexpr std::size_t kSendingDigits = 16;

std::string randomDigits() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  static const char digits[] = "0123456789abcdef";
  std::uint64_t value = generator();
  std::string text(kSendingDigits, '0');
  for (char& c : text) {
    c = digits[value & 15];
    value >>= 4;
  }
  return text;
}

bool isSendingName(const std::string& entry, const std::string& queueName) {
  const std::string prefix = queueName + kSendingInfix;
  return entry.size() == prefix.size() + kSendingDigits && entry.compare(0, prefix.size(), prefix) == 0 &&
         std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(prefix.size()), entry.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool earlier(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

}  // namespace

AnalyticsTQPEventRecorder::AnalyticsTQPEventRecorder(std::wstring path) : m_path(std::move(path)) {}

AnalyticsTQPEventRecorder::~AnalyticsTQPEventRecorder() { closeLocked(); }

void AnalyticsTQPEventRecorder::closeLocked() const {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

const std::string& AnalyticsTQPEventRecorder::nativePathLocked() const {
  if (m_nativePath.empty()) m_nativePath = narrowPath(m_path);
  return m_nativePath;
}

bool AnalyticsTQPEventRecorder::refusedLocked(int fd, const std::string& path) const {
  struct stat info {};
  const bool known = fd >= 0 ? ::fstat(fd, &info) == 0 : ::lstat(path.c_str(), &info) == 0;
  // Only a regular file or a link at the name (never followed) is the rule's: anything else is not
  // taken either, without a line.
  if (!known || !(S_ISREG(info.st_mode) || S_ISLNK(info.st_mode))) return false;
  const KvResult rule = fd >= 0 ? KvFileSystem::checkUserFile(fd) : KvFileSystem::checkUserFile(path);
  if (rule == KV_OK) return false;
  // Named in the log once for each file and state met, not at every event or pass.
  const Refused seen{info.st_dev, info.st_ino, info.st_mode, info.st_uid};
  if (!(seen == m_refused)) {
    m_refused = seen;
    serviceLog(kServiceLogWarn, kServiceLogCategory,
               "analytics: queue file %s is not a file of the user's that the user may write (0x%08X): not sent, "
               "not written, left as it is",
               path.c_str(), static_cast<unsigned>(rule));
  }
  return true;
}

int AnalyticsTQPEventRecorder::openAndLockLocked(const std::string& path, bool followLink) const {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
  if (fd < 0) return -1;
  struct stat opened {
  }, named{};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || refusedLocked(fd, path) ||
      ::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
      (followLink ? ::stat(path.c_str(), &named) : ::lstat(path.c_str(), &named)) != 0 ||
      named.st_ino != opened.st_ino || named.st_dev != opened.st_dev) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int AnalyticsTQPEventRecorder::queueDescriptorLocked() const {
  // The file opened last is kept, and looked at again at most once per kQueueCheckInterval: still
  // the file at the queue's name, with the mode and owner it had when the ownership rule let it
  // be written. A sender (of any recorder or process) renames the queue aside before it posts and
  // writes back what was appended to it afterwards; it removes the file no sooner than two
  // intervals after it took it, by when every recorder has moved on to the new queue.
  const auto now = std::chrono::steady_clock::now();
  if (m_fd >= 0) {
    if (now - m_checkedAt < kQueueCheckInterval) return m_fd;
    struct stat info {
    }, named{};
    if (::fstat(m_fd, &info) == 0 && info.st_nlink > 0 && info.st_mode == m_fdMode && info.st_uid == m_fdOwner &&
        info.st_gid == m_fdGroup && ::lstat(nativePathLocked().c_str(), &named) == 0 && named.st_ino == info.st_ino &&
        named.st_dev == info.st_dev) {
      m_checkedAt = now;
      return m_fd;
    }
    closeLocked();
  }
  if (m_path.empty()) return -1;
  const std::string& native = nativePathLocked();
  // Never waits in open(2) for a FIFO's reader; only a regular file is appended to. A new queue
  // is for the user alone. A file the rule keeps is not written (root could open it all the same).
  // O_NOFOLLOW: a link at the queue's name (dangling or not) is never followed, nor anything made through it.
  const int fd = ::open(native.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    refusedLocked(-1, native);
    return -1;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || refusedLocked(fd, native)) {
    ::close(fd);
    return -1;
  }
  m_fd = fd;
  m_fdMode = info.st_mode;
  m_fdOwner = info.st_uid;
  m_fdGroup = info.st_gid;
  m_checkedAt = now;
  return fd;
}

bool AnalyticsTQPEventRecorder::appendLocked(const std::string& bytes) const {
  const int fd = queueDescriptorLocked();
  if (fd < 0) return false;
  // Written at once (one write for a line, so lines stay whole also between processes): a line
  // survives the process as soon as this returns.
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      closeLocked();
      return false;
    }
    done += static_cast<std::size_t>(written);
  }
  return true;
}

bool AnalyticsTQPEventRecorder::dumpEvent(const AnalyticsTQPEventPtr& event) const {
  if (!event) return false;
  std::string line;
  try {
    line = event->toJson();
  } catch (const nlohmann::json::exception&) {
    return false;
  }
  line.push_back('\n');
  std::lock_guard<std::mutex> lock(m_mutex);
  return appendLocked(line);
}

bool AnalyticsTQPEventRecorder::dumpEvents(AnalyticsTQPEventQueue& events) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!appendLocked({})) return false;
  while (!events.empty()) {
    std::string line;
    try {
      line = events.front()->toJson() + "\n";
    } catch (const nlohmann::json::exception&) {
      line.clear();
    }
    if (!line.empty()) appendLocked(line);
    events.pop_front();
  }
  return true;
}

int AnalyticsTQPEventRecorder::loadEvents(AnalyticsTQPEventQueue& events, int limit) {
  std::lock_guard<std::mutex> lock(m_mutex);
  AnalyticsTQPEventQueue kept;
  {
    // Read without waiting (a FIFO is refused); a file the ownership rule keeps is neither read
    // nor deleted.
    const std::string& native = nativePathLocked();
    const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
      if (errno == ELOOP) refusedLocked(-1, native);
      return -1;
    }
    std::string content;
    std::uint64_t end = 0;
    const bool good = !refusedLocked(fd, native) && readQueueFrom(fd, content, end);
    ::close(fd);
    if (!good) return -1;
    for (std::size_t at = 0; at < content.size();) {
      std::size_t lineEnd = content.find('\n', at);
      if (lineEnd == std::string::npos) lineEnd = content.size();
      const std::string line = content.substr(at, lineEnd - at);
      at = lineEnd + 1;
      if (line.empty()) continue;
      AnalyticsTQPEventPtr event = AnalyticsTQPEventFactory::parseEventJson(line);
      if (!event) continue;
      if (limit <= 0) continue;
      if (static_cast<int>(kept.size()) >= limit) kept.pop_front();
      kept.push_back(std::move(event));
    }
  }
  closeLocked();
  if (KvFileSystem::removeUserFile(nativePathLocked()) != KV_OK) return -1;
  const int count = static_cast<int>(kept.size());
  for (auto& event : kept) events.push_back(std::move(event));
  return count;
}

std::vector<AnalyticsTQPEventRecorder::SetAside> AnalyticsTQPEventRecorder::takeSetAside() {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<SetAside> files;
  const auto takenAt = std::chrono::steady_clock::now();
  const std::string& queue = nativePathLocked();
  if (queue.empty()) return files;
  const std::size_t cut = queue.find_last_of('/');
  const std::string folder = cut == std::string::npos ? std::string(".") : queue.substr(0, cut);
  const std::string name = cut == std::string::npos ? queue : queue.substr(cut + 1);
  // Files that an earlier pass set aside and did not finish (its process was killed) go first,
  // the oldest first.
  if (DIR* listing = ::opendir(folder.c_str())) {
    std::vector<std::string> found;
    while (const dirent* entry = ::readdir(listing)) {
      if (isSendingName(entry->d_name, name)) found.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    std::vector<std::pair<timespec, SetAside>> earlierFiles;
    for (const std::string& entry : found) {
      const std::string path = folder + "/" + entry;
      const int fd = openAndLockLocked(path, false);
      if (fd < 0) continue;
      struct stat info {};
      earlierFiles.push_back({::fstat(fd, &info) == 0 ? info.st_mtim : timespec{}, SetAside{fd, path, 0, takenAt}});
    }
    std::sort(earlierFiles.begin(), earlierFiles.end(), [](const auto& a, const auto& b) {
      return earlier(a.first, b.first) || (!earlier(b.first, a.first) && a.second.path < b.second.path);
    });
    for (auto& entry : earlierFiles) files.push_back(std::move(entry.second));
  }
  // The queue itself is renamed aside (never deleted): its events stay on disk until posted.
  const int fd = openAndLockLocked(queue, false);
  if (fd >= 0) {
    closeLocked();
    bool moved = false;
    for (int attempt = 0; attempt < 16 && !moved; ++attempt) {
      const std::string path = queue + kSendingInfix + randomDigits();
      const KvResult renamed = KvFileSystem::renameFile(_KvString<wchar_t>(m_path.c_str()),
                                                        _KvString<wchar_t>(utf8ToWstring(path).c_str()), true);
      if (renamed == KV_OK) {
        files.push_back({fd, path, 0, takenAt});
        moved = true;
      } else if (renamed != KV_E_EXISTS) {
        break;
      }
    }
    if (!moved) ::close(fd);
  }
  return files;
}

bool AnalyticsTQPEventRecorder::readSetAside(SetAside& file, std::string& content) const {
  return file.fd >= 0 && readQueueFrom(file.fd, content, file.end);
}

bool AnalyticsTQPEventRecorder::finishSetAside(SetAside& file, const std::vector<std::string>& back) {
  if (file.fd < 0) return false;
  // A recorder that appended to the file before it was taken looks at its queue again within one
  // interval: after two, nothing more is appended to this file.
  std::this_thread::sleep_until(file.takenAt + 2 * kQueueCheckInterval);
  std::lock_guard<std::mutex> lock(m_mutex);
  bool good = true;
  for (const std::string& text : back) good = appendLocked(text + "\n") && good;
  // Lines that another recorder or process appended after the file was read (it held the queue
  // open as the file was renamed) go back into the queue too.
  struct stat info {};
  if (good && ::fstat(file.fd, &info) == 0 && static_cast<std::uint64_t>(info.st_size) > file.end) {
    std::string tail(static_cast<std::size_t>(static_cast<std::uint64_t>(info.st_size) - file.end), '\0');
    const ssize_t n = ::pread(file.fd, tail.data(), tail.size(), static_cast<off_t>(file.end));
    good = n == static_cast<ssize_t>(tail.size()) && appendLocked(tail);
  }
  // Only when everything not delivered is back in the queue is the file removed; else it stays
  // set aside and the next pass posts it again.
  if (good) ::unlink(file.path.c_str());
  ::close(file.fd);
  file.fd = -1;
  return good;
}

void AnalyticsTQPEventRecorder::releaseSetAside(SetAside& file) {
  if (file.fd >= 0) ::close(file.fd);
  file.fd = -1;
}

}  // namespace zenoth::module
