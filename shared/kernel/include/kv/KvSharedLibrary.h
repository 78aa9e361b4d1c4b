// Opening a shared library at run time: a bare name is resolved to a file by a process-wide search
// method, the file is opened with the platform loader, its symbols are handed out, and it can be
// closed again. The loader can keep a small log of its own ("kvshared_lib.log").
//
// A library is opened only by an absolute path inside a known folder (the search folder, the
// program's folder or the program's bundle): never from the current folder and never by a bare
// name that the loader would look up in its own search list. Library file names keep their
// ".dylib" / ".framework" suffixes (the files are ELF here).
#pragma once

#include <memory>
#include <string>

#include "kv/KvMutex.h"
#include "kv/KvString.h"

class KvLog;

class KvSharedLibrary {
 public:
  enum PathSearchMethod : int {
    PathSearchStandard = 0,            // Load: only the program's bundle ("Contents/Libraries")
    PathSearchExecutableRelative = 1,  // the program's folder joined with the search folder
    PathSearchFolder = 2,              // the search folder
  };

  // Library kinds: a framework, else a dynamic library.
  static constexpr int kKindDylib = 0;
  static constexpr int kKindFramework = 1;

  // Open-mode bits as callers give them (the macOS loader's values). Only these three are used;
  // they are translated to the platform's RTLD_LOCAL / RTLD_GLOBAL / RTLD_NODELETE, and every
  // library is bound at once (RTLD_NOW).
  static constexpr int kOpenLocal = 0x4;
  static constexpr int kOpenGlobal = 0x8;
  static constexpr int kOpenNoDelete = 0x80;
  static constexpr int kOpenModeMask = kOpenLocal | kOpenGlobal | kOpenNoDelete;

  static constexpr const char* kLogFileName = "kvshared_lib.log";

  KvSharedLibrary();
  // Closes neither the library nor the log: a library once opened stays loaded.
  virtual ~KvSharedLibrary();
  KvSharedLibrary(const KvSharedLibrary&) = delete;
  KvSharedLibrary& operator=(const KvSharedLibrary&) = delete;

  // Stores the process-wide search method and folder used by every later Load. The setting is
  // guarded, so loaders on different threads may set it, but another may change it between a
  // loader's setting and its Load: a loader that must find its own folder uses LoadFromFolder.
  static void SetLibrarySearchMode(PathSearchMethod method, const std::string& searchFolder);
  static PathSearchMethod SearchMethod();
  static std::string SearchPath();

  // Opens the library called name (no suffix). On false, error holds the reason and the object
  // stays unloaded; on true, error is untouched. Refused without calling the platform loader:
  // an empty name, a name that is not a plain file name, an object already holding a library,
  // no folder to look in (an empty search folder, no bundle), a path that is not absolute and a
  // path with a "." or ".." element. Only the bits of kOpenModeMask of mode are used.
  bool Load(const std::string& name, std::string& error, int kind = kKindDylib, int mode = kOpenLocal);
  // Load with the search folder given here (as search method 2 would use it): the process-wide
  // setting is neither read nor changed, so another loader that changes it cannot redirect this one.
  bool LoadFromFolder(const std::string& folder, const std::string& name, std::string& error, int kind = kKindDylib,
                      int mode = kOpenLocal);
  // Ends the log when logging is on; closes the library when one is open. True when one was open.
  bool Unload();
  bool IsLoaded() const { return m_handle != nullptr; }
  // Null when nothing is open or the symbol is missing.
  void* GetSymbol(const std::string& symbol);

  // The candidate path of a library name under the current search method (see the source for the
  // standard list); may be relative or empty, which Load refuses.
  std::string BuildPath(const std::string& name, int kind);
  // The joins of methods 1 (the program's folder, folder, file name) and 2 (folder, file name);
  // empty for any other method.
  std::string BuildPath_AlternativeSearchMethods(PathSearchMethod method, const std::string& folder,
                                                 const std::string& fileName) const;

  // The path the last Load resolved (kept after a failed load or Unload).
  const std::string& LibraryPath() const { return m_libraryPath; }

  // An empty name does nothing; otherwise turns logging on and starts a new log file in the
  // application's folder ("<Application Support>/Arvo/<name>/kvshared_lib.log").
  void enableLogging(const _KvString<wchar_t>& applicationName);
  void SharedLib_Log_Initialize(const _KvString<wchar_t>& applicationName);
  // Writes the closing lines and closes the log file (logging stays switched on).
  void SharedLib_Log_Shutdown();
  bool LoggingEnabled() const { return m_loggingEnabled; }

  // The platform loader's mode for a caller's mode (masked by kOpenModeMask first).
  static int PlatformOpenMode(int mode);

 private:
  void logLine(const std::string& text);
  // Load under m_mutex with the method and folder given.
  bool loadLocked(PathSearchMethod method, const std::string& folder, const std::string& name, std::string& error,
                  int kind, int mode);
  std::string buildPathWith(PathSearchMethod method, const std::string& folder, const std::string& name,
                            int kind) const;

  // The process-wide setting (guarded by a lock of the source file).
  static PathSearchMethod s_searchMethod;
  static std::string s_searchPath;

  KvMutex m_mutex{"KvSharedLibrary"};
  std::string m_libraryPath;
  bool m_loggingEnabled = false;
  std::shared_ptr<KvLog> m_log;
  void* m_handle = nullptr;
};
