/*
 * Builds the table of service addresses and client identifiers from build-time constants, then
 * lets a JSON file replace single values in builds with VOP_TEST_HOOKS. serviceSettings runs the
 * whole path: built values first, then the file named by an environment variable, laid over them.
 * Each call starts again from the constants and reads the file anew, so no settings are kept
 * between calls.
 */
#include "zenoth/module/ServiceSettings.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "kv/KvFileSystem.h"
#include "kv/KvString.h"
#include "zenoth/module/ServiceBuildSettings.h"
#include "zenoth/module/ServiceLimits.h"
#include "zenoth/module/ServiceLog.h"

namespace zenoth::module {

namespace bs = build_settings;

namespace {

// Leaves target as it was when the key is absent or its value is not a string, which is what lets
// a partial file keep the built values.
void take(const nlohmann::json& object, const char* key, std::string& target) {
  if (!object.is_object()) return;
  const auto found = object.find(key);
  if (found != object.end() && found->is_string()) target = found->get<std::string>();
}

// Returns a reference into object, which must outlive it. A missing key gives a shared null value,
// so lookups can be chained: take on that null simply changes nothing.
const nlohmann::json& member(const nlohmann::json& object, const char* key) {
  static const nlohmann::json none;
  if (!object.is_object()) return none;
  const auto found = object.find(key);
  return found == object.end() ? none : *found;
}

// idKey differs by service: "client_id" for the regional entries, "api_key" for the analytics
// ones.
void takeClient(const nlohmann::json& object, const char* key, const char* idKey, ServiceSettings::Client& client) {
  const nlohmann::json& entry = member(object, key);
  take(entry, "base", client.base);
  take(entry, idKey, client.clientId);
}

// Without VOP_TEST_HOOKS the environment is not read at all, and an unset variable looks the same
// as an empty one.
std::string hookVariable(const char* name) {
#ifdef VOP_TEST_HOOKS
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
#else
  (void)name;
  return {};
#endif
}

}  // namespace

ServiceSettings buildServiceSettings() {
  ServiceSettings s;
  s.imagingWebService = {{"DEV", bs::kImagingWebServiceDEV}, {"QA", bs::kImagingWebServiceQA},
                         {"QA2", bs::kImagingWebServiceQA2}, {"QA7", bs::kImagingWebServiceQA7},
                         {"STG", bs::kImagingWebServiceSTG}, {"PROD", bs::kImagingWebServicePROD}};
  s.versionNewsService = {{"DEV", bs::kVersionNewsServiceDEV},
                          {"QA", bs::kVersionNewsServiceQA},
                          {"STG", bs::kVersionNewsServiceSTG},
                          {"PROD", bs::kVersionNewsServicePROD}};
  s.regionalTest = {bs::kRegionalAuthTestBase, bs::kRegionalAuthTestClientId};
  s.regionalProduction = {bs::kRegionalAuthProdBase, bs::kRegionalAuthProdClientId};
  s.accountCloudBase = bs::kAccountCloudBase;
  s.accountCampaign = bs::kAccountCampaign;
  s.analyticsTest = {bs::kAnalyticsTestBase, bs::kAnalyticsTestApiKey};
  s.analyticsProduction = {bs::kAnalyticsProdBase, bs::kAnalyticsProdApiKey};
  return s;
}

bool applyServiceSettingsText(const std::string& text, ServiceSettings& settings) {
  // With exceptions turned off, malformed text yields a discarded value, and the return below
  // comes before any setting is touched.
  const nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return false;
  const nlohmann::json& imaging = member(root, "imaging_web_service");
  // Only names already in the table are looked up, so a file can change an address but not add an
  // environment: "QA2" under "version_news_service" is ignored.
  for (auto& [name, base] : settings.imagingWebService) take(imaging, name.c_str(), base);
  const nlohmann::json& versionNews = member(root, "version_news_service");
  for (auto& [name, address] : settings.versionNewsService) take(versionNews, name.c_str(), address);
  const nlohmann::json& regional = member(root, "regional_auth");
  takeClient(regional, "test", "client_id", settings.regionalTest);
  takeClient(regional, "production", "client_id", settings.regionalProduction);
  const nlohmann::json& account = member(root, "account_page");
  take(account, "cloud_base", settings.accountCloudBase);
  take(account, "campaign", settings.accountCampaign);
  const nlohmann::json& analytics = member(root, "analytics_log");
  takeClient(analytics, "test", "api_key", settings.analyticsTest);
  takeClient(analytics, "production", "api_key", settings.analyticsProduction);
  return true;
}

ServiceSettings serviceSettings() {
  ServiceSettings settings = buildServiceSettings();
  const std::string file = hookVariable("VOP_TEST_SERVICE_SETTINGS");
  if (!file.empty()) {
    std::string text;
    // A failed read or parse only logs a warning; the built values are still returned.
    if (KvFileSystem::readWholeFile(utf8ToWstring(file), text, kMaxSmallFileBytes) != KV_OK ||
        !applyServiceSettingsText(text, settings))
      serviceLog(kServiceLogWarn, kServiceLogCategory, "service settings file unreadable: %s", file.c_str());
  }
  return settings;
}

std::string testCaFile() { return hookVariable("VOP_TEST_CA_FILE"); }

}  // namespace zenoth::module
