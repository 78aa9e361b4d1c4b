// The process-wide settings store and the access functions by path.
#include "zenoth/module/PluginMetricsStore.h"

#include <atomic>
#include <boost/optional.hpp>
#include <boost/property_tree/string_path.hpp>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>

#include "kv/KvCommon.h"
#include "kv/KvFileLock.h"
#include "kv/KvFileSystem.h"
#include "kv/KvPropertyTree.h"
#include "me_plugin/ResourceLimits.h"
#include "zenoth/module/KvMetrics.h"
#include "zenoth/module/PluginMetrics.h"

namespace zenoth::module {

namespace {

// The process-wide store and its file name, read and replaced under one lock; set-up runs under
// a second one, so that two threads never set up two stores.
std::mutex g_storeMutex;
std::shared_ptr<IPluginMetrics> g_store;
_KvString<wchar_t> g_storeFileName;
std::mutex g_initMutex;

std::shared_ptr<IPluginMetrics> currentStore() {
  std::lock_guard lock(g_storeMutex);
  return g_store;
}

_KvString<wchar_t> currentFileName() {
  std::lock_guard lock(g_storeMutex);
  return g_storeFileName;
}

void replaceStore(std::shared_ptr<IPluginMetrics> store, const _KvString<wchar_t>& fileName) {
  std::shared_ptr<IPluginMetrics> previous;
  {
    std::lock_guard lock(g_storeMutex);
    previous = std::move(g_store);
    g_store = std::move(store);
    g_storeFileName = fileName;
  }
  // The old store (and whatever its destructor saves) goes outside the lock.
  previous.reset();
}

}  // namespace

namespace Private {
void resetStore() {
  std::shared_ptr<IPluginMetrics> previous;
  {
    std::lock_guard lock(g_storeMutex);
    previous = std::move(g_store);
  }
}
}  // namespace Private

namespace {

using Path = boost::property_tree::string_path<std::wstring, boost::property_tree::id_translator<std::wstring>>;
using String = _KvString<wchar_t>;

// Buffers of the string reads.
constexpr unsigned kStringReadCapacity = 1024;
// Numbered names tried for a file moved aside before the plain suffix is reused.
constexpr int kMaxAsideNames = 100;

PluginMetrics* implOf(const std::shared_ptr<IPluginMetrics>& object) {
  return static_cast<PluginMetrics*>(object.get());
}

std::shared_ptr<PluginMetrics> makeStore() {
  try {
    return std::make_shared<PluginMetrics>(nullptr);
  } catch (const std::bad_alloc&) {
    return {};
  }
}

String withoutBlanks(const String& text) {
  String out;
  for (wchar_t c : text)
    if (c != L' ') out.push_back(c);
  return out;
}

bool loads(const String& rootName, const String& fileName, const String& folder) {
  KvMetric* probe = nullptr;
  if (KvFailed(KvMetrics::Load(&probe, rootName.c_str(), fileName.c_str(), folder.c_str()))) return false;
  KvMetrics::Close(&probe);
  return true;
}

// Moves an unreadable file to the first free "<file>.bad" or "<file>.badN", never replacing what
// stands at a name; the file stays where it was when every name is taken or the rename fails.
KvResult moveAside(const String& path) {
  std::string aside;
  return KvFileSystem::setAsideUserFile(KvWideToUtf8(path), KvWideToUtf8(kUnreadableMetricsSuffix), aside, "",
                                        kMaxAsideNames);
}

std::atomic<PluginMetricsLogSink> g_logSink{nullptr};

void logLine(const std::string& message) {
  if (const PluginMetricsLogSink sink = g_logSink.load())
    sink(kPluginMetricsLogWarn, kPluginMetricsLogCategory, message.c_str());
}

// Why the settings file's lock was not had, for the log.
std::string lockProblem(const std::string& path, KvResult result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(result));
  return "settings file " + path +
         (result == KV_E_BUSY ? " is held by another access past the wait (" : " cannot be locked (") + code +
         "): nothing written";
}

// Init, and for a file that exists but cannot be read: move it aside and start a new one. A file
// that reads well is never replaced because of another failure. A file the user may not replace
// (read-only, another user's, no regular file) is neither moved aside nor replaced: the store
// keeps its settings (or, when they do not read, the defaults) in memory, and says so once.
KvResult initReplacingUnreadable(PluginMetrics& store, const String& rootName, const String& folder,
                                 const String& fileName, const String& productName, int major, int minor, bool copied) {
  String path;
  KvFileSystem::buildFileURL(path, folder.c_str(), fileName);
  const std::string nativePath = KvWideToUtf8(path);
  if (KvFileSystem::checkUserFile(nativePath) != KV_OK) {
    const KvResult kept = store.InitInMemory(rootName, folder, fileName, productName, major, minor);
    if (KvSucceeded(kept)) {
      logLine("settings file " + nativePath + " may not be replaced (0x8004E01B): left as it is; " +
              (kept == KV_OK ? "its settings are used and changes are kept in memory"
                             : "it does not read, default settings are kept in memory"));
    }
    return KvFailed(kept) ? kept : KV_OK;
  }
  // Moving a file aside and starting a new one are writes: under the lock, or not at all.
  KvFileSystem::createPrivateFolder(folder);
  KvFileLock lock(path);
  if (const KvResult locked = lock.lock(); KvFailed(locked)) {
    logLine(lockProblem(nativePath, locked));
    return locked;
  }
  KvResult result = store.Init(rootName, folder, fileName, productName, major, minor, true, copied);
  if (KvSucceeded(result)) return result;
  if (KvFileSystem::isFilePresent(path, true)) {
    // Only a file whose bytes can be read but do not make a settings tree is replaced; one that
    // cannot be opened now (permissions, no descriptors left) is left for a later attempt. A file
    // above the settings file's size limit is moved aside without being read.
    std::string bytes;
    const KvResult read = KvFileSystem::readWholeFile(path, bytes, kMaxMetricsFileBytes);
    if (read == KV_E_CANT_OPEN) return result;
    if (read != KV_E_FILE_TOO_LARGE && loads(rootName, fileName, folder)) return result;
    if (const KvResult moved = moveAside(path); KvFailed(moved)) {
      // Left where it is, untouched: the defaults are kept in memory.
      const KvResult kept = store.InitInMemory(rootName, folder, fileName, productName, major, minor);
      if (KvFailed(kept)) return result;
      char code[16];
      std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(moved));
      logLine("settings file " + nativePath + " could not be set aside (" + code +
              "): left as it is; it does not read, default settings are kept in memory");
      return KV_OK;
    }
  }
  return store.Init(rootName, folder, fileName, productName, major, minor, false, false);
}

// When the file is missing: copies the file of the newest older version (minor down to 0, then the
// next lower major with minor 9, down to 0.0) to path. True when one was found.
bool copyOlderVersion(const String& productName, int major, int minor, const String& file, const String& path) {
  // Nothing is copied over what stands at the name (a link, dangling or not, included).
  if (KvFileSystem::isFilePresent(path, true) || KvFileSystem::checkUserFile(KvWideToUtf8(path)) != KV_OK) return false;
  int olderMajor = major, olderMinor = minor;
  for (;;) {
    if (olderMinor > 0) {
      --olderMinor;
    } else if (olderMajor > 0) {
      --olderMajor;
      olderMinor = 9;
    } else {
      return false;
    }
    String olderFolder;
    if (KvFailed(KvFileSystem::getSysAppFolder(olderFolder, KvFileSystem::eUserApplicationSupport, productName.c_str(),
                                               false, true, olderMajor, olderMinor, nullptr)))
      return false;
    String olderFile;
    KvFileSystem::buildFileURL(olderFile, olderFolder.c_str(), file);
    if (KvFileSystem::isFilePresent(olderFile, true)) {
      KvFileSystem::copyFile(olderFile, path, false);
      return true;
    }
  }
}

// ---- the workers: keys down the path, then the metric ----

template <class T>
T getLeaf(PluginMetrics& object, const wchar_t* name, const T& defaultValue, bool create) {
  if (object.handle() == nullptr) return defaultValue;
  const KvResult exists = KvMetrics::DoesExist(object.handle(), name);
  if constexpr (std::is_same_v<T, String>) {
    if (exists == KV_OK) {
      wchar_t buffer[kStringReadCapacity];
      unsigned capacity = kStringReadCapacity;
      if (KvFailed(object.metric(name, buffer, capacity, defaultValue.c_str()))) return defaultValue;
      return String(buffer);
    }
    if (exists == KV_S_FALSE && create && KvSucceeded(object.setMetric(name, defaultValue.c_str())))
      object.setMetricDefault(name, defaultValue.c_str());
  } else {
    if (exists == KV_OK) return KvMetrics::GetMetric<T>(object.handle(), name, defaultValue);
    if (exists == KV_S_FALSE && create && KvSucceeded(object._SetMetric<T>(name, defaultValue)))
      object.setMetricDefault<T>(name, defaultValue);
  }
  return defaultValue;
}

template <class T>
T getPluginMetric(const std::shared_ptr<IPluginMetrics>& object, Path& path, const T& defaultValue, bool create) {
  const std::wstring name = path.reduce();
  if (path.empty()) return getLeaf<T>(*implOf(object), name.c_str(), defaultValue, create);
  std::shared_ptr<IPluginMetrics> child;
  if (KvFailed(object->openMetricKey(child, name.c_str()))) return defaultValue;
  const T result = getPluginMetric<T>(child, path, defaultValue, create);
  object->closeMetricKey(child);
  return result;
}

template <class T>
KvResult setLeaf(PluginMetrics& object, const wchar_t* name, const T& value, const boost::optional<T>& defaultValue) {
  if (object.handle() == nullptr) return KV_E_UNEXPECTED;
  const bool isNew = KvMetrics::DoesExist(object.handle(), name) == KV_S_FALSE;
  if constexpr (std::is_same_v<T, String>) {
    const KvResult result = object.setMetric(name, value.c_str());
    if (isNew && KvSucceeded(result))
      object.setMetricDefault(name, defaultValue ? defaultValue->c_str() : value.c_str());
    return result;
  } else {
    const KvResult result = object._SetMetric<T>(name, value);
    if (isNew && KvSucceeded(result) && defaultValue) object.setMetricDefault<T>(name, *defaultValue);
    return result;
  }
}

template <class T>
KvResult setPluginMetric(PluginMetrics* object, Path& path, const T& value, const boost::optional<T>& defaultValue) {
  const std::wstring name = path.reduce();
  if (path.empty()) return setLeaf<T>(*object, name.c_str(), value, defaultValue);
  std::shared_ptr<IPluginMetrics> child;
  const KvResult opened = object->openMetricKey(child, name.c_str());
  if (KvFailed(opened)) return opened;
  const KvResult result = setPluginMetric<T>(implOf(child), path, value, defaultValue);
  object->closeMetricKey(child);
  return result;
}

template <class T>
T getPluginMetricAttribute(PluginMetrics* object, Path& path, const wchar_t* attribute, const T& defaultValue) {
  const std::wstring name = path.reduce();
  if (!path.empty()) {
    std::shared_ptr<IPluginMetrics> child;
    if (KvFailed(object->openMetricKey(child, name.c_str()))) return defaultValue;
    const T result = getPluginMetricAttribute<T>(implOf(child), path, attribute, defaultValue);
    object->closeMetricKey(child);
    return result;
  }
  if constexpr (std::is_same_v<T, String>) {
    wchar_t buffer[kStringReadCapacity];
    unsigned capacity = kStringReadCapacity;
    if (KvFailed(object->metricAttribStr(name.c_str(), attribute, buffer, capacity))) return defaultValue;
    return String(buffer);
  } else {
    if (object->handle() == nullptr || attribute == nullptr) return defaultValue;
    return KvMetrics::GetMetricAttrib<T>(object->handle(), name.c_str(), attribute, defaultValue);
  }
}

template <class T>
KvResult setPluginMetricAttribute(PluginMetrics* object, Path& path, const wchar_t* attribute, const T& value) {
  const std::wstring name = path.reduce();
  if (!path.empty()) {
    std::shared_ptr<IPluginMetrics> child;
    if (KvFailed(object->openMetricKey(child, name.c_str()))) return KV_E_UNEXPECTED;
    const KvResult result = setPluginMetricAttribute<T>(implOf(child), path, attribute, value);
    object->closeMetricKey(child);
    return result;
  }
  if constexpr (std::is_same_v<T, String>) {
    return object->setMetricAttribStr(name.c_str(), attribute, value.c_str());
  } else {
    return object->setMetricAttrib<T>(name.c_str(), attribute, value);
  }
}

void deletePluginMetric(PluginMetrics* object, Path& path) {
  const std::wstring name = path.reduce();
  if (!path.empty()) {
    std::shared_ptr<IPluginMetrics> child;
    if (KvFailed(object->openMetricKey(child, name.c_str()))) return;
    deletePluginMetric(implOf(child), path);
    object->closeMetricKey(child);
    return;
  }
  if (object->deleteMetric(name.c_str()) == KV_S_FALSE) object->deleteMetricKey(name.c_str());
}

// The store of an access by path, or empty when there is none or the path is empty.
std::shared_ptr<IPluginMetrics> storeFor(const wchar_t* path) {
  if (path == nullptr || *path == L'\0') return {};
  return pluginMetrics().lock();
}

}  // namespace

// ---- set-up ----

KvResult Private::setUpAgain(PluginMetrics& store) {
  const String rootName = store.keyname();
  const String folder = store.folder();
  const String file = store.fileName();
  String path;
  KvFileSystem::buildFileURL(path, folder.c_str(), file);
  bool copied = false;
  // For the process-wide store the older version's file is copied under the settings lock (held
  // once more by the set-up below), or not at all.
  KvFileLock lock(path);
  if (currentStore().get() == &store) {
    KvFileSystem::createPrivateFolder(folder);
    if (const KvResult locked = lock.lock(store.lockWait()); KvFailed(locked)) {
      logLine(lockProblem(KvWideToUtf8(path), locked));
      return locked;
    }
    copied = copyOlderVersion(store.productName(), store.majorVersion(), store.minorVersion(), file, path);
  }
  return initReplacingUnreadable(store, rootName, folder, file, store.productName(), store.majorVersion(),
                                 store.minorVersion(), copied);
}

KvResult initPluginMetrics(const _KvString<wchar_t>& productName, int major, int minor, const wchar_t* fileName,
                           bool reset, bool migrate) {
  std::lock_guard initLock(g_initMutex);
  if (currentStore()) return KV_S_FALSE;
  if (productName.empty() || !KvMetrics::IsValidRootName(withoutBlanks(productName).c_str())) return KV_E_INVALIDARG;
  const String file = fileName != nullptr && *fileName != L'\0' ? String(fileName) : String(g_pszPluginMetricsFileName);
  String folder;
  KvResult result = KvFileSystem::getSysAppFolder(folder, KvFileSystem::eUserApplicationSupport, productName.c_str(),
                                                  true, true, major, minor, nullptr);
  if (KvFailed(result)) return result;
  const std::shared_ptr<PluginMetrics> store = makeStore();
  if (!store) return KV_E_OUTOFMEMORY;

  String path;
  KvFileSystem::buildFileURL(path, folder.c_str(), file);
  // Other processes starting at the same time wait until this one has its file; without the lock
  // in time nothing is copied or created and there is no store.
  KvFileLock lock(path);
  if (const KvResult locked = lock.lock(); KvFailed(locked)) {
    logLine(lockProblem(KvWideToUtf8(path), locked) + ", no settings this session");
    return locked;
  }

  const bool copied = migrate && !reset && copyOlderVersion(productName, major, minor, file, path);

  const String rootName = withoutBlanks(productName);
  if (reset) {
    result = store->Init(rootName, folder, file, productName, major, minor, false, copied);
  } else {
    result = initReplacingUnreadable(*store, rootName, folder, file, productName, major, minor, copied);
  }
  if (KvFailed(result)) return result;
  replaceStore(store, file);
  return KV_OK;
}

KvResult openPrivatePluginMetrics(const _KvString<wchar_t>& rootName, const _KvString<wchar_t>& folder,
                                  const _KvString<wchar_t>& fileName, const _KvString<wchar_t>& productName, int major,
                                  int minor, bool openExisting, std::shared_ptr<IPluginMetrics>& out) {
  if (rootName.empty() || folder.empty() || fileName.empty() || productName.empty() ||
      !KvMetrics::IsValidRootName(rootName.c_str()))
    return KV_E_INVALIDARG;
  const String storeFile = currentFileName();
  const String processFile = storeFile.empty() ? String(g_pszPluginMetricsFileName) : storeFile;
  if (fileName == processFile) return KV_E_INVALIDARG;
  const std::shared_ptr<PluginMetrics> store = makeStore();
  if (!store) return KV_E_OUTOFMEMORY;
  KvResult result;
  if (openExisting) {
    result = initReplacingUnreadable(*store, rootName, folder, fileName, productName, major, minor, false);
    if (KvSucceeded(result)) out = store;
    return result;
  }
  result = store->Init(rootName, folder, fileName, productName, major, minor, false, false);
  out = store;
  return result;
}

std::weak_ptr<IPluginMetrics> pluginMetrics() { return currentStore(); }

PluginMetricsLogSink setPluginMetricsLogSink(PluginMetricsLogSink sink) { return g_logSink.exchange(sink); }

void cleanUpPluginMetrics() { replaceStore(nullptr, String()); }

// ---- access by path ----

template <class T>
T getPluginMetric(const wchar_t* path, const T& defaultValue, bool create) {
  const std::shared_ptr<IPluginMetrics> store = storeFor(path);
  if (!store || KvFailed(store->open())) return defaultValue;
  Path parts(path, L'.');
  const T result = getPluginMetric<T>(store, parts, defaultValue, create);
  store->close();
  return result;
}

template <class T>
KvResult setPluginMetric(const wchar_t* path, const T& value, const boost::optional<T>& defaultValue) {
  const std::shared_ptr<IPluginMetrics> store = pluginMetrics().lock();
  if (!store) return KV_E_NOT_INITIALIZED;
  if (path == nullptr || *path == L'\0') return KV_E_INVALIDARG;
  const KvResult opened = store->open();
  if (KvFailed(opened)) return opened;
  Path parts(path, L'.');
  const KvResult result = setPluginMetric<T>(implOf(store), parts, value, defaultValue);
  const KvResult closed = store->close();
  return KvFailed(result) ? result : KvFailed(closed) ? closed : result;
}

template <class T>
KvResult setPluginMetric(const wchar_t* path, const T& value) {
  return setPluginMetric<T>(path, value, boost::optional<T>());
}

template <class T>
T getPluginMetricAttribute(const wchar_t* path, const wchar_t* attribute, const T& defaultValue) {
  const std::shared_ptr<IPluginMetrics> store = storeFor(path);
  if (!store || KvFailed(store->open())) return defaultValue;
  Path parts(path, L'.');
  const T result = getPluginMetricAttribute<T>(implOf(store), parts, attribute, defaultValue);
  store->close();
  return result;
}

template <class T>
bool setPluginMetricAttribute(const wchar_t* path, const wchar_t* attribute, const T& value) {
  const std::shared_ptr<IPluginMetrics> store = storeFor(path);
  if (!store || KvFailed(store->open())) return false;
  Path parts(path, L'.');
  const KvResult result = setPluginMetricAttribute<T>(implOf(store), parts, attribute, value);
  const KvResult closed = store->close();
  return KvSucceeded(result) && KvSucceeded(closed);
}

void deletePluginMetric(const wchar_t* path) {
  const std::shared_ptr<IPluginMetrics> store = storeFor(path);
  if (!store || KvFailed(store->open())) return;
  Path parts(path, L'.');
  deletePluginMetric(implOf(store), parts);
  store->close();
}

#define PLUGIN_METRIC_PATH_TYPE(T)                                                           \
  template T getPluginMetric<T>(const wchar_t*, const T&, bool);                             \
  template KvResult setPluginMetric<T>(const wchar_t*, const T&, const boost::optional<T>&); \
  template KvResult setPluginMetric<T>(const wchar_t*, const T&);
#define PLUGIN_METRIC_ATTRIBUTE_TYPE(T)                                             \
  template T getPluginMetricAttribute<T>(const wchar_t*, const wchar_t*, const T&); \
  template bool setPluginMetricAttribute<T>(const wchar_t*, const wchar_t*, const T&);

PLUGIN_METRIC_PATH_TYPE(int)
PLUGIN_METRIC_PATH_TYPE(unsigned int)
PLUGIN_METRIC_PATH_TYPE(bool)
PLUGIN_METRIC_PATH_TYPE(long long)
PLUGIN_METRIC_PATH_TYPE(unsigned long long)
PLUGIN_METRIC_PATH_TYPE(float)
PLUGIN_METRIC_PATH_TYPE(double)
PLUGIN_METRIC_PATH_TYPE(_KvString<wchar_t>)
PLUGIN_METRIC_ATTRIBUTE_TYPE(bool)
PLUGIN_METRIC_ATTRIBUTE_TYPE(int)
PLUGIN_METRIC_ATTRIBUTE_TYPE(_KvString<wchar_t>)

#undef PLUGIN_METRIC_PATH_TYPE
#undef PLUGIN_METRIC_ATTRIBUTE_TYPE

}  // namespace zenoth::module
