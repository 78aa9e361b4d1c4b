// The service environment file, the service addresses of each environment, language and country,
// and the small platform helpers.
#include <sys/stat.h>

#include "ServicesTestSupport.h"
#include "zenoth/core/HostLanguage.h"
#include "zenoth/module/PlatformHelpers.h"
#include "zenoth/module/ServiceBuildSettings.h"
#include "zenoth/module/ServiceHandler.h"
#include "zenoth/module/ServiceSettings.h"
#include "zenoth/module/UrlDispatcher.h"

namespace {

using namespace zenoth::module;
namespace bs = zenoth::module::build_settings;
using vopservicetest::ServicesTest;

// Each row writes the file, reads the name back through getEnvInfo and hands it to UrlDispatcher,
// so reading the file and choosing the addresses are checked as one chain.
TEST_F(ServicesTest, EnvironmentFileSelectsTheEnvironment) {
  struct Case {
    // nullopt means there is no file at all, which gives "PROD"; an empty string means an empty
    // file, which gives an empty name. Both end in kind 5.
    std::optional<std::string> content;
    std::string name;
    int kind;
    std::string versionBase;
  };
  // The name is what follows the last newline: "DEV\nQA2" gives "QA2", and "STG\n" gives ""
  // because nothing follows. A lone carriage return stays in the name, so "STG\r" no longer
  // matches STG and falls to kind 5. Case counts too: "qa" gets the PROD address, while "QA7"
  // still gets the QA one.
  const Case cases[] = {
      {std::nullopt, "PROD", 5, bs::kVersionNewsServicePROD},
      {"STG", "STG", 4, bs::kVersionNewsServiceSTG},
      {"STG\n", "", 5, bs::kVersionNewsServicePROD},
      {"STG\r\n", "", 5, bs::kVersionNewsServicePROD},
      {"STG\r", "STG\r", 5, bs::kVersionNewsServicePROD},
      {"DEV\nQA2", "QA2", 2, bs::kVersionNewsServiceQA},
      {"qa", "qa", 5, bs::kVersionNewsServicePROD},
      {"QA_AUTH", "QA_AUTH", 1, bs::kVersionNewsServiceQA},
      {"QA7", "QA7", 3, bs::kVersionNewsServiceQA},
      {"DEV", "DEV", 0, bs::kVersionNewsServiceDEV},
      {"", "", 5, bs::kVersionNewsServicePROD},
  };
  const auto file = arvoFolder() / "target_env.txt";
  for (const Case& c : cases) {
    std::filesystem::remove(file);
    // Binary mode keeps the "\r\n" bytes as written. The temporary stream closes at the end of the
    // statement, so the content is on disk before getEnvInfo reads it.
    if (c.content) std::ofstream(file, std::ios::binary) << *c.content;
    const std::string name = ServiceHandler::getEnvInfo();
    EXPECT_EQ(name, c.name);
    const UrlDispatcher urls(name);
    EXPECT_EQ(urls.kind(), c.kind) << c.name;
    EXPECT_EQ(urls.makeVersionUrl(), c.versionBase + "/?product=VireonOmnelPlugin") << c.name;
  }
}

TEST_F(ServicesTest, AddressesOfEachKind) {
  // LC_ALL takes precedence over LANG, so it has to be unset for the German locale to count.
  kvtest::ScopedEnv lang("LANG", "de_DE.UTF-8"), all("LC_ALL", std::nullopt), languages("LANGUAGE", std::nullopt);
  zenoth::core::set_premiere_language("de_DE");
  const UrlDispatcher stg("STG"), dev("DEV"), qa2("QA2");
  EXPECT_EQ(stg.makeMassageUrl(),
            std::string(bs::kVersionNewsServiceSTG) + "/?product=VireonOmnelPlugin&lang=de&country=DE");
  // DEV gets no lang and country parameters, unlike STG above: its two addresses are equal.
  EXPECT_EQ(dev.makeMassageUrl(), dev.makeVersionUrl());
  // rfind with position 0 matches only at the start, so a result of 0 means "begins with".
  EXPECT_EQ(dev.makeVersionUrl().rfind("http://", 0), 0u);
  EXPECT_EQ(dev.makeTokenUrl(), std::string(bs::kImagingWebServiceDEV) + "/api/v1/oauth2/token");
  EXPECT_EQ(dev.makeTokenUrl().rfind("https://", 0), 0u);
  EXPECT_EQ(qa2.makeInfoUrl(), std::string(bs::kImagingWebServiceQA2) + "/api/v1/user/me");
  zenoth::core::set_premiere_language("en_US");
}

TEST_F(ServicesTest, TestSettingsFileReplacesBuildSettingsKeyByKey) {
  const auto file = scratch_.path() / "settings.json";
  // Only STG and client_id are overridden here. The campaign is given as a number, and the check
  // below expects the build value to stay.
  std::ofstream(file)
      << R"({"imaging_web_service": {"STG": "https://127.0.0.1:1/x"}, "regional_auth": {"test": {"client_id": "c"}},
                            "account_page": {"campaign": 5}})";
  kvtest::ScopedEnv variable("VOP_TEST_SERVICE_SETTINGS", file.string());
  ServiceSettings settings = serviceSettings();
  EXPECT_EQ(settings.imagingWebService["STG"], "https://127.0.0.1:1/x");
  EXPECT_EQ(settings.imagingWebService["PROD"], bs::kImagingWebServicePROD);
  EXPECT_EQ(settings.regionalTest.clientId, "c");
  EXPECT_EQ(settings.regionalTest.base, bs::kRegionalAuthTestBase);
  EXPECT_EQ(settings.accountCampaign, bs::kAccountCampaign);

  // Opening the file again truncates it, and the variable still names it. The STG address going
  // back to the build value shows that settings are read anew on each call and that no earlier
  // override survives.
  std::ofstream(file) << "{not json";
  settings = serviceSettings();
  EXPECT_EQ(settings.imagingWebService["STG"], bs::kImagingWebServiceSTG);
  EXPECT_NE(vopservicetest::allLog().find("WARN SERVICE service settings file unreadable"), std::string::npos);
}

TEST_F(ServicesTest, LanguageCodeFromTheHostLanguage) {
  // Only the full language and country form is matched: "ja" and "ja_JP.UTF-8" both fall back to
  // "en", as does "zh_TW".
  const std::pair<const char*, const char*> cases[] = {
      {"ja_JP", "ja"}, {"zh_CN", "zh-hans"}, {"fr_FR", "fr"},       {"de_DE", "de"}, {"en_US", "en"},
      {"zh_TW", "en"}, {"ja", "en"},         {"ja_JP.UTF-8", "en"}, {"", "en"},
  };
  for (const auto& [language, code] : cases) {
    zenoth::core::set_premiere_language(language);
    EXPECT_EQ(ServiceHandler::getLanguageCode(), code) << language;
  }
  zenoth::core::set_premiere_language("en_US");
}

TEST_F(ServicesTest, LocaleCountryAndTextHelpers) {
  kvtest::ScopedEnv all("LC_ALL", std::nullopt), messages("LC_MESSAGES", std::nullopt);
  {
    kvtest::ScopedEnv lang("LANG", "zh_CN.UTF-8"), languages("LANGUAGE", "zh-Hans-CN");
    std::string locale, country;
    getSysLocale(locale);
    getSysCountry(country);
    EXPECT_EQ(locale, "zh_CN");
    EXPECT_EQ(country, "CN");
    std::vector<std::string> preferred;
    getSysLocaleLanguages(preferred);
    ASSERT_FALSE(preferred.empty());
    EXPECT_EQ(preferred.front(), "zh-Hans-CN");
  }
  {
    kvtest::ScopedEnv lang("LANG", "C"), languages("LANGUAGE", std::nullopt);
    // The starting "x" proves that the helper empties the string when the locale has no country,
    // rather than leaving it alone.
    std::string country = "x";
    getSysCountry(country);
    EXPECT_EQ(country, "");
  }
  // A lone surrogate has no UTF-8 form, and the whole text is given up, including the valid "a"
  // before it.
  EXPECT_EQ(wstring_to_utf8(std::wstring(L"a") + static_cast<wchar_t>(0xD800)), "");
  EXPECT_EQ(wstring_to_utf8(L"caf\u00e9"), "caf\xc3\xa9");
  EXPECT_EQ(platform::utf8_to_wstring("\xff"), L"");
  EXPECT_EQ(platform::get_app_data_path("nle_plugin"),
            (home_ / "Library/Application Support/Arvo/nle_plugin").string());
  EXPECT_EQ(getLocalAppFile("nle_plugin", "inf.txt"), (tokenFolder_ / "inf.txt").string());
  const std::string made = (scratch_.path() / "made").string();
  // True means a new directory was made: an existing one gives false, and parents are not created
  // on the way.
  EXPECT_TRUE(platform::create_directory(made));
  EXPECT_FALSE(platform::create_directory(made));
  EXPECT_FALSE(platform::create_directory(made + "/no/parent"));
  {
    kvtest::ScopedEnv noHome("HOME", std::nullopt);
    EXPECT_EQ(platform::get_app_data_path("nle_plugin"), "");
  }
}

}  // namespace
