// The local side of the single-file queries: presence, read-only and locked state, on-disk
// names, the trash and creation times.
#include "kv/KvCommon.h"
#include "kv/KvFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "KvPathGuards.h"
#include "kv/KvPlatform.h"

namespace KvFileSystem {
namespace {

namespace fs = std::filesystem;

// The UTF-8 form of a path; empty when it has none or holds a NUL.
using KvPathGuards::nativeOf;

// A descriptor on a regular file or folder for the flag ioctls; -1 for anything else.
int openForFlags(const std::string& native) {
  struct stat info {};
  if (::stat(native.c_str(), &info) != 0 || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) return -1;
  return ::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

bool isImmutable(const _KvString<wchar_t>& path) {
  const std::string native = nativeOf(path);
  if (native.empty()) return false;
  struct statx extended {};
  if (::statx(AT_FDCWD, native.c_str(), 0, STATX_BASIC_STATS, &extended) != 0) return false;
  if ((extended.stx_attributes_mask & STATX_ATTR_IMMUTABLE) != 0) {
    return (extended.stx_attributes & STATX_ATTR_IMMUTABLE) != 0;
  }
  // The status does not tell: ask the file system's flags directly.
  const int fd = openForFlags(native);
  if (fd < 0) return false;
  int flags = 0;
  const bool known = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  ::close(fd);
  return known && (flags & FS_IMMUTABLE_FL) != 0;
}

bool isReadonly(const _KvString<wchar_t>& path) {
  const std::string native = nativeOf(path);
  struct stat info {};
  if (native.empty() || ::stat(native.c_str(), &info) != 0) return false;
  if ((info.st_mode & S_IWUSR) == 0) return true;
  if (S_ISDIR(info.st_mode)) return ::access(native.c_str(), W_OK) != 0;
  return false;
}

// Characters that stand for themselves in a .trashinfo path; everything else is %XX.
bool keptInTrashPath(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~' || c == '/';
}

std::string percentEncoded(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if (keptInTrashPath(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A folder owned by the user that is no link, made with mode 0700 when missing.
bool ensurePrivateFolder(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat info {};
  return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

// The device of the folder, or of its nearest existing ancestor.
bool deviceOfNearest(fs::path folder, dev_t& device) {
  for (;;) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) {
      device = info.st_dev;
      return true;
    }
    if (!folder.has_relative_path()) return false;
    folder = folder.parent_path();
  }
}

// The mount point (without trailing '/') of the volume that holds the item's folder.
std::string topFolderOf(const fs::path& item) {
  _KvString<wchar_t> root;
  _getVolumeName(utf8ToWstring(item.parent_path().string()), root);
  std::string top = KvWideToUtf8(root);
  while (top.size() > 1 && top.back() == '/') top.pop_back();
  return top;
}

struct TrashPlace {
  std::string folder;     // holds files/ and info/
  std::string topFolder;  // empty for the home trash: Path= is then absolute
};

bool chooseTrash(const fs::path& item, dev_t itemDevice, TrashPlace& place) {
  const std::string home = KvWideToUtf8(homeTrashFolder());
  dev_t homeDevice = 0;
  if (!home.empty() && home[0] == '/' && deviceOfNearest(home, homeDevice) && homeDevice == itemDevice) {
    std::error_code error;
    fs::create_directories(fs::path(home).parent_path(), error);
    if (error || !ensurePrivateFolder(home)) return false;
    place.folder = home;
    return true;
  }
  const std::string top = topFolderOf(item);
  if (top.empty() || top[0] != '/') return false;
  const std::string base = top == "/" ? std::string() : top;
  const std::string uid = std::to_string(::geteuid());
  // A shared .Trash folder: a real folder with the sticky bit, holding one folder per user.
  struct stat shared {};
  if (::lstat((base + "/.Trash").c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX) != 0 &&
      ensurePrivateFolder(base + "/.Trash/" + uid)) {
    place.folder = base + "/.Trash/" + uid;
  } else if (ensurePrivateFolder(base + "/.Trash-" + uid)) {
    place.folder = base + "/.Trash-" + uid;
  } else {
    return false;
  }
  place.topFolder = top;
  struct stat trash {};
  return ::stat(place.folder.c_str(), &trash) == 0 && trash.st_dev == itemDevice;
}

std::string deletionDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  return std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local) > 0 ? std::string(text) : std::string();
}

// "name", then "stem.2.ext", "stem.3.ext" ... for names already in the trash.
std::string candidateName(const std::string& name, int attempt) {
  if (attempt == 1) return name;
  const std::size_t dot = name.rfind('.');
  const bool hasExtension = dot != std::string::npos && dot > 0;
  const std::string stem = hasExtension ? name.substr(0, dot) : name;
  const std::string extension = hasExtension ? name.substr(dot) : std::string();
  return stem + "." + std::to_string(attempt) + extension;
}

constexpr int kMaxTrashNameAttempts = 10000;

}  // namespace

bool _isFilePresent(const _KvString<wchar_t>& path) {
  const std::string native = nativeOf(path);
  struct stat info {};
  return !native.empty() && ::stat(native.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool _isFolderPresent(const _KvString<wchar_t>& path) {
  const std::string native = nativeOf(path);
  struct stat info {};
  return !native.empty() && ::stat(native.c_str(), &info) == 0;
}

bool _isFileReadonly(const _KvString<wchar_t>& path) { return isReadonly(path); }
bool _isFolderReadonly(const _KvString<wchar_t>& path) { return isReadonly(path); }
bool _isFileLocked(const _KvString<wchar_t>& path) { return isImmutable(path); }
bool _isFolderLocked(const _KvString<wchar_t>& path) { return isImmutable(path); }

bool _setLockFile(const _KvString<wchar_t>& path, bool lock) {
  const std::string native = nativeOf(path);
  if (native.empty()) return false;
  const int fd = openForFlags(native);
  if (fd < 0) return false;
  int flags = 0;
  bool done = false;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
    const int wanted = lock ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = wanted == flags || ::ioctl(fd, FS_IOC_SETFLAGS, &wanted) == 0;
  }
  ::close(fd);
  return done;
}

bool _setFileReadonly(const _KvString<wchar_t>& path, bool readOnly) {
  const std::string native = nativeOf(path);
  struct stat info {};
  if (native.empty() || ::stat(native.c_str(), &info) != 0) return false;
  mode_t mode = info.st_mode & 07777;
  mode = readOnly ? (mode & ~S_IWUSR) : (mode | S_IWUSR);
  return ::chmod(native.c_str(), mode) == 0;
}

bool _getStrictFileName(const _KvString<wchar_t>& path, _KvString<wchar_t>& name) {
  const std::string native = nativeOf(path);
  struct stat target {};
  if (native.empty() || ::stat(native.c_str(), &target) != 0) return false;
  std::error_code error;
  fs::path item = fs::absolute(fs::path(native), error).lexically_normal();
  if (error) return false;
  if (!item.has_filename() && item.has_relative_path()) item = item.parent_path();  // a trailing '/'
  std::string found = item.filename().string();
  if (found.empty()) found = item.string();  // the root folder
  struct stat entry {};
  if (!item.filename().empty() && ::lstat(item.c_str(), &entry) == 0) {
    // The directory entry that is this item: the given name when it is stored so, else the one
    // with the same inode (a file system that ignores case finds the path under another case).
    if (DIR* folder = ::opendir(item.parent_path().c_str())) {
      std::string sameInode;
      bool exact = false;
      while (const dirent* d = ::readdir(folder)) {
        if (found == d->d_name) {
          exact = true;
          break;
        }
        struct stat other {};
        if (sameInode.empty() && d->d_ino == entry.st_ino &&
            ::fstatat(::dirfd(folder), d->d_name, &other, AT_SYMLINK_NOFOLLOW) == 0 && other.st_ino == entry.st_ino &&
            other.st_dev == entry.st_dev) {
          sameInode = d->d_name;
        }
      }
      ::closedir(folder);
      if (!exact && !sameInode.empty()) found = sameInode;
    }
  }
  const std::wstring wide = utf8ToWstring(found);
  if (wide.empty()) return false;
  name = wide;
  return true;
}

_KvString<wchar_t> homeTrashFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') {
    std::wstring folder = utf8ToWstring(data);
    if (!folder.empty()) {
      while (folder.size() > 1 && folder.back() == L'/') folder.pop_back();
      return _KvString<wchar_t>(folder + L"/Trash");
    }
  }
  const _KvString<wchar_t> home = KvPlatform::homeFolder();
  if (home.empty()) return {};
  return _KvString<wchar_t>(home + L"/.local/share/Trash");
}

KvResult _moveItemToTrash(const _KvString<wchar_t>& path) {
  const std::string native = nativeOf(path);
  if (native.empty()) return KV_E_FAIL;
  std::error_code error;
  fs::path item = fs::absolute(fs::path(native), error).lexically_normal();
  if (error) return KV_E_FAIL;
  if (!item.has_filename() && item.has_relative_path()) item = item.parent_path();
  const std::string name = item.filename().string();
  struct stat info {};
  if (name.empty() || name == "." || name == ".." || ::lstat(item.c_str(), &info) != 0) return KV_E_FAIL;

  TrashPlace place;
  if (!chooseTrash(item, info.st_dev, place)) return KV_E_FAIL;
  const std::string files = place.folder + "/files", infos = place.folder + "/info";
  if (!ensurePrivateFolder(files) || !ensurePrivateFolder(infos)) return KV_E_FAIL;

  // The item's place as the record gives it: relative to the volume's top for a volume trash.
  std::string original = item.string();
  if (!place.topFolder.empty() && place.topFolder != "/" &&
      original.compare(0, place.topFolder.size() + 1, place.topFolder + "/") == 0) {
    original = original.substr(place.topFolder.size() + 1);
  }
  const std::string record =
      "[Trash Info]\nPath=" + percentEncoded(original) + "\nDeletionDate=" + deletionDate() + "\n";

  for (int attempt = 1; attempt <= kMaxTrashNameAttempts; ++attempt) {
    const std::string trashName = candidateName(name, attempt);
    const std::string infoPath = infos + "/" + trashName + ".trashinfo";
    const std::string filePath = files + "/" + trashName;
    // The record is claimed first (exclusively), so two processes never pick the same name.
    const int fd = ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return KV_E_FAIL;
    }
    struct stat existing {};
    if (::lstat(filePath.c_str(), &existing) == 0) {  // a leftover without its record
      ::close(fd);
      ::unlink(infoPath.c_str());
      continue;
    }
    const bool written = writeAll(fd, record);
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(item.c_str(), filePath.c_str()) != 0) {
      ::unlink(infoPath.c_str());
      return KV_E_FAIL;
    }
    return KV_OK;
  }
  return KV_E_FAIL;
}

std::int64_t getCreationTime(const _KvString<wchar_t>& path) {
  const std::string native = nativeOf(path);
  struct statx extended {};
  if (native.empty() || ::statx(AT_FDCWD, native.c_str(), 0, STATX_BTIME | STATX_MTIME | STATX_CTIME, &extended) != 0) {
    return 0;
  }
  if ((extended.stx_mask & STATX_BTIME) != 0) return extended.stx_btime.tv_sec;
  return std::min<std::int64_t>(extended.stx_mtime.tv_sec, extended.stx_ctime.tv_sec);
}

}  // namespace KvFileSystem
