// The remote file-system interface. A remote file system is registered with the file-system
// manager as the mount-point context of kind 6 of a volume; the file-system functions that have
// a remote branch ask getNetworkFileSystem for a path first and hand the work to the object they
// get, otherwise they work locally. Calls reach the object without any lock of this library,
// possibly from several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kv/KvResult.h"
#include "kv/KvString.h"

namespace arvo::network {

// A growing file's reader has reached the current end (a success).
inline constexpr KvResult KV_S_GROWING_FILE_END = KvCode(0x0004E034);
// createFolder is called at most this often while it answers busy (0x8004E002).
inline constexpr int kCreateFolderAttempts = 10;

// Device information handed out by a remote file system: a key gives a handle (null when the
// key is absent), a handle gives its value as text.
class IPropertySet {
 public:
  virtual ~IPropertySet() = default;
  virtual const void* find(const _KvString<wchar_t>& key) const = 0;
  virtual void valueText(const void* handle, _KvString<wchar_t>& value) const = 0;
};

// What getFileInfo reports; callers read only the size.
struct FileInfo {
  std::int64_t size = -1;
};

// An open file: an opaque value that the open operations write.
using FileHandle = std::uint64_t;
using NameList = std::vector<_KvString<wchar_t>>;

// Results are result codes (negative: failure). Two failures mean something to the callers:
// 0x8004E002 (busy: try again) and 0x8004E195 (the volume is gone: the caller ejects it). The
// reserved operations are never called.
class IFileSystem {
 public:
  virtual ~IFileSystem() = default;

  virtual KvResult disconnect() = 0;
  virtual void reserved2() {}
  virtual bool isSeekable() = 0;
  virtual bool isGrowingFile(const _KvString<wchar_t>& path) = 0;
  virtual KvResult getDeviceInformation(std::shared_ptr<IPropertySet>& information) = 0;
  // folder ends in '/'; the filter is the empty string.
  virtual KvResult listFolder(const _KvString<wchar_t>& folder, const _KvString<wchar_t>& filter, NameList& files,
                              NameList& folders) = 0;
  virtual KvResult listNames(const _KvString<wchar_t>& folder, const _KvString<wchar_t>& filter, NameList& names) = 0;
  virtual KvResult isFolder(const _KvString<wchar_t>& path, bool& folder) = 0;
  virtual KvResult changeFolder(const _KvString<wchar_t>& path) = 0;
  virtual KvResult isFilePresent(const _KvString<wchar_t>& path, bool& present) = 0;
  virtual KvResult getStrictFileName(const _KvString<wchar_t>& path, bool& found, _KvString<wchar_t>& name) = 0;
  virtual KvResult getFileInfo(const _KvString<wchar_t>& path, FileInfo& info, bool flag) = 0;
  // Seconds since 1970.
  virtual KvResult getLastModified(const _KvString<wchar_t>& path, std::int64_t& time) = 0;
  virtual KvResult openFileAt(std::int64_t offset, std::int64_t& reached, const _KvString<wchar_t>& path,
                              FileHandle& handle, bool flag) = 0;
  virtual KvResult openFile(const _KvString<wchar_t>& path, FileHandle& handle, bool flag) = 0;
  // With growing set, KV_S_GROWING_FILE_END tells that the current end is reached.
  virtual KvResult readFile(FileHandle& handle, void* buffer, std::uint64_t length, std::uint64_t& read,
                            bool growing) = 0;
  virtual KvResult closeFile(FileHandle& handle, bool beforeEnd) = 0;
  virtual KvResult createFile(const _KvString<wchar_t>& path, FileHandle& handle, bool flag) = 0;
  virtual KvResult writeFile(FileHandle& handle, const void* data, std::uint64_t length, std::uint64_t& written) = 0;
  virtual KvResult renameFile(const _KvString<wchar_t>& source, const _KvString<wchar_t>& target) = 0;
  virtual KvResult deleteFile(const _KvString<wchar_t>& path) = 0;
  virtual KvResult deleteFolder(const _KvString<wchar_t>& path) = 0;
  // 0x8004E002 asks for another try.
  virtual KvResult createFolder(const _KvString<wchar_t>& path) = 0;
  virtual KvResult isOptCart(const _KvString<wchar_t>& path, bool& optCart) = 0;
  // Names: "/" for the volume itself, else names relative to it.
  virtual KvResult getSubVolumes(bool& found, NameList& names) = 0;
  virtual KvResult getVolumeSpace(const _KvString<wchar_t>& path, std::uint64_t& total, std::uint64_t& available) = 0;
  virtual void reserved27() {}
  virtual void reserved28() {}
  virtual void reserved29() {}
  virtual KvResult isArvoDevice(bool& arvoDevice) = 0;
  virtual KvResult isSecureConnection(bool& secure) = 0;
  // Files that are still being written can be read while they grow.
  virtual KvResult isStreamChaseSupportArvoDevice(bool& supported) = 0;
  virtual void reserved33() {}
  virtual KvResult updateNetworkFileCash(const _KvString<wchar_t>& path) = 0;
  virtual void reserved35() {}
  virtual KvResult suspendDirAutoUpdate(bool suspend) = 0;
  virtual _KvString<wchar_t> getLastErrorMsgForFileOperation() = 0;
  virtual void clearLastErrorMsgForFileOperation() = 0;
};

// The value of a key of a property set; false (value untouched) when the key is absent.
bool propertyText(const IPropertySet& set, const _KvString<wchar_t>& key, _KvString<wchar_t>& value);

// Calls createFolder again while it answers busy, up to kCreateFolderAttempts calls in all.
KvResult createFolderRetrying(IFileSystem& fileSystem, const _KvString<wchar_t>& path);

// Whether a result tells that the remote volume is gone (the caller then ejects it).
inline constexpr bool isVolumeLost(KvResult result) { return result == KV_E_REMOTE_GONE; }

}  // namespace arvo::network

namespace KvFileSystem {

// The remote file system of the volume that holds the path: the mount-point context of kind 6,
// sharing its ownership; empty in every other case (no manager, no context, another kind, a
// null path). Never throws.
std::shared_ptr<arvo::network::IFileSystem> getNetworkFileSystem(const wchar_t* path);
// Registers a remote file system for the volume that holds the path (kind 6).
KvResult addNetworkFileSystem(const _KvString<wchar_t>& path,
                              const std::shared_ptr<arvo::network::IFileSystem>& fileSystem, bool replace);

}  // namespace KvFileSystem
