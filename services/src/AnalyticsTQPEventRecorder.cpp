#include "zenoth/module/AnalyticsTQPEventRecorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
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

// The queue's text, at most kMaxQueueFileBytes: of a larger file its newest whole lines. False,
// without waiting, when the file cannot be opened or read or is not a regular file.
bool readQueue(const std::string& path, std::string& content) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return false;
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const bool cut = size > kMaxQueueFileBytes;
  // A cut queue is read from the byte before its newest part, to see whether a line starts there.
  const auto start = static_cast<off_t>(cut ? size - kMaxQueueFileBytes - 1 : 0);
  std::string bytes(static_cast<std::size_t>(cut ? kMaxQueueFileBytes + 1 : size), '\0');
  std::size_t done = 0;
  bool good = true;
  while (done < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, start + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      good = n == 0;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (!good) return false;
  bytes.resize(done);
  if (cut) {
    const std::size_t end = bytes.find('\n');
    bytes.erase(0, end == std::string::npos ? bytes.size() : end + 1);
  }
  content = std::move(bytes);
  return true;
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
    struct stat info {};
    if (::fstat(m_fd, &info) == 0 && info.st_nlink > 0 && info.st_mode == m_fdMode && info.st_uid == m_fdOwner &&
        info.st_gid == m_fdGroup)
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

bool AnalyticsTQPEventRecorder::takeContent(std::string& content) {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::string text;
  if (!readQueue(narrowPath(m_path), text)) return false;
  closeLocked();
  if (KvFileSystem::deleteFile(_KvString<wchar_t>(m_path.c_str())) != KV_OK) return false;
  content = std::move(text);
  return true;
}

bool AnalyticsTQPEventRecorder::appendTexts(const std::vector<std::string>& texts) {
  std::lock_guard<std::mutex> lock(m_mutex);
  bool good = true;
  for (const std::string& text : texts) good = appendLocked(text + "\n") && good;
  return good;
}

}  // namespace zenoth::module
