// File-system operations on wide-character paths. Volumes: kv/KvVolume.h; watched folders and
// mount-point contexts: kv/KvFileSystemManager.h; remote file systems: kv/KvNetworkFileSystem.h;
// volume and media kinds: kv/KvFileSystemKinds.h; devices: kv/KvDevice.h.
//
// Every operation that has a remote branch first asks getNetworkFileSystem whether the path lies
// on a registered remote file system and hands the work to it; when such a call answers that the
// volume is gone (0x8004E195), the operations that say so eject it (KvDevice::ejectVolume).
// Nothing here throws; failures are result codes or false.
#pragma once

#include <cstdint>
#include <ctime>
#include <iosfwd>
#include <memory>

#include "kv/KvFileSystemKinds.h"
#include "kv/KvFileUrl.h"
#include "kv/KvResult.h"
#include "kv/KvString.h"
#include "kv/KvVolume.h"

struct stat;

namespace arvo::network {
class IFileSystem;
}

namespace KvFileSystem {

// copyFolder: 1 refuses a destination folder that exists; any other value copies into it and
// keeps every file already there.
enum ECopyOption : std::int32_t {
  kCopyMerge = 0,
  kCopyFailIfExists = 1,
};

// ---- folders and files (local and remote) ----

// The path names a folder (links followed); any error is false.
bool isFolder(const _KvString<wchar_t>& path);
// Remote: the file system's changeFolder. A local path is not acted on and gives true.
bool changeFolder(const _KvString<wchar_t>& path);
// 0 when the folder exists or was made with every missing parent; 0x8004E014 when it cannot be
// made (also when a non-folder stands at the path). Remote: createFolder, repeated while busy.
KvResult createFolder(const _KvString<wchar_t>& path);
// The same for a program's own folders (settings, logs, data): every folder made here is for the
// user alone (mode 0700); folders that exist keep their modes.
KvResult createPrivateFolder(const _KvString<wchar_t>& path);
// A program's own file that other processes open for appending (logs, queues): created empty for
// the user alone (mode 0600) when nothing stands at the path; whatever stands there (a file, a
// link, a FIFO) is neither opened nor changed. 0, or 0x8004E014 (folder missing, not writable).
KvResult createPrivateFile(const _KvString<wchar_t>& path);
// Opens a program's own log file (a day log, a rotating log) for appending, as the user's private
// files are opened: open(2) never waits (a FIFO is refused at once), a symbolic link at the name is
// refused (nothing is made through it, a dangling link included), and only a regular file with
// one name that the user owns and may write is taken; it is made 0600 whatever its mode was. A
// missing file is made 0600 (the folder must exist). A blocking descriptor, open for reading and
// appending and closed on exec, that the caller closes; or -errno (-EINVAL for anything but such
// a file, which is then left as it is).
int openPrivateLogFile(const std::string& nativePath);
// Empty: false; a streaming address: true without looking; remote: the file system's folder
// test; local: any existing entry (a regular file too).
bool isFolderPresent(const _KvString<wchar_t>& path);
bool isFolderPresent(const std::shared_ptr<arvo::network::IFileSystem>& fileSystem, const _KvString<wchar_t>& path);
// Copies the folder's content recursively. Missing source: 0x8004E016 (nothing made). Both
// present with option 1: 0x80000008 (nothing copied). Files already in the destination stay.
// Stops at the first failure and leaves what was copied.
KvResult copyFolder(const _KvString<wchar_t>& source, const _KvString<wchar_t>& destination, ECopyOption option);
// Copies one file. An existing target with failIfExists: 0x80000008, nothing changes. The copy
// is written beside the target under a temporary name and renamed over it only when complete, so
// a failed copy leaves the target as it was. Between local files any failure is 0x8004E014; with a
// remote side, 0x8004E016 when the source cannot be read and 0x8004E014 when the target cannot be
// written. A local target file that the user could not write (userMayReplace): 0x8004E01B, left as
// it is.
KvResult copyFile(const _KvString<wchar_t>& source, const _KvString<wchar_t>& target, bool failIfExists);
// Deletes the folder with its content (after stopping the watchers at or beneath it). With
// onlyWhenEmpty and a folder that holds something: 0, nothing deleted. Not present: 0. Still
// present afterwards: 0x80000008.
KvResult deleteFolder(const _KvString<wchar_t>& path, bool onlyWhenEmpty);
// A folder without entries or a file of size 0; an unreadable status is not empty.
bool isFolderEmpty(const _KvString<wchar_t>& path);
// Move the item to the user's trash (_moveItemToTrash below).
KvResult moveFileToTrash(const _KvString<wchar_t>& path);
KvResult moveFolderToTrash(const _KvString<wchar_t>& path);
// Deletes a file, a link or an empty folder. A path that does not exist gives 0. Remote: the
// file system's deleteFile for a file it reports.
KvResult deleteFile(const wchar_t* path);
KvResult deleteFile(const _KvString<wchar_t>& path);
// Renames (an existing target file is replaced). With failIfExists and a target present:
// 0x8004E023; locally the check and the rename are one step, so that of two callers racing onto
// one name one wins and the other gets 0x8004E023. Local errors map through resultFromErrorCode.
KvResult renameFile(const _KvString<wchar_t>& source, const _KvString<wchar_t>& target, bool failIfExists);
// Empty: false; a streaming address: true; remote: the file system's answer (exact: its file
// test; otherwise a size above 0); local: a valid path (isValidUrl) that names a regular file.
bool isFilePresent(const _KvString<wchar_t>& path, bool exact);
bool isFilePresent(const std::shared_ptr<arvo::network::IFileSystem>& fileSystem, const _KvString<wchar_t>& path,
                   bool exact);
// Same volume: renameFile; across volumes: copyFile, then deleteFile of the source (the source
// stays when the copy failed).
KvResult moveFile(const _KvString<wchar_t>& source, const _KvString<wchar_t>& target);
// Makes a symbolic or hard link at linkPath to existing. A file present at linkPath: 0x8004E023;
// any other failure 0x8004E014. Local only.
KvResult linkFile(const _KvString<wchar_t>& existing, const _KvString<wchar_t>& linkPath, bool symbolic);
// A system error number (errno, matched by name) as a result code; 0 gives 0, numbers without an
// entry give 0x80000008.
KvResult resultFromErrorCode(int systemError);
// Byte streams on a file, local or remote; the caller tests the stream's state. The output
// stream truncates an existing file.
std::shared_ptr<std::istream> openInputStream(const _KvString<wchar_t>& path);
std::shared_ptr<std::ostream> openOutputStream(const _KvString<wchar_t>& path);
// The preferred form of the path ending in '/'; an empty path gives an empty result.
void makeFolderPath(_KvString<wchar_t>& out, const _KvString<wchar_t>& path);
// The process's first browsable-folder test: the name ends in the library package extension,
// compared without regard to case.
bool defaultBrowsableDelegate(const wchar_t* name);

// ---- local file queries (the platform layer behind the operations above) ----

// A regular file (links followed).
bool _isFilePresent(const _KvString<wchar_t>& path);
// Any existing entry: a folder, but also a regular file or another entry.
bool _isFolderPresent(const _KvString<wchar_t>& path);
// The owner's write permission is clear; for a folder that has it, the process may not write
// into it. False when the status cannot be read.
bool _isFileReadonly(const _KvString<wchar_t>& path);
bool _isFolderReadonly(const _KvString<wchar_t>& path);
// The immutable flag of the file system (chattr +i). False when the file system has no such flag
// or the status cannot be read.
bool _isFileLocked(const _KvString<wchar_t>& path);
bool _isFolderLocked(const _KvString<wchar_t>& path);
// Sets or clears the immutable flag, other flags unchanged; true on success. Setting it needs the
// privilege to change that flag (CAP_LINUX_IMMUTABLE).
bool _setLockFile(const _KvString<wchar_t>& path, bool lock);
// Clears or sets the owner's write permission; true on success.
bool _setFileReadonly(const _KvString<wchar_t>& path, bool readOnly);
// The name as stored on disk (the letter case of a file system that ignores case); false and
// name untouched when the item does not exist.
bool _getStrictFileName(const _KvString<wchar_t>& path, _KvString<wchar_t>& name);
// Moves the item to the freedesktop trash: $XDG_DATA_HOME/Trash (default ~/.local/share/Trash)
// for items on the same file system, else the trash at the top of the item's volume
// (.Trash/<uid> or .Trash-<uid>); the item goes to files/ and a .trashinfo record to info/.
// 0 or 0x80000008.
KvResult _moveItemToTrash(const _KvString<wchar_t>& path);
// Seconds since 1970 of the item's birth time; where the file system keeps none, the earlier of
// its change and modification times; 0 when the status cannot be read.
std::int64_t getCreationTime(const _KvString<wchar_t>& path);

// The user's trash folder: $XDG_DATA_HOME/Trash, else $HOME/.local/share/Trash (no trailing '/').
_KvString<wchar_t> homeTrashFolder();

// ---- special folders, application folders, the running program's folders, system locale ----
// The folders map onto this platform as kv/KvPlatform.h decides ($HOME/Library/..., the all-users
// root, $HOME/<name>). Paths of kinds 1 to 13, 15 and 17 to 20 end in '/'; 14 and 16 do not.

enum ESysFolder : std::int32_t {
  eUserApplicationSupport = 1,   // $HOME/Library/Application Support/
  eLocalApplicationSupport = 2,  // <all-users root>/Application Support/
  eUserDocuments = 5,            // $HOME/Documents/
  eUserApplications = 7,         // $HOME/Applications/
  eUserLibrary = 11,             // $HOME/Library/
  eLocalLibrary = 12,            // <all-users root>/
  eSystemLibrary = 13,           // <all-users root>/ (this platform has no separate system domain)
  eSavedApplicationState = 14,   // $HOME/Library/Saved Application State
  eUserCaches = 15,              // $HOME/Library/Caches/
  ePreferences = 16,             // $HOME/Library/Preferences
  eHome = 17,                    // the home folder (KvPlatform::homeFolder), no trailing '/'
  eMovies = 18,                  // $HOME/Movies/
  ePictures = 19,                // $HOME/Pictures/
  eDesktop = 20,                 // $HOME/Desktop/
};

// Adds a log folder to an application folder of kind 1: ftpLog "Log_FTP/", else copyLog
// "Log_Copy/"; extra adds nothing on this platform.
struct EXTENSION_INFO {
  bool ftpLog = false;
  bool copyLog = false;
  bool extra = false;
};

// 0; 0x80000003 for a kind without folder (3, 4, 6, 8, 9, 10, or outside 1 to 20); 0x80000008
// when the folder is unknown (no home folder). On failure out is untouched.
KvResult getSysFolder(_KvString<wchar_t>& out, ESysFolder kind);
// The system folder, then for kinds 1, 2 and 15 the maker's folder "Arvo/", then "<product>/",
// then with version "<major>.<minor>/", then the log folder of the extension info (kind 1 only).
// Kind 14 gives "<folder>/<product>.savedState" and kind 16 "<folder>/<product>", without
// creating anything. A null product gives the bare system folder. With create the folder is made
// with its parents and createFolder's result returned (out still holds the path).
KvResult getSysAppFolder(_KvString<wchar_t>& out, ESysFolder kind, const wchar_t* product, bool create,
                         bool withVersion, int major, int minor, EXTENSION_INFO* extension);
// Always true.
bool isSysFolderHiddenByDefault(ESysFolder kind);
// The running program's bundle (<X>.app, when the executable sits in <X>.app/Contents/MacOS/),
// else the executable's own path. Always 0.
KvResult getExecutablePath(_KvString<wchar_t>& out);
// getExecutablePath split into folder (with its separator) and name.
KvResult getExecutableFolder(_KvString<wchar_t>& out);
KvResult getExecutableName(_KvString<wchar_t>& out);
// The bundle's Contents/Resources folder, or the executable's folder when it is in no bundle;
// no trailing '/'. Always 0.
KvResult getResourceFolder(_KvString<wchar_t>& out);
// "<language>_<country>": the first preferred language up to its first '-', and the country of
// the process locale (empty when it has none): "en_GB", "zh_CN".
void getSysLocale(_KvString<wchar_t>& out);
// Appends the preferred languages in order ("en-GB", "de"): the entries of $LANGUAGE, then the
// language of the first non-empty of LC_ALL, LC_MESSAGES and LANG; "C" and "POSIX" give none.
void getSysLocaleLanguages(std::vector<_KvString<wchar_t>>& languages);
// Not available on this platform: out empty, 0x80000008.
KvResult getCountryOrRegion(_KvString<wchar_t>& out);

// The platform layer behind the operations above (same arguments).
KvResult _getSysFolder(_KvString<wchar_t>& out, ESysFolder kind);
KvResult _getSysAppFolder(_KvString<wchar_t>& out, ESysFolder kind, const wchar_t* product, bool create,
                          bool withVersion, int major, int minor, EXTENSION_INFO* extension);
bool _isSysFolderHiddenByDefault(ESysFolder kind);
KvResult _getExecutablePath(_KvString<wchar_t>& out);
KvResult _getExecutableFolder(_KvString<wchar_t>& out);
KvResult _getExecutableName(_KvString<wchar_t>& out);
KvResult _getResourceFolder(_KvString<wchar_t>& out);
void _getSysLocale(_KvString<wchar_t>& out);
void _getSysLocaleLanguages(std::vector<_KvString<wchar_t>>& languages);

// ---- plain path texts (UTF-8) ----

// Appends right to left with one '/' between them, unless left is empty or ends in '/' or right
// begins with '/'; an empty right changes nothing (the append of a path type).
std::string appendPath(const std::string& left, const std::string& right);
// Whether an element of the path is "." or ".." (by text, nothing is looked up).
bool hasDotElement(const std::string& path);
// <B> for a file at <B>/Contents/MacOS/<name>, without a trailing '/'; a relative path is made
// absolute against the current folder and its '.' and '..' elements are resolved by text. Empty
// for any other place and for a bundle that would be the root folder.
std::string bundleOfPath(const std::string& path);

// ---- whole files written safely ----

// Replaces the file's content with bytes without ever truncating the old file: the bytes go to a
// new temporary file in the same folder, which is flushed to disk (fsync) and renamed over the
// file; the folder is then flushed too. Readers see the old or the new content, whole.
// - What stands at the path must pass the ownership rule (checkUserFile): a symbolic link there
//   (dangling or not) is never written through, a file the user could not change (its mode denies
//   its owner writing, another user owns it, the system keeps it immutable or append-only) is
//   refused, and each is left as it is. This holds for root too.
// - Only a regular file is replaced: when a FIFO, socket, device or folder stands at the path,
//   the write is refused and that item is left as it is.
// - An existing file keeps its permissions (and, for root, its group); a new file gets newFileMode
//   less the umask.
// - The temporary file is locked while it is written; each write removes its file's leftover
//   temporary files that no live writer holds (those of a killed write).
// 0; 0x8004E01B for what the rule refuses (a link, a file the user could not change); 0x8004E014
// for any other failure (what stood there is untouched in both cases).
KvResult writeFileAtomically(const _KvString<wchar_t>& path, const std::string& bytes, unsigned newFileMode = 0666);
// Reads a whole regular file; a FIFO is refused without waiting for a writer. 0; 0x8004E016
// missing; 0x8004E015 not readable or not a regular file; 0x8004E01A larger than maxBytes
// (nothing is allocated then).
KvResult readWholeFile(const _KvString<wchar_t>& path, std::string& out, std::uint64_t maxBytes);
namespace testing {
// Test seam (tests run as root, whom permissions do not stop): the next count calls of
// readWholeFile fail as for a file that cannot be opened (0x8004E015); 0 ends it.
void failFileReads(int count);
}  // namespace testing
// Opens a file for reading only when it is a regular file, without ever waiting in open(2) (a
// FIFO with no writer would hang a plain open): a blocking descriptor the caller closes, with
// info filled; or -errno (-EINVAL for anything but a regular file).
int openRegularForReading(const std::string& nativePath, struct ::stat& info);
// The rule of every whole-file replacement: an existing file (its status, links followed) may be
// replaced only when its mode lets its owner write it and its owner is this process's effective
// user. Root is held to the same rule, so that "read-only" means the same for every user.
bool userMayReplace(const struct ::stat& info);
// The ownership rule, the one check before product code replaces, renames aside, deletes or
// updates a user file: 0 when nothing stands at the path, or when a regular file stands there that
// userMayReplace allows and that the system lets be changed; 0x8004E01B for anything else, which
// the caller then leaves exactly as it is: a symbolic link at the path (dangling or not: no writer
// follows a link at the name it writes), a read-only file, another user's file, a file the system
// keeps immutable or append-only (its inode flags), a FIFO, socket, device or folder. The caller
// logs one line naming the file and the code. The descriptor form checks the file an open
// descriptor holds.
KvResult checkUserFile(const std::string& nativePath);
KvResult checkUserFile(int fd);
// Removes a user file under the rule: 0 when it is gone (or was not there); 0x8004E01B when the
// rule refuses it or the system does not let it go (it stays as it is); 0x80000008 otherwise.
KvResult removeUserFile(const std::string& nativePath);
// Sets a user file aside under a fresh name beside it, never replacing what stands at a name: the
// first free one of PATH+suffix, PATH+suffix+".2", ... ".9" (or, with a separator and a count
// given, PATH+suffix, PATH+suffix+separator+"2", ... up to the count); `aside` gets the name used.
// 0 when set aside; 0x8004E01B when the rule refuses the file; the rename's failure otherwise
// (0x8004E023 when every name is taken). On any failure the file stays where it was, untouched.
KvResult setAsideUserFile(const std::string& nativePath, const std::string& suffix, std::string& aside,
                          const std::string& numberSeparator = ".", int names = 9);

}  // namespace KvFileSystem

namespace arvo::file {

// isFilePresent(path, exact): a regular file; a streaming address counts as present.
bool exists(const wchar_t* path);
bool exists(const _KvString<wchar_t>& path);

}  // namespace arvo::file

namespace arvo::directory {

// isFolderPresent(path): any existing entry, a regular file included.
bool exists(const wchar_t* path);
bool exists(const _KvString<wchar_t>& path);

}  // namespace arvo::directory
