// Where this system keeps things on Linux: the user's folders, the folders for all users, the
// layout of plug-in and application bundles and the character-type locale. Every component takes
// these from here so that the plug-ins, the companion programs and the tests agree.
#pragma once

#include <string_view>

#include "kv/KvString.h"

namespace KvPlatform {

// Bundle layout: <name>.plugin/Contents/{MacOS/<name>, Resources/, Libraries/} and
// <App>.app/Contents/MacOS/<App>.
inline constexpr std::wstring_view kBundleContents = L"Contents";
inline constexpr std::wstring_view kBundleExecutables = L"MacOS";
inline constexpr std::wstring_view kBundleResources = L"Resources";
inline constexpr std::wstring_view kBundleLibraries = L"Libraries";
inline constexpr std::wstring_view kPluginBundleExtension = L".plugin";
inline constexpr std::wstring_view kAppBundleExtension = L".app";

// The character-type locale of the library (glibc has no locale named "UTF-8").
inline constexpr const char* kCtypeLocaleName = "C.UTF-8";

// Names of the folders inside the user's (and the all-users) Library folder.
inline constexpr std::wstring_view kLibraryFolderName = L"Library";
inline constexpr std::wstring_view kApplicationSupportName = L"Application Support";
inline constexpr std::wstring_view kPreferencesName = L"Preferences";
inline constexpr std::wstring_view kCachesName = L"Caches";
inline constexpr std::wstring_view kLogsName = L"Logs";

// The environment variable that points the all-users root elsewhere (tests use it).
inline constexpr const char* kSystemLibraryRootVariable = "VOP_SYSTEM_LIBRARY_ROOT";

enum class EUserFolder { Desktop, Documents, Downloads, Movies, Music, Pictures };

// Every folder below is returned without a trailing '/'; an unusable environment gives the
// fallback named. Texts from the environment are read as UTF-8.

// $HOME, else the home folder of the real user id in the password database; empty when neither
// is known.
_KvString<wchar_t> homeFolder();
// $HOME/Library and the folders inside it.
_KvString<wchar_t> userLibraryFolder();
_KvString<wchar_t> applicationSupportFolder();
_KvString<wchar_t> preferencesFolder();
_KvString<wchar_t> cachesFolder();
_KvString<wchar_t> logsFolder();
// $HOME/Desktop, $HOME/Documents, ...
_KvString<wchar_t> userFolder(EUserFolder folder);
std::wstring_view userFolderName(EUserFolder folder);
// $TMPDIR, else /tmp.
_KvString<wchar_t> tempFolder();
// The root of the folders shared by all users (the macOS /Library): the environment variable
// VOP_SYSTEM_LIBRARY_ROOT when set and not empty, else the build setting of the same name.
_KvString<wchar_t> systemLibraryRoot();
// <root>/Application Support.
_KvString<wchar_t> systemApplicationSupportFolder();

}  // namespace KvPlatform
