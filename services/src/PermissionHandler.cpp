/*
 * Reads and writes the user's analytics decision, kept as one character in a small file, and holds
 * the answer in memory. The constructor loads both flags from the file, and changePermission later
 * updates the file and the permission flag. The mutex guards the flags and the file checks; it is
 * not recursive, so the two check methods, which lock it themselves, must be called before the
 * lock is taken.
 */
#include "zenoth/module/PermissionHandler.h"

#include <sstream>

#include "kv/KvFileSystem.h"
#include "kv/KvString.h"
#include "zenoth/module/ServiceLimits.h"
#include "zenoth/module/ServiceLog.h"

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
  // No separator is added, so the folder text has to end in one.
  return std::wstring(folder.c_str()) + fileName;
}

std::wstring PermissionHandler::getCheckFilePath() { return analyticsDataFilePath(L"mixpanelActive"); }

std::string PermissionHandler::readWord() {
  const std::wstring path = getCheckFilePath();
  if (path.empty()) return {};
  // Read whole without waiting: a FIFO or folder there is no decision.
  std::string bytes;
  if (KvFileSystem::readWholeFile(path, bytes, kMaxSmallFileBytes) != KV_OK) return {};
  std::istringstream in(bytes);
  std::string word;
  // Only a first word of one character counts: "1" with a line break gives "1", while "10" or an
  // empty file gives empty text.
  if (!(in >> word) || word.size() != 1) return {};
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
  // Written whole: a killed write never leaves an empty file. One the ownership rule refuses stays.
  const KvResult written = KvFileSystem::writeFileAtomically(path, decision ? "1" : "0", 0600);
  if (written == KV_E_READ_ONLY) {
    serviceLog(kServiceLogWarn, kServiceLogCategory,
               "analytics consent file %s may not be replaced (0x%08X): left as it is", KvWideToUtf8(path).c_str(),
               static_cast<unsigned>(written));
  }
  return written == KV_OK;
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
  // A failed write leaves the flag false whatever was decided: a grant counts only once it is on
  // disk, and a withdrawal holds in memory at once.
  m_permission = written && decision;
  return written;
}

std::string PermissionHandler::GetPermissionMutex() {
  const std::string word = readWord();
  // Text other than the three known words, a missing file included, comes back as "2".
  return word == "0" || word == "1" || word == "2" ? word : "2";
}

}  // namespace zenoth::module
