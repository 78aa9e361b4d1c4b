// The library's locks: a plain mutex, a recursive critical section that knows its owner and
// depth, and a shared mutex with one upgradable reader. Each is named when it is made; the name
// is not copied, so the caller's text must outlive the lock. A lock that the platform cannot
// create or take raises Boost.Thread's resource or lock exception.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace boost {
class mutex;
}

class KvMutex {
 public:
  explicit KvMutex(const char* name);
  virtual ~KvMutex();
  KvMutex(const KvMutex&) = delete;
  KvMutex& operator=(const KvMutex&) = delete;

  // Not recursive: the owner must not lock it again.
  void Lock();
  bool TryLock();
  void Unlock();
  // The standard lockable names, for std::lock_guard and friends.
  void lock() { Lock(); }
  bool try_lock() { return TryLock(); }
  void unlock() { Unlock(); }

  const char* Name() const { return m_name; }

 private:
  boost::mutex* m_mutex;
  const char* m_name;
};

class KvCriticalSection {
 public:
  explicit KvCriticalSection(const char* name = nullptr);
  virtual ~KvCriticalSection();
  KvCriticalSection(const KvCriticalSection&) = delete;
  KvCriticalSection& operator=(const KvCriticalSection&) = delete;

  // Takes the lock; its owner may take it again.
  void Enter();
  // Releases one level.
  void Leave();
  void lock() { Enter(); }
  void unlock() { Leave(); }

  // The thread that last took the lock while it was free (not cleared on release), as
  // KvSystem::GetCurrentThreadId gives it; a snapshot when read from another thread.
  void* LockingId() const { return m_lockingId.load(std::memory_order_relaxed); }
  // How many times the lock is held now.
  std::int64_t RecursionCount() const { return m_recursionCount.load(std::memory_order_relaxed); }
  const char* Name() const { return m_name; }

 private:
  pthread_mutex_t* m_mutex;
  std::atomic<void*> m_lockingId{nullptr};
  std::atomic<std::int64_t> m_recursionCount{0};
  const char* m_name;
};

// Readers, writers and one upgradable reader. Writers are preferred over new readers once they
// wait. The thread that holds upgrade ownership through this object turns it into exclusive
// ownership with UniqueLock and back with UniqueUnlock.
class KvSharedMutex {
 public:
  explicit KvSharedMutex(const char* name);
  ~KvSharedMutex();
  KvSharedMutex(const KvSharedMutex&) = delete;
  KvSharedMutex& operator=(const KvSharedMutex&) = delete;

  void SharedLock();
  bool TrySharedLock();
  void SharedUnlock();
  // For the upgrade owner: becomes exclusive once the other readers are gone (new readers wait
  // meanwhile). For any other thread: waits for exclusive ownership.
  void UniqueLock();
  // Always false for the upgrade owner.
  bool TryUniqueLock();
  // For the upgrade owner: back to upgrade ownership; otherwise gives up exclusive ownership.
  void UniqueUnlock();
  // Waits while there is an exclusive owner, a waiting writer or another upgrade owner; upgrade
  // ownership counts as one shared ownership.
  void UpgradeLock();
  bool TryUpgradeLock();
  void UpgradeUnlock();

  // Snapshots of the state.
  std::uint32_t sharedCount() const;
  bool exclusive() const;
  bool upgrade() const;
  // A writer is waiting or an upgrade is being completed.
  bool exclusive_waiting_blocked() const;

  const char* Name() const { return m_name; }

  struct State;

 private:
  bool callerIsUpgradeOwner() const;

  State* m_state;
  std::atomic<void*> m_upgradeOwner{nullptr};
  const char* m_name;
};
