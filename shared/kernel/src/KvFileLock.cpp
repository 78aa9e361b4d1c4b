// Advisory file locks shared by threads (a process-wide table per lock file) and processes (flock).
#include "kv/KvCommon.h"
#include "kv/KvFileLock.h"
#include "KvPathGuards.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {

constexpr const char* kLockSuffix = ".lock";
// Pause between attempts while another process holds the lock: grows from the first to the last.
constexpr std::chrono::milliseconds kFirstPause{1};
constexpr std::chrono::milliseconds kLongestPause{16};

using Clock = std::chrono::steady_clock;

// One lock file's state in this process.
struct Entry {
  std::thread::id owner;
  int depth = 0;
  int fd = -1;
  std::condition_variable released;
};

struct Table {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Entry>> entries;
};

Table& table() {
  static Table* instance = new Table;  // kept until the process ends
  return *instance;
}

bool expired(int timeoutMs, Clock::time_point deadline) { return timeoutMs >= 0 && Clock::now() >= deadline; }

// Opens the lock file and takes the flock, polling until the deadline.
KvResult takeFileLock(const std::string& path, int timeoutMs, Clock::time_point deadline, int& fdOut) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return KV_E_CANT_OPEN;
  std::chrono::milliseconds pause = kFirstPause;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fdOut = fd;
      return KV_OK;
    }
    const int error = errno;
    if (error != EWOULDBLOCK && error != EINTR) {
      ::close(fd);
      return KV_E_NOT_SUPPORTED;
    }
    if (expired(timeoutMs, deadline)) {
      ::close(fd);
      return KV_E_BUSY;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, kLongestPause);
  }
}

}  // namespace

KvFileLock::KvFileLock(const _KvString<wchar_t>& path) {
  const std::string native = KvPathGuards::nativeOf(path);
  if (!native.empty()) m_lockPath = native + kLockSuffix;
}

KvFileLock::~KvFileLock() {
  while (m_holds > 0) unlock();
}

KvResult KvFileLock::lock(int timeoutMs) {
  if (m_lockPath.empty()) return KV_E_CANT_OPEN;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  const std::thread::id self = std::this_thread::get_id();
  Table& locks = table();
  std::unique_lock<std::mutex> guard(locks.mutex);
  std::shared_ptr<Entry>& slot = locks.entries[m_lockPath];
  if (!slot) slot = std::make_shared<Entry>();
  const std::shared_ptr<Entry> entry = slot;
  if (entry->depth > 0 && entry->owner == self) {
    ++entry->depth;
    ++m_holds;
    return KV_OK;
  }
  while (entry->depth > 0) {
    if (timeoutMs < 0) {
      entry->released.wait(guard);
    } else if (entry->released.wait_until(guard, deadline) == std::cv_status::timeout && entry->depth > 0) {
      return KV_E_BUSY;
    }
  }
  // Claimed in this process; the other process is waited for without the table's mutex.
  entry->owner = self;
  entry->depth = 1;
  guard.unlock();
  int fd = -1;
  const KvResult result = takeFileLock(m_lockPath, timeoutMs, deadline, fd);
  guard.lock();
  if (KvFailed(result)) {
    entry->depth = 0;
    entry->owner = std::thread::id();
    entry->released.notify_all();
    return result;
  }
  entry->fd = fd;
  ++m_holds;
  return KV_OK;
}

void KvFileLock::unlock() {
  if (m_holds <= 0) return;
  Table& locks = table();
  std::lock_guard<std::mutex> guard(locks.mutex);
  const auto found = locks.entries.find(m_lockPath);
  --m_holds;
  if (found == locks.entries.end()) return;
  Entry& entry = *found->second;
  if (entry.depth <= 0) return;
  if (--entry.depth > 0) return;
  if (entry.fd >= 0) {
    ::flock(entry.fd, LOCK_UN);
    ::close(entry.fd);
    entry.fd = -1;
  }
  entry.owner = std::thread::id();
  entry.released.notify_all();
}
