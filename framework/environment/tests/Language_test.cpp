/*
 * Checks how a host language string is classified, how it is recorded and used for translation,
 * and how the global C++ locale is reported. The language and the folder steps are state that
 * outlives a test, so the fixtures put them back. Translation tests depend on call order: the
 * language is recorded first, the dictionary is cleared next, and a later lookup then sees the new
 * language.
 */
#include <gtest/gtest.h>

#include <boost/locale/generator.hpp>
#include <locale>
#include <string>
#include <vector>

#include "zenoth/core/HostLanguage.h"
#include "zenoth/module/Language.h"
#include "zenoth/module/PluginFolderSteps.h"
#include "zenoth/module/Translation.h"

namespace {

using namespace zenoth;

// One input with its three expected results. Type and encoding are separate columns because they
// do not move together: fr_FR has type 3 but encoding 0, like English.
struct LanguageCase {
  const char* text;
  int type;
  int encoding;
  const char* exttool;
};

// Exact five-character matches only; everything else is English.
const LanguageCase kLanguageCases[] = {
    {"en_US", 0, 0, "en"}, {"ja_JP", 1, 1, "ja"}, {"zh_CN", 2, 25, "zh-Hans"}, {"fr_FR", 3, 0, "fr"},
    {"de_DE", 4, 0, "de"}, {"en_GB", 0, 0, "en"}, {"ja", 0, 0, "en"},          {"JA_JP", 0, 0, "en"},
    {"", 0, 0, "en"},      {"zh_TW", 0, 0, "en"}, {"ja_JP ", 0, 0, "en"},      {"ja-JP", 0, 0, "en"},
    {"de_AT", 0, 0, "en"}, {"fr_CA", 0, 0, "en"}, {"ja_JP.UTF-8", 0, 0, "en"},
};

TEST(LanguageClassification, TypeEncodingAndCompanionArgumentFollowTheTables) {
  for (const LanguageCase& c : kLanguageCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(module::getCountryType(c.text), c.type);
    EXPECT_EQ(module::codepage_for_locale(c.text), c.encoding);
    EXPECT_EQ(core::lang_string_to_exttool_param(c.text), c.exttool);
  }
}

TEST(LanguageClassification, TextWithEmbeddedZeroIsNotFiveCharactersLong) {
  // The explicit length keeps the zero inside the string. It has size 5 like "ja_JP", but its last
  // character is zero instead of P, so the result is type 0.
  const std::string text("ja_J\0", 5);
  EXPECT_EQ(module::getCountryType(text), 0);
  // Size 6 here: a comparison that stopped at the zero would take this for "ja_JP" and return 1.
  EXPECT_EQ(module::getCountryType(std::string("ja_JP\0", 6)), 0);
  EXPECT_EQ(core::lang_string_to_exttool_param(std::string("de_DE\0", 6)), "en");
}

// Every test leaves the host language as a freshly loaded plug-in has it.
class HostLanguageTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The language goes back before the dictionary is cleared, so the next lookup starts from
    // English.
    core::set_premiere_language("en_US");
    module::initialize_lang();
  }
};

TEST_F(HostLanguageTest, StartsAsEnglishAndKeepsWhatIsRecorded) {
  EXPECT_EQ(core::get_premiere_language(), "en_US");
  core::set_premiere_language("ja_JP");
  EXPECT_EQ(core::get_premiere_language(), "ja_JP");
  core::set_premiere_language("anything at all");
  EXPECT_EQ(core::get_premiere_language(), "anything at all");
}

TEST_F(HostLanguageTest, VersionDialogLanguageIsAlwaysEnglish) {
  for (const char* language : {"en_US", "ja_JP", "zh_CN", "de_DE", "fr_FR"}) {
    core::set_premiere_language(language);
    EXPECT_EQ(core::get_ofx_language(), "en_US");
  }
}

// Records the folder steps that the language set-up runs.
std::vector<std::string> g_steps;
void recordModuleId(const std::string& id) { g_steps.push_back("module id " + id); }
void recordInitLibrary() { g_steps.push_back("init library"); }

class LanguageSetupTest : public HostLanguageTest {
 protected:
  void SetUp() override {
    // The list is global and would otherwise still hold the steps of an earlier test.
    g_steps.clear();
    module::PluginFolderSteps steps;
    steps.initModuleId = recordModuleId;
    steps.initLibrary = recordInitLibrary;
    previous_ = module::setPluginFolderSteps(steps);
  }
  void TearDown() override {
    // GoogleTest calls just the most derived TearDown, so the base version has to be called
    // explicitly to reset the language too.
    module::setPluginFolderSteps(previous_);
    HostLanguageTest::TearDown();
  }
  module::PluginFolderSteps previous_;
};

TEST_F(LanguageSetupTest, RecordsModuleIdThenPointsLoaderAtBundle) {
  module::init_locale("ja_JP");
  // Comparing whole vectors checks the id, the order and that no further step ran.
  EXPECT_EQ(g_steps, (std::vector<std::string>{"module id com.arvo.pmr.plugins.nle-effect", "init library"}));
}

TEST_F(LanguageSetupTest, LanguageGivenToSetupIsNotStored) {
  module::init_locale("de_DE");
  EXPECT_EQ(core::get_premiere_language(), "en_US");
  EXPECT_EQ(module::utf8_to_system_codepage_direct(L"Warning"), L"Warning");
}

// The order of global set-up: record the editor's language, clear the dictionary, then set up.
TEST_F(LanguageSetupTest, GlobalSetupOrderGivesEditorLanguageToNextTranslation) {
  // This lookup happens under English and returns its input, so the later result shows that the
  // change of language took effect.
  EXPECT_EQ(module::utf8_to_system_codepage_direct(L"Analyze"), L"Analyze");  // while loading
  core::set_premiere_language("ja_JP");
  module::initialize_lang();
  module::init_locale("ja_JP");
  EXPECT_EQ(module::utf8_to_system_codepage_direct(L"Analyze"), L"分析");
  // Both steps come from the single init_locale call; recording the language, clearing the
  // dictionary and translating add none.
  EXPECT_EQ(g_steps.size(), 2u);
}

TEST_F(HostLanguageTest, SetupWithoutFolderStepsDoesNothingElse) {
  const module::PluginFolderSteps previous = module::setPluginFolderSteps({});
  module::init_locale("en_US");
  EXPECT_EQ(module::pluginResourceFolder(), "");
  // Restored by hand, since this fixture does not save the steps. The EXPECT checks above do not
  // end the test when they fail, so this line is still reached.
  module::setPluginFolderSteps(previous);
}

class GlobalLocaleTest : public ::testing::Test {
 protected:
  void TearDown() override { std::locale::global(saved_); }
  // A default-constructed std::locale copies the current global one, here before the test body
  // replaces it.
  std::locale saved_ = std::locale();
};

TEST_F(GlobalLocaleTest, LanguageAndCountryComeFromTheGlobalLocale) {
  boost::locale::generator generator;
  std::locale::global(generator("de_AT.UTF-8"));
  EXPECT_EQ(module::language(), "de");
  EXPECT_EQ(module::country(), "AT");
  // The encoding suffix is dropped: "de_AT.UTF-8" gives "de_AT".
  EXPECT_EQ(module::locale(), "de_AT");
}

TEST_F(GlobalLocaleTest, GlobalLocaleWithoutInformationFacetThrowsBadCast) {
  // The classic locale lacks the Boost.Locale information facet that generated locales carry.
  std::locale::global(std::locale::classic());
  EXPECT_THROW(module::language(), std::bad_cast);
  EXPECT_THROW(module::country(), std::bad_cast);
  EXPECT_THROW(module::locale(), std::bad_cast);
}

}  // namespace
