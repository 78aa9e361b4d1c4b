/*
 * Thin helpers for UTF-8 and wide text, application folders and the system's locale. The folder
 * functions return empty text when the base folder is unknown, and getLocalAppFile passes that on
 * instead of building a path from it.
 */
#include "zenoth/module/PlatformHelpers.h"

#include <sys/stat.h>

#include <cstdlib>

#include "kv/KvFileSystem.h"
#include "kv/KvString.h"

namespace platform {

std::wstring utf8_to_wstring(const std::string& text) { return utf8ToWstring(text); }

std::string get_app_data_path(const std::string& name) {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return {};
  return std::string(home) + "/Library/Application Support/Arvo/" + name;
}

// mkdir makes one level only and fails when the folder exists, so false does not mean that it is
// absent.
bool create_directory(const std::string& path) { return !path.empty() && ::mkdir(path.c_str(), 0700) == 0; }

std::string path_separator() { return "/"; }

}  // namespace platform

namespace zenoth::module {

std::string wstring_to_utf8(const std::wstring& text) { return KvWideToUtf8(text); }

std::string getLocalAppFolder(const std::string& name) {
  _KvString<wchar_t> folder;
  if (KvFileSystem::getSysFolder(folder, KvFileSystem::eUserApplicationSupport) != KV_OK || folder.empty()) return {};
  // Trailing slashes are cut so that the join adds a single one: "/a/" and name "n" give
  // "/a/Arvo/n".
  std::string path = KvWideToUtf8(folder);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path + "/Arvo/" + name;
}

std::string getLocalAppFile(const std::string& folder, const std::string& file) {
  const std::string path = getLocalAppFolder(folder);
  return path.empty() ? std::string() : path + "/" + file;
}

void getSysLocaleLanguages(std::vector<std::string>& languages) {
  std::vector<_KvString<wchar_t>> wide;
  KvFileSystem::getSysLocaleLanguages(wide);
  // Appended to what the caller's list already holds.
  for (const auto& language : wide) languages.push_back(KvWideToUtf8(language));
}

void getSysLocale(std::string& locale) {
  _KvString<wchar_t> wide;
  KvFileSystem::getSysLocale(wide);
  locale = KvWideToUtf8(wide);
}

void getSysCountry(std::string& country) {
  std::string locale;
  getSysLocale(locale);
  // "ja_JP" gives "JP"; a locale without an underscore gives an empty country.
  const std::size_t cut = locale.find('_');
  country = cut == std::string::npos ? std::string() : locale.substr(cut + 1);
}

}  // namespace zenoth::module
