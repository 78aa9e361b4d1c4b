// An exclusive lock around the reading, changing and writing of one file that several threads
// and processes share: an advisory lock (flock) on the lock file "<path>.lock" beside it, which is
// made when missing and never removed. Within one process the lock is recursive for the thread
// that holds it, also through different KvFileLock objects on the same path, and other threads
// wait for it; a process that ends releases its lock with it.
#pragma once

#include "kv/KvResult.h"
#include "kv/KvString.h"

#include <cstddef>

// How long lock() waits by default before it gives up.
inline constexpr int kKvFileLockDefaultWaitMs = 10000;

class KvFileLock {
 public:
  // path: the file to guard (not the lock file).
  explicit KvFileLock(const _KvString<wchar_t>& path);
  // Releases every hold this object still has.
  ~KvFileLock();
  KvFileLock(const KvFileLock&) = delete;
  KvFileLock& operator=(const KvFileLock&) = delete;

  // Takes the lock (once more, when this thread holds it already). 0; 0x8004E002 when it is still
  // held elsewhere after timeoutMs milliseconds (a negative time waits without limit); 0x8004E015
  // when the lock file cannot be opened; 0x8004E00A when the file system has no such locks.
  KvResult lock(int timeoutMs = kKvFileLockDefaultWaitMs);
  // Releases one hold of this object; nothing when it has none.
  void unlock();
  // How many holds this object has.
  int holds() const { return m_holds; }
  const std::string& lockPath() const { return m_lockPath; }
  // How many lock files this process holds or waits for (nothing is kept for the others).
  static std::size_t lockFilesInUse();

 private:
  std::string m_lockPath;
  int m_holds = 0;
};
