#include "vop/platform/Localization.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "kv/KvCommon.h"
#include "kv/KvFileSystem.h"
#include "kv/KvString.h"

namespace vop::platform {

namespace {
std::string g_language;
}  // namespace

std::vector<std::string> bundleLocalizations(const std::string& resourcesFolder) {
  std::vector<std::string> codes;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(resourcesFolder, error)) {
    const std::filesystem::path& path = entry.path();
    if (path.extension() == ".lproj" && entry.is_directory(error)) codes.push_back(path.stem().string());
  }
  std::sort(codes.begin(), codes.end());
  return codes;
}

std::string mainBundleResources() {
  _KvString<wchar_t> folder;
  KvFileSystem::getResourceFolder(folder);
  return KvWideToUtf8(folder);
}

std::string defaultLanguage(const std::vector<std::string>& localizations) {
  std::vector<_KvString<wchar_t>> preferred;
  KvFileSystem::getSysLocaleLanguages(preferred);
  const auto offered = [&](const std::string& code) {
    return std::find(localizations.begin(), localizations.end(), code) != localizations.end();
  };
  for (const auto& wide : preferred) {
    const std::string code = KvWideToUtf8(wide);
    if (offered(code)) return code;
    const std::string language = code.substr(0, code.find_first_of("-_"));
    if (offered(language)) return language;
  }
  return "en";
}

const std::string& currentLanguage() { return g_language; }

void setCurrentLanguage(const std::string& language) { g_language = language; }

}  // namespace vop::platform
