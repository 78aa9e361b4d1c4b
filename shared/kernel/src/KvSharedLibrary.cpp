// The shared-library loader.
#include "kv/KvCommon.h"
#include "kv/KvSharedLibrary.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <mutex>

#include "KvPathGuards.h"
#include "kv/KvFileSystem.h"
#include "kv/KvFileUrl.h"
#include "kv/KvLog.h"
#include "kv/KvZip.h"

namespace {

constexpr const wchar_t* kSourceName = L"KvSharedLibrary.cpp";
// The log's flags: errors, warnings and information, with the time prefix.
constexpr KvLog::LOGFLAGS kLogFlags = 0x2000e;

// Every kind other than a framework gets ".dylib", so an unknown kind is treated as a plain
// library.
const char* suffixOf(int kind) { return kind == KvSharedLibrary::kKindFramework ? ".framework" : ".dylib"; }

// stat follows links, so a dangling link counts as missing. A folder counts as present, which
// matters because a .framework is a folder.
bool exists(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

// A name that stays inside the folder it is joined to.
bool isPlainFileName(const std::string& name) {
  // A NUL would end the path early at c_str() and drop the suffix added after the name. An empty
  // name passes here; loadLocked refuses it beforehand.
  return name.find('/') == std::string::npos && !KvPathGuards::holdsNul(name) && name != "." && name != "..";
}

// Guards the process-wide search method and folder.
std::mutex& settingMutex() {
  // Built on the first call, which C++ makes thread-safe, so no initialisation order has to be
  // kept.
  static std::mutex mutex;
  return mutex;
}

}  // namespace

// Shared by all loader objects; read or written only under settingMutex().
KvSharedLibrary::PathSearchMethod KvSharedLibrary::s_searchMethod = KvSharedLibrary::PathSearchStandard;
std::string KvSharedLibrary::s_searchPath;

KvSharedLibrary::KvSharedLibrary() : m_log(std::make_shared<KvLog>()) {}

// Does not call Unload: a library still loaded stays in the process, and pointers from GetSymbol
// stay usable. Call Unload first to let it go.
KvSharedLibrary::~KvSharedLibrary() = default;

// Method and folder change under one lock, so Load and BuildPath, which copy both under one lock,
// never pair a new method with an old folder. Separate calls to SearchMethod and SearchPath have
// no such guarantee.
void KvSharedLibrary::SetLibrarySearchMode(PathSearchMethod method, const std::string& searchFolder) {
  std::lock_guard<std::mutex> lock(settingMutex());
  s_searchMethod = method;
  s_searchPath = searchFolder;
}

KvSharedLibrary::PathSearchMethod KvSharedLibrary::SearchMethod() {
  std::lock_guard<std::mutex> lock(settingMutex());
  return s_searchMethod;
}

std::string KvSharedLibrary::SearchPath() {
  std::lock_guard<std::mutex> lock(settingMutex());
  return s_searchPath;
}

int KvSharedLibrary::PlatformOpenMode(int mode) {
  const int masked = mode & kOpenModeMask;
  // RTLD_NOW resolves every function reference during dlopen, so a missing symbol fails the load
  // instead of a later call. A mode of 0 gives RTLD_NOW | RTLD_LOCAL.
  int platform = RTLD_NOW;
  platform |= (masked & kOpenGlobal) != 0 ? RTLD_GLOBAL : RTLD_LOCAL;
  if ((masked & kOpenNoDelete) != 0) platform |= RTLD_NODELETE;
  return platform;
}

void KvSharedLibrary::logLine(const std::string& text) {
  if (!m_loggingEnabled) return;
  std::wstring wide;
  kvassign(wide, text.c_str());
  // The text is an argument and not the format, so a percent sign in a path is printed as it is.
  m_log->Write(KvLog::LOG_INFO, kSourceName, __LINE__, L"%ls", wide.c_str());
}

bool KvSharedLibrary::Load(const std::string& name, std::string& error, int kind, int mode) {
  // Lock order: the object's mutex first, then the setting mutex, which is released before the
  // slow load so that other loaders are not held up.
  std::lock_guard<KvMutex> lock(m_mutex);
  PathSearchMethod method;
  std::string folder;
  {
    std::lock_guard<std::mutex> settingLock(settingMutex());
    method = s_searchMethod;
    folder = s_searchPath;
  }
  return loadLocked(method, folder, name, error, kind, mode);
}

// Uses the given folder for this call only; the process-wide setting is neither read nor changed.
bool KvSharedLibrary::LoadFromFolder(const std::string& folder, const std::string& name, std::string& error, int kind,
                                     int mode) {
  std::lock_guard<KvMutex> lock(m_mutex);
  return loadLocked(PathSearchFolder, folder, name, error, kind, mode);
}

// The caller must hold m_mutex. On success error is left untouched, so only the return value tells
// the outcome.
bool KvSharedLibrary::loadLocked(PathSearchMethod method, const std::string& folder, const std::string& name,
                                 std::string& error, int kind, int mode) {
  auto fail = [&](std::string text) {
    error = std::move(text);
    logLine(error);
    return false;
  };
  if (name.empty()) return fail("Empty library name");
  // One object holds at most one library. This check comes before m_libraryPath is assigned, so
  // the message still names the loaded one.
  if (m_handle != nullptr) return fail("Library: '" + m_libraryPath + "' already loaded");
  logLine(name);
  if (!isPlainFileName(name)) return fail("Library name is not a file name: '" + name + "'");

  // Resolve the file. Every way ends in an absolute path inside a known folder or in a refusal:
  // the current folder and the loader's own search list are never used.
  if (method == PathSearchFolder && folder.empty()) {
    m_libraryPath.clear();
    return fail("Library folder is empty: cannot load '" + name + "'");
  }
  if (method == PathSearchStandard) {
    // The program's own bundle: <bundle>/Contents/Libraries/<name>.dylib, nothing else.
    std::string root = KvFileSystem::mainBundleFolder();
    // "/Apps/X.app/" becomes "/Apps/X.app", which avoids a double slash below. A root of "/"
    // becomes empty and is refused by the next check.
    if (!root.empty() && root.back() == '/') root.pop_back();
    if (root.empty()) {
      m_libraryPath.clear();
      return fail("No bundle to load library '" + name + "' from");
    }
    std::wstring wideRoot;
    kvassign(wideRoot, root.c_str());
    if (m_loggingEnabled)
      m_log->Write(KvLog::LOG_INFO, kSourceName, __LINE__, L"pathToAppBundle %ls", wideRoot.c_str());
    // Every kind but a framework is a dynamic library; the bundle holds no frameworks.
    if (kind == kKindFramework) {
      m_libraryPath.clear();
      return fail("No library of this kind in the bundle: '" + name + "'");
    }
    m_libraryPath = root + "/Contents/Libraries/" + name + ".dylib";
  } else {
    m_libraryPath = buildPathWith(method, folder, name, kind);
  }
  logLine("KvSharedLibrary::Load ln107 path to lib is:");
  logLine(m_libraryPath);
  if (m_libraryPath.empty()) return fail("No library path for '" + name + "'");
  // dlopen would look up a bare name in its search list and a relative path from the current
  // folder; a relative search folder can lead to such a path.
  if (m_libraryPath.front() != '/') return fail("Library path is not absolute: '" + m_libraryPath + "'");
  // "/x/../../tmp" is absolute but leaves the folder it names.
  if (KvFileSystem::hasDotElement(m_libraryPath)) {
    return fail("Library path has '.' or '..' elements: '" + m_libraryPath + "'");
  }

  const int masked = mode & kOpenModeMask;
  ::dlerror();
  m_handle = ::dlopen(m_libraryPath.c_str(), PlatformOpenMode(masked));
  if (m_handle == nullptr) {
    // dlerror clears its message when read, so it is called once and kept. The null check is
    // needed because a null pointer cannot be appended to a string.
    const char* reason = ::dlerror();
    return fail("dlopen(" + m_libraryPath + "," + std::to_string(masked) + ") failed.  Error: '" +
                (reason != nullptr ? reason : "") + "'");
  }
  return true;
}

// Returns false when nothing was loaded, though the log is closed even then. True means this
// object gave up its handle; the system may keep the library mapped if others still use it. Symbol
// pointers must not be used afterwards.
bool KvSharedLibrary::Unload() {
  std::lock_guard<KvMutex> lock(m_mutex);
  if (m_loggingEnabled) SharedLib_Log_Shutdown();
  if (m_handle == nullptr) return false;
  ::dlclose(m_handle);
  m_handle = nullptr;
  return true;
}

void* KvSharedLibrary::GetSymbol(const std::string& symbol) {
  std::lock_guard<KvMutex> lock(m_mutex);
  // A NUL would cut the name short and find a different symbol. Null stands for both "no library"
  // and "not found".
  if (m_handle == nullptr || KvPathGuards::holdsNul(symbol)) return nullptr;
  return ::dlsym(m_handle, symbol.c_str());
}

// Works on a copy of the setting and loads nothing. Under the standard method it reports a
// searched candidate, whereas Load goes to the bundle's own folder.
std::string KvSharedLibrary::BuildPath(const std::string& name, int kind) {
  PathSearchMethod method;
  std::string folder;
  {
    std::lock_guard<std::mutex> lock(settingMutex());
    method = s_searchMethod;
    folder = s_searchPath;
  }
  return buildPathWith(method, folder, name, kind);
}

std::string KvSharedLibrary::buildPathWith(PathSearchMethod method, const std::string& folder, const std::string& name,
                                           int kind) const {
  const std::string suffix = suffixOf(kind);
  switch (method) {
    case PathSearchExecutableRelative:
    case PathSearchFolder: return BuildPath_AlternativeSearchMethods(method, folder, name + suffix);
    case PathSearchStandard: {
      const bool framework = kind == kKindFramework;
      // Tried in order, relative ones from the current folder. An unknown kind leaves the first
      // entry empty, and exists() skips it. loadLocked handles the standard method itself, so this
      // list serves BuildPath only.
      const std::string candidates[] = {
          kind == kKindDylib || framework ? "./" + name + suffix : std::string(),
          "/Library/Frameworks/" + name + suffix,
          "/System/Library/Frameworks/" + name + suffix,
          framework ? "../Frameworks/" + name + ".framework" : "../Libraries/" + name + ".dylib",
          framework ? "../../../../Frameworks/" + name + ".framework" : "../../../../Libraries/" + name + ".dylib",
      };
      for (const std::string& candidate : candidates) {
        if (exists(candidate)) return candidate;
      }
      // With no match the last candidate is returned, so a non-empty result does not prove that
      // the file exists.
      return candidates[4];
    }
  }
  // Reached only for a method value outside the enum; loadLocked turns the empty path into an
  // error.
  return std::string();
}

std::string KvSharedLibrary::BuildPath_AlternativeSearchMethods(PathSearchMethod method, const std::string& folder,
                                                                const std::string& fileName) const {
  std::string start;
  if (method == PathSearchFolder) {
    start = folder;
  } else if (method == PathSearchExecutableRelative) {
    _KvString<wchar_t> executableFolder;
    KvFileSystem::getExecutableFolder(executableFolder);
    // Here the folder setting is taken relative to the executable's folder, not as a complete
    // path.
    start = KvFileSystem::appendPath(KvWideToUtf8(executableFolder), folder);
  } else {
    return std::string();
  }
  return KvFileSystem::appendPath(start, fileName);
}

void KvSharedLibrary::enableLogging(const _KvString<wchar_t>& applicationName) {
  if (applicationName.empty()) return;
  // Set before the call below, which returns without opening the log while the flag is false.
  m_loggingEnabled = true;
  SharedLib_Log_Initialize(applicationName);
}

void KvSharedLibrary::SharedLib_Log_Initialize(const _KvString<wchar_t>& applicationName) {
  _KvString<wchar_t> folder;
  KvFileSystem::getSysAppFolder(folder, KvFileSystem::eUserApplicationSupport, applicationName.c_str(), true, false, 0,
                                0, nullptr);
  _KvString<wchar_t> path;
  KvFileSystem::buildFileURL(path, folder.c_str(), _KvString<wchar_t>(L"kvshared_lib.log"));
  std::string native;
  kvassign(native, path.c_str());
  // The result is ignored, so logging goes on even if the old file could not be removed.
  KvFileSystem::removeUserFile(native);
  if (!m_loggingEnabled) return;
  m_log->Init(path.c_str(), kLogFlags, -1);
  m_log->Enable(true);
  m_log->Write(KvLog::LOG_INFO, kSourceName, __LINE__, L"%ls", path.c_str());
  std::wstring date, time;
  kvassign(date, __DATE__);
  kvassign(time, __TIME__);
  m_log->Write(KvLog::LOG_INFO, kSourceName, __LINE__, L"Build Date: %ls Time: %ls", date.c_str(), time.c_str());
}

void KvSharedLibrary::SharedLib_Log_Shutdown() {
  if (!m_loggingEnabled) return;
  m_log->Write(KvLog::LOG_INFO, kSourceName, __LINE__, L"%ls", L"");
  m_log->Write(KvLog::LOG_INFO, kSourceName, __LINE__, L"%ls", L"*** End of KvSharedLibrary log ***");
  m_log->Shutdown();
}
