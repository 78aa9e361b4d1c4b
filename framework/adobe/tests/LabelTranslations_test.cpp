// The stabilisation effect's texts in every language of the translation table: each label, option
// item, status message and drawn hint is a key of the table exactly as the effect writes it, and
// comes out of the label set-up in the host's language, not left in English.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "framework/adobe/EffectHost.h"
#include "zenoth/core/EffectParamUiLabel.h"
#include "zenoth/module/Translation.h"

namespace {

namespace L = zenoth::core::EFFECT_PARAM_UI_LABEL;
namespace E = zenoth::core::EFFECT_PARAM_UI_LABEL_UNTRANSLATED;

// Each translated member with its English text.
const std::vector<std::pair<const std::string*, std::wstring>>& labels() {
  // The table keeps pointers to the label members, not copies of their text. It is built once, at
  // the first call, and the test can still read through it whatever each member holds after a
  // later L::init().
  static const std::vector<std::pair<const std::string*, std::wstring>> table{
      {&L::ANALYZE_BUTTON_LABEL, L"Analyze"},
      {&L::ANALYZE_STATUS_MESSAGE_LABEL, L"Status"},
      {&L::STABILIZATION_GROUP_LABEL, L"Stabilization"},
      {&L::STABILIZATION_APPLY_LABEL, L"Apply"},
      {&L::STABILIZATION_MODE_SELECT_LABEL, L"Cropping mode"},
      {&L::STABILIZATION_ALLOW_BLACK_AREA_APPLY_LABEL, L"Allow black area"},
      {&L::STABILIZATION_AUTO_CROPPING_AMOUNT_LABEL, L"Auto cropping amount"},
      {&L::STABILIZATION_MANUAL_CROPPING_AMOUNT_LABEL, L"Cropping amount"},
      {&L::STABILIZATION_STRENGTH_SELECT_LABEL, L"Strength"},
      {&L::STABILIZATION_HORIZON_LOCK_APPLY_LABEL, L"Horizon lock"},
      {&L::STABILIZATION_CAMERAWORK_OPTIMIZATION_APPLY_LABEL, L"Framing optimization"},
      {&L::MANUAL_ROLL_ANGLE_VALUE_LABEL, L"Roll angle adjustment"},
      {&L::LENS_BREATHING_COMPENSATION_GROUP_LABEL, L"Lens breathing compensation"},
      {&L::LENS_BREATHING_COMPENSATION_APPLY_LABEL, L"Apply"},
      {&L::LENS_BREATHING_COMPENSATION_MODE_SELECT_LABEL, L"Cropping mode"},
      {&L::LENS_BREATHING_COMPENSATION_AUTO_CROPPING_AMOUNT_LABEL, L"Auto cropping amount"},
      {&L::LENS_BREATHING_COMPENSATION_MANUAL_CROPPING_AMOUNT_LABEL, L"Cropping amount"},
      {&L::OUTPUT_SUMMARY_GROUP_LABEL, L"Output summary"},
      {&L::LENS_DISTORTION_CORRECTION_GROUP_LABEL, L"Lens distortion compensation"},
      {&L::LENS_DISTORTION_CORRECTION_APPLY_LABEL, L"Apply"},
      {&L::ROLLING_SHUTTER_REPAIR_GROUP_LABEL, L"Rolling shutter reduction"},
      {&L::ROLLING_SHUTTER_REPAIR_APPLY_LABEL, L"Apply"},
      {&L::MESSAGE_NOT_SELECTED_CLIP, L"Not Selected Clip. Please select it."},
      {&L::MESSAGE_NOT_ANALYZED_CLIP, L"Not Analyzed yet. Please push the Analyze button."},
      {&L::MESSAGE_ANALYSIS_PARTIAL_SUCCESSED,
       L"This clip does not contain sufficient metadata. Part of adjustments has been canceled."},
      {&L::MESSAGE_ANALYSIS_FAILED, L"This clip does not contain sufficient metadata. Operation has been canceled."},
      {&L::MESSAGE_ANALYZED_CLIP, L"Analyzed."},
      {&L::ERROR_MESSAGE5,
       L"This clip does not contain sufficient metadata for stabilization and lens breathing compensation.  The "
       L"operation has been canceled."},
  };
  return table;
}

// An item's position counts here: the test compares entry k of the member with entry k of this
// list, so both must keep the same order and length.
const std::vector<std::pair<const std::vector<std::string>*, std::vector<std::wstring>>>& optionLists() {
  static const std::vector<std::pair<const std::vector<std::string>*, std::vector<std::wstring>>> table{
      {&L::STABILIZATION_MODE_SELECT_ITEMS, {L"Auto", L"Manual"}},
      {&L::LENS_BREATHING_COMPENSATION_MODE_SELECT_ITEMS, {L"Auto", L"Manual"}},
      {&L::STABILIZATION_STRENGTH_SELECT_ITEMS, {L"1 (Weak)", L"2", L"3 (Default)", L"4", L"5 (Strong)"}},
  };
  return table;
}

// The English texts drawn through the translation: the status messages and the hints.
const std::vector<std::wstring>& drawnTexts() {
  // These wide English texts serve twice: as keys to look up in the table and as the input of the
  // translation function. Some, such as MESSAGE_ANALYZED_CLIP, also have a label member in
  // labels(), so both ways to the screen are checked.
  static const std::vector<std::wstring> texts{E::STABILIZATION_ALLOW_BLACK_AREA_HINT_MESSAGE,
                                               E::STABILIZATION_HORIZON_LOCK_HINT_MESSAGE,
                                               E::ROLLING_SHUTTER_REPAIR_HINT_MESSAGE1,
                                               E::MESSAGE_ANALYZED_CLIP,
                                               E::MESSAGE_NOT_SELECTED_CLIP,
                                               E::ERROR_MESSAGE5,
                                               E::MESSAGE_NOT_ANALYZED_CLIP,
                                               E::MESSAGE_ANALYSIS_FAILED,
                                               E::MESSAGE_ANALYSIS_PARTIAL_SUCCESSED};
  return texts;
}

// The host language and the label members outlive a test, so TearDown puts English back for
// whatever runs next in this process. It runs after a failed ASSERT too. The language is set
// before L::init(), because init fills the labels for the language in force at that time.
struct LabelTranslations : ::testing::Test {
  void TearDown() override {
    zenoth::framework::adobe::setHostLanguage("en_US");
    L::init();
  }
};

// Three passes: every English text is looked up among the table's keys, then the labels are
// compared with their texts under en_US, then each of four other languages must change them. The
// first pass gives a clearer failure than the last, since a text without a row would also show up
// there as left in English.
TEST_F(LabelTranslations, EveryTextIsAKeyAndTranslatedInEveryLanguageOfTheTable) {
  // The lookup is by the exact string, so one differing space or full stop is a miss.
  // ERROR_MESSAGE5, for example, has two spaces before "The", and its row needs them as well.
  std::set<std::wstring> keys;
  for (const zenoth::module::UiTextRow& row : zenoth::module::uiTextTable()) keys.insert(row.english);
  // Repeated texts are kept: "Apply" goes in four times, once for each group that has such a
  // label, and is simply looked up four times.
  std::vector<std::wstring> english;
  for (const auto& [member, text] : labels()) english.push_back(text);
  for (const auto& [member, items] : optionLists()) english.insert(english.end(), items.begin(), items.end());
  english.insert(english.end(), drawnTexts().begin(), drawnTexts().end());
  // Numerals are the same in every language and need no row.
  const std::set<std::wstring> numerals{L"2", L"4"};
  for (const std::wstring& text : english) {
    if (numerals.count(text) == 0) {
      EXPECT_EQ(keys.count(text), 1u) << "no row keyed as the effect writes it";
    }
  }

  // In English every label is its text, byte for byte (all of them ASCII).
  const auto ascii = [](const std::wstring& text) {
    // A character outside ASCII becomes '?' instead of being cut to a byte, so a text that breaks
    // the ASCII assumption fails the comparison with its label.
    std::string out;
    for (wchar_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
  };
  zenoth::framework::adobe::setHostLanguage("en_US");
  L::init();
  for (const auto& [member, text] : labels()) EXPECT_EQ(*member, ascii(text));

  // Texts that are one word in English and in that language.
  const std::set<std::pair<std::string, std::wstring>> sameWord{{"de_DE", L"Status"}};
  // Each round sets the language and then runs L::init() again; without the second step the labels
  // would still hold the text of the round before.
  for (const char* language : {"ja_JP", "zh_CN", "de_DE", "fr_FR"}) {
    SCOPED_TRACE(language);
    zenoth::framework::adobe::setHostLanguage(language);
    L::init();
    for (const auto& [member, text] : labels()) {
      EXPECT_FALSE(member->empty());
      // This error text is neither empty nor equal to the English, so the two other checks would
      // let it pass as a translation.
      EXPECT_NE(*member, "Charset Conversion Error");
      // Only the pair of de_DE and "Status" is let off; in the other three languages "Status" has
      // to change like any other label. The check shows that a text differs from the English, not
      // that its wording is right.
      if (sameWord.count({language, text}) == 0) {
        EXPECT_NE(*member, ascii(text)) << "left in English";
      }
    }
    for (const auto& [member, items] : optionLists()) {
      // The sizes must agree before the loop indexes both lists with k, hence an ASSERT that ends
      // the test.
      ASSERT_EQ(member->size(), items.size());
      for (std::size_t k = 0; k < items.size(); ++k) {
        if (numerals.count(items[k]) == 0) {
          EXPECT_NE((*member)[k], ascii(items[k])) << "left in English";
        }
      }
    }
    for (const std::wstring& text : drawnTexts()) {
      // Drawn texts have no label member to read, so they go straight through the translation
      // function, wide string in and wide string out, under the language set at the top of this
      // round.
      EXPECT_NE(zenoth::module::utf8_to_system_codepage_direct(text), text) << "drawn in English";
    }
  }
}

}  // namespace
