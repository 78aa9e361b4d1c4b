// Volumes: the mounted volumes, the volume and mount point that hold a path, and the local
// volume queries (file-system type name, block size, writable state, network share address).
// Local answers come from the mount table (/proc/self/mountinfo) and statfs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kv/KvResult.h"
#include "kv/KvString.h"

namespace KvFileSystem {

// Selection bits of GetVolumes.
inline constexpr std::uint32_t kVolumesInternal = 1;      // internal and not removable
inline constexpr std::uint32_t kVolumesNetwork = 2;       // neither internal nor local
inline constexpr std::uint32_t kVolumesHidden = 4;        // also consider hidden (system) volumes
inline constexpr std::uint32_t kVolumesRemovable = 8;     // removable; or local, not internal, not ejectable
inline constexpr std::uint32_t kVolumesAll = 0xFFFFFFFF;  // every mounted volume, hidden ones included

// One line of the mount table, texts as the kernel wrote them (escapes undone).
struct MountEntry {
  unsigned int major = 0;
  unsigned int minor = 0;
  std::string root;  // the folder of the file system that is mounted
  std::string mountPoint;
  std::string options;  // per-mount options ("rw,relatime")
  std::string fsType;   // the kernel's name ("ext4", "vfat", "cifs", "fuse.sshfs")
  std::string source;   // the device or share ("/dev/sda1", "//server/share")
  std::string superOptions;
};

// What the volume list knows of a mounted volume.
struct VolumeKind {
  bool local = true;
  bool internal = false;
  bool removable = false;
  bool ejectable = false;
  bool hidden = false;
};

// Parses mount-table text in the format of /proc/<pid>/mountinfo; malformed lines are skipped.
std::vector<MountEntry> parseMountInfo(const std::string& text);
// The mount table of this process (empty when it cannot be read).
std::vector<MountEntry> readMountTable();
// The entry whose mount point holds the absolute path best: the longest mount point that is the
// path or one of its ancestors, element by element; of equal ones the latest (the top) mount.
// Null when none does (a relative path, an empty table).
const MountEntry* findMount(const std::vector<MountEntry>& table, const std::string& absolutePath);
// Classifies a mounted volume (block devices through /sys).
VolumeKind classifyMount(const MountEntry& entry);
// The type name that the volume queries use: the system's names for the kernel's ("vfat" and
// "msdos" give "msdos", "cifs"/"smb3" give "smbfs", "nfs4" gives "nfs", "hfsplus" gives "hfs"),
// any other name as it is.
std::string fileSystemTypeName(const std::string& kernelName);
// Whether a kernel file-system name is a network file system.
bool isNetworkFileSystem(const std::string& kernelName);

// Mount points of the volumes that the mask selects; the vector is cleared first. Always 0.
KvResult GetVolumes(std::vector<_KvString<wchar_t>>& volumes, std::uint32_t mask);
KvResult _getVolumes(std::vector<_KvString<wchar_t>>& volumes, std::uint32_t mask);

// The volume name of a path. An address with a scheme ("://" at index 3 or later) gives its
// scheme, host and one '/' ("smb://server/"); any other path the local volume root. The path is
// made preferred first.
KvResult getVolumeName(const _KvString<wchar_t>& path, _KvString<wchar_t>& name);
// Local volume root: for an absolute path, the mount point of the volume that holds it (links
// resolved as far as the path exists) with a trailing '/'; for any other text, everything up to
// and including its first '/' (empty without one). Always 0.
KvResult _getVolumeName(const _KvString<wchar_t>& path, _KvString<wchar_t>& root);
// The path without one trailing separator; bare roots keep theirs ("/", "C:/", "smb://server/").
_KvString<wchar_t> removeLastSeparator(const _KvString<wchar_t>& path);
// The volume name without its trailing separator ("/" for the root volume).
KvResult getVolumeMountPoint(const _KvString<wchar_t>& path, _KvString<wchar_t>& mountPoint);

// The type name (see fileSystemTypeName) of the volume that holds the path; 0x80000008 with an
// empty name when statfs fails on the path.
KvResult _getFileSystemName(const _KvString<wchar_t>& path, _KvString<wchar_t>& name);
// The fundamental block size of the volume that holds the path (0 and 0x80000008 on failure).
KvResult _getFileSystemClusterSize(const _KvString<wchar_t>& path, std::uint64_t& size);
// Writable: the volume is not mounted read-only (0x80000008 when statfs fails).
KvResult isVolumeWritable(const _KvString<wchar_t>& path, bool& writable);
// For a path on a network share: the share's address ("smb://user@server/share",
// "nfs://server/export") and true; otherwise the address is emptied and the result is false.
bool mountableShareVolume(const _KvString<wchar_t>& path, _KvString<wchar_t>& address);
// The share address of a mounted network file system; empty for any other.
_KvString<wchar_t> shareAddressOfMount(const MountEntry& entry);
// The user named in a share address: the second path component, before its '@'; false when
// there is none.
bool userNameFromSharedVolume(const _KvString<wchar_t>& address, _KvString<wchar_t>& user);
// UNC paths do not exist on this platform: always false.
bool _isUNCPath(const _KvString<wchar_t>& path);

}  // namespace KvFileSystem

namespace arvo::path {

// The mount point of the volume that holds the path, or empty.
_KvString<wchar_t> volumeName(const _KvString<wchar_t>& path);

}  // namespace arvo::path
