// File-system operations on wide-character paths. Volumes: kv/KvVolume.h; watched folders and
// mount-point contexts: kv/KvFileSystemManager.h; remote file systems: kv/KvNetworkFileSystem.h.
#pragma once

#include "kv/KvFileUrl.h"
#include "kv/KvString.h"
#include "kv/KvVolume.h"

namespace arvo::file {

// True when the path names an existing regular file (a link is followed); false for a folder,
// a missing entry, a null or empty path, or a path that is not valid Unicode.
bool exists(const wchar_t* path);
bool exists(const _KvString<wchar_t>& path);

}  // namespace arvo::file
