// Folder listings of the file-system layer: files by extension, sub folders, everything in a
// folder, names matching wildcard patterns, and the browsable contents of a folder, where some
// regular files (library packages) count as folders. A folder on a registered remote file system
// is listed by that file system; a local one through the directory calls.
//
// No listing sorts: entries come in the order in which the file system returns them. Results are
// appended to the caller's vectors (unless said otherwise) as full paths: the folder text as given
// joined with the entry's name by one '/'. Listings report no failure: a missing folder gives no
// entries and an error while reading a folder ends its listing, keeping what was appended.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "kv/KvFileAttributes.h"
#include "kv/KvResult.h"
#include "kv/KvString.h"

namespace KvFileSystem {

using BrowsableDelegate = std::function<bool(const wchar_t*)>;

// Folder names that are listed although the system counts them as packages.
inline constexpr std::wstring_view kBrowsablePackageNames[] = {L"AVCHD", L"PRIVATE"};
// Folders with these extensions are packages (bundles), which the browsable listings skip.
inline constexpr std::wstring_view kPackageExtensions[] = {L".app", L".bundle", L".framework", L".plugin"};

// Regular files whose extension (GetExtension: from the last '.', dot included) equals the
// pattern; a null pattern takes every file, an empty one the files without extension. ignoreCase
// lowers both sides character by character. Recursive listings go depth first, each sub folder
// at the point where it is met; a folder reached again through a link is not entered twice.
void getFilesInFolder(const wchar_t* folder, const wchar_t* extension, bool recursive,
                      std::vector<_KvString<wchar_t>>& files, bool ignoreCase);
// Local only, not recursive: the matching regular files and every folder, in one list.
void getFilesAndFoldersInFolder(const wchar_t* folder, const wchar_t* extension,
                                std::vector<_KvString<wchar_t>>& entries, bool ignoreCase);
void getAllInFolder(const wchar_t* folder, std::vector<_KvString<wchar_t>>& files,
                    std::vector<_KvString<wchar_t>>& folders);
// Local: a folder comes after all of its descendants; a regular file with the extension
// ".vomnellib" (exactly) is listed as a folder and never entered. Remote: breadth first.
void getSubFolders(const wchar_t* folder, bool recursive, std::vector<_KvString<wchar_t>>& folders);
// Deletes every empty sub folder (children before their parents), and the folder itself when
// asked and empty by then.
void deleteEmptyFolders(const wchar_t* folder, bool includeSelf);
// Whether some entry of the folder (hidden ones included) matches one of the patterns.
// Local: matchesNamePattern. Remote: every '*' is removed from the pattern and a name matches
// when it ends with the rest, compared without regard to case.
bool isMatchFileExists(const _KvString<wchar_t>& folder, const std::vector<_KvString<wchar_t>>& patterns);
// Whole-name match: '*' stands for any run of characters, '?' for one; every other character
// stands for itself. Letter case is ignored.
bool matchesNamePattern(std::wstring_view name, std::wstring_view pattern);

// Browsable contents of a local folder (links in the folder path resolved; hidden entries,
// unreadable entries and packages other than "AVCHD" and "PRIVATE" left out). The vector is
// cleared first. Files: regular files (not links). Folders: what the browsable-folder delegate
// accepts when it is a regular file; otherwise folders, and links whose target exists.
void getBrowsableFilesInFolder(const wchar_t* folder, std::vector<_KvString<wchar_t>>& files);
void _getBrowsableSubFolders(const wchar_t* folder, std::vector<_KvString<wchar_t>>& folders);
// Remote: the folder names of its listing appended as the folder text (with '/') and the name.
// Local: _getBrowsableSubFolders.
void getBrowsableSubFolders(const wchar_t* folder, std::vector<_KvString<wchar_t>>& folders);
// Regular files (not links, not hidden) whose name the filter accepts, with their size and time.
// 0, or 0x8004E016 when the local folder cannot be opened. An empty filter throws
// std::bad_function_call as soon as an entry has to be judged.
KvResult getBrowsableFilesWithAttribute(const wchar_t* folder,
                                        std::vector<std::pair<_KvString<wchar_t>, tFileAtrribute>>& files,
                                        const std::function<bool(const wchar_t*)>& filter);
// Folders, and regular files that the delegate accepts, not hidden; appended.
void getBrowsableSubFoldersNative(const wchar_t* folder, std::vector<_KvString<wchar_t>>& folders);
// Replaces the process-wide browsable-folder delegate (first defaultBrowsableDelegate). Set it at
// start-up, before any listing runs: it is read without a lock.
void setBrowsableFolderDelegate(BrowsableDelegate delegate);

// A regular file that begins with a ZIP local file header ("PK\3\4") or with the end record of an
// empty archive ("PK\5\6").
bool isArchive(const _KvString<wchar_t>& path);
// A copy of the path; nothing else.
_KvString<wchar_t> registerVolume(const _KvString<wchar_t>& path);

// Clip-folder test of the update-type query (case-sensitive substring searches; an empty marker
// is found everywhere): the name holds "KRROOT" and the folder's last element holds the marker,
// or the name holds "CLIP" and the folder is a ".../<marker>/KRROOT" folder.
bool isMarkedClipPath(const _KvString<wchar_t>& folder, const _KvString<wchar_t>& name,
                      const _KvString<wchar_t>& marker);
// Every character to upper case (towupper).
void upperCaseInPlace(_KvString<wchar_t>& text);

}  // namespace KvFileSystem
