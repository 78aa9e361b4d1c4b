/*
 * Tests the translation of UI texts: the host language is set, initialize_lang fills the
 * dictionary for it, and a lookup gives the translated text or, for an unknown key, the key
 * itself. Language and dictionary outlast a single test, so the fixture goes back to English after
 * each one. The remaining tests build a dictionary of their own or walk the text table directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "zenoth/core/HostLanguage.h"
#include "zenoth/module/Language.h"
#include "zenoth/module/Translation.h"

namespace {

using namespace zenoth;

class TranslationTest : public ::testing::Test {
 protected:
  // LanguageChangeTakesEffectOnlyAfterInitializeLang depends on this, as its first check expects
  // English without choosing a language.
  void TearDown() override { useHostLanguage("en_US"); }
  // The order is fixed: initialize_lang works from the language set just before it.
  static void useHostLanguage(const char* language) {
    core::set_premiere_language(language);
    module::initialize_lang();
  }
  static std::wstring tr(const std::wstring& text) { return module::utf8_to_system_codepage_direct(text); }
};

TEST_F(TranslationTest, TellingRowsInEachLanguage) {
  struct Case {
    const char* language;
    const wchar_t* key;
    const wchar_t* expected;
  };
  // Keys are matched exactly, including case: "stabilization" and "Stabilization" have different
  // German texts. Spaces within a translation are kept, as in " Analyse".
  const Case cases[] = {
      {"ja_JP", L"Analyze", L"分析"},
      {"de_DE", L"Analyze", L" Analyse"},
      {"fr_FR", L"Analyze", L"Analyser"},
      {"zh_CN", L"Analyze", L"分析"},
      {"de_DE", L"stabilization", L"Stabilisierung"},
      {"de_DE", L"Stabilization", L"Stabilisieren"},
      {"fr_FR", L"stabilization", L"stabilisation"},
      {"fr_FR", L"Stabilization", L"Stabiliser"},
      {"ja_JP", L"Stabilization", L"手ブレ補正"},
      {"zh_CN", L"Correction\u3000", L"校正\u3000"},
      {"ja_JP", L"Correction\u3000", L"補正"},
      {"de_DE", L"Correction", L"Correction"},                   // not a key without the ideographic space
      {"zh_CN", L"Rolling shutter reduction", L"滚动快门修复"},  // the first of two rows
      {"de_DE", L"Strength", L"Stärke"},
      {"fr_FR", L"Information", L"Volet"},
      {"zh_CN", L"Progress", L"Progress"},
      {"ja_JP", L"1 (Weak)|2|3 (Default)|4|5 (Strong)", L"1 (弱)|2|3 (デフォルト)|4|5 (強)"},
      {"fr_FR", L"1 (Weak)|2|3 (Default)|4|5 (Strong)", L"1 (Faible)|2|3 (Par défaut)|4|5 (Élevé)"},
      {"ja_JP", L"not a UI text", L"not a UI text"},
      {"ja_JP", L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    useHostLanguage(c.language);
    EXPECT_EQ(tr(c.key), c.expected);
  }
}

TEST_F(TranslationTest, EnglishAndUnknownLanguagesGiveEveryKeyBack) {
  // zh_TW does not fall back to the zh_CN texts, so the language part alone is not enough for a
  // match.
  for (const char* language : {"en_US", "zh_TW", "", "en_GB"}) {
    SCOPED_TRACE(language);
    useHostLanguage(language);
    for (const module::UiTextRow& row : module::uiTextTable()) EXPECT_EQ(tr(row.english), row.english);
  }
}

TEST_F(TranslationTest, LanguageChangeTakesEffectOnlyAfterInitializeLang) {
  EXPECT_EQ(tr(L"Warning"), L"Warning");
  core::set_premiere_language("fr_FR");
  EXPECT_EQ(tr(L"Warning"), L"Warning");  // the dictionary still holds the English texts
  module::initialize_lang();
  EXPECT_EQ(tr(L"Warning"), L"Avertissement");
  core::set_premiere_language("de_DE");
  module::initialize_lang();
  EXPECT_EQ(tr(L"Warning"), L"Warnung");
}

TEST_F(TranslationTest, TextIsLookedUpToItsFirstZeroElement) {
  useHostLanguage("ja_JP");
  // The length must be given, 7 + 1 + 6 = 14, because a wstring built from the literal alone would
  // already stop at the zero.
  EXPECT_EQ(tr(std::wstring(L"Analyze\0Status", 14)), L"分析");
  EXPECT_EQ(tr(std::wstring(L"\0Analyze", 8)), L"");
  EXPECT_EQ(tr(L"Analyze"), module::utf8_to_system_codepage_direct(L"Analyze", true));  // flag unread
}

TEST(TranslateDictionary, BuildsFromAnySourceToAnyTargetFirstRowWinning) {
  // The stale entry shows that building a dictionary first empties it.
  module::TranslateDictionary dictionary{{L"stale", L"entry"}};
  EXPECT_TRUE(module::make_translate_dictionary(dictionary, "ja_JP", "de_DE"));
  EXPECT_EQ(dictionary.count(L"stale"), 0u);
  // Both "stabilization" and "Stabilization" are 手ブレ補正 in Japanese: the first row decides.
  EXPECT_EQ(module::translate(L"手ブレ補正", dictionary), L"Stabilisierung");
  EXPECT_EQ(module::translate(L"分析", dictionary), L" Analyse");
  // With Japanese as the source the English text is no key, so it comes back unchanged.
  EXPECT_EQ(module::translate(L"Analyze", dictionary), L"Analyze");

  // An unknown target is no failure: the call returns true and each key maps to itself.
  EXPECT_TRUE(module::make_translate_dictionary(dictionary, "en_US", "xx_XX"));
  for (const auto& [key, value] : dictionary) EXPECT_EQ(key, value);
}

// The table itself: complete rows, option lists and fixed parts kept in every language.
TEST(UiTextTable, EveryLanguageHasARealTextForEveryRow) {
  std::set<std::wstring> keys;
  bool repeatedKeyWithOtherText = false;
  for (const module::UiTextRow& row : module::uiTextTable()) {
    // insert reports false for a key already seen, so the set counts distinct keys while the table
    // may hold more rows.
    if (!keys.insert(row.english).second) repeatedKeyWithOtherText = true;
  }
  EXPECT_EQ(keys.size(), 113u);
  EXPECT_TRUE(repeatedKeyWithOtherText);

  // Texts that are the same word in English and in that language.
  const std::set<std::wstring> sameAsEnglish{L"Progress", L"Version", L"Status", L"Correction\u3000"};
  for (std::size_t index = 0; index < module::uiTextTable().size(); ++index) {
    const module::UiTextRow& row = module::uiTextTable()[index];
    const std::wstring english = row.english;
    SCOPED_TRACE("row " + std::to_string(index));
    // The bar separates the choices of an option list, so a translation with another count would
    // shift them. "1 (Weak)|2|3 (Default)|4|5 (Strong)" has four bars in each language.
    const auto items = [](const std::wstring& s) { return std::count(s.begin(), s.end(), L'|'); };
    const auto lineFeeds = [](const std::wstring& s) { return std::count(s.begin(), s.end(), L'\n'); };
    for (int type = 1; type <= 4; ++type) {
      // uiText can return null, from which no wstring may be built; types 1 to 4 each have to give
      // a text.
      const std::wstring text = module::uiText(row, type);
      EXPECT_FALSE(text.empty());
      if (text == english) {
        EXPECT_TRUE(sameAsEnglish.count(english) != 0) << "row not translated, type " << type;
      }
      EXPECT_EQ(items(text), items(english));
      EXPECT_EQ(lineFeeds(text), lineFeeds(english));
      if (english.find(L"xx.yy.zz") != std::wstring::npos) {
        EXPECT_NE(text.find(L"xx.yy.zz"), std::wstring::npos);
      }
    }
  }
  // Type 5 is just past the last language and gives null instead of reading beyond the row.
  EXPECT_EQ(module::uiText(module::uiTextTable()[0], 5), nullptr);
}

}  // namespace
