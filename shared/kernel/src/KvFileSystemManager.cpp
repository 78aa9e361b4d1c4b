/*
 * Keeps one process-wide manager that shares folder watchers between callers and stores a context
 * per mount point. The free functions at the end fetch it through getManagerInstance and forward
 * to it, or answer without it once it is gone. m_watchLock guards watchers and registrations,
 * m_contextLock the contexts. Outside the destructor a watcher stops in two steps:
 * stopWatch(false) under the lock, then stopWatch(true) after unlocking, mostly through
 * updateWatch.
 */
#include "kv/KvCommon.h"
#include "kv/KvFileSystemManager.h"

#include <mutex>
#include <vector>

#include "kv/KvPath.h"
#include "kv/KvVolume.h"

namespace KvFileSystem {
namespace {

// Tested before the static holder is touched, so calls late in process exit do not use a destroyed
// object.
std::atomic<bool> g_managerGone{false};

// The comparison key of a path without trailing separators ("/" stays).
_KvString<wchar_t> folderKey(const _KvString<wchar_t>& path) {
  _KvString<wchar_t> key = arvo::path::PreferredCompareString(path);
  while (key.size() > 1 && key.back() == L'/') key.pop_back();
  return key;
}

// Whether the folder key names the folder or one beneath it, by whole path elements.
bool isSameOrBeneath(const _KvString<wchar_t>& key, const _KvString<wchar_t>& folder) {
  if (key.compare(0, folder.size(), folder) != 0 || key.size() < folder.size()) return false;
  // The folder must not be empty, since back() is read. With folder /a/b the keys /a/b and /a/b/c
  // match, but /a/bc does not, as its character at index 4 is c. The folder / already ends in the
  // separator.
  return key.size() == folder.size() || folder.back() == L'/' || key[folder.size()] == L'/';
}

}  // namespace

KvFileSystemManager::KvFileSystemManager() = default;

KvFileSystemManager::~KvFileSystemManager() {
  m_terminate = true;
  try {
    // No shared_ptr to this object can be made any more, so observers get nullptr; an exception
    // leaving the destructor would end the process.
    notifyObservers(nullptr, true);
  } catch (...) {}
  std::lock_guard<KvCriticalSection> hold(m_watchLock);
  for (auto it = m_watchers.begin(); it != m_watchers.end(); it = m_watchers.erase(it)) {
    it->second->stopWatch(true);
  }
}

void KvFileSystemManager::setTerminate() {
  if (m_terminate) return;
  // Keeps the manager alive while observers run, even if one of them drops the last other
  // reference. The exchange below lets just one of several concurrent callers notify.
  std::shared_ptr<KvFileSystemManager> self = weak_from_this().lock();
  if (m_terminate.exchange(true)) return;
  notifyObservers(self, true);
}

_KvString<wchar_t> KvFileSystemManager::mountPointKey(const _KvString<wchar_t>& path) {
  _KvString<wchar_t> key;
  if (KvFailed(getVolumeMountPoint(path, key)) || key.empty()) key = arvo::path::MakePreferredPath(path);
  return key;
}

KvResult KvFileSystemManager::addWatchFolder(const _KvString<wchar_t>& path, const ChangeCallback& callback,
                                             ConnectionHandle& handle) {
  handle.reset();
  if (m_terminate) return KV_E_FAIL;
  std::shared_ptr<WatchFolder> retired;  // a stopped watcher whose worker is joined below
  KvResult result = KV_E_FAIL;
  {
    std::lock_guard<KvCriticalSection> hold(m_watchLock);
    const auto found = m_watchers.find(path);
    if (found != m_watchers.end()) {
      const std::shared_ptr<WatchFolder> running = found->second;
      // A running watcher for the same path is shared, and only the observer is added. If that
      // fails and the watcher has stopped, a new one takes its place.
      if (KvSucceeded(running->addObserver(callback, handle, true))) {
        if (!handle) return KV_E_FAIL;
        m_registrations.push_front({handle.get(), running});
        return KV_OK;
      }
      if (running->isStopped()) {
        running->stopWatch(false);
        retired = running;
      }
    }
    auto watcher = std::make_shared<WatchFolder>();
    // The observer is attached before startWatch, so that no change comes up without a receiver.
    // The first failure ends the chain, and the map changes only after a successful start.
    if (KvSucceeded(watcher->initWatch(path, kManagerWatchIntervalMs)) &&
        KvSucceeded(watcher->addObserver(callback, handle, false)) && handle && KvSucceeded(watcher->startWatch())) {
      m_watchers[path] = watcher;
      m_registrations.push_front({handle.get(), watcher});
      result = KV_OK;
    }
  }
  // Joins the old worker after the lock is released, so that other callers do not wait for it too.
  if (retired) retired->stopWatch(true);
  updateWatch();
  return result;
}

void KvFileSystemManager::removeWatchFolder(ConnectionHandle& handle) {
  if (!m_terminate) {
    std::lock_guard<KvCriticalSection> hold(m_watchLock);
    // Entries whose watcher no longer exists are dropped along the way. The handle is reset only
    // after this pass, because its pointer is the key compared here.
    m_registrations.remove_if([&](const Registration& entry) {
      const std::shared_ptr<IWatchFolder> watcher = entry.watcher.lock();
      if (!watcher) return true;
      if (entry.key != handle.get()) return false;
      watcher->removeObserver(handle);
      return true;
    });
  }
  handle.reset();
  updateWatch();
}

bool KvFileSystemManager::isWatchingFolder(const ConnectionHandle& handle) {
  if (m_terminate) return false;
  std::lock_guard<KvCriticalSection> hold(m_watchLock);
  bool watching = false;
  m_registrations.remove_if([&](const Registration& entry) {
    const std::shared_ptr<IWatchFolder> watcher = entry.watcher.lock();
    if (!watcher) return true;
    if (handle && entry.key == handle.get()) watching = !watcher->isStopped();
    return false;
  });
  return watching;
}

void KvFileSystemManager::stopWatchingFolder(const _KvString<wchar_t>& path) {
  if (m_terminate) return;
  {
    std::lock_guard<KvCriticalSection> hold(m_watchLock);
    const _KvString<wchar_t> folder = folderKey(path);
    for (const auto& [key, watcher] : m_watchers) {
      // An empty key stops every watcher and must be tested first, as isSameOrBeneath needs a
      // folder. Entries stay in the map until updateWatch, which keeps this iteration valid.
      if (folder.empty() || isSameOrBeneath(folderKey(key), folder)) watcher->stopWatch(false);
    }
  }
  updateWatch();
}

void KvFileSystemManager::stopWatchingMountPoint(const _KvString<wchar_t>& mountPoint) {
  if (m_terminate) return;
  {
    std::lock_guard<KvCriticalSection> hold(m_watchLock);
    for (const auto& entry : m_watchers) {
      _KvString<wchar_t> watched;
      if (KvSucceeded(entry.second->getMountPoint(watched)) &&
          arvo::path::Compare(watched, mountPoint, false, false) == 0) {
        entry.second->stopWatch(false);
      }
    }
  }
  updateWatch();
}

void KvFileSystemManager::updateWatch() {
  if (m_terminate) return;
  // Keeps the stopped watchers alive after they leave the map, so that the joining stopWatch(true)
  // can run on them once the lock is released.
  std::vector<std::shared_ptr<WatchFolder>> stopped;
  m_watchLock.lock();
  for (auto it = m_watchers.begin(); it != m_watchers.end();) {
    if (it->second->isStopped()) {
      it->second->stopWatch(false);
      stopped.push_back(it->second);
      it = m_watchers.erase(it);
    } else {
      ++it;
    }
  }
  m_watchLock.unlock();
  for (const auto& watcher : stopped) watcher->stopWatch(true);
}

std::size_t KvFileSystemManager::watcherCount() {
  std::lock_guard<KvCriticalSection> hold(m_watchLock);
  return m_watchers.size();
}

KvResult KvFileSystemManager::addMountPointContext(const _KvString<wchar_t>& path, std::shared_ptr<void> context,
                                                   int kind, bool replace) {
  if (m_terminate) return KV_E_FAIL;
  // The volume lookup runs before m_contextLock is taken, so a slow one does not block other users
  // of the contexts.
  const _KvString<wchar_t> key = mountPointKey(path);
  std::lock_guard<KvCriticalSection> hold(m_contextLock);
  const auto found = m_contexts.find(key);
  if (found != m_contexts.end()) {
    if (!replace) return KV_E_EXISTS;
    m_contexts.erase(found);
  }
  m_contexts.emplace(key, ContextEntry{std::move(context), kind});
  // Mirrors the map size for the unlocked test in getMountPointContext, so a change to the map has
  // to update it as well.
  m_contextCount = m_contexts.size();
  return KV_OK;
}

KvResult KvFileSystemManager::getMountPointContext(const _KvString<wchar_t>& path, std::shared_ptr<void>& context,
                                                   int& kind) {
  if (m_terminate) return KV_E_FAIL;
  // Every file operation asks here first; without contexts the volume lookup is not needed.
  if (m_contextCount.load() == 0) return KV_E_NOT_FOUND;
  const _KvString<wchar_t> key = mountPointKey(path);
  std::lock_guard<KvCriticalSection> hold(m_contextLock);
  const auto found = m_contexts.find(key);
  if (found == m_contexts.end()) return KV_E_NOT_FOUND;
  // The caller shares ownership, so the context outlives its removal from the map. On failure both
  // outputs keep their former values.
  context = found->second.context;
  kind = found->second.kind;
  return KV_OK;
}

KvResult KvFileSystemManager::removeMountPointContext(const _KvString<wchar_t>& path) {
  if (m_terminate) return KV_E_FAIL;
  const _KvString<wchar_t> key = mountPointKey(path);
  std::lock_guard<KvCriticalSection> hold(m_contextLock);
  const auto found = m_contexts.find(key);
  if (found == m_contexts.end()) return KV_E_NOT_FOUND;
  m_contexts.erase(found);
  m_contextCount = m_contexts.size();
  return KV_OK;
}

// ---- the process-wide instance ----

namespace {

struct ManagerHolder {
  std::shared_ptr<KvFileSystemManager> instance = std::make_shared<KvFileSystemManager>();
  ~ManagerHolder() {
    // Set before the reset, so that a getManagerInstance call made during the manager's
    // destruction returns empty instead of using this holder.
    g_managerGone = true;
    instance.reset();
  }
};

}  // namespace

std::shared_ptr<KvFileSystemManager> getManagerInstance() {
  // The first call past this test creates the manager. Once a call finds it terminated,
  // g_managerGone is set and later calls return here with an empty pointer.
  if (g_managerGone) return {};
  static ManagerHolder holder;
  if (!g_managerGone && holder.instance && !holder.instance->getTerminate()) return holder.instance;
  g_managerGone = true;
  return {};
}

void setTerminateFlag() {
  if (const auto manager = getManagerInstance()) manager->setTerminate();
}

bool getTerminateFlag() {
  const auto manager = getManagerInstance();
  // getManagerInstance gives nothing after termination, so a missing manager counts as terminated.
  return !manager || manager->getTerminate();
}

KvResult addWatchFolder(const _KvString<wchar_t>& path, const ChangeCallback& callback, ConnectionHandle& handle) {
  handle.reset();
  const auto manager = getManagerInstance();
  return manager ? manager->addWatchFolder(path, callback, handle) : KV_E_FAIL;
}

void removeWatchFolder(ConnectionHandle& handle) {
  if (const auto manager = getManagerInstance()) manager->removeWatchFolder(handle);
  handle.reset();
}

bool isWatchingFolder(const ConnectionHandle& handle) {
  const auto manager = getManagerInstance();
  return manager && manager->isWatchingFolder(handle);
}

void stopWatchingFolder(const _KvString<wchar_t>& path) {
  if (const auto manager = getManagerInstance()) manager->stopWatchingFolder(path);
}

void stopWatchingMountPoint(const _KvString<wchar_t>& mountPoint) {
  if (const auto manager = getManagerInstance()) manager->stopWatchingMountPoint(mountPoint);
}

KvResult addMountPointContext(const _KvString<wchar_t>& path, std::shared_ptr<void> context, int kind, bool replace) {
  const auto manager = getManagerInstance();
  return manager ? manager->addMountPointContext(path, std::move(context), kind, replace) : KV_E_FAIL;
}

KvResult getMountPointContext(const _KvString<wchar_t>& path, std::shared_ptr<void>& context, int& kind) {
  const auto manager = getManagerInstance();
  return manager ? manager->getMountPointContext(path, context, kind) : KV_E_FAIL;
}

KvResult removeMountPointContext(const _KvString<wchar_t>& path) {
  const auto manager = getManagerInstance();
  return manager ? manager->removeMountPointContext(path) : KV_E_FAIL;
}

}  // namespace KvFileSystem
