// The folder watcher: one folder watched for changes (inotify) by a worker thread of its own,
// which tells the observers that something in the folder changed, not what. The file-system
// manager (KvFileSystemManager.h) creates and drives the watchers.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "kv/KvMutex.h"
#include "kv/KvObservable.h"
#include "kv/KvResult.h"
#include "kv/KvString.h"

namespace KvFileSystem {

class IWatchFolder {
 public:
  // The kind of a change. The watcher reports kChanged only.
  enum ChangedState : std::int32_t { kChanged = 0, kAdded = 1, kRemoved = 2, kModified = 3, kRenamed = 4 };
  // A change record: a path (empty: the folder) and its kind.
  using ChangeRecord = std::pair<_KvString<wchar_t>, ChangedState>;
  using ChangeList = std::shared_ptr<std::deque<ChangeRecord>>;
  // Called on the watcher's worker thread with the watcher and the changes: a list with one
  // record per batch of changes, then null when the worker ends; (null, null) when the watcher
  // is destroyed.
  using ChangeCallback = std::function<void(std::shared_ptr<IWatchFolder>, ChangeList)>;
  // One registered callback; its address identifies the registration.
  using ConnectionHandle = std::shared_ptr<void>;

  virtual KvResult initWatch(const _KvString<wchar_t>& path, int intervalMs) = 0;
  virtual KvResult startWatch() = 0;
  virtual KvResult stopWatch(bool wait) = 0;
  virtual KvResult addObserver(ChangeCallback callback, ConnectionHandle& handle, bool onlyIfRunning) = 0;
  virtual void removeObserver(const ConnectionHandle& handle) = 0;
  virtual KvResult getWatchInfo(_KvString<wchar_t>& path, int& intervalMs) = 0;
  virtual KvResult getMountPoint(_KvString<wchar_t>& mountPoint) = 0;
  virtual bool isStopped() = 0;
  virtual KvResult setInterval(int intervalMs) = 0;

 protected:
  ~IWatchFolder() = default;  // owners hold the concrete watcher through a shared pointer
};

using ChangeList = IWatchFolder::ChangeList;
using ChangeCallback = IWatchFolder::ChangeCallback;
using ConnectionHandle = IWatchFolder::ConnectionHandle;

// The default time-out of one wait of the worker, in milliseconds.
inline constexpr int kDefaultWatchIntervalMs = 2000;

// Always owned by a shared pointer: the worker keeps the watcher alive until it ends.
//
// The worker sleeps in the kernel until a change or a stop request arrives. The changes that
// arrive within one interval of the first one become one record: a burst of changes is reported
// once, at most one interval after it began (an interval of 0 reports every wake-up at once).
// Stop requests reach the worker through an event descriptor; only the worker closes the
// descriptors once it has started.
class WatchFolder : public IWatchFolder,
                    public KvObservable<std::shared_ptr<IWatchFolder>, IWatchFolder::ChangeList>,
                    public std::enable_shared_from_this<WatchFolder> {
 public:
  WatchFolder();
  ~WatchFolder() override;

  // 0x8004E002 when already initialised; 0x8004E011 when the path is not an existing folder or
  // the descriptors cannot be opened. A positive interval replaces the default.
  KvResult initWatch(const _KvString<wchar_t>& path, int intervalMs) override;
  // 0x8004E009 when not initialised (or stopped for good), 0x8004E002 when a worker exists,
  // 0x8004E00F when the thread cannot be started (or the watcher is not owned by a shared
  // pointer).
  KvResult startWatch() override;
  // Asks the worker to end; with wait set, also waits for it (unless called on the worker).
  // Always 0.
  KvResult stopWatch(bool wait) override;
  // Registers the callback (group 0). With onlyIfRunning set, 0x80000008 unless the watcher runs
  // and has an observer already.
  KvResult addObserver(ChangeCallback callback, ConnectionHandle& handle, bool onlyIfRunning) override;
  // Removing the last observer ends the worker.
  void removeObserver(const ConnectionHandle& handle) override;
  KvResult getWatchInfo(_KvString<wchar_t>& path, int& intervalMs) override;
  // 0x8004E009 without a path; the mount point is computed once.
  KvResult getMountPoint(_KvString<wchar_t>& mountPoint) override;
  // False only while the watcher is not asked to stop, has a worker and has observers.
  bool isStopped() override;
  // 0x8004E011 for a negative interval.
  KvResult setInterval(int intervalMs) override;

 private:
  using Observable = KvObservable<std::shared_ptr<IWatchFolder>, IWatchFolder::ChangeList>;

  void signalWorker();
  void worker(std::shared_ptr<WatchFolder> self);
  void closeDescriptors();
  bool descriptorsOpen();

  _KvString<wchar_t> m_path;
  _KvString<wchar_t> m_mountPoint;
  std::atomic<int> m_intervalMs{kDefaultWatchIntervalMs};
  int m_inotify = -1;   // the inotify instance; open when >= 0
  int m_wakeFd = -1;    // the event descriptor that wakes the worker
  std::mutex m_fdLock;  // guards closing the descriptors against writing to m_wakeFd
  std::thread m_worker;
  std::mutex m_workerLock;  // guards m_worker (starting and joining)
  std::atomic<bool> m_started{false};
  std::atomic<bool> m_stop{false};
  KvCriticalSection m_lock{"WatchFolder"};
};

}  // namespace KvFileSystem
