// Loads the stabilisation engine library from the plug-in's library folder, resolves its six
// entry points and reads the engine's version text once.
#pragma once

#include <string>

#include "kv/KvSharedLibrary.h"
#include "velm/VelmTypes.h"

namespace velm_manager {

// File name of the engine library without its extension, and its kind and open mode for
// KvSharedLibrary::Load (a ".dylib" file, local symbols).
inline constexpr const char* kEngineLibraryName = "libVELMLib2";
inline constexpr int kEngineLibraryKind = 0;
inline constexpr int kEngineLibraryOpenMode = 4;

// The exports, in the order they are resolved.
inline constexpr const char* kEntryPointNames[] = {"createVelmMgr",  "destroyVelmMgr", "isSupported",
                                                   "getVelmVersion", "setData",        "isDeviceSupported"};

// Where the plug-in's library folder comes from: the host layer points this at its folder of the
// plug-in bundle ("<bundle>/Contents/Libraries"). Without a source the folder is empty and no
// library is loaded.
using LibraryFolderSource = std::string (*)();
void setLibraryFolderSource(LibraryFolderSource source);
std::string libraryFolder();

class SharedLibManager {
 public:
  // Loads from libraryFolder().
  SharedLibManager();
  // Loads from the given folder (absolute path of a bundle's library folder).
  explicit SharedLibManager(const std::string& folder);
  ~SharedLibManager() = default;
  SharedLibManager(const SharedLibManager&) = delete;
  SharedLibManager& operator=(const SharedLibManager&) = delete;

  velm::CreateVelmMgrFn createVelmMgr() const { return m_createVelmMgr; }
  velm::DestroyVelmMgrFn destroyVelmMgr() const { return m_destroyVelmMgr; }
  velm::GetVelmVersionFn getVelmVersion() const { return m_getVelmVersion; }
  velm::UncalledFn setData() const { return m_setData; }
  velm::UncalledFn isDeviceSupported() const { return m_isDeviceSupported; }
  velm::IsSupportedFn isSupported() const { return m_isSupported; }

  // Whether the library file was opened, and why not.
  bool isLoaded() const;
  const std::string& loadError() const { return m_loadError; }
  // The engine's version text; empty when it was not read.
  const std::string& getVersion() const { return m_version; }

 private:
  void load(const std::string& folder);
  void readVersion();

  velm::CreateVelmMgrFn m_createVelmMgr = nullptr;
  velm::DestroyVelmMgrFn m_destroyVelmMgr = nullptr;
  velm::GetVelmVersionFn m_getVelmVersion = nullptr;
  velm::UncalledFn m_setData = nullptr;
  velm::UncalledFn m_isDeviceSupported = nullptr;
  velm::IsSupportedFn m_isSupported = nullptr;
  KvSharedLibrary m_library;
  std::string m_version;
  std::string m_loadError;
};

}  // namespace velm_manager
