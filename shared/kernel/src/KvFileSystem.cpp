// Folders and files: the portable layer over the local file system and the remote file systems.
#include "kv/KvCommon.h"
#include "kv/KvFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cwctype>
#include <ext/stdio_filebuf.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string_view>
#include <system_error>
#include <vector>

#include "KvPathGuards.h"
#include "kv/KvDevice.h"
#include "kv/KvFileSystemManager.h"
#include "kv/KvNetStream.h"
#include "kv/KvNetworkFileSystem.h"
#include "kv/KvPath.h"
#include "kv/KvPlatform.h"

namespace KvFileSystem {
namespace {

namespace fs = std::filesystem;
using arvo::network::IFileSystem;
using RemoteFileSystem = std::shared_ptr<IFileSystem>;

// Bytes moved per step when a copy goes through streams.
constexpr std::size_t kCopyChunkBytes = 1 << 20;
// Temporary files of a copy are named with this prefix beside the target.
constexpr const char* kCopyTempPrefix = ".kvcopy-";

using KvPathGuards::nativeOf;
using KvPathGuards::remoteOf;

void ejectByPath(const _KvString<wchar_t>& path) { KvDevice::ejectVolume(path); }

// stat follows links, so a link to a folder counts as a folder.
bool isLocalFolder(const std::string& native) {
  struct stat info {};
  return !native.empty() && ::stat(native.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The folder part of a path, with its separator ("" for a bare name).
_KvString<wchar_t> folderOf(const _KvString<wchar_t>& path) {
  _KvString<wchar_t> folder, name;
  splitFileURL(path, folder, name);
  return folder;
}

_KvString<wchar_t> randomSuffix() {
  // One generator per thread, so no lock is needed. The suffix makes a clash unlikely but reserves
  // nothing, unlike mkstemp, which is used where the target is local.
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  _KvString<wchar_t> text;
  KvSprintf(text, L"%016llx", static_cast<unsigned long long>(generator()));
  return text;
}

// Whether the folder `inner` is `outer` or lies beneath it (links resolved as far as they exist).
bool isSameOrBeneath(const std::string& inner, const std::string& outer) {
  // weakly_canonical also takes a path whose last parts do not exist yet, as with a destination
  // still to be made. Whole elements are compared, not characters: "/a/b/c" lies beneath "/a/b",
  // but "/a/bc" does not.
  std::error_code error;
  const fs::path a = fs::weakly_canonical(fs::path(inner), error);
  if (error) return false;
  const fs::path b = fs::weakly_canonical(fs::path(outer), error);
  if (error) return false;
  auto ai = a.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
    if (bi->empty()) continue;  // a trailing separator
    if (ai == a.end() || *ai != *bi) return false;
  }
  return true;
}

// Copies every byte from in to out; false when the input reported an error or out failed.
bool copyStream(std::istream& in, std::ostream& out, bool& readFailed) {
  // Reads straight from the stream buffer, so reaching the end sets no flag on the input stream. A
  // failed write returns with readFailed untouched, which lets the caller tell a bad target from a
  // bad source.
  std::vector<char> chunk(kCopyChunkBytes);
  std::streambuf* source = in.rdbuf();
  for (;;) {
    const std::streamsize n = source->sgetn(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (n <= 0) break;
    if (!out.write(chunk.data(), n)) return false;
  }
  // Buffered bytes may fail only when they are pushed out, so the flush has to come before
  // out.good() is asked.
  out.flush();
  // sgetn returns a short count at the end and after a broken transfer alike; the network buffer
  // has to be asked which it was, or a cut-off file would pass for a whole one.
  if (const auto* net = dynamic_cast<const arvo::network::KvNetStreamBuf*>(source)) readFailed = net->readFailed();
  if (in.bad()) readFailed = true;
  return out.good() && !readFailed;
}

// Copy through streams into `temporary` (remote source or remote target).
KvResult copyThroughStreams(const _KvString<wchar_t>& source, const RemoteFileSystem& sourceRemote,
                            const _KvString<wchar_t>& temporary, const RemoteFileSystem& targetRemote) {
  // The source is opened before the output, so a missing source returns before anything is
  // written. A null remote pointer on either side means that side is local.
  std::shared_ptr<std::istream> in;
  if (sourceRemote) {
    auto stream = std::make_shared<arvo::network::KvNetStream>(sourceRemote, source, true);
    if (!stream->good() || !stream->buffer()->opened()) return KV_E_NOT_FOUND;
    in = std::move(stream);
  } else {
    in = openInputStream(source);
    if (!in || !in->good()) return KV_E_NOT_FOUND;
  }
  std::shared_ptr<std::ostream> out;
  if (targetRemote) {
    out = std::make_shared<arvo::network::KvNetOStream>(targetRemote, temporary, true);
  } else {
    out = openOutputStream(temporary);
  }
  if (!out || !out->good()) return KV_E_CANT_CREATE;
  bool readFailed = false;
  bool copied = copyStream(*in, *out, readFailed);
  // Closing writes out the last buffered bytes and can still fail. The destructor would swallow
  // that failure, so the file is closed by hand and checked.
  if (auto* file = dynamic_cast<std::ofstream*>(out.get())) {
    file->close();
    copied = copied && !file->fail();
  }
  out.reset();  // a remote file is closed here
  if (copied) return KV_OK;
  // The output stream has been released by now, so the partial copy is no longer held open when it
  // is removed.
  deleteFile(temporary);
  // A failed read is reported as a missing source, and all other failures as a target that cannot
  // be made.
  return readFailed ? KV_E_NOT_FOUND : KV_E_CANT_CREATE;
}

// Puts the finished copy in place of the target.
KvResult replaceWithCopy(const _KvString<wchar_t>& temporary, const _KvString<wchar_t>& target,
                         const RemoteFileSystem& targetRemote) {
  if (targetRemote) {
    // The plain rename is tried first, so the old target is not deleted beforehand where the
    // remote file system can replace it.
    KvResult result = targetRemote->renameFile(temporary, target);
    if (KvFailed(result)) {
      // A file system that does not rename over a file: the copy is complete, so the old target
      // can go now.
      targetRemote->deleteFile(target);
      result = targetRemote->renameFile(temporary, target);
    }
    if (KvFailed(result)) {
      targetRemote->deleteFile(temporary);
      return KV_E_CANT_CREATE;
    }
    return KV_OK;
  }
  const std::string from = nativeOf(temporary), to = nativeOf(target);
  // Both names lie in the same folder, so rename swaps the file in one step: a reader opens either
  // the old content or the whole new one.
  if (::rename(from.c_str(), to.c_str()) != 0) {
    ::unlink(from.c_str());
    return KV_E_CANT_CREATE;
  }
  return KV_OK;
}

// Renames in one step that fails when the target exists, so that of two callers racing onto one
// name one wins and the other learns that it exists. File systems without the no-replace rename
// get a hard link and an unlink (also refused by an existing target); a folder there is renamed
// after a check.
KvResult renameWithoutReplacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return KV_OK;
  const int error = errno;
  // Only these codes say that the no-replace rename is not available here. The rest are real
  // answers; EEXIST among them becomes KV_E_EXISTS, which setAsideUserFile relies on.
  if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) return resultFromErrorCode(error);
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return KV_OK;
  }
  // This errno comes from link. Folders cannot be hard-linked and some file systems have no hard
  // links at all, so other failures go on to the check and the plain rename.
  if (errno == EEXIST) return KV_E_EXISTS;
  struct stat info {};
  // lstat does not follow links, so even a dangling link at the name counts as existing.
  if (::lstat(to.c_str(), &info) == 0) return KV_E_EXISTS;
  return ::rename(from.c_str(), to.c_str()) == 0 ? KV_OK : resultFromErrorCode(errno);
}

// Copies into a temporary file in the target's folder and renames it over the target. A copy that
// fails halfway leaves the old target as it was, and the rename never has to cross from another
// folder.
KvResult copyLocalFile(const _KvString<wchar_t>& source, const _KvString<wchar_t>& target) {
  const std::string from = nativeOf(source), to = nativeOf(target);
  if (from.empty() || to.empty()) return KV_E_CANT_CREATE;
  std::string temporary = nativeOf(folderOf(target)) + kCopyTempPrefix + "XXXXXX";
  // mkstemp writes the chosen name over the six X characters and creates the file, which reserves
  // the name. The descriptor is not needed, because copy_file opens the file by name.
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return KV_E_CANT_CREATE;
  ::close(fd);
  std::error_code error;
  // overwrite_existing is required: mkstemp has already made the file, and without the option the
  // copy would be refused.
  fs::copy_file(fs::path(from), fs::path(temporary), fs::copy_options::overwrite_existing, error);
  if (error) {
    ::unlink(temporary.c_str());
    return KV_E_CANT_CREATE;
  }
  if (::rename(temporary.c_str(), to.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return KV_E_CANT_CREATE;
  }
  return KV_OK;
}

}  // namespace

bool isFolder(const _KvString<wchar_t>& path) {
  if (const RemoteFileSystem remote = remoteOf(path)) {
    bool folder = false;
    if (arvo::network::isVolumeLost(remote->isFolder(path, folder))) ejectByPath(path);
    return folder;
  }
  return isLocalFolder(nativeOf(path));
}

// For a local path nothing is changed and the folder is not looked for; true says only that a
// volume name could be found.
bool changeFolder(const _KvString<wchar_t>& path) {
  _KvString<wchar_t> volume;
  if (KvFailed(getVolumeName(path, volume))) return false;
  if (const RemoteFileSystem remote = remoteOf(path)) {
    const KvResult result = remote->changeFolder(path);
    if (arvo::network::isVolumeLost(result)) KvDevice::ejectVolume(volume);
    return KvSucceeded(result);
  }
  return true;
}

// Missing parents of a local folder are made too, and a folder that is already there is a success.
// A streaming address reports success with nothing made.
KvResult createFolder(const _KvString<wchar_t>& path) {
  if (path.empty()) return KV_E_CANT_CREATE;
  if (isStreamingBased(path)) return KV_OK;
  if (const RemoteFileSystem remote = remoteOf(path)) {
    if (isFolderPresent(remote, path)) return KV_OK;
    const KvResult result = arvo::network::createFolderRetrying(*remote, path);
    if (arvo::network::isVolumeLost(result)) ejectByPath(path);
    return result;
  }
  const std::string native = nativeOf(path);
  if (isLocalFolder(native)) return KV_OK;
  std::error_code error;
  fs::create_directories(fs::path(native), error);
  // The folder itself is checked again, because create_directories returns false for a folder that
  // already existed as well, for instance one made by another process in the meantime.
  return error || !isLocalFolder(native) ? KV_E_CANT_CREATE : KV_OK;
}

// Applies the private mode only to local folders it makes itself; folders that already exist keep
// their mode. Remote and streaming paths go through createFolder, which is given no mode.
KvResult createPrivateFolder(const _KvString<wchar_t>& path) {
  if (path.empty()) return KV_E_CANT_CREATE;
  if (isStreamingBased(path) || remoteOf(path)) return createFolder(path);
  const std::string native = nativeOf(path);
  if (isLocalFolder(native)) return KV_OK;
  // Each missing folder from the top down, made for the user alone.
  std::size_t at = native.find_first_not_of('/');
  // For "/a/b" the first pass makes "/a" and the second, finding no further separator, makes
  // "/a/b" and stops. Repeated separators are skipped, and a trailing one ends the loop.
  while (at != std::string::npos) {
    const std::size_t end = native.find('/', at);
    const std::string folder = native.substr(0, end);
    // EEXIST is expected for the upper folders and when another process makes the same one first.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return KV_E_CANT_CREATE;
    if (end == std::string::npos) break;
    at = native.find_first_not_of('/', end);
  }
  // EEXIST is also what mkdir reports for a plain file in the way, so only this check shows that
  // the result is a folder.
  return isLocalFolder(native) ? KV_OK : KV_E_CANT_CREATE;
}

KvResult createPrivateFile(const _KvString<wchar_t>& path) {
  const std::string native = nativeOf(path);
  if (native.empty()) return KV_E_CANT_CREATE;
  // Exclusive: whatever stands at the path already is neither opened nor changed.
  const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    ::close(fd);
    return KV_OK;
  }
  // An existing entry is a success, so KV_OK does not tell the caller whether the file is new or
  // what mode it has.
  return errno == EEXIST ? KV_OK : KV_E_CANT_CREATE;
}

// A streaming address is taken as present without asking anyone; deleteFolder has to sort such
// addresses out again for that reason.
bool isFolderPresent(const _KvString<wchar_t>& path) {
  if (path.empty()) return false;
  if (isStreamingBased(path)) return true;
  if (const RemoteFileSystem remote = remoteOf(path)) return isFolderPresent(remote, path);
  return _isFolderPresent(path);
}

bool isFolderPresent(const std::shared_ptr<IFileSystem>& fileSystem, const _KvString<wchar_t>& path) {
  if (!fileSystem) return false;
  _KvString<wchar_t> volume;
  // The root of a volume is present by definition and the file system is not asked. The matching
  // isFilePresent overload answers false for the same path.
  if (KvSucceeded(getVolumeName(path, volume)) && volume == path) return true;
  bool folder = false;
  if (arvo::network::isVolumeLost(fileSystem->isFolder(path, folder))) KvDevice::ejectVolume(volume);
  return folder;
}

// Copies a local tree by calling itself for each subfolder. With kCopyFailIfExists an existing
// destination is refused; with other options the source is merged into it, and files already there
// are kept.
KvResult copyFolder(const _KvString<wchar_t>& source, const _KvString<wchar_t>& destination, ECopyOption option) {
  const bool sourcePresent = isFolderPresent(source);
  const bool destinationPresent = isFolderPresent(destination);
  if (!sourcePresent) return KV_E_NOT_FOUND;
  if (destinationPresent && option == kCopyFailIfExists) return KV_E_FAIL;
  const std::string from = nativeOf(source), to = nativeOf(destination);
  if (from.empty() || to.empty()) return KV_E_FAIL;
  // A destination inside the source would be copied into itself without end.
  if (isSameOrBeneath(to, from)) return KV_E_INVALIDARG;
  KvResult result = KV_OK;
  if (!destinationPresent) {
    if (remoteOf(destination)) {
      result = createFolder(destination);
      if (KvFailed(result)) return KV_E_CANT_CREATE;
    } else if (::mkdir(to.c_str(), 0777) != 0) {
      return KV_E_CANT_CREATE;
    }
  }
  std::error_code error;
  fs::directory_iterator entries(fs::path(from), error);
  // The iterator reads the source through its native path, so a source that cannot be listed
  // locally ends here; by then the destination folder may already have been made.
  if (error) return resultFromErrorCode(error.value());
  _KvString<wchar_t> folder = destination;
  if (folder.empty() || folder.back() != L'/') folder.push_back(L'/');
  for (fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) return resultFromErrorCode(error.value());
    const std::wstring name = utf8ToWstring(entries->path().filename().string());
    const std::wstring entry = utf8ToWstring(entries->path().string());
    if (name.empty() || entry.empty()) return KV_E_FAIL;  // a name that has no Unicode form
    const _KvString<wchar_t> target = folder + name;
    std::error_code statusError;
    // The link test comes before the folder test because is_directory follows links and would take
    // a link to a folder for the folder itself.
    if (fs::is_symlink(entries->symlink_status(statusError))) {
      // A link is copied as the link it is, never followed: the copy stays inside the source's
      // tree and a link that leads back up cannot make it go round without end. Remote file
      // systems hold no links; there it is left out.
      if (!remoteOf(destination) && !isFilePresent(target, true) && !isFolderPresent(target)) {
        const std::string linkTarget = nativeOf(target);
        fs::copy_symlink(entries->path(), fs::path(linkTarget), statusError);
        if (statusError) result = KV_E_CANT_CREATE;
      }
    } else if (fs::is_directory(entries->path(), statusError)) {
      // A link in the destination where the folder goes is not followed: what it leads to lies
      // outside the destination.
      struct stat existing {};
      const std::string native = nativeOf(target);
      if (!remoteOf(destination) &&
          (native.empty() || (::lstat(native.c_str(), &existing) == 0 && S_ISLNK(existing.st_mode))))
        result = KV_E_CANT_CREATE;
      else
        result = copyFolder(entry, target, option);
    } else if (!isFilePresent(target, true)) {
      // Reached only when no file stands at the target: an existing one is skipped without an
      // error, whatever the option, so a merge never overwrites a file.
      result = copyFile(entry, target, option == kCopyFailIfExists);
    }
    // The first failure ends the whole copy, through all levels of the recursion. What was copied
    // up to then stays in the destination.
    if (KvFailed(result)) return result;
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops without
  // reaching its own check. Without this line a half-read folder would count as copied.
  if (error) return resultFromErrorCode(error.value());
  return result;
}

KvResult copyFile(const _KvString<wchar_t>& source, const _KvString<wchar_t>& target, bool failIfExists) {
  // The refusal here is KV_E_FAIL, whereas renameFile answers KV_E_EXISTS in the same situation.
  if (failIfExists && isFilePresent(target, true)) return KV_E_FAIL;
  const RemoteFileSystem sourceRemote = remoteOf(source);
  const RemoteFileSystem targetRemote = remoteOf(target);
  if (!targetRemote) {
    // A local file the user could not write is not replaced by a copy either.
    struct stat existing {};
    const std::string to = nativeOf(target);
    // stat follows links, so the rights of the file behind a link decide. The check is needed
    // because the final rename replaces the target without ever opening it for writing.
    if (!to.empty() && ::stat(to.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) && !userMayReplace(existing))
      return KV_E_READ_ONLY;
  }
  // Two local files need no streams. As soon as one side is remote, the content passes through
  // this process in chunks.
  if (!sourceRemote && !targetRemote) return copyLocalFile(source, target);

  // Through streams into a temporary file beside the target; it replaces the target when whole.
  const _KvString<wchar_t> temporary = folderOf(target) + utf8ToWstring(kCopyTempPrefix) + randomSuffix();
  KvResult result = KV_OK;
  if (targetRemote) {
    // mkstemp works on local folders only, so a remote target gets the random name made above.
    result = copyThroughStreams(source, sourceRemote, temporary, targetRemote);
  } else {
    std::string local = nativeOf(folderOf(target)) + kCopyTempPrefix + "XXXXXX";
    const int fd = ::mkstemp(local.data());
    if (fd < 0) return KV_E_CANT_CREATE;
    ::close(fd);
    const _KvString<wchar_t> localTemporary = utf8ToWstring(local);
    result = copyThroughStreams(source, sourceRemote, localTemporary, nullptr);
    // copyThroughStreams removes the file after a broken copy, but not when a stream could not be
    // opened. The file from mkstemp exists either way, so it is removed here as well.
    if (KvFailed(result)) {
      ::unlink(local.c_str());
      return result;
    }
    return replaceWithCopy(localTemporary, target, nullptr);
  }
  if (KvFailed(result)) return result;
  return replaceWithCopy(temporary, target, targetRemote);
}

// A folder that is not there counts as deleted, so calling this twice is no error.
KvResult deleteFolder(const _KvString<wchar_t>& path, bool onlyWhenEmpty) {
  if (!isFolderPresent(path)) return KV_OK;
  if (const RemoteFileSystem remote = remoteOf(path)) return remote->deleteFolder(path);
  // An address is no local folder: nothing is removed, and it stays "present".
  if (isStreamingBased(path)) return KV_E_FAIL;
  stopWatchingFolder(path);
  // A folder that still has content is left alone and KV_OK is returned all the same; a caller who
  // needs to know whether it went must ask isFolderPresent.
  if (onlyWhenEmpty && !isFolderEmpty(path)) return KV_OK;
  const std::string native = nativeOf(path);
  if (!native.empty()) {
    std::error_code ignored;
    try {
      fs::remove_all(fs::path(native), ignored);
    } catch (...) {
      // out of memory while walking the tree: whatever went is gone
    }
  }
  // The error from remove_all is not used: what counts is whether the folder is still there. A
  // failure may have removed part of the content already.
  return isFolderPresent(path) ? KV_E_FAIL : KV_OK;
}

bool isFolderEmpty(const _KvString<wchar_t>& path) {
  if (const RemoteFileSystem remote = remoteOf(path)) {
    _KvString<wchar_t> folder;
    makeFolderPath(folder, path);
    arvo::network::NameList files, folders;
    remote->listFolder(folder, L"", files, folders);
    return files.empty() && folders.empty();
  }
  const std::string native = nativeOf(path);
  struct stat info {};
  if (native.empty() || ::stat(native.c_str(), &info) != 0) return false;
  // A regular file is accepted too and counts as empty when it has zero bytes. A missing path is
  // not empty.
  if (S_ISREG(info.st_mode)) return info.st_size == 0;
  if (!S_ISDIR(info.st_mode)) return false;
  DIR* folder = ::opendir(native.c_str());
  if (folder == nullptr) return true;
  bool empty = true;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    // Directory listings include these two entries even for an empty folder, so they do not count.
    // The first other entry settles the answer.
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  ::closedir(folder);
  return empty;
}

KvResult moveFileToTrash(const _KvString<wchar_t>& path) { return _moveItemToTrash(path); }
KvResult moveFolderToTrash(const _KvString<wchar_t>& path) { return _moveItemToTrash(path); }

KvResult deleteFile(const wchar_t* path) { return deleteFile(_KvString<wchar_t>(path)); }

KvResult deleteFile(const _KvString<wchar_t>& path) {
  if (const RemoteFileSystem remote = remoteOf(path)) {
    arvo::network::FileInfo info;
    info.size = 0;
    // Any file that the file system reports is deleted, an empty one too.
    if (KvSucceeded(remote->getFileInfo(path, info, false)) && info.size >= 0) return remote->deleteFile(path);
    return KV_OK;
  }
  const std::string native = nativeOf(path);
  if (native.empty()) return KV_E_FAIL;
  std::error_code error;
  fs::remove(fs::path(native), error);
  // fs::remove does not treat a missing file as an error, so that is KV_OK too. A link is removed
  // itself, not the file it points to.
  if (!error) return KV_OK;
  if (::remove(native.c_str()) == 0) return KV_OK;
  return error.value() == ENOENT ? KV_S_FALSE : KV_E_FAIL;
}

KvResult renameFile(const _KvString<wchar_t>& source, const _KvString<wchar_t>& target, bool failIfExists) {
  // An early answer only. For local files the target could still appear after this check, so
  // renameWithoutReplacing refuses it again at the moment of the rename.
  if (failIfExists && isFilePresent(target, false)) return KV_E_EXISTS;
  if (const RemoteFileSystem remote = remoteOf(source)) {
    const KvResult result = remote->renameFile(source, target);
    if (arvo::network::isVolumeLost(result)) ejectByPath(source);
    return result;
  }
  const std::string from = nativeOf(source), to = nativeOf(target);
  if (from.empty() || to.empty()) return KV_E_FAIL;
  if (failIfExists) return renameWithoutReplacing(from, to);
  std::error_code error;
  // Without failIfExists an existing target file is replaced in the same step.
  fs::rename(fs::path(from), fs::path(to), error);
  return error ? resultFromErrorCode(error.value()) : KV_OK;
}

KvResult setAsideUserFile(const std::string& native, const std::string& suffix, std::string& aside,
                          const std::string& numberSeparator, int names) {
  // Cleared first, so aside is non-empty only when the file was really moved.
  aside.clear();
  if (native.empty()) return KV_E_FAIL;
  // Any answer other than KV_OK is handed on as it is, success codes included, and the file stays
  // where it was.
  if (const KvResult rule = checkUserFile(native); rule != KV_OK) return rule;
  for (int n = 1; n <= names; ++n) {
    // With the suffix ".old", the separator "-" and three names, the tries are ".old", ".old-2"
    // and ".old-3"; the first carries no number.
    const std::string name = native + suffix + (n == 1 ? std::string() : numberSeparator + std::to_string(n));
    // The rename itself is the test for a free name, so two processes setting files aside do not
    // first agree on a name and then collide. Only KV_E_EXISTS leads to the next number.
    const KvResult moved = renameWithoutReplacing(native, name);
    if (moved == KV_OK) aside = name;
    if (moved != KV_E_EXISTS) return moved;
  }
  // All names are taken, or names was below 1; the file has not been moved.
  return KV_E_EXISTS;
}

// The exact flag matters only for remote paths; the local check does not receive it.
bool isFilePresent(const _KvString<wchar_t>& path, bool exact) {
  if (path.empty()) return false;
  if (isStreamingBased(path)) return true;
  if (const RemoteFileSystem remote = remoteOf(path)) return isFilePresent(remote, path, exact);
  if (!isValidUrl(path)) return false;
  return _isFilePresent(path);
}

bool isFilePresent(const std::shared_ptr<IFileSystem>& fileSystem, const _KvString<wchar_t>& path, bool exact) {
  if (!fileSystem) return false;
  _KvString<wchar_t> volume;
  if (KvSucceeded(getVolumeName(path, volume)) && volume == path) return false;
  bool present = false;
  KvResult result = KV_OK;
  if (exact) {
    result = fileSystem->isFilePresent(path, present);
  } else {
    arvo::network::FileInfo info;
    // Starts at -1, so a query that fills in nothing means absent. The inexact question needs a
    // size above 0: a remote file reported with 0 bytes is absent here.
    info.size = -1;
    result = fileSystem->getFileInfo(path, info, true);
    present = info.size > 0;
  }
  if (arvo::network::isVolumeLost(result)) KvDevice::ejectVolume(volume);
  return present;
}

KvResult moveFile(const _KvString<wchar_t>& source, const _KvString<wchar_t>& target) {
  _KvString<wchar_t> from, to;
  // A path without a volume name is treated as having an empty one, so two such paths compare
  // equal and the cheap rename is tried first.
  if (KvFailed(getVolumeName(source, from))) from.clear();
  if (KvFailed(getVolumeName(target, to))) to.clear();
  if (from == to) {
    if (remoteOf(source)) return renameFile(source, target, false);
    const std::string a = nativeOf(source), b = nativeOf(target);
    if (a.empty() || b.empty()) return KV_E_FAIL;
    std::error_code error;
    fs::rename(fs::path(a), fs::path(b), error);
    if (!error) return KV_OK;
    // One volume by name, but two file systems underneath (a bind mount): copy instead.
    if (error.value() != EXDEV) return resultFromErrorCode(error.value());
  }
  const KvResult copied = copyFile(source, target, false);
  if (KvFailed(copied)) return copied;
  // The source goes only after the copy is complete. If this deletion fails, both files exist and
  // its result is returned.
  return deleteFile(source);
}

KvResult linkFile(const _KvString<wchar_t>& existing, const _KvString<wchar_t>& linkPath, bool symbolic) {
  // Tells an existing file apart from other failures; anything else in the way is refused by the
  // link call itself and comes back as KV_E_CANT_CREATE.
  if (isFilePresent(linkPath, true)) return KV_E_EXISTS;
  const std::string from = nativeOf(existing), to = nativeOf(linkPath);
  if (from.empty() || to.empty()) return KV_E_CANT_CREATE;
  std::error_code error;
  if (symbolic) {
    fs::create_symlink(fs::path(from), fs::path(to), error);
  } else {
    fs::create_hard_link(fs::path(from), fs::path(to), error);
  }
  return error ? KV_E_CANT_CREATE : KV_OK;
}

// Turns errno values into this library's results. A code that is not in the table, EACCES for
// example, becomes KV_E_FAIL, so callers that need such a case told apart must add a row.
KvResult resultFromErrorCode(int systemError) {
  static constexpr struct {
    int error;
    KvResult result;
  } kTable[] = {
      {ENOENT, KV_E_NOT_FOUND},
      {ENXIO, KV_E_NOT_FOUND},
      {ENODEV, KV_E_NOT_FOUND},
      {EBUSY, KV_E_IN_USE},
      {ETXTBSY, KV_E_IN_USE},
      {EEXIST, KV_E_EXISTS},
      {EINVAL, KV_E_INVALID_SYSARG},
      {EFBIG, KV_E_FILE_TOO_LARGE},
      {ENOSPC, KV_E_NO_SPACE},
      {EROFS, KV_E_READ_ONLY},
      {EPROTONOSUPPORT, KV_E_NOT_SUPPORTED},
      {ENOTSUP, KV_E_NOT_SUPPORTED},
      {ENOSYS, KV_E_NOT_SUPPORTED},
      {EOPNOTSUPP, KV_E_NOT_SUPPORTED},
      {ENAMETOOLONG, KV_E_NAME_TOO_LONG},
  };
  if (systemError == 0) return KV_OK;
  // The first match wins. ENOTSUP and EOPNOTSUPP are the same number on Linux, which does no harm
  // as long as both rows carry the same result.
  for (const auto& entry : kTable) {
    if (entry.error == systemError) return entry.result;
  }
  return KV_E_FAIL;
}

namespace {

// An input stream over a descriptor it owns; failed from the start for a negative one.
class RegularFileStream : public std::istream {
 public:
  // The base class starts without a buffer, because buffer_ is constructed only after it. That
  // leaves the stream in a failed state until rdbuf attaches the buffer.
  explicit RegularFileStream(int fd) : std::istream(nullptr) {
    if (fd < 0) {
      setstate(std::ios_base::failbit);
      return;
    }
    // The buffer takes over the descriptor and closes it when the stream is destroyed, so the
    // caller must not close it.
    buffer_.emplace(fd, std::ios_base::in | std::ios_base::binary);
    // Setting the buffer also clears the stream's state, and with it the failure left from
    // starting without one.
    rdbuf(&*buffer_);
  }

 private:
  std::optional<__gnu_cxx::stdio_filebuf<char>> buffer_;
};

}  // namespace

// Never returns null: a file that cannot be opened gives a stream in a failed state, so callers
// have to test good().
std::shared_ptr<std::istream> openInputStream(const _KvString<wchar_t>& path) {
  if (const RemoteFileSystem remote = remoteOf(path)) {
    bool chase = false;
    // A growing file gets a stream of its own kind, but only if the device says it supports that;
    // the file itself is asked about last.
    if (KvSucceeded(remote->isStreamChaseSupportArvoDevice(chase)) && chase && remote->isGrowingFile(path)) {
      return std::make_shared<arvo::network::KvNetGrowingStream>(remote, path, true);
    }
    return std::make_shared<arvo::network::KvNetStream>(remote, path, true);
  }
  const std::string native = nativeOf(path);
  struct stat info {};
  return std::make_shared<RegularFileStream>(native.empty() ? -1 : openRegularForReading(native, info));
}

std::shared_ptr<std::ostream> openOutputStream(const _KvString<wchar_t>& path) {
  if (const RemoteFileSystem remote = remoteOf(path)) {
    return std::make_shared<arvo::network::KvNetOStream>(remote, path, true);
  }
  auto stream = std::make_shared<std::ofstream>();
  const std::string native = nativeOf(path);
  if (native.empty()) {
    // An unusable path gives a failed stream instead of a null pointer, as openInputStream does.
    stream->setstate(std::ios_base::failbit);
  } else {
    // trunc empties an existing file at once, so copyFile opens its temporary file this way and
    // not the target.
    stream->open(native, std::ios_base::out | std::ios_base::binary | std::ios_base::trunc);
  }
  return stream;
}

// An empty path stays empty; adding a separator would turn it into the root.
void makeFolderPath(_KvString<wchar_t>& out, const _KvString<wchar_t>& path) {
  if (path.empty()) {
    out.clear();
    return;
  }
  out = arvo::path::MakePreferredPath(path);
  if (out.empty() || out.back() != arvo::path::k_preferred_sep) out.push_back(arvo::path::k_preferred_sep);
}

bool defaultBrowsableDelegate(const wchar_t* name) {
  if (name == nullptr) return false;
  const std::wstring_view text(name);
  const std::wstring_view extension = kKvLibPackageExtension;
  // Must come before the subtraction below, which would wrap around for a name shorter than the
  // extension. A name that consists of the extension alone is accepted.
  if (text.size() < extension.size()) return false;
  const std::wstring_view tail = text.substr(text.size() - extension.size());
  for (std::size_t i = 0; i < extension.size(); ++i) {
    if (std::towlower(static_cast<wint_t>(tail[i])) != std::towlower(static_cast<wint_t>(extension[i]))) return false;
  }
  return true;
}

// Adds a separator only when neither side brings one: "a" and "b" give "a/b". Two separators are
// not merged, and an empty left side returns the right one unchanged, so a relative path stays
// relative.
std::string appendPath(const std::string& left, const std::string& right) {
  if (right.empty()) return left;
  if (left.empty() || left.back() == '/' || right.front() == '/') return left + right;
  return left + "/" + right;
}

// Looks at whole elements, so "a/../b" is found while "a/..b" and "a.b" are not. An empty path has
// no such element.
bool hasDotElement(const std::string& path) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find('/', start);
    const std::string_view element(path.data() + start, (end == std::string::npos ? path.size() : end) - start);
    if (element == "." || element == "..") return true;
    if (end == std::string::npos) return false;
    // After a trailing separator start equals the size; the next element is then empty and the
    // loop ends.
    start = end + 1;
  }
}

// Expects a file exactly three levels below the bundle: bundle, contents folder, executables
// folder, file. A tool laid out that way under "/opt/App" gives "/opt/App"; any other layout gives
// an empty text.
std::string bundleOfPath(const std::string& path) {
  if (path.empty()) return {};
  fs::path object(path);
  if (!object.is_absolute()) {
    std::error_code error;
    object = fs::absolute(object, error);
    if (error) return {};
  }
  // Works on the text alone: dot elements go, but links are not resolved and the file need not
  // exist.
  object = object.lexically_normal();
  const fs::path executables = object.parent_path();
  const fs::path contents = executables.parent_path();
  const fs::path bundle = contents.parent_path();
  // A path ending in a separator names no file and is refused, and so is a layout that starts
  // directly at the root, where no bundle folder is left.
  if (!object.has_filename() ||
      executables.filename() != KvWideToUtf8(_KvString<wchar_t>(KvPlatform::kBundleExecutables)) ||
      contents.filename() != KvWideToUtf8(_KvString<wchar_t>(KvPlatform::kBundleContents)) ||
      bundle == bundle.root_path()) {
    return {};
  }
  return bundle.string();
}

}  // namespace KvFileSystem

namespace arvo::file {

bool exists(const _KvString<wchar_t>& path) { return KvFileSystem::isFilePresent(path, true); }
bool exists(const wchar_t* path) { return path != nullptr && exists(_KvString<wchar_t>(path)); }

}  // namespace arvo::file

namespace arvo::directory {

bool exists(const _KvString<wchar_t>& path) { return KvFileSystem::isFolderPresent(path); }
bool exists(const wchar_t* path) { return path != nullptr && exists(_KvString<wchar_t>(path)); }

}  // namespace arvo::directory
