// Folder listings, local and remote; archive recognition and the clip-folder test.
#include "kv/KvCommon.h"
#include "kv/KvFolderListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>
#include <unordered_set>

#include "KvLocale.h"
#include "KvPathGuards.h"
#include "kv/KvFile.h"
#include "kv/KvFileSystem.h"
#include "kv/KvNetworkFileSystem.h"
#include "kv/KvPath.h"

namespace KvFileSystem {
namespace {

namespace fs = std::filesystem;
using RemoteFileSystem = std::shared_ptr<arvo::network::IFileSystem>;
using Paths = std::vector<_KvString<wchar_t>>;

// Both marks are matched as case-sensitive substrings by isMarkedClipPath, so they may sit
// anywhere within a name.
constexpr std::wstring_view kClipRootMark = L"KRROOT";
constexpr std::wstring_view kClipMark = L"CLIP";
// ZIP signatures, read little-endian: a local file header and the end record of an empty archive.
constexpr std::uint32_t kZipLocalHeader = 0x04034B50;
constexpr std::uint32_t kZipEmptyArchive = 0x06054B50;

// Holds the one delegate of the process. Being a function-local static, it is built on first use,
// so a listing made during static initialisation still finds the default. The returned reference
// is writable, and setBrowsableFolderDelegate assigns through it.
BrowsableDelegate& browsableFolderDelegate() {
  static BrowsableDelegate delegate = defaultBrowsableDelegate;
  return delegate;
}

using KvPathGuards::nativeOf;
using KvPathGuards::remoteOf;

// folder + '/' + name, without doubling a '/' that ends the folder.
_KvString<wchar_t> joined(const _KvString<wchar_t>& folder, const _KvString<wchar_t>& name) {
  // An empty folder gives the bare name; adding '/' here would turn a relative name into one at
  // the root.
  if (folder.empty()) return name;
  _KvString<wchar_t> path = folder;
  if (path.back() != L'/') path.push_back(L'/');
  path += name;
  return path;
}

// Maps through the UTF-8 ctype locale when there is one, so the result does not hang on the locale
// the process has set. The current C locale is the fallback. lower works the same way.
wchar_t upper(wchar_t c) {
  const locale_t utf8 = kvUtf8CtypeLocale();
  return utf8 != static_cast<locale_t>(0) ? static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), utf8))
                                          : static_cast<wchar_t>(towupper(static_cast<wint_t>(c)));
}

wchar_t lower(wchar_t c) {
  const locale_t utf8 = kvUtf8CtypeLocale();
  return utf8 != static_cast<locale_t>(0) ? static_cast<wchar_t>(towlower_l(static_cast<wint_t>(c), utf8))
                                          : static_cast<wchar_t>(towlower(static_cast<wint_t>(c)));
}

// Both mappings are compared because some letters meet in just one of them: the Greek sigmas 'σ'
// and 'ς' share an upper case but have different lower cases.
bool equalNoCase(wchar_t a, wchar_t b) { return a == b || upper(a) == upper(b) || lower(a) == lower(b); }

// A name that GetExtension throws on counts as having no extension, so one odd name cannot abort a
// whole listing.
_KvString<wchar_t> extensionOf(const _KvString<wchar_t>& name) {
  try {
    return arvo::path::GetExtension(name);
  } catch (...) {
    return {};
  }
}

// The extension test of the file listings; a null pattern takes everything.
bool extensionMatches(const _KvString<wchar_t>& name, const wchar_t* pattern, bool ignoreCase) {
  if (pattern == nullptr) return true;
  // The whole extension is compared and wildcards have no meaning here. The pattern must therefore
  // be spelled the way GetExtension returns an extension.
  _KvString<wchar_t> extension = extensionOf(name);
  _KvString<wchar_t> wanted(pattern);
  if (ignoreCase) {
    for (wchar_t& c : extension) c = lower(c);
    for (wchar_t& c : wanted) c = lower(c);
  }
  return extension == wanted;
}

bool endsWithNoCase(std::wstring_view text, std::wstring_view tail) {
  // Keeps the unsigned subtraction below from wrapping. With text "Clip.ZIP" and tail ".zip" the
  // compared part starts at 8 - 4 = 4. An empty tail matches every text.
  if (tail.size() > text.size()) return false;
  const std::wstring_view end = text.substr(text.size() - tail.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    if (upper(end[i]) != upper(tail[i])) return false;
  }
  return true;
}

// The start of a remote listing: the preferred form ending in '/'.
_KvString<wchar_t> remoteStart(const wchar_t* folder) {
  // The closing '/' matters to the callers, which append names with a plain + and no separator of
  // their own.
  _KvString<wchar_t> start;
  makeFolderPath(start, _KvString<wchar_t>(folder));
  return start;
}

// Breadth-first walk of a remote folder; names are joined to the start folder.
void remoteWalk(arvo::network::IFileSystem& remote, const wchar_t* folder, bool recursive, const wchar_t* pattern,
                bool ignoreCase, Paths* files, Paths* folders) {
  const _KvString<wchar_t> start = remoteStart(folder);
  Paths queue{start};
  // The queue grows inside the loop, so it is walked by index and its size is read anew each
  // round; push_back may move the elements and would invalidate iterators. Without recursive it
  // keeps its single entry and the loop runs once.
  for (std::size_t i = 0; i < queue.size(); ++i) {
    arvo::network::NameList fileNames, folderNames;
    remote.listFolder(queue[i], L"", fileNames, folderNames);
    for (const _KvString<wchar_t>& name : folderNames) {
      const _KvString<wchar_t> path = start + name;
      if (recursive) queue.push_back(path);
      // A null list means the caller does not want that kind of entry. The pattern is applied to
      // files and not to folders.
      if (folders != nullptr) folders->push_back(path);
    }
    if (files != nullptr) {
      for (const _KvString<wchar_t>& name : fileNames) {
        if (extensionMatches(name, pattern, ignoreCase)) files->push_back(start + name);
      }
    }
  }
}

// One entry of a local folder, its type read through links.
struct LocalEntry {
  _KvString<wchar_t> name;
  _KvString<wchar_t> path;  // the caller's folder text joined with the name
  // The form for system calls. It comes straight from the iterator, while path keeps the caller's
  // spelling and is what the listings return.
  fs::path native;
  fs::file_status status;
};

// Reads a local folder; calls visit for each entry whose name has a Unicode form. An error ends
// the listing silently.
template <typename Visit>
void forEachLocal(const _KvString<wchar_t>& folder, const fs::path& native, Visit visit) {
  std::error_code error;
  fs::directory_iterator it(native, error);
  for (fs::directory_iterator end; !error && it != end; it.increment(error)) {
    LocalEntry entry;
    entry.name = utf8ToWstring(it->path().filename().string());
    // An empty conversion result marks a name without a Unicode form, which could not be handed
    // back to a caller as a path.
    if (entry.name.empty()) continue;
    entry.path = joined(folder, entry.name);
    entry.native = it->path();
    // Kept apart from error, which the loop condition tests: a failed status on one entry must not
    // end the listing. Such an entry is still visited, with a status that is neither a regular
    // file nor a directory.
    std::error_code statusError;
    entry.status = it->status(statusError);
    visit(entry);
  }
}

// Device and inode of the folders being listed, so that a link back up is not followed again.
using FolderChain = std::set<std::pair<dev_t, ino_t>>;

// Puts the folder on the chain. False means it cannot be examined or is already being listed
// further up, and the caller must then neither read it nor call leaveFolder. stat follows links,
// so a link has the identity of its target.
bool enterFolder(const fs::path& native, FolderChain& chain) {
  struct stat info {};
  if (::stat(native.c_str(), &info) != 0) return false;
  return chain.insert({info.st_dev, info.st_ino}).second;
}

// Taking the folder off again leaves just the ancestors of the current folder on the chain. With
// "/a/x" and a link "/a/y" to it, both are listed, since x has left before y enters; a link
// "/a/x/up" back to "/a" is refused.
void leaveFolder(const fs::path& native, FolderChain& chain) {
  struct stat info {};
  if (::stat(native.c_str(), &info) == 0) chain.erase({info.st_dev, info.st_ino});
}

// Depth-first listing of files. Each level enters the chain, visits its entries and leaves again.
// Because entry.status looks through links, linked files are listed and linked folders are
// descended into, and the chain is what ends a cycle.
void localFiles(const _KvString<wchar_t>& folder, const fs::path& native, const wchar_t* pattern, bool recursive,
                Paths& files, bool ignoreCase, FolderChain& chain) {
  if (!enterFolder(native, chain)) return;
  forEachLocal(folder, native, [&](const LocalEntry& entry) {
    if (fs::is_regular_file(entry.status)) {
      if (extensionMatches(entry.name, pattern, ignoreCase)) files.push_back(entry.path);
    } else if (recursive && fs::is_directory(entry.status)) {
      localFiles(entry.path, entry.native, pattern, recursive, files, ignoreCase, chain);
    }
  });
  leaveFolder(native, chain);
}

// Lists folders depth-first, each one after everything below it. deleteEmptyFolders relies on this
// order, so the push must stay behind the recursive call.
void localSubFolders(const _KvString<wchar_t>& folder, const fs::path& native, bool recursive, Paths& folders,
                     FolderChain& chain) {
  if (!enterFolder(native, chain)) return;
  forEachLocal(folder, native, [&](const LocalEntry& entry) {
    if (fs::is_directory(entry.status)) {
      // A link back to an ancestor is turned away by enterFolder inside this call, yet its own
      // path is still added by the next line.
      if (recursive) localSubFolders(entry.path, entry.native, recursive, folders, chain);
      folders.push_back(entry.path);
    } else if (fs::is_regular_file(entry.status) && extensionOf(entry.name) == kKvLibPackageExtension) {
      folders.push_back(entry.path);
    }
  });
  leaveFolder(native, chain);
}

// A folder whose extension names a bundle.
bool isPackage(const _KvString<wchar_t>& name) {
  const _KvString<wchar_t> extension = extensionOf(name);
  if (extension.empty()) return false;
  for (const std::wstring_view package : kPackageExtensions) {
    // Equal sizes turn the tail comparison into a whole-string one without regard to case, so an
    // extension that merely ends like a bundle's does not count.
    if (extension.size() == package.size() && endsWithNoCase(extension, package)) return true;
  }
  return false;
}

bool isHiddenName(const _KvString<wchar_t>& name) {
  // substr cuts the count down to the name's length, so a name shorter than the prefix just
  // compares unequal.
  return std::wstring_view(name).substr(0, kHiddenNamePrefix.size()) == kHiddenNamePrefix;
}

// The entry type without following links; DT_UNKNOWN asks lstat.
unsigned char entryType(int folderFd, const dirent* entry) {
  // Some file systems do not fill in d_type, hence the slower lstat-style query below. A link is
  // reported as DT_LNK, whatever it points to. A failed query and special files such as sockets
  // come back as DT_UNKNOWN, which the callers leave out because they accept just DT_REG or
  // DT_DIR.
  if (entry->d_type != DT_UNKNOWN) return entry->d_type;
  struct stat info {};
  if (::fstatat(folderFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
  if (S_ISREG(info.st_mode)) return DT_REG;
  if (S_ISDIR(info.st_mode)) return DT_DIR;
  if (S_ISLNK(info.st_mode)) return DT_LNK;
  return DT_UNKNOWN;
}

// unique_ptr calls its deleter for non-null pointers only, so a failed opendir never reaches
// closedir.
struct DirCloser {
  void operator()(DIR* folder) const { ::closedir(folder); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Browsable contents of a local folder, files or folders.
void browsable(const wchar_t* folder, Paths& out, bool wantFolders) {
  // The result replaces what the caller had in out, whereas getFilesInFolder and getSubFolders
  // append.
  out.clear();
  if (folder == nullptr) return;
  const std::string native = nativeOf(folder);
  if (native.empty()) return;
  std::error_code error;
  // Links and ".." in the folder are resolved first, so the returned paths start with the real
  // location and not the caller's text: for "/a/link" pointing to "/data", entry "x" comes back as
  // "/data/x". If resolving fails, the path is used as given.
  fs::path resolved = fs::weakly_canonical(fs::path(native), error);
  if (error) resolved = fs::path(native);
  const _KvString<wchar_t> base = utf8ToWstring(resolved.string());
  if (base.empty()) return;
  std::unordered_set<_KvString<wchar_t>> seen;
  forEachLocal(base, resolved, [&](const LocalEntry& entry) {
    if (isHiddenName(entry.name) || !seen.insert(entry.path).second) return;
    std::error_code typeError;
    // The entry's own type, without following links; entry.status holds the type of the target. A
    // link to a bundle is therefore not a directory here and skips the bundle test.
    const fs::file_status own = fs::symlink_status(entry.native, typeError);
    // Bundle folders are left out unless the full name, compared case-sensitively, is among
    // kBrowsablePackageNames.
    if (fs::is_directory(own) && isPackage(entry.name)) {
      bool listed = false;
      for (const std::wstring_view name : kBrowsablePackageNames) listed = listed || entry.name == name;
      if (!listed) return;
    }
    // Entries the process may not read are dropped. access follows links, so this also drops a
    // link whose target is gone.
    if (::access(entry.native.c_str(), R_OK) != 0) return;
    if (!wantFolders) {
      if (fs::is_regular_file(own)) out.push_back(entry.path);
      return;
    }
    // A regular file enters the folder listing only when the delegate accepts its path.
    if (browsableFolderDelegate()(entry.path.c_str())) {
      if (fs::is_regular_file(own)) out.push_back(entry.path);
    } else if (fs::is_directory(own) || (fs::is_symlink(own) && fs::exists(entry.status))) {
      out.push_back(entry.path);
    }
  });
}

// Wildcard match ('*' any run, '?' one character), letter case ignored.
bool wildcardMatch(std::wstring_view name, std::wstring_view pattern) {
  std::size_t n = 0, p = 0;
  // Position of the latest '*' in the pattern, and the place in the name where the text after it
  // was last tried. Remembering one star is enough: once a later star is reached, the shortest run
  // for the earlier ones will do.
  std::size_t starAt = std::wstring_view::npos, resumeAt = 0;
  while (n < name.size()) {
    // Tested before the literal comparison, so a '*' in the pattern stays a wildcard even when the
    // name has a '*' at that place. The star first takes an empty run.
    if (p < pattern.size() && pattern[p] == L'*') {
      starAt = p++;
      resumeAt = n;
    } else if (p < pattern.size() && (pattern[p] == L'?' || equalNoCase(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (starAt != std::wstring_view::npos) {
      // Mismatch after a star: the star takes one more character and the rest of the pattern
      // starts over. For "aXbX" and "*X", the first X matches at index 1 but leaves text over, so
      // resumeAt moves on to 2 and then 3, where the last X completes the match.
      p = starAt + 1;
      n = ++resumeAt;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  // Stars left at the end stand for empty runs, so "ab*" accepts "ab". Any other pattern text left
  // over means no match, and an empty pattern accepts just an empty name.
  return p == pattern.size();
}

}  // namespace

// Appends to files and keeps what is there. A null folder or a local folder that is not present
// adds nothing and reports no error.
void getFilesInFolder(const wchar_t* folder, const wchar_t* extension, bool recursive, Paths& files, bool ignoreCase) {
  if (folder == nullptr) return;
  // The shared pointer is held in a named variable so that the remote file system stays alive
  // through the whole walk.
  if (const RemoteFileSystem remote = remoteOf(folder)) {
    remoteWalk(*remote, folder, recursive, extension, ignoreCase, &files, nullptr);
    return;
  }
  const _KvString<wchar_t> text(folder);
  if (!isFolderPresent(text)) return;
  // The chain starts empty for each call and is passed down by reference, so that all levels of
  // one walk see the same ancestors.
  FolderChain chain;
  localFiles(text, fs::path(nativeOf(text)), extension, recursive, files, ignoreCase, chain);
}

// Lists one level into a single mixed list in directory order. The extension filters files, while
// folders are added whatever their name. With no descent there is no need for a FolderChain.
void getFilesAndFoldersInFolder(const wchar_t* folder, const wchar_t* extension, Paths& entries, bool ignoreCase) {
  if (folder == nullptr) return;
  const _KvString<wchar_t> text(folder);
  const std::string native = nativeOf(text);
  if (native.empty()) return;
  forEachLocal(text, fs::path(native), [&](const LocalEntry& entry) {
    if (fs::is_regular_file(entry.status)) {
      if (extensionMatches(entry.name, extension, ignoreCase)) entries.push_back(entry.path);
    } else if (fs::is_directory(entry.status)) {
      entries.push_back(entry.path);
    }
  });
}

void getAllInFolder(const wchar_t* folder, Paths& files, Paths& folders) {
  if (folder == nullptr) return;
  if (const RemoteFileSystem remote = remoteOf(folder)) {
    const _KvString<wchar_t> start = remoteStart(folder);
    arvo::network::NameList fileNames, folderNames;
    remote->listFolder(start, L"", fileNames, folderNames);
    for (const auto& name : folderNames) folders.push_back(start + name);
    for (const auto& name : fileNames) files.push_back(start + name);
    return;
  }
  const _KvString<wchar_t> text(folder);
  const std::string native = nativeOf(text);
  if (native.empty()) return;
  forEachLocal(text, fs::path(native), [&](const LocalEntry& entry) {
    // Types are read through links, so a link lands in the list that fits its target. Entries that
    // are neither file nor folder, such as sockets or dangling links, go into no list.
    if (fs::is_regular_file(entry.status))
      files.push_back(entry.path);
    else if (fs::is_directory(entry.status))
      folders.push_back(entry.path);
  });
}

void getSubFolders(const wchar_t* folder, bool recursive, Paths& folders) {
  if (folder == nullptr) return;
  if (const RemoteFileSystem remote = remoteOf(folder)) {
    // The null file list makes the walk gather folders alone, so the pattern and case arguments
    // have no effect.
    remoteWalk(*remote, folder, recursive, nullptr, false, nullptr, &folders);
    return;
  }
  const _KvString<wchar_t> text(folder);
  if (!isFolderPresent(text)) return;
  FolderChain chain;
  localSubFolders(text, fs::path(nativeOf(text)), recursive, folders, chain);
}

namespace {

// True when a path below base passes through a symbolic link (or is one) on its way from base.
bool reachedThroughLink(const std::string& base, const std::string& path) {
  // The base itself passes. A path that does not begin with the base text is reported as reached
  // through a link, which keeps deleteEmptyFolders away from it.
  if (path.size() <= base.size() || path.compare(0, base.size(), base) != 0) return path != base;
  std::size_t at = base.size();
  while (at < path.size()) {
    // Each round tests a prefix one element longer. For base "/a" and path "/a/b/c", '/' is found
    // at 4, giving "/a/b"; the next search finds none, so the whole path is tested and the loop
    // ends. The base is not tested, so it may be a link.
    const std::size_t next = path.find('/', at + 1);
    const std::string part = path.substr(0, next);
    // A prefix ending in '/' is skipped, because lstat with a trailing slash looks at the link's
    // target and not at the link.
    if (part.size() > base.size() && part.back() != '/') {
      struct stat info {};
      // An element that cannot be examined counts as a link, so doubt leads to the folder being
      // kept.
      if (::lstat(part.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return true;
    }
    if (next == std::string::npos) break;
    at = next;
  }
  return false;
}

}  // namespace

void deleteEmptyFolders(const wchar_t* folder, bool includeSelf) {
  if (folder == nullptr) return;
  const _KvString<wchar_t> text(folder);
  if (!isFolderPresent(text)) return;
  Paths folders;
  getSubFolders(folder, true, folders);
  // Self goes last, after its subfolders have had their turn and may have left it empty.
  if (includeSelf) folders.push_back(text);
  const std::string base = nativeOf(text);
  for (const _KvString<wchar_t>& path : folders) {
    // Only folders of the tree itself: one reached through a link may lie anywhere.
    if (!remoteOf(folder) && reachedThroughLink(base, nativeOf(path))) continue;
    // Emptiness is tested at this moment and not when the list was made. In a local tree with
    // "/t/a/b" empty and alone, "/t/a/b" is deleted first, which leaves "/t/a" empty for its own
    // turn.
    if (isFolderEmpty(path)) deleteFolder(path, false);
  }
}

bool matchesNamePattern(std::wstring_view name, std::wstring_view pattern) { return wildcardMatch(name, pattern); }

bool isMatchFileExists(const _KvString<wchar_t>& folder, const std::vector<_KvString<wchar_t>>& patterns) {
  if (const RemoteFileSystem remote = remoteOf(folder.c_str())) {
    arvo::network::NameList names;
    // A failed listing gives the same answer as a listing without a match.
    if (KvFailed(remote->listNames(folder, L"", names))) return false;
    std::vector<_KvString<wchar_t>> tails;
    for (const auto& pattern : patterns) {
      _KvString<wchar_t> tail;
      for (const wchar_t c : pattern) {
        // Remote names are compared by their ending: "*.mov" becomes the tail ".mov", and a
        // pattern of stars alone becomes an empty tail that fits any name.
        if (c != L'*') tail.push_back(c);
      }
      tails.push_back(std::move(tail));
    }
    for (const auto& name : names) {
      for (const auto& tail : tails) {
        if (endsWithNoCase(name, tail)) return true;
      }
    }
    return false;
  }
  const std::string native = nativeOf(folder);
  if (native.empty()) return false;
  DirHandle handle(::opendir(native.c_str()));
  if (!handle) return false;
  // The folder is read once and the names kept, however many patterns there are to try. Entry
  // types are not looked at, so the name of a subfolder can match too.
  std::vector<_KvString<wchar_t>> names;
  while (const dirent* entry = ::readdir(handle.get())) {
    const std::string name = entry->d_name;
    // A pattern such as "*" would otherwise find a match even in an empty folder.
    if (name == "." || name == "..") continue;
    std::wstring wide = utf8ToWstring(name);
    if (!wide.empty()) names.emplace_back(std::move(wide));
  }
  for (const auto& pattern : patterns) {
    for (const auto& name : names) {
      if (wildcardMatch(name, pattern)) return true;
    }
  }
  return false;
}

void getBrowsableFilesInFolder(const wchar_t* folder, Paths& files) { browsable(folder, files, false); }

void _getBrowsableSubFolders(const wchar_t* folder, Paths& folders) { browsable(folder, folders, true); }

void getBrowsableSubFolders(const wchar_t* folder, Paths& folders) {
  if (const RemoteFileSystem remote = remoteOf(folder)) {
    const _KvString<wchar_t> start = remoteStart(folder);
    arvo::network::NameList fileNames, folderNames;
    remote->listFolder(start, L"", fileNames, folderNames);
    // Remote folders are taken as listed; the hidden-name, bundle and delegate tests belong to the
    // local branch.
    for (const auto& name : folderNames) folders.push_back(start + name);
    return;
  }
  _getBrowsableSubFolders(folder, folders);
}

// Appends path, size and modification time for each accepted file of one level. The filter
// receives the bare name, not the path, and must be callable: an empty std::function throws at the
// first name it is asked about.
KvResult getBrowsableFilesWithAttribute(const wchar_t* folder,
                                        std::vector<std::pair<_KvString<wchar_t>, tFileAtrribute>>& files,
                                        const std::function<bool(const wchar_t*)>& filter) {
  if (folder == nullptr) return KV_E_NOT_FOUND;
  if (const RemoteFileSystem remote = remoteOf(folder)) {
    const _KvString<wchar_t> start = remoteStart(folder);
    arvo::network::NameList fileNames, folderNames;
    remote->listFolder(start, L"", fileNames, folderNames);
    for (const auto& name : fileNames) {
      if (!filter(name.c_str())) continue;
      tFileAtrribute attribute;
      const _KvString<wchar_t> path = start + name;
      arvo::network::FileInfo info;
      // The result of getFileInfo is not checked, so the size is preset and a call that leaves
      // info untouched yields 0.
      info.size = 0;
      remote->getFileInfo(path, info, false);
      attribute.size = info.size;
      remote->getLastModified(path, attribute.time);
      files.emplace_back(path, attribute);
    }
    return KV_OK;
  }
  const _KvString<wchar_t> text(folder);
  const std::string native = nativeOf(text);
  // An empty native path skips opendir, and both cases end in the same KV_E_NOT_FOUND.
  DirHandle handle(native.empty() ? nullptr : ::opendir(native.c_str()));
  if (!handle) return KV_E_NOT_FOUND;
  while (const dirent* entry = ::readdir(handle.get())) {
    // Covers "." and ".." along with the dot-named files.
    if (entry->d_name[0] == '.') continue;
    const std::wstring name = utf8ToWstring(entry->d_name);
    if (name.empty() || !filter(name.c_str())) continue;
    struct stat info {};
    // Names are looked up relative to the open folder, so no full path has to be built. An entry
    // that vanished after readdir is skipped.
    if (::fstatat(::dirfd(handle.get()), entry->d_name, &info, 0) != 0) continue;
    // This query follows links, but entryType does not, so links are dropped here and the size and
    // time recorded belong to the entry itself.
    if (entryType(::dirfd(handle.get()), entry) != DT_REG) continue;
    tFileAtrribute attribute;
    attribute.size = info.st_size;
    attribute.time = info.st_mtim.tv_sec;
    files.emplace_back(joined(text, name), attribute);
  }
  return KV_OK;
}

// Works on the caller's folder text without resolving it, appends to folders, and leaves out links
// because their type is DT_LNK.
void getBrowsableSubFoldersNative(const wchar_t* folder, Paths& folders) {
  if (folder == nullptr) return;
  const _KvString<wchar_t> text(folder);
  const std::string native = nativeOf(text);
  DirHandle handle(native.empty() ? nullptr : ::opendir(native.c_str()));
  if (!handle) return;
  while (const dirent* entry = ::readdir(handle.get())) {
    if (entry->d_name[0] == '.') continue;
    const std::wstring name = utf8ToWstring(entry->d_name);
    if (name.empty()) continue;
    const _KvString<wchar_t> path = joined(text, name);
    struct stat info {};
    // Serves only as a check that the entry can still be reached; info is not used afterwards.
    if (::fstatat(::dirfd(handle.get()), entry->d_name, &info, 0) != 0) continue;
    const unsigned char type = entryType(::dirfd(handle.get()), entry);
    if (type == DT_DIR) {
      folders.push_back(path);
    } else if (type == DT_REG && browsableFolderDelegate()(path.c_str())) {
      folders.push_back(path);
    }
  }
}

void setBrowsableFolderDelegate(BrowsableDelegate delegate) { browsableFolderDelegate() = std::move(delegate); }

bool isArchive(const _KvString<wchar_t>& path) {
  if (!isFilePresent(path, true)) return false;
  _kvAttrib attributes;
  attributes.path = path.c_str();
  attributes.readOnly = true;
  KvFile file(attributes);
  if (KvFailed(file.Open())) return false;
  // The zeros cover a file shorter than four bytes, as the read result is not checked. A file
  // holding just "PK" gives 0x00004B50, which equals neither signature since both have a non-zero
  // top byte.
  unsigned char bytes[4] = {0, 0, 0, 0};
  file.read(bytes, sizeof bytes);
  file.Close();
  // Put together by shifts, so host byte order plays no part: 50 4B 03 04 gives 0x04034B50. Only
  // the start of the file counts, so an archive with other data in front is not recognised.
  const std::uint32_t value = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
                              (static_cast<std::uint32_t>(bytes[2]) << 16) |
                              (static_cast<std::uint32_t>(bytes[3]) << 24);
  return value == kZipLocalHeader || value == kZipEmptyArchive;
}

_KvString<wchar_t> registerVolume(const _KvString<wchar_t>& path) { return path; }

// Accepts two shapes. Either the name holds KRROOT and the folder's last element holds the marker,
// or the name holds CLIP, the folder's own name holds KRROOT and the folder above that holds the
// marker. With marker "M1", folder "/v/M1" and name "KRROOT" fit the first shape.
bool isMarkedClipPath(const _KvString<wchar_t>& folder, const _KvString<wchar_t>& name,
                      const _KvString<wchar_t>& marker) {
  const auto holds = [](const _KvString<wchar_t>& text, std::wstring_view part) {
    return text.find(part) != _KvString<wchar_t>::npos;
  };
  // Looks at the last element without its extension. A path that the path library rejects with an
  // exception counts as not holding the marker.
  const auto lastElementHolds = [&](const _KvString<wchar_t>& path) {
    try {
      return holds(arvo::path::GetFilenameWithoutExtension(path), marker);
    } catch (...) {
      return false;
    }
  };
  // A name with the root mark is decided here for good, even if it holds CLIP as well.
  if (holds(name, kClipRootMark)) return lastElementHolds(folder);
  // Cheap substring tests first: without the marker somewhere in the folder text the split below
  // could not lead to a match.
  if (!holds(name, kClipMark) || !holds(folder, marker)) return false;
  arvo::path::Facets facets;
  try {
    facets = arvo::path::SplitFacets(folder);
  } catch (...) {
    return false;
  }
  if (!facets.extension.empty() || !holds(facets.name, kClipRootMark)) return false;
  return lastElementHolds(facets.folder);
}

void upperCaseInPlace(_KvString<wchar_t>& text) {
  // One character is replaced by one character, so the length stays the same and letters whose
  // upper case needs two, such as 'ß', are not expanded.
  for (wchar_t& c : text) c = upper(c);
}

}  // namespace KvFileSystem
