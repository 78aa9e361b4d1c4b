// Per-file attribute queries of the file-system layer: hidden, read-only and locked state, times,
// sizes, the attribute record, on-disk and display names, and the user-defined name of a network
// device. A path on a registered remote file system is answered by that file system; a local path
// by the local layer of kv/KvFileSystem.h or the system's status calls.
//
// On this platform a hidden item is one whose name begins with '.' (there is no user-hidden flag).
#pragma once

#include <cstdint>
#include <string_view>

#include "kv/KvResult.h"
#include "kv/KvString.h"

namespace KvFileSystem {

// Seconds since 1970-01-01 UTC of the last modification.
struct tFileTime {
  std::int64_t time = 0;
};

struct tFileAtrribute {
  std::int64_t size = 0;  // bytes
  std::int64_t time = 0;  // last modification, seconds since 1970
  bool hidden = false;
  bool folder = false;
};

// A name that begins with this text is hidden.
inline constexpr std::wstring_view kHiddenNamePrefix = L".";
// Keys of a network device's user-defined name in the remote file system's device information.
inline constexpr std::wstring_view kNetNameKey = L"NetName";
inline constexpr std::wstring_view kNetModelKey = L"NetModel";

// The name as stored on disk. Remote: the file system's answer; local: _getStrictFileName.
bool getStrictFileName(const _KvString<wchar_t>& path, _KvString<wchar_t>& name);
// The name part (splitFileURL) begins with '.'.
bool isHidden(const _KvString<wchar_t>& path);
// False on a remote file system and for a path that is no regular file.
bool isFileReadonly(const _KvString<wchar_t>& path);
bool isFileLocked(const _KvString<wchar_t>& path);
// False when the folder is not present.
bool isFolderLocked(const wchar_t* path);
bool isFolderLocked(const _KvString<wchar_t>& path);
// Remote: the negation of the file system's folder test (a lost volume is ejected). Local: false
// when the folder is not present.
bool isFolderReadonly(const _KvString<wchar_t>& path);
// Sets or clears the immutable flag (_setLockFile).
bool setLockFile(const _KvString<wchar_t>& path, bool lock);
// False when the path is no regular file.
bool setFileReadonly(const _KvString<wchar_t>& path, bool readOnly);
// Sets access and modification time to the given seconds: 0, or 0x8004E018.
KvResult setFileTime(const _KvString<wchar_t>& path, std::int64_t& time);
// The time is 0 first. A streaming address: 0 with time 0. Remote: 0 with its time, or
// 0x8004E016. Local: the modification time; on failure the error's result code and the smallest
// signed 64-bit value.
KvResult getLastModified(const _KvString<wchar_t>& path, tFileTime& time);
std::int64_t getModifiedTime(const _KvString<wchar_t>& path);
// Sets the modification time of a regular file to now (whole seconds), keeping its access time.
// 0x8004E016 when the path is no regular file.
KvResult touchLastModified(const _KvString<wchar_t>& path);
// A streaming address: 0 with size 0. Remote: the file system's size and result. Local: the size
// of a regular file; -1 with 0x8004E00A for anything else that exists, -1 with the error's result
// code (0x8004E016 for a missing file) when the status cannot be read.
KvResult getFileSize(const _KvString<wchar_t>& path, std::int64_t& size);
std::int64_t getFileSize(const _KvString<wchar_t>& path);
// Remote: the record cleared, time and size from the file system (a size that cannot be read
// marks a folder); 0x8004E016 when the time cannot be read. Local: 0x8004E016 and the record
// untouched when the status cannot be read.
KvResult getFileAttribute(const _KvString<wchar_t>& path, tFileAtrribute& attribute);
// The remote file system's device name and model ("NetName", "NetModel"); an absent key leaves
// its output as it was. Without a remote file system or its information: both emptied and
// 0x80000008.
KvResult getUserDefinedName(const _KvString<wchar_t>& path, _KvString<wchar_t>& name, _KvString<wchar_t>& model);
// The name to show for an item: the local display name, else the user-defined name of a network
// device, else the volume name. 0, or 0x80000008 with an empty name.
KvResult getDisplayName(const _KvString<wchar_t>& path, _KvString<wchar_t>& name);
// Local display name: empty for a missing item; the file-system label of a mount point when it
// has one; else the last element of the path (empty for the root).
void _getDisplayName(const _KvString<wchar_t>& path, _KvString<wchar_t>& name);
// The label (/dev/disk/by-label, escapes undone) of the block device at devicePath; empty when
// it has none. labelFolder is "/dev/disk/by-label" outside tests.
_KvString<wchar_t> volumeLabel(const std::string& devicePath, const std::string& labelFolder);

}  // namespace KvFileSystem
