// The settings store object: one settings file (format of KvMetrics.h) behind IPluginMetrics.
//
// An access runs from the open that loads the file to the close that ends it; nested opens join
// it. The last close writes a changed tree back (through a flushed temporary file renamed over the
// old one) and drops it. A root object holds an advisory lock on "<file>.lock" for the whole
// access, so that processes sharing the file never lose each other's changes; an access that cannot
// have the lock in time may read, but its changes are never saved: its close answers the lock's
// failure (0x8004E002 when another access held it past the wait) and the file stays as it was;
// Init without the lock creates and rewrites nothing. A save that fails ends
// the access all the same: the changes of that access are dropped, the failure is returned, and
// the next access loads the file again.
//
// Within the process a root object is entered by one thread at a time: its first open takes an
// in-process lock that the thread holds, through nested opens and its sub-key objects, until its
// last close; another thread's open waits until then, and a close from a thread that holds no
// access is refused (0x8000FFFF). Sub-key objects are used by the thread that opened them.
//
// Observers hear of a change only when the write in memory succeeded. Always made by make_shared
// (a change notification needs shared_from_this).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "kv/KvFileLock.h"
#include "kv/KvResult.h"
#include "kv/KvString.h"
#include "zenoth/module/IPluginMetrics.h"

struct KvMetric;

namespace zenoth::module {

class PluginMetrics final : public IPluginMetrics, public std::enable_shared_from_this<PluginMetrics> {
 public:
  explicit PluginMetrics(PluginMetrics* parent);
  // An access still open is closed once more (saving a changed file); a handle still held is freed.
  ~PluginMetrics();
  PluginMetrics(const PluginMetrics&) = delete;
  PluginMetrics& operator=(const PluginMetrics&) = delete;

  // Opens an existing file (writing the version back with rewriteVersion) or creates a new one of
  // this version (replacing any file of that name). No access is open afterwards. 0x8000FFFF while
  // an access is open; 0x80000003 for an empty string.
  KvResult Init(const _KvString<wchar_t>& rootName, const _KvString<wchar_t>& folder,
                const _KvString<wchar_t>& fileName, const _KvString<wchar_t>& productName, int major, int minor,
                bool openExisting, bool rewriteVersion);
  // Sets the object up on its file's settings (0), or on a new empty tree of this version when the
  // file does not read (1), and keeps them in memory only: no access loads or saves the file (one
  // that may not be replaced). No access is open afterwards; 0x8000FFFF when the object is set up.
  KvResult InitInMemory(const _KvString<wchar_t>& rootName, const _KvString<wchar_t>& folder,
                        const _KvString<wchar_t>& fileName, const _KvString<wchar_t>& productName, int major,
                        int minor);
  // Whether the object keeps its settings in memory only (InitInMemory).
  bool inMemory() const { return m_inMemory; }
  KvResult SetPath(const wchar_t* folder);
  KvResult SetFileName(const wchar_t* name);
  KvResult SetProductName(const wchar_t* name);
  // "majorver" and "minorver" on the current access's root element.
  KvResult setVersion(const int& major, const int& minor);
  PluginMetrics* GetParent() const { return m_parent; }
  // How long an access waits for the file lock (default kKvFileLockDefaultWaitMs).
  void setLockWait(int milliseconds) { m_lockWaitMs = milliseconds; }
  int lockWait() const { return m_lockWaitMs; }

  // IPluginMetrics
  Connection addObserver(Observer observer) override;
  void removeObserver(Connection connection) override;
  const wchar_t* keyname() const override { return m_keyName.c_str(); }
  KvResult open() override;
  KvResult close() override;
  KvResult metricKey(const wchar_t* key, const wchar_t* name, wchar_t* buffer, unsigned& capacity,
                     const wchar_t* defaultValue, bool create) override;
  KvResult metricKey(const wchar_t* key, const wchar_t* name, _KvString<wchar_t>& value,
                     const _KvString<wchar_t>& defaultValue, bool create) override;
  KvResult setMetricKey(const wchar_t* key, const wchar_t* name, const wchar_t* value,
                        const wchar_t* defaultValue) override;
  KvResult deleteMetricKey(const wchar_t* key) override;
  KvResult openMetricKey(std::shared_ptr<IPluginMetrics>& out, const wchar_t* key) override;
  std::shared_ptr<IPluginMetrics> openMetricKey(const wchar_t* key) override;
  KvResult closeMetricKey(std::shared_ptr<IPluginMetrics>& sub) override;
  KvResult deleteMetric(const wchar_t* name) override;
  KvResult metric(const wchar_t* name, wchar_t* buffer, unsigned& capacity, const wchar_t* defaultValue) override;
  KvResult setMetric(const wchar_t* name, const wchar_t* value) override;
  KvResult setKeyAttrib(const wchar_t* name, int value) override;
  KvResult keyAttrib(const wchar_t* name, int& value) override;
  KvResult setMetricAttribStr(const wchar_t* name, const wchar_t* attribute, const wchar_t* value) override;
  KvResult metricAttribStr(const wchar_t* name, const wchar_t* attribute, wchar_t* buffer, unsigned& capacity) override;
  using IPluginMetrics::metric;
  using IPluginMetrics::metricAttrib;
  using IPluginMetrics::metricKey;
  using IPluginMetrics::setMetric;
  using IPluginMetrics::setMetricAttrib;
  using IPluginMetrics::setMetricKey;

  // Typed metrics within the current access (T as for IPluginMetrics' templates).
  template <class T>
  KvResult _GetMetric(const wchar_t* name, T& out, T defaultValue);
  template <class T>
  KvResult _SetMetric(const wchar_t* name, T value);
  template <class T>
  KvResult setMetricDefault(const wchar_t* name, T value);
  template <class T>
  KvResult metricDefault(const wchar_t* name, T& value);
  KvResult setMetricDefault(const wchar_t* name, const wchar_t* defaultValue);
  KvResult metricDefault(const wchar_t* name, wchar_t* buffer, unsigned& capacity);
  // Deletes within the current access: 0 erased, 1 nothing of that name.
  KvResult DeleteMetric(const wchar_t* name);
  // A sub-key object hands the notification to its parent; the root emits it.
  void NotifyObservers(std::shared_ptr<IPluginMetrics> origin, const wchar_t* name);

  // State, for the access functions and for tests.
  KvMetric* handle() const { return m_handle; }
  bool changed() const { return m_changed; }
  std::int32_t openCount() const { return m_openCount.load(); }
  int majorVersion() const { return m_major; }
  int minorVersion() const { return m_minor; }
  const _KvString<wchar_t>& folder() const { return m_folder; }
  const _KvString<wchar_t>& fileName() const { return m_fileName; }
  const _KvString<wchar_t>& productName() const { return m_productName; }

 private:
  friend class IPluginMetrics;
  struct Signal;

  // The in-process lock of a root object's access, held by one thread, re-entered by it.
  struct AccessLock {
    std::mutex mutex;
    std::condition_variable released;
    std::thread::id owner;
    int depth = 0;
    void acquire();
    bool release();  // false when the caller holds no access
    bool heldByCaller();
    void takeOver();  // the calling thread holds the access once (for the destructor)
  };

  KvResult openUnderAccess();
  KvResult closeUnderAccess();
  void lockAccess();
  void unlockAccess();
  // Notifies with the name when result is a success.
  void changedBy(KvResult result, const wchar_t* name);

  PluginMetrics* m_parent = nullptr;
  KvMetric* m_handle = nullptr;
  std::atomic<std::int32_t> m_openCount{0};
  int m_major = 0;
  int m_minor = 0;
  _KvString<wchar_t> m_folder;
  _KvString<wchar_t> m_fileName;
  _KvString<wchar_t> m_productName;
  _KvString<wchar_t> m_keyName;
  bool m_changed = false;
  std::unique_ptr<Signal> m_signal;
  // Root objects: the lock around an access, and whether the current access holds it.
  std::unique_ptr<KvFileLock> m_fileLock;
  bool m_accessLocked = false;
  // Why the current access has no lock (0 when it has one or needs none).
  KvResult m_lockFailure = KV_OK;
  int m_lockWaitMs = kKvFileLockDefaultWaitMs;
  AccessLock m_access;
  // Set while Init opens the file: a failed load is then reported, not re-initialised.
  bool m_initialising = false;
  // The tree stays between accesses and is never saved (root objects set up by InitInMemory).
  bool m_inMemory = false;
};

}  // namespace zenoth::module
