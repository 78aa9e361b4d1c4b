#include "kv/KvCommon.h"
#include "kv/KvWatchFolder.h"
#include "KvPathGuards.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/signals2/connection.hpp>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include "kv/KvThread.h"
#include "kv/KvVolume.h"

namespace KvFileSystem {
namespace {

// What counts as a change of the folder: its entries created, deleted or renamed, attributes
// changed, or the folder itself deleted or moved. Writes into files inside it do not count.
constexpr std::uint32_t kWatchMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

constexpr short kPollFailure = POLLERR | POLLHUP | POLLNVAL;

// Reads every queued inotify event; false on a read error.
bool drainInotify(int fd) {
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) continue;
    if (n == 0) return true;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

void drainEventFd(int fd) {
  std::uint64_t count = 0;
  while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {}
}

}  // namespace

WatchFolder::WatchFolder() = default;

WatchFolder::~WatchFolder() {
  try {
    notifyObservers(nullptr, nullptr);
  } catch (...) {
    // an observer's failure must not escape a destructor
  }
  m_stop = true;
  {
    std::lock_guard<std::mutex> hold(m_workerLock);
    if (m_worker.joinable()) {
      if (m_worker.get_id() == std::this_thread::get_id()) {
        m_worker.detach();  // the worker released the last reference: it is returning
      } else {
        signalWorker();
        m_worker.join();
      }
    }
  }
  closeDescriptors();
}

bool WatchFolder::descriptorsOpen() {
  std::lock_guard<std::mutex> hold(m_fdLock);
  return m_inotify >= 0;
}

void WatchFolder::closeDescriptors() {
  std::lock_guard<std::mutex> hold(m_fdLock);
  if (m_inotify >= 0) ::close(m_inotify);
  if (m_wakeFd >= 0) ::close(m_wakeFd);
  m_inotify = -1;
  m_wakeFd = -1;
}

void WatchFolder::signalWorker() {
  std::lock_guard<std::mutex> hold(m_fdLock);
  if (m_wakeFd < 0) return;
  const std::uint64_t one = 1;
  while (::write(m_wakeFd, &one, sizeof one) < 0 && errno == EINTR) {}
}

KvResult WatchFolder::initWatch(const _KvString<wchar_t>& path, int intervalMs) {
  if (descriptorsOpen()) return KV_E_BUSY;
  const std::string native = KvPathGuards::nativeOf(path);
  struct stat info {};
  if (native.empty() || ::stat(native.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return KV_E_WATCH_SETUP;
  }
  if (intervalMs > 0) m_intervalMs = intervalMs;
  {
    std::lock_guard<KvCriticalSection> hold(m_lock);
    m_path = path;
  }

  const int inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify < 0) return KV_E_WATCH_SETUP;
  const int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    ::close(inotify);
    return KV_E_WATCH_SETUP;
  }
  if (inotify_add_watch(inotify, native.c_str(), kWatchMask) < 0) {
    ::close(inotify);
    ::close(wake);
    return KV_E_WATCH_SETUP;
  }
  std::lock_guard<std::mutex> hold(m_fdLock);
  if (m_inotify >= 0) {  // another thread initialised it meanwhile
    ::close(inotify);
    ::close(wake);
    return KV_E_BUSY;
  }
  m_inotify = inotify;
  m_wakeFd = wake;
  return KV_OK;
}

KvResult WatchFolder::startWatch() {
  std::lock_guard<std::mutex> hold(m_workerLock);
  if (!descriptorsOpen()) return KV_E_NOT_INITIALIZED;
  if (m_worker.joinable()) return KV_E_BUSY;
  std::shared_ptr<WatchFolder> self = weak_from_this().lock();
  if (!self) return KV_E_THREAD_START;
  const bool wasStarted = m_started.exchange(true);
  try {
    m_worker = std::thread(&WatchFolder::worker, this, std::move(self));
  } catch (...) {
    m_started = wasStarted;
    return KV_E_THREAD_START;
  }
  return KV_OK;
}

KvResult WatchFolder::stopWatch(bool wait) {
  m_stop = true;
  m_intervalMs = 1;
  std::thread joining;
  {
    std::lock_guard<std::mutex> hold(m_workerLock);
    if (m_worker.joinable()) {
      signalWorker();
      if (!wait || m_worker.get_id() == std::this_thread::get_id()) return KV_OK;
      joining = std::move(m_worker);
    } else {
      // A worker that has run closes its own descriptors; only a watcher that never ran one
      // closes them here.
      if (wait && !m_started) closeDescriptors();
      return KV_OK;
    }
  }
  joining.join();
  return KV_OK;
}

KvResult WatchFolder::addObserver(ChangeCallback callback, ConnectionHandle& handle, bool onlyIfRunning) {
  std::lock_guard<KvCriticalSection> hold(m_lock);
  if (onlyIfRunning && (m_stop || !m_started || !hasObservers())) return KV_E_FAIL;
  handle = Observable::addObserver(std::move(callback), 0);
  return handle ? KV_OK : KV_E_FAIL;
}

void WatchFolder::removeObserver(const ConnectionHandle& handle) {
  std::lock_guard<KvCriticalSection> hold(m_lock);
  if (handle && hasObservers()) {
    Observable::Connection connection = std::static_pointer_cast<boost::signals2::scoped_connection>(handle);
    Observable::removeObserver(connection);
  }
  if (!hasObservers()) {
    m_stop = true;
    signalWorker();
  }
}

KvResult WatchFolder::getWatchInfo(_KvString<wchar_t>& path, int& intervalMs) {
  std::lock_guard<KvCriticalSection> hold(m_lock);
  path = m_path;
  intervalMs = m_intervalMs;
  return KV_OK;
}

KvResult WatchFolder::getMountPoint(_KvString<wchar_t>& mountPoint) {
  std::lock_guard<KvCriticalSection> hold(m_lock);
  if (m_path.empty()) return KV_E_NOT_INITIALIZED;
  KvResult result = KV_OK;
  if (m_mountPoint.empty()) result = getVolumeMountPoint(m_path, m_mountPoint);
  mountPoint = m_mountPoint;
  return result;
}

bool WatchFolder::isStopped() {
  std::lock_guard<KvCriticalSection> hold(m_lock);
  return m_stop || !m_started || !hasObservers();
}

KvResult WatchFolder::setInterval(int intervalMs) {
  if (intervalMs < 0) return KV_E_WATCH_SETUP;
  m_intervalMs = intervalMs;
  return KV_OK;
}

void WatchFolder::worker(std::shared_ptr<WatchFolder> self) {
  KvThread::SetName("WatchFolder::worker");
  pollfd fds[2] = {{m_inotify, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};

  // One wait of at most timeoutMs: 1 for a change, 0 for a time-out or a mere wake-up, -1 for
  // a failure.
  const auto waitOnce = [&](int timeoutMs) -> int {
    const int rc = ::poll(fds, 2, timeoutMs);
    if (rc < 0) return errno == EINTR ? 0 : -1;
    if (rc == 0) return 0;
    if ((fds[0].revents & kPollFailure) != 0 || (fds[1].revents & kPollFailure) != 0) return -1;
    if ((fds[1].revents & POLLIN) != 0) drainEventFd(m_wakeFd);
    if ((fds[0].revents & POLLIN) == 0) return 0;
    return drainInotify(m_inotify) ? 1 : -1;
  };

  bool failed = false;
  while (!m_stop && !failed) {
    const int first = waitOnce(m_intervalMs);
    if (m_stop) break;
    if (first < 0) {
      failed = true;
      break;
    }
    if (first == 0) continue;

    // Told at once: the changes queued with this one were read with it and count as one; later
    // ones get notifications of their own.
    auto changes = std::make_shared<std::deque<ChangeRecord>>();
    changes->emplace_back(_KvString<wchar_t>(), kChanged);
    try {
      notifyObservers(self, std::move(changes));
    } catch (...) {
      // an observer's failure ends that notification only
    }
  }
  if (failed) {
    std::lock_guard<KvCriticalSection> hold(m_lock);
    m_stop = true;
  }

  m_stop = true;
  try {
    notifyObservers(self, nullptr);
  } catch (...) {}
  closeDescriptors();
  self.reset();  // may destroy this watcher, on this thread: nothing of it is touched after this
}

}  // namespace KvFileSystem
