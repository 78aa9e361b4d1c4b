// Constants and helpers: the privacy-policy page language from "config.plist", the agreement
// checker's mode, and the base address of the account requests it chooses. Property lists are
// written by Python's plistlib.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TestSupport.h"
#include "signin/Constants.h"
#include "signin/ServiceEnvironment.h"

using namespace signin;
namespace fs = std::filesystem;

namespace {

// Writes a property list with plistlib: the Python expression of its top level, XML or binary.
void writePlist(const fs::path& file, const std::string& expression, bool binary = false) {
  fs::create_directories(file.parent_path());
  // The expression is pasted into the script as Python source, while the path travels as an
  // argument and needs no quoting.
  const kvtest::RunResult made =
      kvtest::runProgram({fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3", "-c",
                          "import plistlib, sys\nopen(sys.argv[1], 'wb').write(plistlib.dumps(" + expression +
                              ", fmt=plistlib.FMT_" + (binary ? "BINARY" : "XML") + "))",
                          file.string()});
  // A fatal assertion leaves only this helper; the calling test runs on.
  ASSERT_EQ(made.exitCode, 0) << expression;
}

TEST(SigninConstants, ThePrivacyPageLanguageComesFromTheBundleSettings) {
  kvtest::ScratchFolder scratch;
  const fs::path resources = scratch.path() / "Resources";
  const std::pair<std::string, std::string> cases[] = {
      {"{'LANG': 'zh-Hant'}", "ct"}, {"{'LANG': 'Base'}", "us"}, {"{'LANG': 'ja'}", "jp"},
      {"{'LANG': 'pt-PT'}", "en"},   {"{'OTHER': 'de'}", "en"},  {"{'LANG': 3}", "en"},
  };
  bool binary = false;
  for (const auto& [expression, code] : cases) {
    // The format flips with each case, starting with binary, so both forms of property list are
    // read without doubling the table.
    writePlist(resources / "config.plist", expression, binary = !binary);
    EXPECT_EQ(Constants::ppLangCode(resources.string()), code) << expression;
  }
  // A list cut off in the middle falls back to "en", as do an unlisted language, a missing key and
  // a value that is not text.
  std::ofstream(resources / "config.plist", std::ios::trunc) << "<plist><dict><key>LANG";
  EXPECT_EQ(Constants::ppLangCode(resources.string()), "en");
  EXPECT_EQ(Constants::ppLangCode(VOP_SIGNIN_RESOURCES), "us");  // the bundle's own settings
  EXPECT_EQ(Constants::langMap().size(), 15u);
  // The test program is in no bundle: no settings, "en".
  EXPECT_EQ(Constants::ppUrl(), std::string(VOP_SUPPORT_SITE_URL) + "/pp/qv/en.html");
}

TEST(SigninConstants, ReadPlistKeepsTheListedKeys) {
  kvtest::ScratchFolder scratch;
  const fs::path file = scratch.path() / "x.plist";
  writePlist(file, "{'a': 'x', 'LANGS': 'y'}");
  // Keys are compared whole: "LANGS" does not satisfy "LANG". An empty key list, as in the next
  // check, means no filter and returns both entries.
  EXPECT_TRUE(Helper::readPlist({"LANG"}, file.string()).empty());
  EXPECT_EQ(Helper::readPlist({}, file.string()).size(), 2u);
  EXPECT_TRUE(Helper::readPlist({}, (scratch.path() / "missing.plist").string()).empty());
}

// Mode "1" selects the QA base, "0" PROD, and "2" the one that target_env.txt names. Any other
// mode, or none, leaves the base of baseUrlStr().
TEST(SigninConstants, TheCheckersModeChoosesTheBaseOfTheAccountRequests) {
  kvtest::ScratchFolder scratch;
  const fs::path settings = scratch.path() / "settings.json";
  std::ofstream(settings) << R"({"imaging_web_service": {"DEV": "https://dev.test", "QA": "https://qa.test",
      "PROD": "https://prod.test"}})";
  // Must be in place before baseUrlStr() is first called below, because that value then holds for
  // the rest of the process.
  kvtest::ScopedEnv settingsVariable("VOP_TEST_SERVICE_SETTINGS", settings.string());
  const fs::path library = scratch.path() / "home" / "Library";
  const fs::path prefs = library / "Preferences" / "com.arvo.Ulvane-Checker.plist";
  fs::create_directories(library / "Application Support" / "Arvo");
  std::ofstream(library / "Application Support" / "Arvo" / "target_env.txt") << "DEV";

  EXPECT_EQ(Helper::loadPpMode(), std::nullopt);  // no file
  const std::string kept = baseUrlStr();          // fixed at its first use
  EXPECT_EQ(ppModeBaseUrlStr(), kept);
  const std::tuple<std::string, std::optional<std::string>, std::string> cases[] = {
      {"{'PP/mode': '1'}", "1", "https://qa.test"},  {"{'PP/mode': '0'}", "0", "https://prod.test"},
      {"{'PP/mode': '2'}", "2", "https://dev.test"}, {"{'PP/mode': '3'}", "3", kept},
      {"{'PP': {'mode': '1'}}", std::nullopt, kept}, {"{'PP/mode': 1}", std::nullopt, kept},
  };
  // Each round overwrites the same file, so the right answers also show that the mode is not
  // cached. A nested key and a numeric value both count as no mode.
  for (const auto& [expression, mode, base] : cases) {
    writePlist(prefs, expression, true);
    EXPECT_EQ(Helper::loadPpMode(), mode) << expression;
    EXPECT_EQ(ppModeBaseUrlStr(), base) << expression;
  }
  // The mode is "2" as in the table, but with target_env.txt changed from DEV to QA the base moves
  // from dev.test to qa.test.
  writePlist(prefs, "{'PP/mode': '2'}");
  std::ofstream(library / "Application Support" / "Arvo" / "target_env.txt", std::ios::trunc) << "QA";
  EXPECT_EQ(ppModeBaseUrlStr(), "https://qa.test");  // read anew
}

}  // namespace
