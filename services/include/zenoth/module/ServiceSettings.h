// Service addresses and identifiers: the build settings, which test-hook builds let a settings
// file replace. One reader for the plug-ins and both companion applications.
//
// The file named by VOP_TEST_SERVICE_SETTINGS (test-hook builds only) is JSON:
//   {"imaging_web_service": {"DEV": base, "QA": base, "QA2": base, "QA7": base, "STG": base, "PROD": base},
//    "version_news_service": {"DEV": address, "QA": address, "STG": address, "PROD": address},
//    "regional_auth": {"test": {"base": ..., "client_id": ...}, "production": {...}},
//    "account_page": {"cloud_base": base, "campaign": text},
//    "analytics_log": {"test": {"base": ..., "api_key": ...}, "production": {...}}}
// Every string value replaces its build setting; an absent key (or a value that is no string)
// keeps it. A file that cannot be read or parsed leaves every build setting in force.
// VOP_TEST_CA_FILE (test-hook builds only) names a CA certificate trusted besides the system's.
#pragma once

#include <map>
#include <string>

namespace zenoth::module {

struct ServiceSettings {
  struct Client {
    std::string base;      // ends in "/"
    std::string clientId;  // regional client id, or the usage-log API key
  };
  // Keyed "DEV", "QA", "QA2", "QA7", "STG", "PROD": scheme, host, optional port and path.
  std::map<std::string, std::string> imagingWebService;
  // Keyed "DEV", "QA", "STG", "PROD": the whole address before "/?product=".
  std::map<std::string, std::string> versionNewsService;
  Client regionalTest, regionalProduction;
  std::string accountCloudBase, accountCampaign;
  Client analyticsTest, analyticsProduction;
};

// The build settings alone.
ServiceSettings buildServiceSettings();
// Applies a settings file's text over settings; false (settings untouched) when it is no JSON
// object.
bool applyServiceSettingsText(const std::string& text, ServiceSettings& settings);
// The settings in force: the build settings, with the test settings file over them in test-hook
// builds (read at each call, so a test may change it between requests).
ServiceSettings serviceSettings();
// The extra CA file of test-hook builds; empty otherwise.
std::string testCaFile();

}  // namespace zenoth::module
