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

// The lock files in use in this process. An entry lives while its lock is held or awaited, and
// the map with its first entry: once no lock is in use nothing is left on the heap, so a library
// unloaded and loaded again leaves nothing behind. Neither member has a destructor to run at
// unload, so a late unlock never meets a torn-down table.
struct Table {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Entry>>* entries = nullptr;
};

constinit Table g_table;

// The entry of a lock file, made when missing. Under the table's mutex.
std::shared_ptr<Entry> entryFor(const std::string& path) {
  if (g_table.entries == nullptr) g_table.entries = new std::map<std::string, std::shared_ptr<Entry>>();
  std::shared_ptr<Entry>& slot = (*g_table.entries)[path];
  if (!slot) slot = std::make_shared<Entry>();
  return slot;
}

// Drops the entry of a lock file that nobody holds or awaits (the table's is then the only
// reference), and the map with its last entry. Under the table's mutex.
void dropUnused(const std::string& path) {
  if (g_table.entries == nullptr) return;
  const auto found = g_table.entries->find(path);
  if (found == g_table.entries->end() || found->second->depth > 0 || found->second.use_count() > 1) return;
  g_table.entries->erase(found);
  if (g_table.entries->empty()) {
    delete g_table.entries;
    g_table.entries = nullptr;
  }
}

bool expired(int timeoutMs, Clock::time_point deadline) { return timeoutMs >= 0 && Clock::now() >= deadline; }

// Opens the lock file and takes the flock, polling until the deadline.
KvResult takeFileLock(const std::string& path, int timeoutMs, Clock::time_point deadline, int& fdOut) {
  // O_NOFOLLOW: a link at the lock's name (dangling or not) is not followed, so nothing is made through it.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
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
  std::unique_lock<std::mutex> guard(g_table.mutex);
  std::shared_ptr<Entry> entry = entryFor(m_lockPath);
  if (entry->depth > 0 && entry->owner == self) {
    ++entry->depth;
    ++m_holds;
    return KV_OK;
  }
  while (entry->depth > 0) {
    if (timeoutMs < 0) {
      entry->released.wait(guard);
    } else if (entry->released.wait_until(guard, deadline) == std::cv_status::timeout && entry->depth > 0) {
      entry.reset();
      dropUnused(m_lockPath);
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
    entry.reset();
    dropUnused(m_lockPath);
    return result;
  }
  entry->fd = fd;
  ++m_holds;
  return KV_OK;
}

std::size_t KvFileLock::lockFilesInUse() {
  std::lock_guard<std::mutex> guard(g_table.mutex);
  return g_table.entries == nullptr ? 0 : g_table.entries->size();
}

void KvFileLock::unlock() {
  if (m_holds <= 0) return;
  std::lock_guard<std::mutex> guard(g_table.mutex);
  --m_holds;
  if (g_table.entries == nullptr) return;
  const auto found = g_table.entries->find(m_lockPath);
  if (found == g_table.entries->end()) return;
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
  dropUnused(m_lockPath);
}
