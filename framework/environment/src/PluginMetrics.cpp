// The settings store object.
#include "zenoth/module/PluginMetrics.h"

#include <boost/signals2/signal.hpp>
#include <cwchar>
#include <thread>

#include "kv/KvCommon.h"
#include "kv/KvFileLock.h"
#include "kv/KvFileSystem.h"
#include "zenoth/module/KvMetrics.h"
#include "zenoth/module/PluginMetricsStore.h"

namespace zenoth::module {

namespace {

// The two version attributes sit on the root key of the tree and are written by setVersion. The
// default attribute sits on a single metric, beside its value, and is read and written by the
// metricDefault and setMetricDefault members.
constexpr const wchar_t* kMajorVersionAttr = L"majorver";
constexpr const wchar_t* kMinorVersionAttr = L"minorver";
constexpr const wchar_t* kDefaultAttr = L"default";
// The buffer of the string metricKey that hands out a _KvString.
constexpr unsigned kStringMetricKeyCapacity = 1000;

// Capacity counts wide characters with the terminator, so a text of 5 needs 6. With capacity 5 the
// buffer becomes an empty string, capacity is set to 6 and the caller can try again with that
// size. On success capacity keeps the size passed in, not the length copied.
KvResult copyToBuffer(const std::wstring& text, wchar_t* buffer, unsigned& capacity) {
  if (buffer == nullptr || capacity == 0) return KV_E_INVALIDARG;
  if (text.size() >= capacity) {
    buffer[0] = L'\0';
    capacity = static_cast<unsigned>(text.size() + 1);
    return KV_E_BUFFER_TOO_SMALL;
  }
  std::wmemcpy(buffer, text.c_str(), text.size() + 1);
  return KV_OK;
}

// The cast is unchecked: an object given here must be a PluginMetrics. An empty pointer gives
// null, which closeMetricKey tests for.
PluginMetrics* implOf(const std::shared_ptr<IPluginMetrics>& object) {
  return static_cast<PluginMetrics*>(object.get());
}

}  // namespace

// Observers get the name by non-const reference, and one string serves the whole notification, so
// a change made by one observer is seen by those called after it.
struct PluginMetrics::Signal {
  boost::signals2::signal<void(std::shared_ptr<IPluginMetrics>, _KvString<wchar_t>&)> signal;
};

// An object without a parent is the root: it owns the access lock, the file lock and the saving. A
// child is one sub-key and works through its parent, which must outlive it.
PluginMetrics::PluginMetrics(PluginMetrics* parent) : m_parent(parent), m_signal(std::make_unique<Signal>()) {}

PluginMetrics::~PluginMetrics() {
  if (m_openCount.load() > 0) {
    // However many opens were left, one close must now be the final one: a count of 3 becomes 1,
    // and close takes it to 0 and saves what changed.
    m_openCount = 1;
    // Whichever thread drops the last reference ends the access left open.
    if (m_parent == nullptr) m_access.takeOver();
    try {
      close();
    } catch (...) {
      // an observer's failure cannot leave a destructor
    }
  }
  // A tree kept in memory survives close, so it is freed here. The same holds for a handle left
  // behind when close threw.
  if (m_handle != nullptr) KvMetrics::Close(&m_handle);
  unlockAccess();
}

// ---- the in-process access lock ----

void PluginMetrics::AccessLock::acquire() {
  // The lock is recursive per thread: the owner only raises depth, and another thread sleeps until
  // depth is 0. Nested opens and the set-up that runs inside open depend on this; with a plain
  // mutex they would block on themselves.
  std::unique_lock lock(mutex);
  const std::thread::id me = std::this_thread::get_id();
  if (depth > 0 && owner == me) {
    ++depth;
    return;
  }
  released.wait(lock, [&] { return depth == 0; });
  owner = me;
  depth = 1;
}

// Each acquire needs its own release by the same thread. A call from a thread that does not hold
// the lock changes nothing and answers false.
bool PluginMetrics::AccessLock::release() {
  std::lock_guard lock(mutex);
  if (depth == 0 || owner != std::this_thread::get_id()) return false;
  if (--depth == 0) {
    owner = std::thread::id();
    // One waiter is enough to wake, since only one thread can take the lock; its own release wakes
    // the next.
    released.notify_one();
  }
  return true;
}

bool PluginMetrics::AccessLock::heldByCaller() {
  std::lock_guard lock(mutex);
  return depth > 0 && owner == std::this_thread::get_id();
}

// Ownership is taken without waiting and whatever depth was left is replaced by 1, so a single
// release frees the lock. That is right only where no other thread can still use the object, as in
// the destructor; close would otherwise refuse a thread that did not open the access.
void PluginMetrics::AccessLock::takeOver() {
  std::lock_guard lock(mutex);
  owner = std::this_thread::get_id();
  depth = 1;
}

void PluginMetrics::lockAccess() {
  // The file lock is taken once per outermost access of the root. Children rely on the root's
  // lock, a tree in memory writes no file, and m_accessLocked keeps a second call from locking
  // twice, which the single unlock could not balance.
  if (m_parent != nullptr || !m_fileLock || m_accessLocked || m_inMemory) return;
  // Without the lock in time the access may still read (the file is only ever replaced whole), but
  // its changes are never saved: closeUnderAccess answers the lock's failure instead.
  m_lockFailure = m_fileLock->lock(m_lockWaitMs);
  // The result stays in m_lockFailure so that the closing save, which may come much later, can
  // still report why nothing was written.
  m_accessLocked = KvSucceeded(m_lockFailure);
}

// Does nothing when the lock is not held, so error paths and the destructor can call it without
// checking first.
void PluginMetrics::unlockAccess() {
  if (!m_accessLocked) return;
  m_accessLocked = false;
  m_fileLock->unlock();
}

// A successful write marks the tree as changed and tells the observers at once, in the caller's
// thread. The file is written later, by the outermost close, so an observer that reads the file
// itself still finds the old value. The object must be owned by a shared_ptr, as shared_from_this
// needs one.
void PluginMetrics::changedBy(KvResult result, const wchar_t* name) {
  if (KvFailed(result)) return;
  m_changed = true;
  NotifyObservers(shared_from_this(), name);
}

// ---- set-up ----

KvResult PluginMetrics::Init(const _KvString<wchar_t>& rootName, const _KvString<wchar_t>& folder,
                             const _KvString<wchar_t>& fileName, const _KvString<wchar_t>& productName, int major,
                             int minor, bool openExisting, bool rewriteVersion) {
  // Set-up needs an object without a loaded tree. It either proves that the existing file loads,
  // or builds a new tree and saves it. Both ways end with close, so a successful set-up leaves no
  // tree loaded and the next open reads the file.
  if (m_handle != nullptr) return KV_E_UNEXPECTED;
  if (rootName.empty() || folder.empty() || fileName.empty() || productName.empty()) return KV_E_INVALIDARG;
  // A root name Load could not find again would make every access fail: refused before any file.
  if (!KvMetrics::IsValidRootName(rootName.c_str())) return KV_E_INVALIDARG;
  // The names are stored before anything is opened, because open and the closing save take the
  // folder and file name from these members.
  m_folder = folder;
  m_fileName = fileName;
  m_productName = productName;
  _KvString<wchar_t> path;
  KvFileSystem::buildFileURL(path, m_folder.c_str(), m_fileName);
  // Set up again inside an access (open's fallback), the lock of that access stays.
  if (m_parent == nullptr && !m_accessLocked) m_fileLock = std::make_unique<KvFileLock>(path);

  // The presence test and what follows form one access for other processes; without the lock in
  // time nothing is created or rewritten.
  KvFileLock initLock(path);
  if (m_parent == nullptr) {
    // The lock file lives beside the settings file: the folder is made first, as a save would.
    KvFileSystem::createPrivateFolder(m_folder);
    // This lock covers the whole set-up, from the presence test to the closing save. The access
    // inside locks the same path again through m_fileLock, so the set-up depends on one process
    // being able to hold the lock more than once.
    const KvResult locked = initLock.lock(m_lockWaitMs);
    if (KvFailed(locked)) return locked;
  }
  // With openExisting false a file that is present is not read: the new tree built below replaces
  // it when it is saved.
  if (KvFileSystem::isFilePresent(path, true) && openExisting) {
    m_keyName = rootName;
    // While this flag is set, a failed load is returned as it is. Without it open would start its
    // fallback, which calls Init again on this same object.
    m_initialising = true;
    KvResult result = open();
    m_initialising = false;
    if (KvFailed(result)) return result;
    m_major = major;
    m_minor = minor;
    if (rewriteVersion) {
      result = setVersion(major, minor);
      if (KvFailed(result)) {
        close();
        return result;
      }
      // setVersion does not mark the tree itself; without this flag close would drop the new
      // version numbers unsaved.
      m_changed = true;
    }
    return close();
  }
  if (m_parent == nullptr) {
    // open cannot be used here, since there is no file to load, so its steps are done by hand:
    // acquire, lock, and a count of 1 further down. Within open's fallback this thread already
    // holds the access: depth goes from 1 to 2, and close brings it back to 1.
    m_access.acquire();
    // Held once more (initLock holds it already) so that the closing save is under the lock.
    lockAccess();
  }
  KvResult result = KvMetrics::Create(&m_handle, rootName.c_str());
  if (KvSucceeded(result)) result = setVersion(major, minor);
  // Undoes the hand-made access in reverse order. close is not called, since the count is still
  // unset and a half-built tree must not reach the file.
  if (KvFailed(result)) {
    if (m_handle != nullptr) KvMetrics::Close(&m_handle);
    unlockAccess();
    if (m_parent == nullptr) m_access.release();
    return result;
  }
  m_openCount = 1;
  // A new tree counts as changed, so the close below writes the file even though no metric has
  // been set.
  m_changed = true;
  m_keyName = rootName;
  m_major = major;
  m_minor = minor;
  return close();
}

KvResult PluginMetrics::InitInMemory(const _KvString<wchar_t>& rootName, const _KvString<wchar_t>& folder,
                                     const _KvString<wchar_t>& fileName, const _KvString<wchar_t>& productName,
                                     int major, int minor) {
  // Only a root without a tree can be set up this way. KV_OK means the settings came from the
  // file, KV_S_FALSE that a new tree was started; the caller tells the two apart for its log
  // message.
  if (m_handle != nullptr || m_parent != nullptr) return KV_E_UNEXPECTED;
  if (rootName.empty() || folder.empty() || fileName.empty() || productName.empty()) return KV_E_INVALIDARG;
  m_folder = folder;
  m_fileName = fileName;
  m_productName = productName;
  m_keyName = rootName;
  m_major = major;
  m_minor = minor;
  // From here on lockAccess takes no file lock, and close keeps the tree instead of saving it. The
  // tree stays loaded with an open count of 0, a state that openUnderAccess accepts only with this
  // flag set.
  m_inMemory = true;
  m_changed = false;
  // The file's settings when they read (a read-only file of the user's), else a new tree.
  if (KvSucceeded(KvMetrics::Load(&m_handle, rootName.c_str(), fileName.c_str(), folder.c_str()))) return KV_OK;
  KvResult result = KvMetrics::Create(&m_handle, rootName.c_str());
  if (KvSucceeded(result)) result = setVersion(major, minor);
  if (KvFailed(result)) {
    if (m_handle != nullptr) KvMetrics::Close(&m_handle);
    return result;
  }
  return KV_S_FALSE;
}

// Nothing is moved or loaded. The new folder is used by the next load, and by the closing save of
// an access that is already open.
KvResult PluginMetrics::SetPath(const wchar_t* folder) {
  if (folder == nullptr || *folder == L'\0') return KV_E_INVALIDARG;
  m_folder = folder;
  return KV_OK;
}

KvResult PluginMetrics::SetFileName(const wchar_t* name) {
  if (name == nullptr || *name == L'\0') return KV_E_INVALIDARG;
  m_fileName = name;
  return KV_OK;
}

KvResult PluginMetrics::SetProductName(const wchar_t* name) {
  if (name == nullptr || *name == L'\0') return KV_E_INVALIDARG;
  m_productName = name;
  return KV_OK;
}

// Works on the loaded tree and does not mark it as changed; the callers do that. If the second
// attribute fails the first may already be set, so callers must give up the tree without saving.
KvResult PluginMetrics::setVersion(const int& major, const int& minor) {
  const KvResult result = KvMetrics::SetKeyAttrib(m_handle, kMajorVersionAttr, major);
  if (KvFailed(result)) return result;
  return KvMetrics::SetKeyAttrib(m_handle, kMinorVersionAttr, minor);
}

// ---- observers ----

PluginMetrics::Connection PluginMetrics::addObserver(Observer observer) {
  // Observers are called in the order they were added. The connection is scoped: when its last
  // copy goes, the observer is disconnected, so the caller must keep it as long as it wants to be
  // told.
  return std::make_shared<boost::signals2::scoped_connection>(
      m_signal->signal.connect(std::move(observer), boost::signals2::at_back));
}

void PluginMetrics::removeObserver(Connection connection) {
  if (connection) connection->disconnect();
}

void PluginMetrics::NotifyObservers(std::shared_ptr<IPluginMetrics> origin, const wchar_t* name) {
  // The call climbs to the root, whose signal is the one that fires, so observers belong on the
  // root. The origin stays the object that was changed, which lets an observer tell a sub-key from
  // the root.
  if (m_parent != nullptr) {
    m_parent->NotifyObservers(std::move(origin), name);
    return;
  }
  if (m_signal->signal.empty()) return;
  _KvString<wchar_t> text(name);
  m_signal->signal(std::move(origin), text);
}

// ---- accesses ----

KvResult PluginMetrics::open() {
  // A child takes no access lock of its own: openMetricKey opened an access on the parent that
  // stays open while the child is in use.
  if (m_parent != nullptr) return openUnderAccess();
  // One thread's access at a time: another thread waits here until the outermost close.
  m_access.acquire();
  const KvResult result = openUnderAccess();
  // A failed open must not be followed by close, so the lock is given back here; otherwise other
  // threads would wait for ever.
  if (KvFailed(result)) m_access.release();
  return result;
}

KvResult PluginMetrics::openUnderAccess() {
  // A tree that is already loaded is shared by nested opens, which only raise the count. The file
  // is read by the outermost open alone, so changes saved by another process show up at the next
  // access, not in the middle of one.
  if (m_handle != nullptr) {
    // Between accesses only a tree kept in memory stays.
    if (m_openCount.load() == 0 && !m_inMemory) return KV_E_UNEXPECTED;
    ++m_openCount;
    return KV_OK;
  }
  lockAccess();
  KvResult result = KvMetrics::Load(&m_handle, m_keyName.c_str(), m_fileName.c_str(), m_folder.c_str());
  if (KvSucceeded(result)) {
    ++m_openCount;
    return KV_OK;
  }
  if (m_initialising || m_parent != nullptr) {
    unlockAccess();
    return result;
  }
  // The file is gone or unreadable: this object's file is set up again in place (an unreadable
  // file moved aside for a new one; for the process-wide store a missing file is taken from an
  // older version), then loaded once more. A file that cannot be opened just now is left as it
  // is: the access fails and the next one tries again. The process-wide store stays as it is.
  unlockAccess();
  // This runs Init or InitInMemory on this same object, which both need m_handle to be null, as it
  // is after the failed load. The file lock was given up first because the set-up takes its own.
  result = Private::setUpAgain(*this);
  if (KvFailed(result)) return result;
  if (m_inMemory && m_handle != nullptr) {
    // Set up again in memory (the file may not be replaced): that tree is this access's.
    ++m_openCount;
    return KV_OK;
  }
  // The set-up ended with its own close, which freed the file lock and the tree, so this access
  // locks and loads from the start. A second failure is returned; there is no further round.
  lockAccess();
  result = KvMetrics::Load(&m_handle, m_keyName.c_str(), m_fileName.c_str(), m_folder.c_str());
  if (KvFailed(result)) {
    unlockAccess();
    return result;
  }
  ++m_openCount;
  return KV_OK;
}

KvResult PluginMetrics::close() {
  if (m_parent != nullptr) return closeUnderAccess();
  // Only the thread that holds the access may end it.
  if (!m_access.heldByCaller()) return KV_E_UNEXPECTED;
  // The access lock is released whatever the result. A failed save therefore still ends the
  // access, and the caller must not call close again for it.
  const KvResult result = closeUnderAccess();
  m_access.release();
  return result;
}

KvResult PluginMetrics::closeUnderAccess() {
  if (m_handle == nullptr) return KV_E_UNEXPECTED;
  // Only the last close goes on: from 2 to 1 it returns with the tree still loaded and any change
  // unsaved, from 1 to 0 it saves and frees the tree.
  if (--m_openCount > 0) return KV_OK;
  m_openCount = 0;
  if (m_inMemory && m_parent == nullptr) {
    // The tree stays for the next access; nothing is written.
    m_changed = false;
    return KV_OK;
  }
  if (m_changed) {
    if (m_parent != nullptr) {
      m_parent->m_changed = true;
      m_parent->close();
    } else {
      // Only an access that holds the lock writes: one that waited in vain would replace the
      // holder's file with what it loaded before the holder saved.
      const KvResult saved = m_accessLocked ? KvMetrics::Save(m_handle, m_fileName.c_str(), m_folder.c_str())
                                            : (KvFailed(m_lockFailure) ? m_lockFailure : KV_E_BUSY);
      // The changes of this access are lost with the tree. Keeping the handle would make the next
      // open fail, since a loaded tree with a count of 0 is accepted only in memory mode.
      if (KvFailed(saved)) {
        // The access ends all the same, so that later accesses load and save again.
        KvMetrics::Close(&m_handle);
        m_changed = false;
        unlockAccess();
        return saved;
      }
    }
    m_changed = false;
  }
  const KvResult result = KvMetrics::Close(&m_handle);
  // The file lock goes last, after the save, so that another process cannot load the file between
  // this access's load and its save.
  unlockAccess();
  return result;
}

// ---- sub-keys ----

KvResult PluginMetrics::openMetricKey(std::shared_ptr<IPluginMetrics>& out, const wchar_t* key) {
  // Opens an access on this object and leaves it open for as long as the child lives;
  // closeMetricKey on the same object ends it. When the sub-key cannot be opened the access is
  // closed again here, so a failed call needs no closing.
  if (key == nullptr) return KV_E_INVALIDARG;
  KvResult result = open();
  if (KvFailed(result)) return result;
  auto child = std::make_shared<PluginMetrics>(this);
  result = KvMetrics::OpenSubKey(m_handle, &child->m_handle, key);
  if (KvFailed(result)) {
    close();
    return result;
  }
  // The child starts as already open, because its handle was opened above; its typed members can
  // be used at once without calling open.
  child->m_openCount = 1;
  child->m_keyName = key;
  child->m_major = m_major;
  child->m_minor = m_minor;
  out = std::move(child);
  return KV_OK;
}

std::shared_ptr<IPluginMetrics> PluginMetrics::openMetricKey(const wchar_t* key) {
  std::shared_ptr<IPluginMetrics> child;
  if (KvFailed(openMetricKey(child, key))) return {};
  return child;
}

KvResult PluginMetrics::closeMetricKey(std::shared_ptr<IPluginMetrics>& sub) {
  if (m_handle == nullptr) return KV_E_UNEXPECTED;
  PluginMetrics* child = implOf(sub);
  if (child == nullptr || child->m_handle == nullptr) return KV_E_INVALIDARG;
  // The child's change is handed up before close, since that close may be the one that saves.
  // Clearing the child's flag keeps the same change from being passed on twice.
  m_changed = m_changed || child->m_changed;
  child->m_changed = false;
  // The access's end may be the save of the change: its failure is the answer.
  const KvResult closed = close();
  // Takes the count from 1 to 0, so the child's destructor finds no open access to end.
  --child->m_openCount;
  const KvResult result = KvMetrics::Close(&child->m_handle);
  sub.reset();
  return KvFailed(closed) ? closed : result;
}

KvResult PluginMetrics::deleteMetricKey(const wchar_t* key) {
  if (key == nullptr) return KV_E_INVALIDARG;
  KvResult result = open();
  if (KvFailed(result)) return result;
  const KvResult deleted = KvMetrics::DeleteSubKey(m_handle, key);
  if (deleted == KV_OK) m_changed = true;
  close();
  // The flag survives close only within an outer access. With one open the count goes 1, 2, 1 and
  // observers are told; without one it goes 0, 1, 0, the save clears the flag and nobody is told.
  if (deleted == KV_OK && m_changed) NotifyObservers(shared_from_this(), key);
  return deleted;
}

// ---- typed metrics ----

template <class T>
KvResult PluginMetrics::_GetMetric(const wchar_t* name, T& out, T defaultValue) {
  // The default is stored before the checks, so out holds a usable value even when the call fails.
  // KV_OK does not tell whether the metric was there.
  out = defaultValue;
  if (m_handle == nullptr) return KV_E_UNEXPECTED;
  if (name == nullptr) return KV_E_INVALIDARG;
  out = KvMetrics::GetMetric<T>(m_handle, name, defaultValue);
  return KV_OK;
}

template <class T>
KvResult PluginMetrics::_SetMetric(const wchar_t* name, T value) {
  if (m_handle == nullptr) return KV_E_UNEXPECTED;
  if (name == nullptr) return KV_E_INVALIDARG;
  const KvResult result = KvMetrics::SetMetric<T>(m_handle, name, value);
  changedBy(result, name);
  return result;
}

template <class T>
KvResult PluginMetrics::setMetricDefault(const wchar_t* name, T value) {
  if (m_handle == nullptr) return KV_E_UNEXPECTED;
  if (name == nullptr) return KV_E_INVALIDARG;
  const KvResult result = KvMetrics::SetMetricAttrib<T>(m_handle, name, kDefaultAttr, value);
  changedBy(result, name);
  return result;
}

template <class T>
KvResult PluginMetrics::metricDefault(const wchar_t* name, T& value) {
  if (m_handle == nullptr) return KV_E_UNEXPECTED;
  if (name == nullptr) return KV_E_INVALIDARG;
  // value is also the fallback handed to the read, so the caller should set it to something
  // sensible first.
  value = KvMetrics::GetMetricAttrib<T>(m_handle, name, kDefaultAttr, value);
  return KV_OK;
}

template <class T>
KvResult IPluginMetrics::metric(const wchar_t* name, T& out, T defaultValue) {
  // Unlike _GetMetric, a null name returns before out is touched.
  if (name == nullptr) return KV_E_INVALIDARG;
  return static_cast<PluginMetrics*>(this)->_GetMetric<T>(name, out, defaultValue);
}

template <class T>
KvResult IPluginMetrics::setMetric(const wchar_t* name, T value) {
  if (name == nullptr) return KV_E_INVALIDARG;
  return static_cast<PluginMetrics*>(this)->_SetMetric<T>(name, value);
}

template <class T>
KvResult IPluginMetrics::metricKey(const wchar_t* key, const wchar_t* name, T& out, T defaultValue, bool create) {
  if (key == nullptr || name == nullptr) return KV_E_INVALIDARG;
  std::shared_ptr<IPluginMetrics> sub;
  KvResult result = openMetricKey(sub, key);
  if (KvFailed(result)) return result;
  PluginMetrics* child = implOf(sub);
  if (child->handle() == nullptr) {
    result = KV_E_UNEXPECTED;
  } else {
    // There are three cases: a failure is passed on, a missing metric is created when create is
    // set, and otherwise the value is read with defaultValue as the fallback, which leaves the
    // tree unchanged.
    const KvResult exists = KvMetrics::DoesExist(child->handle(), name);
    if (KvFailed(exists)) {
      result = exists;
    } else if (exists == KV_S_FALSE && create) {
      out = defaultValue;
      result = child->_SetMetric<T>(name, defaultValue);
      if (KvSucceeded(result)) result = child->setMetricDefault<T>(name, defaultValue);
    } else {
      out = KvMetrics::GetMetric<T>(child->handle(), name, defaultValue);
      result = KV_OK;
    }
  }
  closeMetricKey(sub);
  return result;
}

template <class T>
KvResult IPluginMetrics::setMetricKey(const wchar_t* key, const wchar_t* name, T value, T defaultValue) {
  if (key == nullptr || name == nullptr) return KV_E_INVALIDARG;
  std::shared_ptr<IPluginMetrics> sub;
  KvResult result = openMetricKey(sub, key);
  if (KvFailed(result)) return result;
  PluginMetrics* child = implOf(sub);
  result = child->_SetMetric<T>(name, value);
  if (KvSucceeded(result)) result = child->setMetricDefault<T>(name, defaultValue);
  const KvResult closed = closeMetricKey(sub);
  // A failed write is reported before a failed close. With both fine in the tree, the close may
  // still bring the error of the save, so its result counts too.
  return KvFailed(result) ? result : closed;
}

template <class T>
KvResult IPluginMetrics::metricAttrib(const wchar_t* name, const wchar_t* attribute, T& value) {
  if (name == nullptr) return KV_E_INVALIDARG;
  PluginMetrics* self = static_cast<PluginMetrics*>(this);
  if (self->handle() == nullptr) return KV_E_UNEXPECTED;
  if (attribute == nullptr) return KV_E_INVALIDARG;
  value = KvMetrics::GetMetricAttrib<T>(self->handle(), name, attribute, value);
  return KV_OK;
}

template <class T>
KvResult IPluginMetrics::setMetricAttrib(const wchar_t* name, const wchar_t* attribute, T value) {
  if (name == nullptr) return KV_E_INVALIDARG;
  PluginMetrics* self = static_cast<PluginMetrics*>(this);
  if (self->handle() == nullptr) return KV_E_UNEXPECTED;
  if (attribute == nullptr) return KV_E_INVALIDARG;
  const KvResult result = KvMetrics::SetMetricAttrib<T>(self->handle(), name, attribute, value);
  self->changedBy(result, name);
  return result;
}

// ---- string metrics ----

KvResult PluginMetrics::metric(const wchar_t* name, wchar_t* buffer, unsigned& capacity, const wchar_t* defaultValue) {
  if (m_handle == nullptr) return KV_E_UNEXPECTED;
  if (name == nullptr || buffer == nullptr) return KV_E_INVALIDARG;
  // Read with an empty fallback, so a metric stored as an empty string is treated like a missing
  // one and the caller gets defaultValue.
  const _KvString<wchar_t> stored = KvMetrics::GetMetric<_KvString<wchar_t>>(m_handle, name, _KvString<wchar_t>());
  return copyToBuffer(stored.empty() ? _KvString<wchar_t>(defaultValue) : stored, buffer, capacity);
}

KvResult PluginMetrics::setMetric(const wchar_t* name, const wchar_t* value) {
  if (m_handle == nullptr) return KV_E_UNEXPECTED;
  if (name == nullptr || value == nullptr) return KV_E_INVALIDARG;
  const KvResult result = KvMetrics::SetMetric<_KvString<wchar_t>>(m_handle, name, _KvString<wchar_t>(value));
  changedBy(result, name);
  return result;
}

KvResult PluginMetrics::setMetricDefault(const wchar_t* name, const wchar_t* defaultValue) {
  if (m_handle == nullptr) return KV_E_UNEXPECTED;
  if (name == nullptr) return KV_E_INVALIDARG;
  const KvResult result = KvMetrics::SetMetricAttrib(m_handle, name, kDefaultAttr, defaultValue);
  changedBy(result, name);
  return result;
}

KvResult PluginMetrics::metricDefault(const wchar_t* name, wchar_t* buffer, unsigned& capacity) {
  if (m_handle == nullptr) return KV_E_UNEXPECTED;
  if (name == nullptr) return KV_E_INVALIDARG;
  const KvResult result = KvMetrics::GetMetricAttribStr(m_handle, name, kDefaultAttr, buffer, capacity);
  // The attribute is read a second time as a whole string to learn its size: for a text of 5
  // capacity becomes 6, with the terminator counted, as in copyToBuffer.
  if (result == KV_E_BUFFER_TOO_SMALL)
    capacity = static_cast<unsigned>(
        KvMetrics::GetMetricAttrib(m_handle, name, kDefaultAttr, _KvString<wchar_t>()).size() + 1);
  return result;
}

KvResult PluginMetrics::metricKey(const wchar_t* key, const wchar_t* name, wchar_t* buffer, unsigned& capacity,
                                  const wchar_t* defaultValue, bool create) {
  if (key == nullptr || name == nullptr) return KV_E_INVALIDARG;
  std::shared_ptr<IPluginMetrics> sub;
  KvResult result = openMetricKey(sub, key);
  if (KvFailed(result)) return result;
  PluginMetrics* child = implOf(sub);
  if (child->m_handle == nullptr) {
    result = KV_E_UNEXPECTED;
  } else {
    const KvResult exists = KvMetrics::DoesExist(child->m_handle, name);
    if (KvFailed(exists)) {
      result = exists;
    } else if (exists == KV_S_FALSE && create) {
      // The copy comes before the writes: when the buffer is too small nothing is created, and a
      // second call with the capacity reported finds the metric still missing and creates it then.
      result = copyToBuffer(_KvString<wchar_t>(defaultValue), buffer, capacity);
      if (KvSucceeded(result)) result = child->setMetric(name, defaultValue);
      if (KvSucceeded(result)) result = child->setMetricDefault(name, defaultValue);
    } else {
      result = child->metric(name, buffer, capacity, defaultValue);
    }
  }
  closeMetricKey(sub);
  return result;
}

KvResult PluginMetrics::metricKey(const wchar_t* key, const wchar_t* name, _KvString<wchar_t>& value,
                                  const _KvString<wchar_t>& defaultValue, bool create) {
  // Holds at most 999 characters and the terminator. A longer value gives KV_E_BUFFER_TOO_SMALL
  // and leaves value as it was.
  std::wstring buffer(kStringMetricKeyCapacity, L'\0');
  unsigned capacity = kStringMetricKeyCapacity;
  const KvResult result = metricKey(key, name, buffer.data(), capacity, defaultValue.c_str(), create);
  // Going through c_str ends the text at its terminator; assigning the buffer itself would bring
  // along the unused rest of the 1000 characters.
  if (KvSucceeded(result)) value = buffer.c_str();
  return result;
}

KvResult PluginMetrics::setMetricKey(const wchar_t* key, const wchar_t* name, const wchar_t* value,
                                     const wchar_t* defaultValue) {
  if (key == nullptr || name == nullptr) return KV_E_INVALIDARG;
  std::shared_ptr<IPluginMetrics> sub;
  KvResult result = openMetricKey(sub, key);
  if (KvFailed(result)) return result;
  PluginMetrics* child = implOf(sub);
  result = child->setMetric(name, value);
  if (KvSucceeded(result)) result = child->setMetricDefault(name, defaultValue);
  const KvResult closed = closeMetricKey(sub);
  return KvFailed(result) ? result : closed;
}

// ---- attributes ----

KvResult PluginMetrics::setKeyAttrib(const wchar_t* name, int value) {
  if (m_handle == nullptr) return KV_E_UNEXPECTED;
  if (name == nullptr) return KV_E_INVALIDARG;
  const KvResult result = KvMetrics::SetKeyAttrib(m_handle, name, value);
  // A key attribute belongs to no metric, so observers are given the name of the key.
  changedBy(result, m_keyName.c_str());
  return result;
}

KvResult PluginMetrics::keyAttrib(const wchar_t* name, int& value) {
  if (m_handle == nullptr) return KV_E_UNEXPECTED;
  if (name == nullptr) return KV_E_INVALIDARG;
  return KvMetrics::GetKeyAttrib(m_handle, name, value);
}

KvResult PluginMetrics::setMetricAttribStr(const wchar_t* name, const wchar_t* attribute, const wchar_t* value) {
  if (m_handle == nullptr) return KV_E_UNEXPECTED;
  if (name == nullptr || attribute == nullptr) return KV_E_INVALIDARG;
  const KvResult result = KvMetrics::SetMetricAttribStr(m_handle, name, attribute, value);
  changedBy(result, name);
  return result;
}

KvResult PluginMetrics::metricAttribStr(const wchar_t* name, const wchar_t* attribute, wchar_t* buffer,
                                        unsigned& capacity) {
  if (m_handle == nullptr) return KV_E_UNEXPECTED;
  if (name == nullptr || attribute == nullptr || buffer == nullptr) return KV_E_INVALIDARG;
  const KvResult result = KvMetrics::GetMetricAttribStr(m_handle, name, attribute, buffer, capacity);
  if (result == KV_E_BUFFER_TOO_SMALL)
    capacity =
        static_cast<unsigned>(KvMetrics::GetMetricAttrib(m_handle, name, attribute, _KvString<wchar_t>()).size() + 1);
  return result;
}

// ---- deleting ----

KvResult PluginMetrics::deleteMetric(const wchar_t* name) {
  // Opens its own access, so it can be called without one, while DeleteMetric below needs a tree
  // that is already open.
  if (name == nullptr) return KV_E_INVALIDARG;
  const KvResult opened = open();
  if (KvFailed(opened)) return opened;
  const KvResult deleted = KvMetrics::DeleteMetric(m_handle, name);
  if (deleted == KV_OK) m_changed = true;
  close();
  // Only while an outer access is still open; the closing save ends the change's story.
  if (deleted == KV_OK && m_changed) NotifyObservers(shared_from_this(), name);
  return deleted;
}

KvResult PluginMetrics::DeleteMetric(const wchar_t* name) {
  if (m_handle == nullptr) return KV_E_UNEXPECTED;
  if (name == nullptr) return KV_E_INVALIDARG;
  const KvResult result = KvMetrics::DeleteMetric(m_handle, name);
  // changedBy stops only at failures, so the test for KV_OK is made here: another success code
  // would otherwise mark the tree as changed and tell the observers.
  if (result == KV_OK) changedBy(result, name);
  return result;
}

// ---- the types of the typed members ----

#define PLUGIN_METRICS_VALUE_TYPE(T)                                                           \
  template KvResult PluginMetrics::_GetMetric<T>(const wchar_t*, T&, T);                       \
  template KvResult PluginMetrics::_SetMetric<T>(const wchar_t*, T);                           \
  template KvResult PluginMetrics::setMetricDefault<T>(const wchar_t*, T);                     \
  template KvResult PluginMetrics::metricDefault<T>(const wchar_t*, T&);                       \
  template KvResult IPluginMetrics::metric<T>(const wchar_t*, T&, T);                          \
  template KvResult IPluginMetrics::setMetric<T>(const wchar_t*, T);                           \
  template KvResult IPluginMetrics::metricKey<T>(const wchar_t*, const wchar_t*, T&, T, bool); \
  template KvResult IPluginMetrics::setMetricKey<T>(const wchar_t*, const wchar_t*, T, T);
#define PLUGIN_METRICS_ATTRIBUTE_TYPE(T)                                                 \
  template KvResult IPluginMetrics::metricAttrib<T>(const wchar_t*, const wchar_t*, T&); \
  template KvResult IPluginMetrics::setMetricAttrib<T>(const wchar_t*, const wchar_t*, T);

// The template bodies are in this file, so other units can link only to the types listed here, and
// a new type needs its own line. Attributes are offered for bool and int alone; strings go through
// the separate buffer and pointer overloads.
PLUGIN_METRICS_VALUE_TYPE(int)
PLUGIN_METRICS_VALUE_TYPE(unsigned int)
PLUGIN_METRICS_VALUE_TYPE(bool)
PLUGIN_METRICS_VALUE_TYPE(long long)
PLUGIN_METRICS_VALUE_TYPE(unsigned long long)
PLUGIN_METRICS_VALUE_TYPE(float)
PLUGIN_METRICS_VALUE_TYPE(double)
PLUGIN_METRICS_ATTRIBUTE_TYPE(bool)
PLUGIN_METRICS_ATTRIBUTE_TYPE(int)

#undef PLUGIN_METRICS_VALUE_TYPE
#undef PLUGIN_METRICS_ATTRIBUTE_TYPE

}  // namespace zenoth::module
