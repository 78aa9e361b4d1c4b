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

#include <nlohmann/json.hpp>

#include "kv/KvFileSystem.h"
#include "zenoth/module/PlatformHelpers.h"
#include "zenoth/module/ServiceLimits.h"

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

// The same for a path, without waiting (a FIFO is refused).
bool readQueue(const std::string& path, std::string& content) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  std::uint64_t end = 0;
  const bool good = readQueueFrom(fd, content, end);
  ::close(fd);
  return good;
}

// Set-aside batches of the queue file NAME are "NAME.sending-<16 hex digits>" beside it.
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

// Opens and locks a regular file (the queue also through a link) that no live sender holds; -1
// otherwise.
int openAndLock(const std::string& path, bool followLink) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
  if (fd < 0) return -1;
  struct stat opened {
  }, named{};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
      (followLink ? ::stat(path.c_str(), &named) : ::lstat(path.c_str(), &named)) != 0 ||
      named.st_ino != opened.st_ino || named.st_dev != opened.st_dev) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

AnalyticsTQPEventRecorder::AnalyticsTQPEventRecorder(std::wstring path) : m_path(std::move(path)) {}

AnalyticsTQPEventRecorder::~AnalyticsTQPEventRecorder() { closeLocked(); }

void AnalyticsTQPEventRecorder::closeLocked() const {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

int AnalyticsTQPEventRecorder::queueDescriptorLocked() const {
  // The file opened last is kept while it is still the queue: a file with a name, its mode and
  // owner as when it was opened. Once it has been deleted (by the sender of this or of another
  // process) or replaced, the next append creates the queue again; once its mode or owner
  // changed, opening it again decides whether it may still be written.
  if (m_fd >= 0) {
    struct stat info {
    }, named{};
    // Still the file at the path: a sender (of any process) renames the queue away to post it.
    if (::fstat(m_fd, &info) == 0 && info.st_nlink > 0 && info.st_mode == m_fdMode && info.st_uid == m_fdOwner &&
        info.st_gid == m_fdGroup && ::stat(narrowPath(m_path).c_str(), &named) == 0 && named.st_ino == info.st_ino &&
        named.st_dev == info.st_dev)
      return m_fd;
    closeLocked();
  }
  if (m_path.empty()) return -1;
  // Never waits in open(2) for a FIFO's reader; only a regular file is appended to. A new queue
  // is for the user alone.
  const int fd = ::open(narrowPath(m_path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  m_fd = fd;
  m_fdMode = info.st_mode;
  m_fdOwner = info.st_uid;
  m_fdGroup = info.st_gid;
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
    std::string content;
    if (!readQueue(narrowPath(m_path), content)) return -1;
    for (std::size_t at = 0; at < content.size();) {
      std::size_t end = content.find('\n', at);
      if (end == std::string::npos) end = content.size();
      const std::string line = content.substr(at, end - at);
      at = end + 1;
      if (line.empty()) continue;
      AnalyticsTQPEventPtr event = AnalyticsTQPEventFactory::parseEventJson(line);
      if (!event) continue;
      if (limit <= 0) continue;
      if (static_cast<int>(kept.size()) >= limit) kept.pop_front();
      kept.push_back(std::move(event));
    }
  }
  closeLocked();
  if (KvFileSystem::deleteFile(_KvString<wchar_t>(m_path.c_str())) != KV_OK) return -1;
  const int count = static_cast<int>(kept.size());
  for (auto& event : kept) events.push_back(std::move(event));
  return count;
}

std::vector<AnalyticsTQPEventRecorder::Batch> AnalyticsTQPEventRecorder::takeBatches() {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<Batch> batches;
  const std::string queue = narrowPath(m_path);
  if (queue.empty()) return batches;
  const std::size_t cut = queue.find_last_of('/');
  const std::string folder = cut == std::string::npos ? std::string(".") : queue.substr(0, cut);
  const std::string name = cut == std::string::npos ? queue : queue.substr(cut + 1);
  // Batches that an earlier pass set aside and did not finish (its process was killed) go first.
  if (DIR* listing = ::opendir(folder.c_str())) {
    std::vector<std::string> found;
    while (const dirent* entry = ::readdir(listing)) {
      if (isSendingName(entry->d_name, name)) found.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    std::sort(found.begin(), found.end());
    for (const std::string& entry : found) {
      const std::string path = folder + "/" + entry;
      const int fd = openAndLock(path, false);
      if (fd >= 0) batches.push_back({fd, path});
    }
  }
  // The queue itself is renamed aside (never deleted): its events stay on disk until posted.
  const int fd = openAndLock(queue, true);
  if (fd >= 0) {
    closeLocked();
    bool moved = false;
    for (int attempt = 0; attempt < 16 && !moved; ++attempt) {
      const std::string path = queue + kSendingInfix + randomDigits();
      const KvResult renamed = KvFileSystem::renameFile(_KvString<wchar_t>(utf8ToWstring(queue).c_str()),
                                                        _KvString<wchar_t>(utf8ToWstring(path).c_str()), true);
      if (renamed == KV_OK) {
        batches.push_back({fd, path});
        moved = true;
      } else if (renamed != KV_E_EXISTS) {
        break;
      }
    }
    if (!moved) ::close(fd);
  }
  return batches;
}

bool AnalyticsTQPEventRecorder::readBatch(Batch& batch, std::string& content) const {
  return batch.fd >= 0 && readQueueFrom(batch.fd, content, batch.end);
}

bool AnalyticsTQPEventRecorder::finishBatch(Batch& batch, const std::vector<std::string>& back) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (batch.fd < 0) return false;
  bool good = true;
  for (const std::string& text : back) good = appendLocked(text + "\n") && good;
  // Lines that another process appended after the batch was read (it held the queue open as the
  // batch was renamed) go back into the queue too.
  struct stat info {};
  if (good && ::fstat(batch.fd, &info) == 0 && static_cast<std::uint64_t>(info.st_size) > batch.end) {
    std::string tail(static_cast<std::size_t>(static_cast<std::uint64_t>(info.st_size) - batch.end), '\0');
    const ssize_t n = ::pread(batch.fd, tail.data(), tail.size(), static_cast<off_t>(batch.end));
    good = n == static_cast<ssize_t>(tail.size()) && appendLocked(tail);
  }
  // Only when everything not delivered is back in the queue is the batch removed; else it stays
  // set aside and the next pass posts it again.
  if (good) ::unlink(batch.path.c_str());
  ::close(batch.fd);
  batch.fd = -1;
  return good;
}

void AnalyticsTQPEventRecorder::releaseBatch(Batch& batch) {
  if (batch.fd >= 0) ::close(batch.fd);
  batch.fd = -1;
}

bool AnalyticsTQPEventRecorder::appendTexts(const std::vector<std::string>& texts) {
  std::lock_guard<std::mutex> lock(m_mutex);
  bool good = true;
  for (const std::string& text : texts) good = appendLocked(text + "\n") && good;
  return good;
}

}  // namespace zenoth::module
