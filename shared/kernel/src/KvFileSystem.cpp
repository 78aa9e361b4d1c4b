#include "kv/KvCommon.h"
#include "kv/KvFileSystem.h"

#include <sys/stat.h>

namespace arvo::file {

bool exists(const _KvString<wchar_t>& path) {
  if (path.empty()) return false;
  const std::string native = KvWideToUtf8(path);
  if (native.empty() || native.find('\0') != std::string::npos) return false;
  struct stat info {};
  return ::stat(native.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool exists(const wchar_t* path) {
  if (path == nullptr) return false;
  return exists(_KvString<wchar_t>(path));
}

}  // namespace arvo::file
