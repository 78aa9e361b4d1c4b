// ZIP archives through the system's zip and unzip tools, started directly (no shell) and waited
// for; only their exit status counts. ZIP files are recognised by KvFileSystem::isArchive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kv/KvResult.h"
#include "kv/KvString.h"

namespace KvFileSystem {

inline constexpr const char* kZipToolPath = "/usr/bin/zip";
inline constexpr const char* kUnzipToolPath = "/usr/bin/unzip";
// Archives of this size or more are unpacked by the unzip tool inside the main bundle when there
// is one.
inline constexpr std::uint64_t kLargeArchiveBytes = std::uint64_t{1} << 32;
// Where that tool sits inside the bundle.
inline constexpr std::wstring_view kBundleUnzipPath = L"Contents/unzip64/unzip";
// The top folder of a staged archive.
inline constexpr std::wstring_view kStagedTopFolder = L"Arvo";

// Packs the folder into the archive (an existing archive is updated; nothing is compressed).
// Direct: the archive holds the folder under its own name ("-j": the file names alone), and
// recursive takes its sub folders. Staged: the archive holds the folder's contents under "Arvo/"
// (recursive: the whole tree; otherwise its regular files, links followed); the staging folder is
// a private new folder in the temporary folder and is removed on every path.
// 0; 0x80000008 for the shared users' folder (direct only) or an empty path; 0x8004E014 when
// staging fails or the zip tool fails.
KvResult zipFolder(const _KvString<wchar_t>& folder, const _KvString<wchar_t>& archive, bool junkPaths, bool recursive,
                   bool staged);
// Unpacks the archive into the existing destination folder; existing files are never overwritten
// ("-n"). The archive's entries are listed first, and an archive with an entry that would land
// outside the destination (an absolute name, a ".." element) or with a symbolic link is refused
// before anything is written. The tool unpacks into a new folder of its own inside the destination,
// and its files are then moved over without following links: a link already in the destination
// is never written through (that entry is left out and the unpacking fails). 0; 0x8004E015 when
// refused, when the unzip tool fails or when an entry could not be moved.
KvResult unzipArchive(const _KvString<wchar_t>& archive, const _KvString<wchar_t>& destination, bool junkPaths);

// The unzip tool for an archive: the bundle's own (bundleFolder + kBundleUnzipPath) for an archive
// of kLargeArchiveBytes or more when that file exists, else kUnzipToolPath. The one-argument form
// takes the main bundle of the process (mainBundleFolder).
std::string _getUnzipUrl(const _KvString<wchar_t>& archive);
std::string _getUnzipUrl(const _KvString<wchar_t>& archive, const std::string& bundleFolder);
// The bundle that holds the running executable (<bundle>/Contents/MacOS/<name>), with a
// trailing '/'; empty when the executable is not inside one.
std::string mainBundleFolder();

// The decisions of the unpacking check, on the tool's listings: names one per line ("-Z1"), and
// the short listing whose lines start with the entry's mode ("-Z -s"). False for a name that is
// absolute or has a ".." element ('\' counts as a separator; a control character shown as "^X"
// is looked at both ways) and for a listing that shows a symbolic link.
bool isSafeArchiveName(const std::string& name);
bool archiveListingIsSafe(const std::string& names, const std::string& modes);

}  // namespace KvFileSystem
