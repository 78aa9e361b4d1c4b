/*
 * Three kinds of lock: a plain one over a Boost mutex, a recursive one over pthread that also
 * records its holder and depth, and a shared one with an upgrade mode. The shared lock is a small
 * state machine: callers wait on one condition variable until the fields under State's guard let
 * them in, then change those fields, and each unlock wakes the waiters to test again. An upgrade
 * owner turns its share into exclusive ownership through UniqueLock and gets upgrade ownership
 * back from UniqueUnlock; m_upgradeOwner ties these calls together.
 */
#include "kv/KvCommon.h"
#include "kv/KvMutex.h"

#include <boost/thread/exceptions.hpp>
#include <boost/thread/mutex.hpp>

#include <condition_variable>
#include <mutex>

#include "kv/KvSystem.h"

// ---- KvMutex ----

KvMutex::KvMutex(const char* name) : m_mutex(new boost::mutex), m_name(name) {}

KvMutex::~KvMutex() { delete m_mutex; }

void KvMutex::Lock() { m_mutex->lock(); }

bool KvMutex::TryLock() { return m_mutex->try_lock(); }

void KvMutex::Unlock() { m_mutex->unlock(); }

// ---- KvCriticalSection ----

KvCriticalSection::KvCriticalSection(const char* name) : m_mutex(new pthread_mutex_t), m_name(name) {
  pthread_mutexattr_t attributes;
  int rc = pthread_mutexattr_init(&attributes);
  if (rc == 0) {
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    rc = pthread_mutex_init(m_mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
  }
  // The destructor does not run when a constructor throws, so the allocation has to be freed here
  // before the error leaves.
  if (rc != 0) {
    delete m_mutex;
    boost::throw_exception(boost::thread_resource_error(rc, "KvCriticalSection: cannot create the lock"));
  }
}

KvCriticalSection::~KvCriticalSection() {
  pthread_mutex_destroy(m_mutex);
  delete m_mutex;
}

void KvCriticalSection::Enter() {
  const int rc = pthread_mutex_lock(m_mutex);
  if (rc != 0) boost::throw_exception(boost::lock_error(rc, "KvCriticalSection: cannot take the lock"));
  // Only the outermost entry records the thread. Id and count change only while the mutex is held,
  // so relaxed order is enough between holders.
  if (m_recursionCount.load(std::memory_order_relaxed) == 0) {
    m_lockingId.store(KvSystem::GetCurrentThreadId(), std::memory_order_relaxed);
  }
  m_recursionCount.fetch_add(1, std::memory_order_relaxed);
}

void KvCriticalSection::Leave() {
  // The count must drop before the unlock; afterwards the next holder could still see the old
  // depth and skip storing its own id.
  m_recursionCount.fetch_sub(1, std::memory_order_relaxed);
  pthread_mutex_unlock(m_mutex);
}

// ---- KvSharedMutex ----
// Boost's shared mutex keeps its state private, so the same state machine is kept here where its
// accessors can read it.

struct KvSharedMutex::State {
  std::mutex guard;
  std::condition_variable changed;
  std::uint32_t shared = 0;  // shared owners, the upgrade owner included
  bool exclusive = false;
  bool upgrade = false;    // an upgrade owner exists
  bool upgrading = false;  // the upgrade owner waits to become exclusive
  std::uint32_t writersWaiting = 0;

  // New shared and upgrade owners stay out while this is true, so a steady flow of readers cannot
  // starve a waiting writer.
  bool writerBlocks() const { return writersWaiting > 0 || upgrading; }
};

KvSharedMutex::KvSharedMutex(const char* name) : m_state(new State), m_name(name) {}

KvSharedMutex::~KvSharedMutex() { delete m_state; }

bool KvSharedMutex::callerIsUpgradeOwner() const { return m_upgradeOwner.load() == KvSystem::GetCurrentThreadId(); }

void KvSharedMutex::SharedLock() {
  std::unique_lock<std::mutex> lock(m_state->guard);
  // A thread that already holds a share must not ask for another here: with a writer waiting, each
  // would wait for the other.
  m_state->changed.wait(lock, [this] { return !m_state->exclusive && !m_state->writerBlocks(); });
  ++m_state->shared;
}

bool KvSharedMutex::TrySharedLock() {
  std::lock_guard<std::mutex> lock(m_state->guard);
  if (m_state->exclusive || m_state->writerBlocks()) return false;
  ++m_state->shared;
  return true;
}

void KvSharedMutex::SharedUnlock() {
  {
    std::lock_guard<std::mutex> lock(m_state->guard);
    if (m_state->shared > 0) --m_state->shared;
  }
  m_state->changed.notify_all();
}

void KvSharedMutex::UniqueLock() {
  std::unique_lock<std::mutex> lock(m_state->guard);
  // With the upgrade owner and two readers, shared goes from 3 to 2 and the wait lasts until both
  // readers leave. Setting upgrading keeps newcomers and ordinary writers out meanwhile.
  // m_upgradeOwner stays set, which is how UniqueUnlock knows to restore the upgrade.
  if (callerIsUpgradeOwner() && m_state->upgrade) {
    m_state->upgrading = true;
    --m_state->shared;  // its own share
    m_state->changed.wait(lock, [this] { return m_state->shared == 0; });
    m_state->upgrading = false;
    m_state->upgrade = false;
    m_state->exclusive = true;
    return;
  }
  ++m_state->writersWaiting;
  m_state->changed.wait(lock, [this] { return !m_state->exclusive && m_state->shared == 0 && !m_state->upgrading; });
  --m_state->writersWaiting;
  m_state->exclusive = true;
}

bool KvSharedMutex::TryUniqueLock() {
  // The owner's own share keeps shared above zero, so an upgrade goes through UniqueLock only.
  if (callerIsUpgradeOwner()) return false;
  std::lock_guard<std::mutex> lock(m_state->guard);
  if (m_state->exclusive || m_state->shared != 0 || m_state->upgrading) return false;
  m_state->exclusive = true;
  return true;
}

void KvSharedMutex::UniqueUnlock() {
  {
    std::lock_guard<std::mutex> lock(m_state->guard);
    m_state->exclusive = false;
    // Done under the same guard as clearing exclusive, so no writer can slip in between: the
    // caller ends with shared at 1 and upgrade set.
    if (callerIsUpgradeOwner()) {
      m_state->upgrade = true;
      ++m_state->shared;
    }
  }
  m_state->changed.notify_all();
}

void KvSharedMutex::UpgradeLock() {
  std::unique_lock<std::mutex> lock(m_state->guard);
  m_state->changed.wait(lock, [this] { return !m_state->exclusive && !m_state->writerBlocks() && !m_state->upgrade; });
  ++m_state->shared;
  m_state->upgrade = true;
  m_upgradeOwner.store(KvSystem::GetCurrentThreadId());
}

bool KvSharedMutex::TryUpgradeLock() {
  std::lock_guard<std::mutex> lock(m_state->guard);
  if (m_state->exclusive || m_state->writerBlocks() || m_state->upgrade) return false;
  ++m_state->shared;
  m_state->upgrade = true;
  m_upgradeOwner.store(KvSystem::GetCurrentThreadId());
  return true;
}

void KvSharedMutex::UpgradeUnlock() {
  {
    std::lock_guard<std::mutex> lock(m_state->guard);
    m_upgradeOwner.store(nullptr);
    m_state->upgrade = false;
    if (m_state->shared > 0) --m_state->shared;
  }
  m_state->changed.notify_all();
}

std::uint32_t KvSharedMutex::sharedCount() const {
  std::lock_guard<std::mutex> lock(m_state->guard);
  return m_state->shared;
}

bool KvSharedMutex::exclusive() const {
  std::lock_guard<std::mutex> lock(m_state->guard);
  return m_state->exclusive;
}

bool KvSharedMutex::upgrade() const {
  std::lock_guard<std::mutex> lock(m_state->guard);
  return m_state->upgrade;
}

bool KvSharedMutex::exclusive_waiting_blocked() const {
  std::lock_guard<std::mutex> lock(m_state->guard);
  return m_state->writerBlocks();
}
