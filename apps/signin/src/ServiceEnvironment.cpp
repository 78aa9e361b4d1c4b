/*
 * Chooses the base address of the sign-in service. A word read from a file in the application
 * support folder selects an entry of the service settings, and a word that is not on the known
 * list selects production. ppModeBaseUrlStr puts a stored mode in front of that choice.
 */
#include "signin/ServiceEnvironment.h"

#include "kv/KvCommon.h"
#include "kv/KvFileSystem.h"
#include "kv/KvPlatform.h"
#include "kv/KvString.h"
#include "signin/Constants.h"
#include "signin/Limits.h"
#include "zenoth/module/ServiceSettings.h"

namespace signin {

namespace {

// A word without an entry gives an empty string. Trailing slashes are cut because callers append
// paths that begin with "/".
std::string baseFor(const std::string& word) {
  const zenoth::module::ServiceSettings settings = zenoth::module::serviceSettings();
  std::string base;
  if (const auto found = settings.imagingWebService.find(word); found != settings.imagingWebService.end()) {
    base = found->second;
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

}  // namespace

std::string getEnvInfo() {
  const std::wstring support = KvPlatform::applicationSupportFolder();
  if (support.empty()) return "PROD";
  std::string bytes;
  // An unreadable file gives an empty word, which getSignInBaseUrl resolves to production.
  if (KvFileSystem::readWholeFile(support + L"/Arvo/target_env.txt", bytes, kMaxEnvironmentFileBytes) != 0) return {};
  if (!bytes.empty() && utf8ToWstring(bytes).empty()) return {};  // not UTF-8 text
  return bytes;
}

std::string getSignInBaseUrl() {
  const std::string word = getEnvInfo();
  for (const char* known : {"DEV", "QA", "QA2", "QA7", "STG"}) {
    // The match is exact, so "qa" or "QA" followed by a line break counts as unknown.
    if (word == known) return baseFor(known);
  }
  return productionBaseUrl();
}

const std::string& baseUrlStr() {
  static const std::string base = getSignInBaseUrl();  // once, also under concurrent first use
  return base;
}

std::string productionBaseUrl() { return baseFor("PROD"); }

std::string ppModeBaseUrlStr() {
  const std::optional<std::string> mode = Helper::loadPpMode();
  if (mode == "0") return productionBaseUrl();
  if (mode == "1") return baseFor("QA");
  if (mode == "2") return getSignInBaseUrl();
  // With no mode or another one, the base cached at first use applies; mode "2" reads the file
  // again on each call.
  return baseUrlStr();
}

}  // namespace signin
