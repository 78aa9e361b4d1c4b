#include "velm_manager/SharedLibManager.h"

#include <atomic>

#include "tamsa_ofx/util/Logger.h"

namespace velm_manager {
namespace {

std::atomic<LibraryFolderSource>& folderSource() {
  static std::atomic<LibraryFolderSource> source{nullptr};
  return source;
}

template <typename Fn>
Fn resolve(KvSharedLibrary& library, const char* name) {
  return reinterpret_cast<Fn>(library.GetSymbol(name));
}

}  // namespace

void setLibraryFolderSource(LibraryFolderSource source) { folderSource().store(source); }

std::string libraryFolder() {
  const LibraryFolderSource source = folderSource().load();
  return source ? source() : std::string();
}

SharedLibManager::SharedLibManager() : SharedLibManager(libraryFolder()) {}

SharedLibManager::SharedLibManager(const std::string& folder) { load(folder); }

bool SharedLibManager::isLoaded() const { return m_library.IsLoaded(); }

void SharedLibManager::load(const std::string& folder) {
  // The folder goes with the load: the loader's process-wide search folder, which other loaders
  // of the process set, is never consulted.
  if (!m_library.LoadFromFolder(folder, kEngineLibraryName, m_loadError, kEngineLibraryKind, kEngineLibraryOpenMode)) {
    return;
  }
  m_createVelmMgr = resolve<velm::CreateVelmMgrFn>(m_library, "createVelmMgr");
  m_destroyVelmMgr = resolve<velm::DestroyVelmMgrFn>(m_library, "destroyVelmMgr");
  m_isSupported = resolve<velm::IsSupportedFn>(m_library, "isSupported");
  m_getVelmVersion = resolve<velm::GetVelmVersionFn>(m_library, "getVelmVersion");
  m_setData = resolve<velm::UncalledFn>(m_library, "setData");
  m_isDeviceSupported = resolve<velm::UncalledFn>(m_library, "isDeviceSupported");
  if (m_createVelmMgr && m_destroyVelmMgr && m_isSupported && m_getVelmVersion && m_setData && m_isDeviceSupported) {
    readVersion();
  } else {
    tamsa_ofx::util::LogLine(tamsa_ofx::util::LOG_ERROR) << "SharedLibManager"
                                                         << " : "
                                                         << " tamsa lib load error";
  }
}

// Two calls: the first learns the length, the second fills a text of that length.
void SharedLibManager::readVersion() {
  velm::Version version{0, 0, nullptr};
  if (m_getVelmVersion(&version) != 0) return;
  std::string text(version.length, ' ');
  const std::uint32_t capacity = version.length;
  version.text = text.data();
  if (m_getVelmVersion(&version) != 0) return;
  // Never more than the buffer holds, whatever the engine reports.
  text.resize(version.length < capacity ? version.length : capacity);
  m_version = std::move(text);
}

}  // namespace velm_manager
