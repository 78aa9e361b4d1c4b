#include "zenoth/module/PermissionHandler.h"

#include <fstream>

#include "kv/KvFileSystem.h"
#include "kv/KvString.h"

namespace zenoth::module {

PermissionHandler::PermissionHandler() {
  const bool permission = checkPermission();
  const bool basic = checkBasicPermission();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_permission = permission;
  m_basicPermission = basic;
}

std::wstring analyticsDataFilePath(const std::wstring& fileName) {
  _KvString<wchar_t> folder;
  KvFileSystem::getSysAppFolder(folder, KvFileSystem::eUserApplicationSupport, L"nle_plugin", true, false, 0, 0,
                                nullptr);
  if (folder.empty()) return {};
  return std::wstring(folder.c_str()) + fileName;
}

std::wstring PermissionHandler::getCheckFilePath() { return analyticsDataFilePath(L"mixpanelActive"); }

std::string PermissionHandler::readWord() {
  const std::wstring path = getCheckFilePath();
  if (path.empty()) return {};
  std::ifstream in(KvWideToUtf8(path));
  std::string word;
  if (!in || !(in >> word) || word.size() != 1) return {};
  return word;
}

bool PermissionHandler::checkPermission() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return readWord() == "1";
}

bool PermissionHandler::checkBasicPermission() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const std::string word = readWord();
  return word == "1" || word == "0";
}

bool PermissionHandler::hasPermission() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_permission;
}

bool PermissionHandler::hasBasicPermission() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_basicPermission;
}

bool PermissionHandler::write(bool decision) {
  const std::wstring path = getCheckFilePath();
  if (path.empty()) return false;
  std::ofstream out(KvWideToUtf8(path), std::ios::trunc);
  if (!out) return false;
  out << (decision ? '1' : '0');
  out.flush();
  return static_cast<bool>(out);
}

bool PermissionHandler::changePermission(bool decision) {
  const bool stored = checkPermission();
  if (decision == stored) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_permission = decision;
    return true;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  const bool written = write(decision);
  m_permission = written && decision;
  return written;
}

std::string PermissionHandler::GetPermissionMutex() {
  const std::string word = readWord();
  return word == "0" || word == "1" || word == "2" ? word : "2";
}

}  // namespace zenoth::module
