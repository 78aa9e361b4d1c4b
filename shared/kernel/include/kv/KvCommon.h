// The utility library's common header: every unit of the plug-ins includes it. Including it
// also makes the library's load-time set-up run when the image is loaded (see kvLoadTimeSetup).
#pragma once

#include <string_view>

#include "kv/KvGuid.h"
#include "kv/KvResult.h"
#include "kv/KvString.h"

// Shared wide-text constants. They are constant-initialised views, so they are usable from any
// static initialiser regardless of the order in which units are initialised.
inline constexpr std::wstring_view kKvLibPackageExtension = L".vomnellib";  // compared without case
inline constexpr std::wstring_view kKvMessageFileExtension = L".vomnelmessage";
inline constexpr std::wstring_view kKvOpenClip = L"OPEN_CLIP";
inline constexpr std::wstring_view kKvUsersSharedFolder = L"/Users/Shared/";  // never zipped
inline constexpr std::wstring_view kKvWindowsProgramDataFolder = L"c:\\ProgramData\\Arvo\\";
inline constexpr std::wstring_view kKvDiscFolderName = L"DISC";
inline constexpr std::wstring_view kKvSubVolumeInternal = L"INTERNAL";
inline constexpr std::wstring_view kKvSubVolumeExternal = L"EXTERNAL";
inline constexpr std::wstring_view kKvSubVolumeMemoryPrefix = L"MEMORY-";
inline constexpr std::wstring_view kKvSubVolumeUsbPrefix = L"USB-";
// Folder names looked for on a volume, in order; the empty entry ends the list.
inline constexpr std::wstring_view kKvUpdateFolderNames[3] = {L"UserData", L"General", L""};

// The soft limit on open files that the set-up asks for.
inline constexpr unsigned long kKvOpenFileSoftLimit = 7168;

// Runs the load-time set-up once per loaded image and returns 1; later calls do nothing:
//  - raises the soft limit on open files to kKvOpenFileSoftLimit when it is lower and the hard
//    limit allows it (never lowers it, never goes above the hard limit);
//  - sets the process's character-type locale to "C.UTF-8".
// Failures are ignored.
int kvLoadTimeSetup() noexcept;

namespace kv_detail {
// One reference per unit keeps the set-up in every image that links the library.
[[maybe_unused]] static const int kvLoadTimeSetupDone = kvLoadTimeSetup();
}  // namespace kv_detail
