// Text side of the file system: splitting and joining paths and addresses, schemes, extensions,
// monikers and fitting names into the length limits. Both '/' and '\' separate here. Nothing
// here touches the file system.
#pragma once

#include <cstddef>

#include "kv/KvResult.h"
#include "kv/KvString.h"

namespace KvFileSystem {

inline constexpr std::size_t kMaxPathLength = 1023;  // a whole path when a name is fitted to it
inline constexpr std::size_t kMaxUrlLength = 1024;   // isValidUrl
inline constexpr std::size_t kMaxFilenameLength = 255;
inline constexpr std::size_t kMaxFilenameBytes = 255;  // a name's UTF-8 bytes, the file system's limit

// Not empty, at most 1,024 characters, and a name part shorter than 256 characters.
bool isValidUrl(const _KvString<wchar_t>& path);
// At the last '/' or '\': the folder keeps the separator ("/" when it is the first character),
// the name is the rest. Without a separator the folder is empty. Always 0.
KvResult splitFileURL(const _KvString<wchar_t>& path, _KvString<wchar_t>& folder, _KvString<wchar_t>& name);
KvResult splitFileURL(const _KvString<wchar_t>& path, _KvString<wchar_t>& folder, _KvString<wchar_t>& name,
                      _KvString<wchar_t>& scheme);
// The text before the first ':' when that colon stands at index 3 to 7, else empty. Always 0.
KvResult getScheme(const _KvString<wchar_t>& path, _KvString<wchar_t>& scheme);
// out = folder + '/' (unless it ends in '/') + name, the name fitted as boundFilenameLen does.
// A null or empty folder gives the fitted name alone. True when a shortening was asked for.
bool buildFileURL(_KvString<wchar_t>& out, const wchar_t* folder, const _KvString<wchar_t>& name);
// base and extension at the last '.', unless a separator follows it. Always 0.
KvResult splitFileExt(const _KvString<wchar_t>& name, _KvString<wchar_t>& base, _KvString<wchar_t>& ext,
                      bool withoutDot);
// Adds suffix to the file name, before its extension or at the very end. Always 0.
KvResult appendToUrl(_KvString<wchar_t>& path, const _KvString<wchar_t>& suffix, bool beforeExtension);
// Removes count characters in front of the last-but-one bracket ('(' or '<') when there are two,
// else the last one, else the first '.', else the end; unchanged when too few stand there.
void removeCharacters(_KvString<wchar_t>& name, std::size_t count);
// Fits name into a folder of folderLength characters (whole path <= 1,023, name <= 255). A UTF-16
// surrogate pair in the name is one character (of four UTF-8 bytes), never cut in two; so is it
// for removeCharacters.
// True when a shortening was asked for, even if removeCharacters could not shorten. The name
// always ends within 255 UTF-8 bytes: where removeCharacters leaves it longer, it is cut in front
// of an extension of up to 16 characters, or else at its end.
bool boundFilenameLen(_KvString<wchar_t>& name, std::size_t folderLength);
// Splits at the first '?'. Always 0.
KvResult parseMoniker(const _KvString<wchar_t>& moniker, _KvString<wchar_t>& path, _KvString<wchar_t>& query);
KvResult parseMoniker(const _KvString<wchar_t>& moniker, _KvString<wchar_t>& path);
// Whether the scheme is "http", "https" or "ipe" (compared with case).
bool isStreamingBased(const _KvString<wchar_t>& path);

}  // namespace KvFileSystem
