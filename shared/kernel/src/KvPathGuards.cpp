// The utility library's path guards (KvPathGuards.h).
#include "kv/KvCommon.h"
#include "KvPathGuards.h"

#include <filesystem>
#include <system_error>

#include "kv/KvNetworkFileSystem.h"

namespace KvPathGuards {

namespace fs = std::filesystem;

std::string nativeOf(const _KvString<wchar_t>& path) {
  if (path.empty()) return {};
  std::string native = KvWideToUtf8(path);
  if (holdsNul(native)) return {};
  return native;
}

std::string resolvedPath(const std::string& native) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(fs::path(native), error);
  // When the links cannot be resolved, the path is only made absolute and tidied as text, so links
  // stay in it; if that fails too, the result is empty.
  if (error) resolved = fs::absolute(fs::path(native), error).lexically_normal();
  // Trailing slashes are cut, but the root keeps its own: "/mnt/a/" gives "/mnt/a", while "/"
  // stays "/".
  std::string text = resolved.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

RemoteFileSystem remoteOf(const wchar_t* path) {
  return path == nullptr ? nullptr : KvFileSystem::getNetworkFileSystem(path);
}

RemoteFileSystem remoteOf(const _KvString<wchar_t>& path) { return remoteOf(path.c_str()); }

}  // namespace KvPathGuards
