/*
 * Works out the user's and the system's standard folders as wide paths, and keeps one shared UTF-8
 * character-type locale. The folder functions build on each other: the home folder comes from the
 * environment or the password database, and the others are joined to it or to the system root. An
 * unknown home stays empty through each join, so callers get an empty path and not one that starts
 * at "/". Folder results are not cached, and no folder is created or checked here.
 */
#include "kv/KvCommon.h"
#include "kv/KvPlatform.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "KvLocale.h"

#ifndef VOP_SYSTEM_LIBRARY_ROOT_DEFAULT
#define VOP_SYSTEM_LIBRARY_ROOT_DEFAULT "/Library"
#endif

namespace {

// The locale object, made on first use; freed when the image unloads (a host unloading the
// plug-in), after which callers get (locale_t)0 and use the process-wide locale.
std::atomic<locale_t> g_utf8CtypeLocale{static_cast<locale_t>(0)};
std::atomic<bool> g_utf8CtypeLocaleFreed{false};

struct FreeUtf8CtypeLocaleAtUnload {
  ~FreeUtf8CtypeLocaleAtUnload() {
    // The flag is set before the pointer is cleared, so a call that finds the pointer cleared here
    // also sees the flag and makes no new locale.
    g_utf8CtypeLocaleFreed.store(true);
    const locale_t utf8 = g_utf8CtypeLocale.exchange(static_cast<locale_t>(0));
    if (utf8 != static_cast<locale_t>(0)) freelocale(utf8);
  }
} g_freeUtf8CtypeLocaleAtUnload;

}  // namespace

locale_t kvUtf8CtypeLocale() noexcept {
  locale_t utf8 = g_utf8CtypeLocale.load(std::memory_order_acquire);
  if (utf8 != static_cast<locale_t>(0) || g_utf8CtypeLocaleFreed.load()) return utf8;
  const locale_t made = newlocale(LC_CTYPE_MASK, KvPlatform::kCtypeLocaleName, static_cast<locale_t>(0));
  if (made == static_cast<locale_t>(0)) return made;
  // Threads may each make a locale, but one is published. On failure the exchange loads the
  // winner's locale into utf8, which is what the loser returns after freeing its own.
  if (g_utf8CtypeLocale.compare_exchange_strong(utf8, made, std::memory_order_acq_rel)) return made;
  freelocale(made);  // another thread was first
  return utf8;
}

namespace KvPlatform {
namespace {

// A non-empty environment value as wide text; empty when unset, empty or not UTF-8.
_KvString<wchar_t> fromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return {};
  return utf8ToWstring(value);
}

_KvString<wchar_t> passwordHome() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no limit. An entry too large for the buffer makes the
  // lookup fail, and the result is then empty.
  if (size <= 0) size = 16384;
  std::vector<char> buffer(static_cast<std::size_t>(size));
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry is no error to getpwuid_r: it returns 0 and leaves found null, so both
  // are tested.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr)
    return {};
  return utf8ToWstring(found->pw_dir);
}

// Adds a separator only where one is lacking: "/" and "Library" give "/Library", not "//Library".
_KvString<wchar_t> join(_KvString<wchar_t> folder, std::wstring_view name) {
  if (folder.empty()) return folder;
  if (folder.back() != L'/') folder.push_back(L'/');
  folder.append(name);
  return folder;
}

_KvString<wchar_t> withoutTrailingSeparators(_KvString<wchar_t> folder) {
  while (folder.size() > 1 && folder.back() == L'/') folder.pop_back();
  return folder;
}

}  // namespace

_KvString<wchar_t> homeFolder() {
  _KvString<wchar_t> home = fromEnvironment("HOME");
  if (home.empty()) home = passwordHome();
  return withoutTrailingSeparators(std::move(home));
}

_KvString<wchar_t> userLibraryFolder() { return join(homeFolder(), kLibraryFolderName); }
_KvString<wchar_t> applicationSupportFolder() { return join(userLibraryFolder(), kApplicationSupportName); }
_KvString<wchar_t> preferencesFolder() { return join(userLibraryFolder(), kPreferencesName); }
_KvString<wchar_t> cachesFolder() { return join(userLibraryFolder(), kCachesName); }
_KvString<wchar_t> logsFolder() { return join(userLibraryFolder(), kLogsName); }

std::wstring_view userFolderName(EUserFolder folder) {
  switch (folder) {
    case EUserFolder::Desktop: return L"Desktop";
    case EUserFolder::Documents: return L"Documents";
    case EUserFolder::Downloads: return L"Downloads";
    case EUserFolder::Movies: return L"Movies";
    case EUserFolder::Music: return L"Music";
    case EUserFolder::Pictures: return L"Pictures";
  }
  return {};
}

_KvString<wchar_t> userFolder(EUserFolder folder) {
  const std::wstring_view name = userFolderName(folder);
  // Without this test join would return the home folder with a trailing '/' for a value outside
  // the enumeration.
  if (name.empty()) return {};
  return join(homeFolder(), name);
}

_KvString<wchar_t> tempFolder() {
  _KvString<wchar_t> temp = withoutTrailingSeparators(fromEnvironment("TMPDIR"));
  // Tested after the conversion, so a TMPDIR that is not UTF-8 also leads to the default.
  if (temp.empty()) temp = L"/tmp";
  return temp;
}

_KvString<wchar_t> systemLibraryRoot() {
  _KvString<wchar_t> root = fromEnvironment(kSystemLibraryRootVariable);
  if (root.empty()) root = utf8ToWstring(VOP_SYSTEM_LIBRARY_ROOT_DEFAULT);
  return withoutTrailingSeparators(std::move(root));
}

_KvString<wchar_t> systemApplicationSupportFolder() { return join(systemLibraryRoot(), kApplicationSupportName); }

}  // namespace KvPlatform
