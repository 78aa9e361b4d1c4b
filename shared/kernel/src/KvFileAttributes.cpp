// Attribute queries on single files and folders, local and remote.
#include "kv/KvCommon.h"
#include "kv/KvFileAttributes.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>

#include "KvPathGuards.h"
#include "kv/KvDevice.h"
#include "kv/KvFileSystem.h"
#include "kv/KvFileUrl.h"
#include "kv/KvNetworkFileSystem.h"
#include "kv/KvVolume.h"

namespace KvFileSystem {
namespace {

namespace fs = std::filesystem;
using RemoteFileSystem = std::shared_ptr<arvo::network::IFileSystem>;

// udev keeps one symbolic link here per labelled volume: the link's name is the escaped label and
// its target is the device node. volumeLabel searches it backwards, from device to name.
constexpr const char* kLabelFolder = "/dev/disk/by-label";

using KvPathGuards::nativeOf;
using KvPathGuards::remoteOf;

// Only the last element of the path counts, so a plain name inside a hidden folder is not hidden.
// A name shorter than the prefix gives a shorter view, which simply compares unequal.
bool nameIsHidden(const _KvString<wchar_t>& path) {
  _KvString<wchar_t> folder, name;
  splitFileURL(path, folder, name);
  return std::wstring_view(name).substr(0, kHiddenNamePrefix.size()) == kHiddenNamePrefix;
}

// Undoes udev's \xNN escapes in a label link's name.
std::string unescapeLabel(const std::string& name) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // All four characters must be there, with two valid hex digits; anything less, such as a
    // backslash near the end of the name, is copied as it stands.
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && hex(name[i + 2]) >= 0 &&
        hex(name[i + 3]) >= 0) {
      // Works byte by byte: for \x20 this is 2 * 16 + 0 = 32, a space. A multi-byte UTF-8
      // character arrives as several escapes and is whole again once they are joined.
      out.push_back(static_cast<char>(hex(name[i + 2]) * 16 + hex(name[i + 3])));
      // Skips x and the two digits; the loop's own step passes the backslash.
      i += 3;
    } else {
      out.push_back(name[i]);
    }
  }
  return out;
}

}  // namespace

bool getStrictFileName(const _KvString<wchar_t>& path, _KvString<wchar_t>& name) {
  if (const RemoteFileSystem remote = remoteOf(path)) {
    // The remote call's result is not looked at: found stays false unless the call sets it.
    bool found = false;
    remote->getStrictFileName(path, found, name);
    return found;
  }
  return _getStrictFileName(path, name);
}

bool isHidden(const _KvString<wchar_t>& path) {
  // No user-hidden flag exists here, so the name alone decides.
  return nameIsHidden(path);
}

bool isFileReadonly(const _KvString<wchar_t>& path) {
  if (remoteOf(path)) return false;
  return isFilePresent(path, true) && _isFileReadonly(path);
}

bool isFileLocked(const _KvString<wchar_t>& path) {
  if (remoteOf(path)) return false;
  return isFilePresent(path, true) && _isFileLocked(path);
}

bool isFolderLocked(const wchar_t* path) { return path != nullptr && isFolderLocked(_KvString<wchar_t>(path)); }

bool isFolderLocked(const _KvString<wchar_t>& path) { return isFolderPresent(path) && _isFolderLocked(path); }

// A remote path counts as read-only when no folder is reported there, so a query that leaves the
// flag unset answers true. A local path that is no folder answers false.
bool isFolderReadonly(const _KvString<wchar_t>& path) {
  if (const RemoteFileSystem remote = remoteOf(path)) {
    bool folder = false;
    if (arvo::network::isVolumeLost(remote->isFolder(path, folder))) KvDevice::ejectVolume(path);
    return !folder;
  }
  return isFolderPresent(path) && _isFolderReadonly(path);
}

bool setLockFile(const _KvString<wchar_t>& path, bool lock) { return _setLockFile(path, lock); }

bool setFileReadonly(const _KvString<wchar_t>& path, bool readOnly) {
  return isFilePresent(path, true) && _setFileReadonly(path, readOnly);
}

// Sets access and modification time alike, in whole seconds since the epoch. The time is only read
// here, although it is passed by reference.
KvResult setFileTime(const _KvString<wchar_t>& path, std::int64_t& time) {
  const std::string native = nativeOf(path);
  const timespec both{static_cast<std::time_t>(time), 0};
  const timespec times[2] = {both, both};
  if (native.empty() || ::utimensat(AT_FDCWD, native.c_str(), times, 0) != 0) return KV_E_SET_TIME;
  return KV_OK;
}

// What time holds after a failure depends on the path: 0 for a remote one, the smallest 64-bit
// value for a local one. A streaming address succeeds with 0.
KvResult getLastModified(const _KvString<wchar_t>& path, tFileTime& time) {
  time.time = 0;
  if (isStreamingBased(path)) return KV_OK;
  if (const RemoteFileSystem remote = remoteOf(path)) {
    std::int64_t seconds = 0;
    if (KvFailed(remote->getLastModified(path, seconds))) return KV_E_NOT_FOUND;
    time.time = seconds;
    return KV_OK;
  }
  const std::string native = nativeOf(path);
  struct stat info {};
  if (native.empty() || ::stat(native.c_str(), &info) != 0) {
    // With an empty native path stat was not called and errno would be left over from something
    // else, so ENOENT stands in.
    const int error = native.empty() ? ENOENT : errno;
    time.time = std::numeric_limits<std::int64_t>::min();
    return resultFromErrorCode(error);
  }
  time.time = info.st_mtim.tv_sec;
  return KV_OK;
}

// Drops the result, so callers see the failure values of getLastModified: 0 for a remote path, the
// smallest 64-bit value for a local one.
std::int64_t getModifiedTime(const _KvString<wchar_t>& path) {
  tFileTime time;
  getLastModified(path, time);
  return time.time;
}

KvResult touchLastModified(const _KvString<wchar_t>& path) {
  if (!isFilePresent(path, true)) return KV_E_NOT_FOUND;
  const std::string native = nativeOf(path);
  // UTIME_OMIT leaves the access time as it is; only the modification time moves to now.
  const timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr), 0}};
  if (::utimensat(AT_FDCWD, native.c_str(), times, 0) != 0) return resultFromErrorCode(errno);
  return KV_OK;
}

KvResult getFileSize(const _KvString<wchar_t>& path, std::int64_t& size) {
  if (isStreamingBased(path)) {
    size = 0;
    return KV_OK;
  }
  if (const RemoteFileSystem remote = remoteOf(path)) {
    arvo::network::FileInfo info;
    // The caller's value goes in first, so a remote call that does not fill in the size hands it
    // back unchanged. The overload below starts from 0 for that reason.
    info.size = size;
    const KvResult result = remote->getFileInfo(path, info, false);
    size = info.size;
    return result;
  }
  const std::string native = nativeOf(path);
  struct stat info {};
  if (native.empty() || ::stat(native.c_str(), &info) != 0) {
    const int error = native.empty() ? ENOENT : errno;
    size = -1;
    return resultFromErrorCode(error);
  }
  // stat has followed links by now, so a link to a regular file passes, while a folder or a device
  // gives -1.
  if (!S_ISREG(info.st_mode)) {
    size = -1;
    return KV_E_NOT_SUPPORTED;
  }
  size = info.st_size;
  return KV_OK;
}

std::int64_t getFileSize(const _KvString<wchar_t>& path) {
  std::int64_t size = 0;
  getFileSize(path, size);
  return size;
}

KvResult getFileAttribute(const _KvString<wchar_t>& path, tFileAtrribute& attribute) {
  if (const RemoteFileSystem remote = remoteOf(path)) {
    // The remote branch resets every field before asking; the local branch writes its four fields
    // only after stat has succeeded, so a failure there leaves the caller's values alone.
    attribute = tFileAtrribute{};
    if (KvFailed(remote->getLastModified(path, attribute.time))) return KV_E_NOT_FOUND;
    arvo::network::FileInfo info;
    info.size = 0;
    const KvResult result = remote->getFileInfo(path, info, false);
    attribute.size = info.size;
    // The remote side is not asked for the kind directly: a path with a modification time but no
    // usable size is taken for a folder.
    if (KvFailed(result) || info.size == -1) attribute.folder = true;
    return KV_OK;
  }
  const std::string native = nativeOf(path);
  struct stat info {};
  if (native.empty() || ::stat(native.c_str(), &info) != 0) return KV_E_NOT_FOUND;
  attribute.hidden = nameIsHidden(path);
  attribute.folder = S_ISDIR(info.st_mode);
  attribute.time = info.st_mtim.tv_sec;
  attribute.size = info.st_size;
  return KV_OK;
}

KvResult getUserDefinedName(const _KvString<wchar_t>& path, _KvString<wchar_t>& name, _KvString<wchar_t>& model) {
  if (const RemoteFileSystem remote = remoteOf(path)) {
    std::shared_ptr<arvo::network::IPropertySet> information;
    // KV_OK means that the device handed over its information, not that the texts are filled;
    // getDisplayName therefore tests the name itself. Local paths and failed queries go on to the
    // clearing below.
    if (KvSucceeded(remote->getDeviceInformation(information)) && information) {
      arvo::network::propertyText(*information, _KvString<wchar_t>(kNetNameKey), name);
      arvo::network::propertyText(*information, _KvString<wchar_t>(kNetModelKey), model);
      return KV_OK;
    }
  }
  name.clear();
  model.clear();
  return KV_E_FAIL;
}

// Compares canonical paths on both sides, since the device may itself be named through a link. An
// unreadable label folder or a device without a label gives an empty text.
_KvString<wchar_t> volumeLabel(const std::string& devicePath, const std::string& labelFolder) {
  std::error_code error;
  const fs::path device = fs::canonical(fs::path(devicePath), error);
  if (error) return {};
  for (fs::directory_iterator it(fs::path(labelFolder), error), end; !error && it != end; it.increment(error)) {
    // Kept apart from the loop's error, so that one dangling link is skipped instead of ending the
    // search.
    std::error_code linkError;
    if (fs::canonical(it->path(), linkError) != device || linkError) continue;
    const std::wstring label = utf8ToWstring(unescapeLabel(it->path().filename().string()));
    if (!label.empty()) return label;
  }
  return {};
}

// Leaves the name empty when the path does not exist, which sends getDisplayName on to its next
// source.
void _getDisplayName(const _KvString<wchar_t>& path, _KvString<wchar_t>& name) {
  name.clear();
  const std::string native = nativeOf(path);
  struct stat info {};
  if (native.empty() || ::stat(native.c_str(), &info) != 0) return;
  std::error_code error;
  fs::path resolved = fs::canonical(fs::path(native), error);
  if (error) return;
  const std::vector<MountEntry> table = readMountTable();
  // The label is used only when the path is the mount point itself and a device node backs it; a
  // folder further inside the volume goes by its own name.
  if (const MountEntry* mount = findMount(table, resolved.string());
      mount != nullptr && mount->mountPoint == resolved.string() && mount->source.rfind("/dev/", 0) == 0) {
    name = volumeLabel(mount->source, kLabelFolder);
    if (!name.empty()) return;
  }
  fs::path shown = fs::path(native).lexically_normal();
  // A trailing separator leaves an empty last element: "/media/disk/" becomes "/media/disk" here.
  // The root has nothing above it, so it stays and yields an empty name.
  if (!shown.has_filename() && shown.has_relative_path()) shown = shown.parent_path();
  // A path that still ends in a dot element after normalizing has no name of its own, so the
  // resolved folder's name is shown.
  if (shown.filename() == "." || shown.filename() == "..") shown = resolved;
  name = utf8ToWstring(shown.filename().string());
}

// Tries three sources in order, each only while the name is still empty: the local label or folder
// name, the name a remote device gives itself, then the volume name.
KvResult getDisplayName(const _KvString<wchar_t>& path, _KvString<wchar_t>& name) {
  name.clear();
  _getDisplayName(path, name);
  if (name.empty()) {
    _KvString<wchar_t> model;
    getUserDefinedName(path, name, model);
  }
  if (name.empty()) getVolumeName(path, name);
  return name.empty() ? KV_E_FAIL : KV_OK;
}

}  // namespace KvFileSystem
