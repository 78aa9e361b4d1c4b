#include "PluginEnvironmentLink.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "kv/KvString.h"

namespace zenoth::framework::adobe::env {

std::wstring versionedAppFolder(const std::wstring& folderName, int major, int minor) {
  // The user's Application Support folder is $HOME/Library/Application Support on this platform.
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return {};
  std::wstring folder;
  kvassign(folder, home);
  if (folder.empty()) return {};
  folder += L"/Library/Application Support/Arvo/" + folderName + L"/" + std::to_wstring(major) + L"." +
            std::to_wstring(minor) + L"/";
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(KvWideToUtf8(folder)), ec);
  if (ec) return {};
  return folder;
}

std::string hostText(const std::wstring& english) { return KvWideToUtf8(english); }

std::string ofxFolder() { return {}; }
std::string resourceFolder() { return {}; }
std::string tokenFolder() { return {}; }

void setHostLanguage(const std::string&) {}

}  // namespace zenoth::framework::adobe::env
