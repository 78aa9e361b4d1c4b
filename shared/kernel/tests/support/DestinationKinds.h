// Each kind of item that can stand where a program writes or reads a whole file, made in a test's
// own folder, and the checks that a write left it as it must: a missing name gets a new file, a
// regular file the new content with its mode kept, and every other kind is unchanged. No writer
// follows a link at the name it writes (dangling or not): the link and what it leads to stay.
// The write-protected kinds (a read-only file, a link to one, another user's file) are regular files
// that every whole-file writer must refuse and leave as they are, mode and owner included; readers
// still read them, and read through a link to a regular file.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kvtest {

enum class Destination {
  Missing,
  Regular,
  LinkToRegular,
  LinkToFifo,
  DanglingLink,
  Fifo,
  Socket,
  Folder,
  ReadOnly,
  LinkToReadOnly,
  OtherOwner
};

inline const char* destinationName(Destination kind) {
  switch (kind) {
    case Destination::Missing: return "missing";
    case Destination::Regular: return "regular file";
    case Destination::LinkToRegular: return "link to a regular file";
    case Destination::LinkToFifo: return "link to a FIFO";
    case Destination::DanglingLink: return "dangling link";
    case Destination::Fifo: return "FIFO";
    case Destination::Socket: return "socket";
    case Destination::Folder: return "folder";
    case Destination::ReadOnly: return "read-only file";
    case Destination::LinkToReadOnly: return "link to a read-only file";
    case Destination::OtherOwner: return "file of another user";
  }
  return "?";
}

inline std::vector<Destination> allDestinations() {
  return {Destination::Missing,      Destination::Regular, Destination::LinkToRegular, Destination::LinkToFifo,
          Destination::DanglingLink, Destination::Fifo,    Destination::Socket,        Destination::Folder};
}

// Regular files that the user could not write: whole-file writers refuse them (readers read them).
// Another user's file is made only where the test may give a file away (as root).
inline std::vector<Destination> writeProtectedDestinations() {
  std::vector<Destination> kinds{Destination::ReadOnly, Destination::LinkToReadOnly};
  if (::geteuid() == 0) kinds.push_back(Destination::OtherOwner);
  return kinds;
}

// Every kind above, the write-protected ones last.
inline std::vector<Destination> everyDestination() {
  std::vector<Destination> kinds = allDestinations();
  for (const Destination kind : writeProtectedDestinations()) kinds.push_back(kind);
  return kinds;
}

inline bool isWriteProtected(Destination kind) {
  return kind == Destination::ReadOnly || kind == Destination::LinkToReadOnly || kind == Destination::OtherOwner;
}

// A symbolic link at the name: no writer follows it.
inline bool isLink(Destination kind) {
  return kind == Destination::LinkToRegular || kind == Destination::LinkToFifo || kind == Destination::DanglingLink ||
         kind == Destination::LinkToReadOnly;
}

// Whether the ownership rule refuses what stands there as a regular file or a link (writers then log
// the rule's line): a write-protected file or any link.
inline bool refusedByRule(Destination kind) { return isWriteProtected(kind) || isLink(kind); }

// Whether a write to this kind must succeed.
inline bool takesContent(Destination kind) { return kind == Destination::Missing || kind == Destination::Regular; }

// Whether a reader finds a regular file there (links followed) with the old content.
inline bool readsContent(Destination kind) {
  return kind == Destination::Regular || kind == Destination::LinkToRegular;
}

// Whether a reader finds a regular file with the old content there.
inline bool holdsFile(Destination kind) {
  return kind == Destination::Regular || kind == Destination::LinkToRegular || isWriteProtected(kind);
}

// The mode given to an existing regular file (or link target), which a write must keep.
inline constexpr mode_t kDestinationMode = 0640;
// The mode of a read-only file, and the user and group that another user's file is given.
inline constexpr mode_t kReadOnlyMode = 0444;
inline constexpr uid_t kOtherUser = 12345;
inline constexpr gid_t kOtherGroup = 12345;

// The place a link points at: beside the path, named after it.
inline std::filesystem::path linkTargetOf(const std::filesystem::path& path) {
  return path.parent_path() / (path.filename().string() + ".target");
}

// A bound UNIX socket at path (the descriptor stays open in fd). A path longer than a socket
// address holds is bound through the folder's descriptor (/proc/self/fd/N/NAME).
inline bool makeSocket(const std::filesystem::path& path, int& fd) {
  const int folder = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return false;
  std::string text = path.string();
  sockaddr_un address{};
  if (text.size() >= sizeof(address.sun_path)) {
    text = "/proc/self/fd/" + std::to_string(folder) + "/" + path.filename().string();
  }
  address.sun_family = AF_UNIX;
  bool bound = text.size() < sizeof(address.sun_path);
  if (bound) {
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ::close(folder);
  return bound;
}

// Makes kind at path (a regular file gets oldContent). The parent folder is made on the way.
class DestinationItem {
 public:
  DestinationItem(Destination kind, const std::filesystem::path& path, const std::string& oldContent = "old")
      : kind_(kind), path_(path), old_(oldContent) {
    namespace fs = std::filesystem;
    fs::create_directories(path.parent_path());
    const fs::path target = linkTargetOf(path);
    switch (kind) {
      case Destination::Missing: break;
      case Destination::Regular: regular(path); break;
      case Destination::LinkToRegular:
        regular(target);
        fs::create_symlink(target.filename(), path);  // relative: counts from the link's folder
        break;
      case Destination::LinkToFifo:
        ok_ = ::mkfifo(target.c_str(), 0600) == 0;
        fs::create_symlink(target, path);
        break;
      case Destination::DanglingLink: fs::create_symlink(target.filename(), path); break;
      case Destination::Fifo: ok_ = ::mkfifo(path.c_str(), 0600) == 0; break;
      case Destination::Socket: ok_ = makeSocket(path, socket_); break;
      case Destination::Folder: fs::create_directories(path / "inside"); break;
      case Destination::ReadOnly: regular(path, kReadOnlyMode); break;
      case Destination::LinkToReadOnly:
        regular(target, kReadOnlyMode);
        fs::create_symlink(target.filename(), path);
        break;
      case Destination::OtherOwner:
        regular(path);
        ok_ = ok_ && ::chown(path.c_str(), kOtherUser, kOtherGroup) == 0;
        break;
    }
  }
  ~DestinationItem() {
    if (socket_ >= 0) ::close(socket_);
  }
  DestinationItem(const DestinationItem&) = delete;
  DestinationItem& operator=(const DestinationItem&) = delete;

  bool made() const { return ok_; }

  // Empty when the item is as a write of newContent must leave it; else what is wrong.
  std::string checkAfterWrite(const std::string& newContent) const {
    namespace fs = std::filesystem;
    const fs::path target = linkTargetOf(path_);
    struct stat info {};
    switch (kind_) {
      case Destination::Missing:
        if (::lstat(path_.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return "no regular file made";
        return read(path_) == newContent ? "" : "content not written";
      case Destination::Regular: return regularHolds(path_, newContent);
      case Destination::LinkToRegular:
        if (::lstat(path_.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return "the link was replaced";
        return regularHolds(target, old_);
      case Destination::LinkToFifo:
        if (::lstat(path_.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return "the link was replaced";
        if (::lstat(target.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode)) return "the FIFO was replaced";
        return "";
      case Destination::DanglingLink:
        if (::lstat(path_.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return "the link was replaced";
        return ::lstat(target.c_str(), &info) != 0 ? "" : "the link's target was made";
      case Destination::Fifo:
        return ::lstat(path_.c_str(), &info) == 0 && S_ISFIFO(info.st_mode) ? "" : "the FIFO was replaced";
      case Destination::Socket:
        return ::lstat(path_.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) ? "" : "the socket was replaced";
      case Destination::Folder: return fs::is_directory(path_ / "inside") ? "" : "the folder was replaced";
      case Destination::ReadOnly:
      case Destination::LinkToReadOnly:
      case Destination::OtherOwner: return "a write-protected file must be refused";
    }
    return "?";
  }

  // Empty when a refused write left a regular file or link target with its old content (and a
  // write-protected one also with its mode and owner), and a link as a link.
  std::string checkUnchanged() const {
    struct stat info {};
    switch (kind_) {
      case Destination::Regular: return regularHolds(path_, old_);
      case Destination::ReadOnly: return regularHolds(path_, old_, kReadOnlyMode, ::geteuid());
      case Destination::LinkToReadOnly:
        if (::lstat(path_.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return "the link was replaced";
        return regularHolds(linkTargetOf(path_), old_, kReadOnlyMode, ::geteuid());
      case Destination::OtherOwner: return regularHolds(path_, old_, kDestinationMode, kOtherUser);
      case Destination::Missing:
      case Destination::LinkToRegular:
      case Destination::LinkToFifo:
      case Destination::DanglingLink:
      case Destination::Fifo:
      case Destination::Socket:
      case Destination::Folder: break;
    }
    return checkAfterWrite("");
  }

  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  void regular(const std::filesystem::path& p, mode_t mode = kDestinationMode) {
    std::ofstream(p, std::ios::binary) << old_;
    ok_ = ::chmod(p.c_str(), mode) == 0;
  }
  static std::string regularHolds(const std::filesystem::path& p, const std::string& content,
                                  mode_t mode = kDestinationMode, uid_t owner = ::geteuid()) {
    struct stat info {};
    if (::lstat(p.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return "not a regular file";
    if ((info.st_mode & 07777) != mode) return "the mode was not kept";
    if (info.st_uid != owner) return "the owner was not kept";
    return read(p) == content ? "" : "content not written";
  }

  Destination kind_;
  std::filesystem::path path_;
  std::string old_;
  int socket_ = -1;
  bool ok_ = true;
};

// An inode flag the system enforces whatever the mode says (FS_IMMUTABLE_FL, FS_APPEND_FL), set on a
// file for this helper's life where the file system and the user's privileges allow it (made()
// tells; a test skips otherwise), and always taken off again at the end, so that the test's folder
// can go. Declare it after the folder that holds the file.
class ScopedInodeFlag {
 public:
  ScopedInodeFlag(const std::filesystem::path& path, int flag) : path_(path), flag_(flag) { ok_ = change(true); }
  ~ScopedInodeFlag() {
    if (ok_) change(false);
  }
  ScopedInodeFlag(const ScopedInodeFlag&) = delete;
  ScopedInodeFlag& operator=(const ScopedInodeFlag&) = delete;
  bool made() const { return ok_; }

 private:
  bool change(bool on) const {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
      flags = on ? (flags | flag_) : (flags & ~flag_);
      ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
  }

  std::filesystem::path path_;
  int flag_;
  bool ok_ = false;
};

}  // namespace kvtest
