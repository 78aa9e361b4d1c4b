// Special folders, the application folders inside them, the running program's folders and the
// system's preferred languages, on the folders that kv/KvPlatform.h decides.
#include "kv/KvCommon.h"
#include "kv/KvFileSystem.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "kv/KvPath.h"
#include "kv/KvPlatform.h"

namespace KvFileSystem {
namespace {

constexpr const wchar_t* kMakerFolder = L"Arvo";
constexpr const wchar_t* kSavedApplicationStateName = L"Saved Application State";
constexpr const wchar_t* kSavedStateExtension = L".savedState";
constexpr const wchar_t* kFtpLogFolder = L"Log_FTP";
constexpr const wchar_t* kCopyLogFolder = L"Log_Copy";
constexpr const wchar_t* kApplicationsName = L"Applications";

// How a kind maps onto this platform.
enum class Base {
  None,
  Home,
  UserLibrary,
  ApplicationSupport,
  Caches,
  SystemRoot,
  SystemApplicationSupport,
  Documents,
  Movies,
  Pictures,
  Desktop,
  Applications
};
struct FolderRule {
  Base base;
  const wchar_t* joined;  // joined onto the base without a trailing separator (kinds 14, 16)
  bool trailingSeparator;
};

// Maps a kind to its base and an optional name joined onto it. A kind without a case gets
// Base::None, which _getSysFolder turns into KV_E_INVALIDARG, so a new kind has to be added here
// to work.
FolderRule ruleOf(ESysFolder kind) {
  switch (kind) {
    case eUserApplicationSupport: return {Base::ApplicationSupport, nullptr, true};
    case eLocalApplicationSupport: return {Base::SystemApplicationSupport, nullptr, true};
    case eUserDocuments: return {Base::Documents, nullptr, true};
    case eUserApplications: return {Base::Applications, nullptr, true};
    case eUserLibrary: return {Base::UserLibrary, nullptr, true};
    case eLocalLibrary: return {Base::SystemRoot, nullptr, true};
    case eSystemLibrary: return {Base::SystemRoot, nullptr, true};
    case eSavedApplicationState: return {Base::UserLibrary, kSavedApplicationStateName, false};
    case eUserCaches: return {Base::Caches, nullptr, true};
    case ePreferences: return {Base::UserLibrary, KvPlatform::kPreferencesName.data(), false};
    case eHome: return {Base::Home, nullptr, false};
    case eMovies: return {Base::Movies, nullptr, true};
    case ePictures: return {Base::Pictures, nullptr, true};
    case eDesktop: return {Base::Desktop, nullptr, true};
    default: return {Base::None, nullptr, false};
  }
}

_KvString<wchar_t> baseFolder(Base base) {
  const _KvString<wchar_t> home = KvPlatform::homeFolder();
  // Every user folder lies in the home folder; without one there is none of them.
  const bool needsHome = base != Base::SystemRoot && base != Base::SystemApplicationSupport;
  if (needsHome && home.empty()) return {};
  switch (base) {
    case Base::Home: return home;
    case Base::UserLibrary: return KvPlatform::userLibraryFolder();
    case Base::ApplicationSupport: return KvPlatform::applicationSupportFolder();
    case Base::Caches: return KvPlatform::cachesFolder();
    case Base::SystemRoot: return KvPlatform::systemLibraryRoot();
    case Base::SystemApplicationSupport: return KvPlatform::systemApplicationSupportFolder();
    case Base::Documents: return KvPlatform::userFolder(KvPlatform::EUserFolder::Documents);
    case Base::Movies: return KvPlatform::userFolder(KvPlatform::EUserFolder::Movies);
    case Base::Pictures: return KvPlatform::userFolder(KvPlatform::EUserFolder::Pictures);
    case Base::Desktop: return KvPlatform::userFolder(KvPlatform::EUserFolder::Desktop);
    case Base::Applications: {
      _KvString<wchar_t> folder = home;
      // home is not empty here because the check above has already returned in that case, so
      // back() is valid. A home of "/" gives "/Applications" instead of "//Applications".
      if (folder.back() != L'/') folder.push_back(L'/');
      return folder + kApplicationsName;
    }
    case Base::None: break;
  }
  return {};
}

void appendSeparator(_KvString<wchar_t>& path) {
  if (path.empty() || path.back() != L'/') path.push_back(L'/');
}

// The executable of this process, links resolved; empty when unknown.
_KvString<wchar_t> executableFile() {
  std::string buffer(PATH_MAX, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return {};
  // readlink writes no terminator and returns the byte count, so the string is cut to it. A path
  // that is not valid UTF-8 comes out empty below, just like an unknown one.
  buffer.resize(static_cast<std::size_t>(length));
  return utf8ToWstring(buffer);
}

// The last element of a path without trailing separator.
_KvString<wchar_t> lastElement(const _KvString<wchar_t>& path) {
  const std::size_t cut = path.find_last_of(L'/');
  return cut == _KvString<wchar_t>::npos ? path : _KvString<wchar_t>(path.substr(cut + 1));
}

// A name without a slash has no parent and gives the empty text; "/a" gives "/", and "/" gives
// itself, so climbing stops at the root.
_KvString<wchar_t> parentOf(const _KvString<wchar_t>& path) {
  const std::size_t cut = path.find_last_of(L'/');
  if (cut == _KvString<wchar_t>::npos) return {};
  return cut == 0 ? _KvString<wchar_t>(L"/") : _KvString<wchar_t>(path.substr(0, cut));
}

// The bundle of an executable: <X>/Contents/MacOS/<exe> gives <X>; any other executable is its
// own folder's "bundle", as the system treats a bare program.
struct BundleInfo {
  _KvString<wchar_t> bundle;
  _KvString<wchar_t> executable;
  bool isBundle = false;
};

// Climbs up from the executable and compares two folder names. For /opt/X/Contents/MacOS/x,
// executables is /opt/X/Contents/MacOS, contents is /opt/X/Contents and bundle becomes /opt/X; for
// /usr/bin/x, bundle is /usr/bin and isBundle stays false. An unknown executable leaves both paths
// empty.
BundleInfo mainBundle() {
  BundleInfo info;
  info.executable = executableFile();
  if (info.executable.empty()) return info;
  const _KvString<wchar_t> executables = parentOf(info.executable);
  const _KvString<wchar_t> contents = parentOf(executables);
  if (lastElement(executables) == KvPlatform::kBundleExecutables &&
      lastElement(contents) == KvPlatform::kBundleContents && !parentOf(contents).empty()) {
    info.bundle = parentOf(contents);
    info.isBundle = true;
  } else {
    info.bundle = executables;
  }
  return info;
}

// "language_COUNTRY.codeset@modifier" split; false for "C", "POSIX" and texts of another form.
bool splitLocaleName(std::string name, std::string& language, std::string& country) {
  // Without a "." or "@", find_first_of gives npos, the largest value, so min keeps the full
  // length. "de_DE.UTF-8@euro" becomes "de_DE" and then "de" and "DE"; "C.UTF-8" becomes "C" and
  // is refused with language and country untouched.
  name.resize(std::min(name.size(), name.find_first_of(".@")));
  if (name.empty() || name == "C" || name == "POSIX") return false;
  const std::size_t underscore = name.find('_');
  language = name.substr(0, underscore);
  country = underscore == std::string::npos ? std::string() : name.substr(underscore + 1);
  return !language.empty();
}

// The first non-empty of LC_ALL, LC_MESSAGES and LANG.
std::string localeName() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

// A language identifier in the system's form: "zh_CN" -> "zh-CN".
_KvString<wchar_t> identifierOf(const std::string& entry) {
  std::string language, country;
  if (!splitLocaleName(entry, language, country)) return {};
  std::string identifier = country.empty() ? language : language + "-" + country;
  // The split is at the first underscore only, so "ca_ES_valencia" arrives here as
  // "ca-ES_valencia" and leaves as "ca-ES-valencia".
  std::replace(identifier.begin(), identifier.end(), '_', '-');
  return utf8ToWstring(identifier);
}

}  // namespace

// ---- platform layer ----

KvResult _getSysFolder(_KvString<wchar_t>& out, ESysFolder kind) {
  // out is written only on success, so a failure leaves the caller's text as it was.
  // KV_E_INVALIDARG means an unmapped kind, KV_E_FAIL a folder with no known place, such as a user
  // folder without a home.
  const FolderRule rule = ruleOf(kind);
  if (rule.base == Base::None) return KV_E_INVALIDARG;
  _KvString<wchar_t> folder = baseFolder(rule.base);
  if (folder.empty()) return KV_E_FAIL;
  if (rule.base == Base::Home) {
    out = folder;
    return KV_OK;
  }
  appendSeparator(folder);
  if (rule.joined != nullptr) {
    _KvString<wchar_t> joined;
    buildFileURL(joined, folder.c_str(), rule.joined);
    folder = joined;
  }
  out = folder;
  return KV_OK;
}

// Builds the product's folder step by step in out. For eUserApplicationSupport, product "P",
// version 2.1 and ftpLog set, the base folder is followed by "Arvo/P/2.1/Log_FTP/". Without a
// product, out is the plain system folder and create has no effect. product must not point into
// out, because out is overwritten before product is read.
KvResult _getSysAppFolder(_KvString<wchar_t>& out, ESysFolder kind, const wchar_t* product, bool create,
                          bool withVersion, int major, int minor, EXTENSION_INFO* extension) {
  const KvResult result = _getSysFolder(out, kind);
  if (KvFailed(result) || product == nullptr) return result;
  // These two kinds name a single entry per product, so the maker folder, version, log folder and
  // create do not apply, and the path is returned without making anything on disk.
  if (kind == eSavedApplicationState || kind == ePreferences) {
    _KvString<wchar_t> joined;
    buildFileURL(joined, out.c_str(), product);
    if (kind == eSavedApplicationState) appendToUrl(joined, kSavedStateExtension, false);
    out = joined;
    return KV_OK;
  }
  if (kind == eUserApplicationSupport || kind == eLocalApplicationSupport || kind == eUserCaches) {
    out += kMakerFolder;
    out.push_back(L'/');
  }
  // Only home may lack a trailing separator here; the other kinds that get this far already end in
  // one.
  if (kind == eHome) appendSeparator(out);
  out += product;
  out.push_back(L'/');
  if (withVersion) {
    _KvString<wchar_t> version;
    KvSprintf(version, L"%d.%d%ls", major, minor, L"/");
    out += version;
  }
  if (kind == eUserApplicationSupport && extension != nullptr) {
    if (extension->ftpLog) {
      out += kFtpLogFolder;
      out.push_back(L'/');
    } else if (extension->copyLog) {
      out += kCopyLogFolder;
      out.push_back(L'/');
    }
  }
  if (!create) return KV_OK;
  // A program's folders in the user's own library are for the user alone.
  const bool userLibrary =
      kind == eUserApplicationSupport || kind == eUserCaches || kind == eUserLibrary || kind == eHome;
  // From here the result is that of the creation; the path was complete in out before it was
  // tried.
  return userLibrary ? createPrivateFolder(out) : createFolder(out);
}

bool _isSysFolderHiddenByDefault(ESysFolder /*kind*/) { return true; }

KvResult _getExecutablePath(_KvString<wchar_t>& out) {
  const BundleInfo info = mainBundle();
  // In a bundle the executable's parent is the MacOS folder, not the bundle, so out stays the
  // bundle. A bare /usr/bin/x has /usr/bin as its bundle, equal to its parent, so out becomes
  // /usr/bin/x. When the executable is unknown, these texts are all empty and out is empty with
  // KV_OK.
  out = info.bundle;
  // A program in no bundle: its folder is its "bundle", so the program itself is named.
  if (parentOf(info.executable) == info.bundle) out = info.executable;
  return KV_OK;
}

KvResult _getExecutableFolder(_KvString<wchar_t>& out) {
  _KvString<wchar_t> path, name;
  _getExecutablePath(path);
  return splitFileURL(path, out, name);
}

KvResult _getExecutableName(_KvString<wchar_t>& out) {
  _KvString<wchar_t> path, folder;
  _getExecutablePath(path);
  return splitFileURL(path, folder, out);
}

// No separator is added at the end in either case; for a bare program the result is the folder of
// the executable.
KvResult _getResourceFolder(_KvString<wchar_t>& out) {
  const BundleInfo info = mainBundle();
  if (!info.isBundle) {
    out = info.bundle;
    return KV_OK;
  }
  out = info.bundle + L"/" + _KvString<wchar_t>(KvPlatform::kBundleContents) + L"/" +
        _KvString<wchar_t>(KvPlatform::kBundleResources);
  return KV_OK;
}

// Appends to languages without clearing it, in order of preference. Repeats are dropped among the
// new entries only, not against what the caller already had. With LANGUAGE "fr:en", LANG
// "de_DE.UTF-8" and no LC_ variable set, it adds fr, en and de-DE. In the "C" locale, or with no
// locale set, it adds nothing.
void _getSysLocaleLanguages(std::vector<_KvString<wchar_t>>& languages) {
  std::vector<_KvString<wchar_t>> found;
  auto add = [&found](const _KvString<wchar_t>& identifier) {
    if (!identifier.empty() && std::find(found.begin(), found.end(), identifier) == found.end())
      found.push_back(identifier);
  };
  const std::string locale = localeName();
  std::string language, country;
  const bool hasLocale = splitLocaleName(locale, language, country);
  // As gettext does, $LANGUAGE counts only when the locale is not "C".
  const char* list = std::getenv("LANGUAGE");
  if (hasLocale && list != nullptr) {
    std::string entries = list;
    std::size_t start = 0;
    // For "fr:en" the entries run from 0 to 2 and from 3 to 5, then start is 6 and the loop ends.
    // When start equals the size, the entry is empty and add drops it.
    while (start <= entries.size()) {
      const std::size_t end = std::min(entries.size(), entries.find(':', start));
      add(identifierOf(entries.substr(start, end - start)));
      start = end + 1;
    }
  }
  if (hasLocale) add(identifierOf(locale));
  languages.insert(languages.end(), found.begin(), found.end());
}

// Language and country may come from different variables: LANGUAGE "fr" with the locale
// "de_DE.UTF-8" gives "fr_DE". The underscore is written even when a side is empty, so the locale
// "C" gives "_".
void _getSysLocale(_KvString<wchar_t>& out) {
  std::vector<_KvString<wchar_t>> languages;
  _getSysLocaleLanguages(languages);
  _KvString<wchar_t> language;
  if (!languages.empty()) language = languages.front().substr(0, languages.front().find(L'-'));
  std::string localeLanguage, country;
  splitLocaleName(localeName(), localeLanguage, country);
  // Accepts two capital letters or three digits, such as "419" in "es_419". A country with more
  // behind it, as in "ca_ES_valencia", fails the length test and is left out, giving "ca_".
  const bool countryValid =
      (country.size() == 2 &&
       std::all_of(country.begin(), country.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) ||
      (country.size() == 3 && std::all_of(country.begin(), country.end(), [](char c) { return c >= '0' && c <= '9'; }));
  out = language + L"_" + (countryValid ? utf8ToWstring(country) : _KvString<wchar_t>());
}

// ---- portable layer ----

KvResult getSysFolder(_KvString<wchar_t>& out, ESysFolder kind) { return _getSysFolder(out, kind); }

KvResult getSysAppFolder(_KvString<wchar_t>& out, ESysFolder kind, const wchar_t* product, bool create,
                         bool withVersion, int major, int minor, EXTENSION_INFO* extension) {
  return _getSysAppFolder(out, kind, product, create, withVersion, major, minor, extension);
}

bool isSysFolderHiddenByDefault(ESysFolder kind) { return _isSysFolderHiddenByDefault(kind); }
KvResult getExecutablePath(_KvString<wchar_t>& out) { return _getExecutablePath(out); }
KvResult getExecutableFolder(_KvString<wchar_t>& out) { return _getExecutableFolder(out); }
KvResult getExecutableName(_KvString<wchar_t>& out) { return _getExecutableName(out); }
KvResult getResourceFolder(_KvString<wchar_t>& out) { return _getResourceFolder(out); }
void getSysLocale(_KvString<wchar_t>& out) { _getSysLocale(out); }
void getSysLocaleLanguages(std::vector<_KvString<wchar_t>>& languages) { _getSysLocaleLanguages(languages); }

// No country is determined here: callers get empty text and KV_E_FAIL every time and must cope
// with that.
KvResult getCountryOrRegion(_KvString<wchar_t>& out) {
  out.clear();
  return KV_E_FAIL;
}

}  // namespace KvFileSystem
