#include "kv/KvCommon.h"
#include "kv/KvNetworkFileSystem.h"

#include "kv/KvFileSystemManager.h"

namespace arvo::network {

bool propertyText(const IPropertySet& set, const _KvString<wchar_t>& key, _KvString<wchar_t>& value) {
  const void* handle = set.find(key);
  if (handle == nullptr) return false;
  set.valueText(handle, value);
  return true;
}

KvResult createFolderRetrying(IFileSystem& fileSystem, const _KvString<wchar_t>& path) {
  KvResult result = KV_E_BUSY;
  for (int attempt = 0; attempt < kCreateFolderAttempts && result == KV_E_BUSY; ++attempt) {
    result = fileSystem.createFolder(path);
  }
  return result;
}

}  // namespace arvo::network

namespace KvFileSystem {

std::shared_ptr<arvo::network::IFileSystem> getNetworkFileSystem(const wchar_t* path) {
  if (path == nullptr) return {};
  try {
    std::shared_ptr<void> context;
    int kind = 0;
    if (KvSucceeded(getMountPointContext(path, context, kind)) && kind == kNetworkFileSystemContext && context) {
      // Contexts of this kind are stored from a shared pointer to the interface itself.
      return std::static_pointer_cast<arvo::network::IFileSystem>(context);
    }
  } catch (...) {
    // out of memory while making the lookup key: no remote file system
  }
  return {};
}

KvResult addNetworkFileSystem(const _KvString<wchar_t>& path,
                              const std::shared_ptr<arvo::network::IFileSystem>& fileSystem, bool replace) {
  if (!fileSystem) return KV_E_INVALIDARG;
  return addMountPointContext(path, std::shared_ptr<void>(fileSystem), kNetworkFileSystemContext, replace);
}

}  // namespace KvFileSystem
