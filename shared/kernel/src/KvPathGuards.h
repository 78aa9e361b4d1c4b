// The utility library's guards on paths before they reach the C library or a remote file system:
// the platform's form of a wide path, the NUL test, the path as the mount table names it, and the
// remote file system that holds a path. Private to the library.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "kv/KvString.h"

namespace arvo::network {
class IFileSystem;
}

namespace KvPathGuards {

using RemoteFileSystem = std::shared_ptr<arvo::network::IFileSystem>;

// Whether text holds a NUL byte (the C library would see it cut short there).
inline bool holdsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The path in UTF-8; empty for an empty path and for one holding a NUL.
std::string nativeOf(const _KvString<wchar_t>& path);

// The path as the mount table names it: absolute, links resolved as far as it exists, no "." or
// ".." elements and no trailing '/'.
std::string resolvedPath(const std::string& native);

// The remote file system that holds the path; null for a local path or a null pointer.
RemoteFileSystem remoteOf(const wchar_t* path);
RemoteFileSystem remoteOf(const _KvString<wchar_t>& path);

}  // namespace KvPathGuards
