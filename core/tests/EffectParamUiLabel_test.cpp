// The parameter labels in each host language, as the host receives them, decoded by Python's codecs.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "kv/KvString.h"
#include "zenoth/core/EffectParamUiLabel.h"
#include "zenoth/core/HostLanguage.h"
#include "zenoth/module/Language.h"
#include "zenoth/module/Translation.h"

namespace {

using namespace zenoth::core;
namespace L = EFFECT_PARAM_UI_LABEL;
namespace C = EFFECT_PARAM_UI_LABEL_COMMON;

// Fills the label strings, which are globals, for one host language at a time and checks their
// bytes against the English texts and the translation table. The language is set first and the two
// label namespaces are initialised last, so a caller finds the labels ready. allLabels pairs the
// strings with their English texts; the first test passes the bytes through Python and compares
// the result with tableText, the second compares them directly. As the globals are shared, a test
// has to choose its language before it reads a label.
void initFor(const std::string& language) {
  set_premiere_language(language);
  zenoth::module::initialize_lang();
  C::init();
  L::init();
}

// The string is pointed at, not copied, so a Label is good only until the next init, which may
// move the select lists' elements.
struct Label {
  const std::string* member;
  std::wstring english;
};

// Takes 44 single labels and then 9 list items, 53 together. Call it after initFor, since it walks
// the select lists as they stand at that moment.
std::vector<Label> allLabels() {
  namespace U = EFFECT_PARAM_UI_LABEL_UNTRANSLATED;
  std::vector<Label> labels = {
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
      {&L::MESSAGE_NOT_SELECTED_CLIP, U::MESSAGE_NOT_SELECTED_CLIP},
      {&L::MESSAGE_NOT_ANALYZED_CLIP, U::MESSAGE_NOT_ANALYZED_CLIP},
      {&L::MESSAGE_ANALYSIS_PARTIAL_SUCCESSED, U::MESSAGE_ANALYSIS_PARTIAL_SUCCESSED},
      {&L::MESSAGE_ANALYSIS_FAILED, U::MESSAGE_ANALYSIS_FAILED},
      {&L::MESSAGE_ANALYZED_CLIP, L"Analyzed."},
      {&L::ERROR_MESSAGE5, U::ERROR_MESSAGE5},
      {&C::ACCOUNT_MANAGEMENT_GROUP_LABEL, L"Account Management"},
      {&C::SIGN_IN_BUTTON_LABEL, L"Sign in"},
      {&C::SIGN_OUT_BUTTON_LABEL, L"Sign out"},
      {&C::VIEW_ACCOUNT_BUTTON_LABEL, L"View Account"},
      {&C::ACCOUNT_PP_BUTTON_LABEL, L"Account Privacy Policy"},
      {&C::ACCOUNT_TOS_BUTTON_LABEL, L"Account Terms of Service"},
      {&C::HELP_AND_VERSION_GROUP_LABEL, L"Help & Version"},
      {&C::HELP_AND_VERSION_BUTTON_LABEL, L"Help"},
      {&C::HELP_AND_VERSION_VERSION_LABEL, L"Version"},
      {&C::CHECK_INFORMATION_BUTTON_LABEL, L"Check Information"},
      {&C::APP_EULA_BUTTON_LABEL, L"App End-User License Agreement"},
      {&C::APP_PP_BUTTON_LABEL, L"App Privacy Policy"},
      {&C::CONFIGURATION_GROUP_LABEL, L"Configuration"},
      {&C::CONFIGURATION_HIDE_NOTE_LABEL, L"Hide notes"},
      {&C::MESSAGE_NOTES_LABEL, L"Notes"},
      {&C::MESSAGE_WARINING_LABEL, L"Warning"},
  };
  // Laid out in the order of the loop below: two modes, two modes, five strengths. The index runs
  // on across the lists, and at() throws on a tenth item, so a list that has grown fails the test
  // instead of being paired with another text.
  const std::vector<std::wstring> items = {L"Auto", L"Manual",      L"Auto", L"Manual",    L"1 (Weak)",
                                           L"2",    L"3 (Default)", L"4",    L"5 (Strong)"};
  std::size_t i = 0;
  for (const auto* list : {&L::STABILIZATION_MODE_SELECT_ITEMS, &L::LENS_BREATHING_COMPENSATION_MODE_SELECT_ITEMS,
                           &L::STABILIZATION_STRENGTH_SELECT_ITEMS}) {
    for (const std::string& item : *list) labels.push_back({&item, items.at(i++)});
  }
  return labels;
}

// The table's text of an English text in a language (the first row wins), else the English text.
std::wstring tableText(const std::wstring& english, int countryType) {
  for (const auto& row : zenoth::module::uiTextTable()) {
    if (english == row.english) return zenoth::module::uiText(row, countryType);
  }
  // A text without a row is expected in English and is then not counted as translated.
  return english;
}

// Two digits a byte keep line breaks and non-ASCII bytes out of the line-based exchange with
// Python. The unsigned loop variable keeps c >> 4 within 0 to 15, so byte 0xE9 gives e9; a
// negative char would index before the table.
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

// Undoes hex pair by pair: "c3a9" gives the two bytes 0xC3 and 0xA9. A lone last digit is dropped.
std::string unhex(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

TEST(EffectParamUiLabel, LabelsDecodeWithTheLanguagesCodecToTheTableTexts) {
  const struct {
    const char* language;
    const char* codec;
    int countryType;
  } languages[] = {{"en_US", "mac_roman", 0},
                   {"ja_JP", "shift_jis", 1},
                   {"zh_CN", "gb2312", 2},
                   {"fr_FR", "mac_roman", 3},
                   {"de_DE", "mac_roman", 4}};
  // An input line is a codec name, a space and hex digits: "mac_roman 8e" is decoded to é and
  // printed as its UTF-8 bytes, c3a9. Decoding is strict, so a byte the codec does not know ends
  // the script with a non-zero exit code.
  const char* decoder =
      "import sys\n"
      "for line in sys.stdin.read().split('\\n'):\n"
      "    if line:\n"
      "        codec, _, h = line.partition(' ')\n"
      "        print(bytes.fromhex(h).decode(codec).encode('utf-8').hex())\n";
  for (const auto& l : languages) {
    SCOPED_TRACE(l.language);
    initFor(l.language);
    const std::vector<Label> labels = allLabels();
    ASSERT_EQ(labels.size(), 53u);
    std::string input;
    for (const Label& label : labels) input += std::string(l.codec) + " " + hex(*label.member) + "\n";
    const kvtest::RunResult decoded = kvtest::runProgram({"python3", "-c", decoder}, input);
    ASSERT_EQ(decoded.exitCode, 0);
    const std::vector<std::string> lines = kvtest::lines(decoded.out);
    // Stops here if the counts differ, because the loop below indexes lines by label.
    ASSERT_EQ(lines.size(), labels.size());
    int translated = 0;
    for (std::size_t i = 0; i < labels.size(); ++i) {
      const std::wstring expected = tableText(labels[i].english, l.countryType);
      if (expected != labels[i].english) ++translated;
      EXPECT_EQ(unhex(lines[i]), KvWideToUtf8(expected)) << KvWideToUtf8(labels[i].english);
    }
    // If the table's English keys stopped matching, both sides could be English and still agree,
    // so more than 40 of the 53 texts must really differ.
    if (l.countryType != 0) {
      EXPECT_GT(translated, 40);
    }
  }
  // Puts the global labels back to English for whatever test runs next.
  initFor("en_US");
}

TEST(EffectParamUiLabel, EnglishLabelsAreTheirTextsAndInitReplacesRatherThanAppends) {
  initFor("en_US");
  // A second init in the same language would leave 4, 4 and 10 items if it appended to the select
  // lists.
  initFor("en_US");
  for (const Label& label : allLabels()) EXPECT_EQ(*label.member, KvWideToUtf8(label.english));
  EXPECT_EQ(C::HELP_AND_VERSION_GROUP_LABEL, "Help & Version");
  EXPECT_EQ(L::STABILIZATION_MODE_SELECT_ITEMS.size(), 2u);
  EXPECT_EQ(L::LENS_BREATHING_COMPENSATION_MODE_SELECT_ITEMS.size(), 2u);
  ASSERT_EQ(L::STABILIZATION_STRENGTH_SELECT_ITEMS.size(), 5u);
  // The default is an index from 0, not the strength itself: index 2 is the item "3 (Default)".
  EXPECT_EQ(L::STABILIZATION_STRENGTH_SELECT_ITEMS[L::STABILIZATION_STRENGTH_SELECT_DEFAULT_VALUE], "3 (Default)");
  EXPECT_EQ(std::count(EFFECT_PARAM_UI_LABEL_COMMON_UNTRANSLATED::IMPORTER_WARNING.begin(),
                       EFFECT_PARAM_UI_LABEL_COMMON_UNTRANSLATED::IMPORTER_WARNING.end(), L'\n'),
            2);
  EXPECT_NE(L::ERROR_MESSAGE5.find("compensation.  The"), std::string::npos);
}

}  // namespace
