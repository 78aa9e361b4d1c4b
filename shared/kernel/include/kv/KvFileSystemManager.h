// The process-wide keeper of the file-system layer's registries: the folder watchers (one per
// watched folder, shared by every registration on it) and the mount-point contexts (one object
// with a kind number per volume, such as the remote file system of a mounted network volume).
// Once terminated it refuses all work and no instance is handed out any more.
#pragma once

#include <atomic>
#include <forward_list>
#include <memory>
#include <unordered_map>
#include <utility>

#include "kv/KvMutex.h"
#include "kv/KvObservable.h"
#include "kv/KvResult.h"
#include "kv/KvString.h"
#include "kv/KvWatchFolder.h"

namespace KvFileSystem {

// Kind of the mount-point context that is a remote file system (arvo::network::IFileSystem).
inline constexpr int kNetworkFileSystemContext = 6;
// Time-out of one wait of the watchers that the manager creates.
inline constexpr int kManagerWatchIntervalMs = 2000;

// Observers receive (the manager, true) when it is terminated and (null, true) when it is
// destroyed.
class KvFileSystemManager : public KvObservable<std::shared_ptr<KvFileSystemManager>, bool>,
                            public std::enable_shared_from_this<KvFileSystemManager> {
 public:
  KvFileSystemManager();
  ~KvFileSystemManager() override;

  bool getTerminate() const { return m_terminate.load(); }
  void setTerminate();

  // Registers the callback for changes in the folder (path as given, compared exactly): joins
  // the running watcher of that folder, else starts a new one. 0x80000008 when terminated or
  // when the watcher cannot be made, initialised, observed or started.
  KvResult addWatchFolder(const _KvString<wchar_t>& path, const ChangeCallback& callback, ConnectionHandle& handle);
  // Ends the registration and empties the handle; a watcher left without observers stops.
  void removeWatchFolder(ConnectionHandle& handle);
  bool isWatchingFolder(const ConnectionHandle& handle);
  // Stops the watchers of the folder and of every folder beneath it (whole path elements, by
  // comparison key: /a/b stops /a/b and /a/b/c, not /a/bc or /a).
  void stopWatchingFolder(const _KvString<wchar_t>& path);
  // Stops the watchers of folders on the volume with that mount point.
  void stopWatchingMountPoint(const _KvString<wchar_t>& mountPoint);
  // Drops stopped watchers from the registry and waits for their workers.
  void updateWatch();
  // The number of watchers in the registry.
  std::size_t watcherCount();

  // Contexts are filed under the mount point of the path's volume. 0x8004E023 when one exists
  // and replace is false; 0x8004E016 when there is none; 0x80000008 when terminated.
  KvResult addMountPointContext(const _KvString<wchar_t>& path, std::shared_ptr<void> context, int kind, bool replace);
  KvResult getMountPointContext(const _KvString<wchar_t>& path, std::shared_ptr<void>& context, int& kind);
  KvResult removeMountPointContext(const _KvString<wchar_t>& path);

 private:
  struct ContextEntry {
    std::shared_ptr<void> context;
    int kind = 0;
  };
  struct Registration {
    const void* key;  // address of the registration's connection object
    std::weak_ptr<IWatchFolder> watcher;
  };

  static _KvString<wchar_t> mountPointKey(const _KvString<wchar_t>& path);

  KvCriticalSection m_watchLock{"WatchFolder"};
  KvCriticalSection m_contextLock;
  std::unordered_map<_KvString<wchar_t>, ContextEntry> m_contexts;
  std::atomic<std::size_t> m_contextCount{0};  // m_contexts.size(), readable without the lock
  std::atomic<bool> m_terminate{false};
  std::unordered_map<_KvString<wchar_t>, std::shared_ptr<WatchFolder>> m_watchers;
  std::forward_list<Registration> m_registrations;
};

// The process-wide manager, made on first use; empty once it has been terminated.
std::shared_ptr<KvFileSystemManager> getManagerInstance();
void setTerminateFlag();
// True when there is no manager or it is terminated.
bool getTerminateFlag();
// The free forms forward to the process-wide manager; without one they give 0x80000008, false
// or nothing (removeWatchFolder still empties the handle).
KvResult addWatchFolder(const _KvString<wchar_t>& path, const ChangeCallback& callback, ConnectionHandle& handle);
void removeWatchFolder(ConnectionHandle& handle);
bool isWatchingFolder(const ConnectionHandle& handle);
void stopWatchingFolder(const _KvString<wchar_t>& path);
void stopWatchingMountPoint(const _KvString<wchar_t>& mountPoint);
KvResult addMountPointContext(const _KvString<wchar_t>& path, std::shared_ptr<void> context, int kind, bool replace);
KvResult getMountPointContext(const _KvString<wchar_t>& path, std::shared_ptr<void>& context, int& kind);
KvResult removeMountPointContext(const _KvString<wchar_t>& path);

}  // namespace KvFileSystem
