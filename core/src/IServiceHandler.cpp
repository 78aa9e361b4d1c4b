/*
 * Keeps the version and notice state of the service handler, splits and compares version strings,
 * and starts helper programs on the desktop. The handler's getters and setters share one mutex,
 * and checkLatestVersionInfo fills the version fields from a reply. Opening an address goes
 * through a check of its form, then the configured opener, then the program launcher. The helper
 * paths are derived from the module folder unless setCompanionPrograms has replaced them; that
 * override is global and has its own mutex.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "kv/KvCommon.h"
#include "zenoth/core/IServiceHandler.h"
#include "zenoth/core/PluginFolders.h"
#include "zenoth/module/ServiceHandler.h"
#include "zenoth/module/TQPEventInfoGenerator.h"

namespace zenoth::core {

namespace {

constexpr const char* kVersionRequest = "version";

std::mutex g_programsMutex;
bool g_programsSet = false;
CompanionPrograms g_programs;

// stat follows symbolic links, so a link to a regular file passes, while folders and paths that
// cannot be read as a file entry give false.
bool isRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

// ---- OfflineServiceHandler ----

void OfflineServiceHandler::setConstLatestFlg() {
  std::lock_guard lock(m_mutex);
  m_latest = false;
}

void OfflineServiceHandler::setConstNoticeFlg() {
  std::lock_guard lock(m_mutex);
  m_notice = false;
}

void OfflineServiceHandler::setVersionInfo() {
  std::lock_guard lock(m_mutex);
  m_versionInfo = "0";
}

// The request runs before the lock is taken, so the getters are not held up while it waits. Empty
// reply fields leave the earlier values in place, but the status is replaced each time.
void OfflineServiceHandler::checkLatestVersionInfo() {
  const VersionReply reply = requestLatestVersion();
  std::lock_guard lock(m_mutex);
  if (!reply.latest.empty()) m_lastVersion = reply.latest;
  if (!reply.minimum.empty()) m_minVersion = reply.minimum;
  if (!reply.url.empty()) m_url = reply.url;
  m_statuses[kVersionRequest] = reply.status;
}

// Returns the latest version as last received, not a difference between versions.
std::string OfflineServiceHandler::getDiffVersion() {
  std::lock_guard lock(m_mutex);
  return m_lastVersion;
}

std::string OfflineServiceHandler::getMinVersion() {
  std::lock_guard lock(m_mutex);
  return m_minVersion;
}

std::string OfflineServiceHandler::getUrl() {
  std::lock_guard lock(m_mutex);
  return m_url;
}

void OfflineServiceHandler::setLatestFlg(bool value) {
  std::lock_guard lock(m_mutex);
  m_latest = value;
}

void OfflineServiceHandler::setMustUpdateFlg(bool value) {
  std::lock_guard lock(m_mutex);
  m_mustUpdate = value;
}

void OfflineServiceHandler::setNoticeFlg(bool value) {
  std::lock_guard lock(m_mutex);
  m_notice = value;
}

bool OfflineServiceHandler::getLatestFlg() {
  std::lock_guard lock(m_mutex);
  return m_latest;
}

bool OfflineServiceHandler::getMustUpdateFlg() {
  std::lock_guard lock(m_mutex);
  return m_mustUpdate;
}

bool OfflineServiceHandler::getNoticeFlg() {
  std::lock_guard lock(m_mutex);
  return m_notice;
}

bool OfflineServiceHandler::isNetworkEnabled() {
  std::lock_guard lock(m_mutex);
  return std::any_of(m_statuses.begin(), m_statuses.end(), [](const auto& s) { return s.second != "200"; });
}

// ---- versions ----

std::vector<std::string> splitVersion(const std::string& version) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = version.find('.', start);
    parts.push_back(version.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts;
}

int compareVersion(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // The online services' comparison: the version check there and here agree by construction.
  return zenoth::module::ServiceHandler::getInstance().compareVersion(a, b);
}

// ---- the desktop ----

std::string systemCountry() { return zenoth::module::TQPEventInfoGenerator::getTwoLetterCountryCode(); }

CompanionPrograms companionPrograms() {
  {
    std::lock_guard lock(g_programsMutex);
    if (g_programsSet) return g_programs;
  }
  const std::string contents = get_module_folder();
  CompanionPrograms programs;
  // Without a module folder the two bundled programs stay empty, and runCompanionProgram then
  // refuses to start them.
  if (!contents.empty()) {
    programs.signin = contents + "/MacOS/Resources/VopExternalTool.app/Contents/MacOS/VopExternalTool";
    programs.notifier = contents + "/MacOS/Resources/VopNotifier.app";
  }
  programs.opener = "/usr/bin/xdg-open";
  return programs;
}

void setCompanionPrograms(const CompanionPrograms& programs) {
  std::lock_guard lock(g_programsMutex);
  g_programs = programs;
  // One non-empty path activates the whole set, so paths left empty are not filled from the
  // defaults. Passing three empty paths brings the derived defaults back.
  g_programsSet = !programs.opener.empty() || !programs.signin.empty() || !programs.notifier.empty();
}

bool runCompanionProgram(const std::string& program, const std::vector<std::string>& arguments) {
  if (program.empty()) return false;
  return launch_program(application_executable(program), arguments, false) == 0;
}

bool openWithDesktop(const std::string& address) {
  // A page is a well-formed http or https address (no blanks or control characters); a document
  // an existing file by its absolute path.
  const bool page = (startsWith(address, "https://") || startsWith(address, "http://")) &&
                    std::none_of(address.begin(), address.end(),
                                 [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; });
  const bool document = startsWith(address, "/") && isRegularFile(address);
  if (!page && !document) return false;
  return runCompanionProgram(companionPrograms().opener, {address});
}

std::string pluginDataFolder(bool withVersion) {
  std::string folder = get_token_folder();  // <Application Support>/Arvo/nle_plugin/
  // Returning early keeps the version part from being used alone as a relative path.
  if (folder.empty()) return {};
  if (withVersion) folder += "3.0/";
  return folder;
}

}  // namespace zenoth::core
