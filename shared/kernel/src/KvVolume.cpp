#include "kv/KvCommon.h"
#include "kv/KvVolume.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "KvPathGuards.h"
#include "kv/KvPath.h"

namespace KvFileSystem {
namespace {

namespace fs = std::filesystem;

// Lists the mounts of this process's own namespace, which can differ from what another process
// sees.
constexpr const char* kMountTablePath = "/proc/self/mountinfo";
// Longest volume path that the volume list hands out, in bytes.
constexpr std::size_t kMaxVolumePathBytes = 1024;

// File systems of the kernel's own that are not volumes a user would see.
const std::unordered_set<std::string_view> kHiddenFileSystems = {
    "proc",       "sysfs",   "devtmpfs",        "devpts",      "tmpfs",      "ramfs",  "cgroup",    "cgroup2",
    "securityfs", "debugfs", "tracefs",         "pstore",      "bpf",        "mqueue", "hugetlbfs", "configfs",
    "fusectl",    "autofs",  "binfmt_misc",     "efivarfs",    "rpc_pipefs", "nsfs",   "selinuxfs", "nfsd",
    "overlay",    "devfs",   "fuse.gvfsd-fuse", "fuse.portal", "fuse.lxcfs",
};

// Exact kernel type names. A type missing here is taken for a local one by classifyMount and gets
// no address from shareAddressOfMount.
const std::unordered_set<std::string_view> kNetworkFileSystems = {
    "nfs",         "nfs4", "cifs",      "smb3",           "smbfs",      "afpfs", "ncpfs",
    "9p",          "ceph", "glusterfs", "fuse.glusterfs", "fuse.sshfs", "sshfs", "davfs",
    "fuse.davfs2", "afs",  "lustre",    "fuse.rclone",    "webdav",
};

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Undoes the kernel's octal escapes (\040 for a blank, \011, \012, \134).
std::string unescape(std::string_view field) {
  const auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // An escape needs three octal digits after the backslash; one cut short by the end of the
    // field is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) && octal(field[i + 3])) {
      // Each digit gives three bits: \040 becomes 0 + (4 << 3) + 0 = 32, a blank.
      out.push_back(
          static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0')));
      // Passes the three digits; the loop's own ++i passes the backslash.
      i += 3;
      continue;
    }
    out.push_back(field[i]);
  }
  return out;
}

// The views point into the caller's text and die with it. Runs of blanks, also at either end, give
// no empty fields.
std::vector<std::string_view> splitBlanks(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// "8:1" gives major 8 and minor 1. Both outputs stay untouched unless the whole text parses.
bool parseDevice(std::string_view text, unsigned int& major, unsigned int& minor) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string a(text.substr(0, colon)), b(text.substr(colon + 1));
  char* end = nullptr;
  const unsigned long ma = std::strtoul(a.c_str(), &end, 10);
  // The number must reach the end of the text. An empty text would also pass that test, hence the
  // separate check.
  if (a.empty() || *end != '\0') return false;
  const unsigned long mi = std::strtoul(b.c_str(), &end, 10);
  if (b.empty() || *end != '\0') return false;
  major = static_cast<unsigned int>(ma);
  minor = static_cast<unsigned int>(mi);
  return true;
}

// Whether a mount point holds the (absolute, normal) path.
bool mountHolds(const std::string& mountPoint, const std::string& path) {
  // The root needs its own case: the test below would look for a '/' at index 1 and turn down
  // "/home".
  if (mountPoint == "/") return startsWith(path, "/");
  if (!startsWith(path, mountPoint)) return false;
  // The prefix must end at an element's border: "/mnt/a" holds "/mnt/a/x" but not "/mnt/ab".
  return path.size() == mountPoint.size() || path[mountPoint.size()] == '/';
}

using KvPathGuards::nativeOf;
using KvPathGuards::resolvedPath;

// Gives the first line without its line feed, which suits one-value sysfs files. A file that
// cannot be read gives an empty text, so the callers' comparisons simply fail.
std::string readSmallFile(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  return text;
}

// The mount-table entry that holds a path given in the platform's form; null when unknown.
bool mountOf(const std::string& native, MountEntry& out) {
  if (native.empty()) return false;
  const std::vector<MountEntry> table = readMountTable();
  // findMount compares plain text and follows no links, so the path has to be resolved first.
  const MountEntry* entry = findMount(table, resolvedPath(native));
  if (entry == nullptr) return false;
  // Copied because entry points into the local table, which is gone after the return.
  out = *entry;
  return true;
}

}  // namespace

// Lines that do not fit are dropped and the rest kept in the table's order, which findMount relies
// on. In "36 35 8:1 / /mnt/a rw - ext4 /dev/sda1 rw" the dash is field 6, so the type is field 7,
// the source 8 and the super options 9.
std::vector<MountEntry> parseMountInfo(const std::string& text) {
  std::vector<MountEntry> table;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const std::vector<std::string_view> fields = splitBlanks(line);
    // id parent major:minor root mount-point options [optional fields...] - type source super
    if (fields.size() < 10) continue;
    // The optional fields begin at index 6 and vary in number, so the lone "-" has to be searched
    // for.
    std::size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    // Type and source must follow the dash; the super options may be absent.
    if (dash + 2 >= fields.size()) continue;
    MountEntry entry;
    if (!parseDevice(fields[2], entry.major, entry.minor)) continue;
    // Unescaping comes after the split, so an escaped blank in a name does not break it in two. It
    // also copies the text, as the views end with this line.
    entry.root = unescape(fields[3]);
    entry.mountPoint = unescape(fields[4]);
    entry.options = unescape(fields[5]);
    entry.fsType = unescape(fields[dash + 1]);
    entry.source = unescape(fields[dash + 2]);
    if (dash + 3 < fields.size()) entry.superOptions = unescape(fields[dash + 3]);
    if (entry.mountPoint.empty() || entry.mountPoint[0] != '/') continue;
    table.push_back(std::move(entry));
  }
  return table;
}

// A table that cannot be opened gives an empty list, which callers cannot tell from one without
// mounts.
std::vector<MountEntry> readMountTable() {
  std::ifstream in(kMountTablePath);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return parseMountInfo(text.str());
}

// The result points into the table, so the table must outlive it unchanged.
const MountEntry* findMount(const std::vector<MountEntry>& table, const std::string& absolutePath) {
  if (absolutePath.empty() || absolutePath[0] != '/') return nullptr;
  const MountEntry* best = nullptr;
  for (const MountEntry& entry : table) {
    if (!mountHolds(entry.mountPoint, absolutePath)) continue;
    // The longest mount point wins: for "/mnt/a/x", "/mnt/a" beats "/". Matches of equal length
    // are the same mount point, and ">=" then takes the later mount, which covers the earlier.
    if (best == nullptr || entry.mountPoint.size() >= best->mountPoint.size()) best = &entry;
  }
  return best;
}

bool isNetworkFileSystem(const std::string& kernelName) { return kNetworkFileSystems.count(kernelName) != 0; }

// Folds kernel names for the same family into one and passes others through. Callers compare
// against the folded names "smbfs" and "nfs", so change both together.
std::string fileSystemTypeName(const std::string& kernelName) {
  if (kernelName == "vfat" || kernelName == "msdos" || kernelName == "fat") return "msdos";
  if (kernelName == "cifs" || kernelName == "smb3" || kernelName == "smbfs") return "smbfs";
  if (kernelName == "nfs4" || kernelName == "nfs") return "nfs";
  if (kernelName == "hfsplus") return "hfs";
  return kernelName;
}

// Tests run from cheap to costly: network type, hidden type, single-file mount, then the block
// device in sysfs. A local mount counts as internal until its device proves otherwise, so each
// early return after that point leaves it internal.
VolumeKind classifyMount(const MountEntry& entry) {
  VolumeKind kind;
  if (isNetworkFileSystem(entry.fsType)) {
    kind.local = false;
    kind.ejectable = true;  // a share can be unmounted
    return kind;
  }
  kind.internal = true;
  // The root is exempt, so a system running from an overlay or tmpfs does not hide its own root.
  if (kHiddenFileSystems.count(entry.fsType) != 0 && entry.mountPoint != "/") {
    kind.hidden = true;
    return kind;
  }
  struct stat info {};
  if (::stat(entry.mountPoint.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
    kind.hidden = true;  // a single file mounted over another
    return kind;
  }

  // The block device behind the file system, if any.
  unsigned int major = 0, minor = 0;
  struct stat device {};
  // The source's own device number comes first, because some file systems, btrfs among them, show
  // major 0 in the table although they lie on a disk.
  if (startsWith(entry.source, "/dev/") && ::stat(entry.source.c_str(), &device) == 0 && S_ISBLK(device.st_mode)) {
    major = ::major(device.st_rdev);
    minor = ::minor(device.st_rdev);
  } else if (entry.major != 0) {
    major = entry.major;
    minor = entry.minor;
  } else {
    return kind;  // no device: part of the system (an overlay root, a pool)
  }
  std::error_code error;
  // The entry named by number, such as 8:1, is a link. Its resolved path names the disk and the
  // bus it hangs on, which the tests below read.
  const fs::path node = fs::canonical("/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor), error);
  if (error) return kind;
  fs::path disk = node;
  // A partition's folder lies inside its disk's, as in sda/sda1, and the "removable" file belongs
  // to the disk.
  if (fs::exists(node / "partition", error)) disk = node.parent_path();
  const std::string name = disk.filename().string();
  bool removable = readSmallFile((disk / "removable").string()) == "1";
  // An SD card counts as removable whatever the disk's file says; other mmc types keep that file's
  // answer.
  if (startsWith(name, "mmcblk") && readSmallFile((disk / "device" / "type").string()) == "SD") removable = true;
  const bool usb = node.string().find("/usb") != std::string::npos;
  const bool image = startsWith(name, "loop");
  kind.removable = removable;
  kind.ejectable = removable || usb || image;
  kind.internal = !kind.ejectable;
  return kind;
}

// Lists mount points in the order they first appear. The result is KV_OK even when the table could
// not be read; the list is then empty.
KvResult _getVolumes(std::vector<_KvString<wchar_t>>& volumes, std::uint32_t mask) {
  volumes.clear();
  const std::vector<MountEntry> table = readMountTable();
  // Each mount point once, described by its top mount.
  std::vector<std::string> order;
  // Runs parallel to order: top[i] describes order[i]. The pointers aim into table, which must not
  // change while they are used.
  std::vector<const MountEntry*> top;
  for (const MountEntry& entry : table) {
    const auto at = std::find(order.begin(), order.end(), entry.mountPoint);
    if (at == order.end()) {
      order.push_back(entry.mountPoint);
      top.push_back(&entry);
    } else {
      top[static_cast<std::size_t>(at - order.begin())] = &entry;
    }
  }
  for (std::size_t i = 0; i < order.size(); ++i) {
    // kVolumesAll skips classification altogether, so hidden mounts are listed too and no device
    // is looked up.
    if (mask != kVolumesAll) {
      const VolumeKind kind = classifyMount(*top[i]);
      // The hidden bit only lifts this filter; the mount must still match one of the kinds below.
      if (kind.hidden && (mask & kVolumesHidden) == 0) continue;
      const bool taken =
          ((mask & kVolumesInternal) != 0 && kind.internal && !kind.removable) ||
          ((mask & kVolumesNetwork) != 0 && !kind.internal && !kind.local) ||
          ((mask & kVolumesRemovable) != 0 && (kind.removable || (kind.local && !kind.internal && !kind.ejectable)));
      if (!taken) continue;
    }
    if (order[i].size() > kMaxVolumePathBytes) continue;
    const std::wstring wide = utf8ToWstring(order[i]);
    if (wide.empty()) continue;
    volumes.emplace_back(wide);
  }
  return KV_OK;
}

KvResult GetVolumes(std::vector<_KvString<wchar_t>>& volumes, std::uint32_t mask) { return _getVolumes(volumes, mask); }

KvResult getVolumeName(const _KvString<wchar_t>& path, _KvString<wchar_t>& name) {
  const _KvString<wchar_t> preferred = arvo::path::MakePreferredPath(path);
  const std::size_t scheme = preferred.find(L"://");
  if (scheme != _KvString<wchar_t>::npos && scheme >= 3) {
    const std::size_t slash = preferred.find(L'/', scheme + 3);
    if (slash != _KvString<wchar_t>::npos) {
      name = preferred.substr(0, slash + 1);
    } else {
      name = preferred;
      // An address that ends with its host gets a '/', so both branches give a name ending in one.
      if (name.empty() || name.back() != L'/') name.push_back(L'/');
    }
    return KV_OK;
  }
  return _getVolumeName(path, name);
}

// An absolute path gives its mount point with a '/' added. A relative one gives its first element,
// "a/b" becoming "a/", or nothing when it has no '/'. Each case returns KV_OK.
KvResult _getVolumeName(const _KvString<wchar_t>& path, _KvString<wchar_t>& root) {
  root.clear();
  if (!path.empty() && path[0] == L'/') {
    MountEntry entry;
    std::wstring mountPoint;
    if (mountOf(nativeOf(path), entry)) mountPoint = utf8ToWstring(entry.mountPoint);
    // An unknown mount falls back to the root, which must not get a second '/'.
    if (mountPoint.empty() || mountPoint == L"/") {
      root = L"/";
    } else {
      root = mountPoint + L"/";
    }
    return KV_OK;
  }
  const std::size_t slash = path.find(L'/');
  if (slash != _KvString<wchar_t>::npos) root = path.substr(0, slash + 1);
  return KV_OK;
}

// Drops one final '/' where the path still means the same without it: "/mnt/a/" becomes "/mnt/a",
// while "/" is too short to be touched.
_KvString<wchar_t> removeLastSeparator(const _KvString<wchar_t>& path) {
  _KvString<wchar_t> p = path;
  const std::size_t n = p.size();
  if (n < 2 || p.back() != L'/') return p;
  const auto isSeparator = [&](std::size_t i) { return p[i] == L'/' || p[i] == L'\\'; };
  const std::size_t colon = p.find(L':');
  if (colon == _KvString<wchar_t>::npos) {
    p.pop_back();
    return p;
  }
  std::size_t i = colon + 1;
  while (i < n && isSeparator(i)) ++i;
  if (i == n) return p;  // a bare scheme or drive root: smb://, file:///, C:/
  // A drive path such as C:/a/, or a colon with no separator behind it, has no host to protect.
  if (colon <= 2 || i == colon + 1) {
    p.pop_back();
    return p;
  }
  std::size_t j = i;  // skip the host
  while (j < n && !isSeparator(j)) ++j;
  if (j == n - 1) return p;  // smb://server/ keeps its '/'
  std::size_t k = j;
  while (k < n && isSeparator(k)) ++k;
  if (k == n) {
    p.resize(j + 1);  // smb://server/// becomes smb://server/
    return p;
  }
  p.pop_back();
  return p;
}

// Can return KV_OK with an empty mount point, for a relative path without a '/'.
KvResult getVolumeMountPoint(const _KvString<wchar_t>& path, _KvString<wchar_t>& mountPoint) {
  mountPoint.clear();
  _KvString<wchar_t> name;
  const KvResult result = getVolumeName(path, name);
  mountPoint = removeLastSeparator(name);
  return result;
}

KvResult _getFileSystemName(const _KvString<wchar_t>& path, _KvString<wchar_t>& name) {
  name.clear();
  const std::string native = nativeOf(path);
  struct statvfs info {};
  // The figures are not used. The call turns down a path that does not exist, which mountOf alone
  // might still assign to a mount.
  if (native.empty() || ::statvfs(native.c_str(), &info) != 0) return KV_E_FAIL;
  MountEntry entry;
  if (!mountOf(native, entry)) return KV_E_FAIL;
  name = utf8ToWstring(fileSystemTypeName(entry.fsType));
  return KV_OK;
}

KvResult _getFileSystemClusterSize(const _KvString<wchar_t>& path, std::uint64_t& size) {
  size = 0;
  const std::string native = nativeOf(path);
  struct statvfs info {};
  if (native.empty() || ::statvfs(native.c_str(), &info) != 0) return KV_E_FAIL;
  // f_frsize is the unit that the block counts are given in; f_bsize stands in when it is zero.
  size = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
  return KV_OK;
}

KvResult isVolumeWritable(const _KvString<wchar_t>& path, bool& writable) {
  const std::string native = nativeOf(path);
  struct statvfs info {};
  if (native.empty() || ::statvfs(native.c_str(), &info) != 0) return KV_E_FAIL;
  // Tells only whether the mount is read-only; the permissions of the path play no part. On
  // failure writable keeps the caller's value.
  writable = (info.f_flag & ST_RDONLY) == 0;
  return KV_OK;
}

// Rebuilds the address a user would connect to from the mount's source. An empty result means a
// local mount or a source in a form that cannot be turned into one.
_KvString<wchar_t> shareAddressOfMount(const MountEntry& entry) {
  if (!isNetworkFileSystem(entry.fsType)) return {};
  const std::string type = fileSystemTypeName(entry.fsType);
  std::string address;
  if (type == "smbfs") {
    std::string source = entry.source;
    std::replace(source.begin(), source.end(), '\\', '/');
    if (!startsWith(source, "//")) return {};
    std::string user;
    for (const std::string& options : {entry.superOptions, entry.options}) {
      std::istringstream list(options);
      for (std::string option; std::getline(list, option, ',');) {
        // "username=" overrides whatever was found before, while "user=" counts only when no name
        // is known yet.
        if (startsWith(option, "username="))
          user = option.substr(9);
        else if (startsWith(option, "user=") && user.empty())
          user = option.substr(5);
      }
    }
    address = "smb://" + (user.empty() ? std::string() : user + "@") + source.substr(2);
  } else if (type == "nfs") {
    const std::size_t colon = entry.source.rfind(":/");
    if (colon == std::string::npos) return {};
    address = "nfs://" + entry.source.substr(0, colon) + entry.source.substr(colon + 1);
  } else if (entry.fsType == "fuse.sshfs" || entry.fsType == "sshfs") {
    const std::size_t colon = entry.source.find(':');
    if (colon == std::string::npos) return {};
    std::string folder = entry.source.substr(colon + 1);
    // "guest@server:docs" has a folder relative to the login; it gets a '/' so that it does not
    // run into the host.
    if (folder.empty() || folder[0] != '/') folder = "/" + folder;
    address = "sftp://" + entry.source.substr(0, colon) + folder;
  } else if (entry.source.find("://") != std::string::npos) {
    address = entry.source;
  } else {
    return {};
  }
  return utf8ToWstring(address);
}

// False covers both a path without a known mount and a mount that is no share; address is empty in
// either case.
bool mountableShareVolume(const _KvString<wchar_t>& path, _KvString<wchar_t>& address) {
  address.clear();
  MountEntry entry;
  if (!mountOf(nativeOf(path), entry)) return false;
  address = shareAddressOfMount(entry);
  return !address.empty();
}

bool userNameFromSharedVolume(const _KvString<wchar_t>& address, _KvString<wchar_t>& user) {
  std::vector<_KvString<wchar_t>> components;
  std::size_t i = 0;
  while (i < address.size()) {
    const std::size_t slash = address.find(L'/', i);
    const std::size_t end = slash == _KvString<wchar_t>::npos ? address.size() : slash;
    if (end > i) components.push_back(address.substr(i, end - i));
    i = end + 1;
  }
  if (components.size() < 2) return false;
  const std::size_t at = components[1].find(L'@');
  if (at == _KvString<wchar_t>::npos) return false;
  user = components[1].substr(0, at);
  return true;
}

bool _isUNCPath(const _KvString<wchar_t>&) { return false; }

}  // namespace KvFileSystem

namespace arvo::path {

// Drops the result code, so a path without a volume shows only as an empty text.
_KvString<wchar_t> volumeName(const _KvString<wchar_t>& path) {
  _KvString<wchar_t> result;
  KvFileSystem::getVolumeMountPoint(path, result);
  return result;
}

}  // namespace arvo::path
