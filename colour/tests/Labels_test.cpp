// The colour effect's labels in English and, for a Japanese host, in Shift-JIS as Python's codec
// writes the table's Japanese texts.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "colour/EffectParamUiLabel.h"
#include "kv/KvString.h"
#include "zenoth/core/HostLanguage.h"
#include "zenoth/module/Translation.h"

using zenoth::core::EFFECT_PARAM_UI_LABEL;

namespace {

// The order matters: the host language is set first, the translation is initialised from it, and
// the labels are filled last. The labels are static, so a switch holds for the whole process until
// the next call.
void useHostLanguage(const std::string& language) {
  zenoth::core::set_premiere_language(language);
  zenoth::module::initialize_lang();
  EFFECT_PARAM_UI_LABEL::init();
}

// The order must match the expected lists in the tests below, which compare by position. Call it
// after useHostLanguage: at() throws while the mode items are not filled.
std::vector<std::string> allLabels() {
  return {EFFECT_PARAM_UI_LABEL::EI_CLIP_STATUS_LABEL,       EFFECT_PARAM_UI_LABEL::EI_MODE_SELECT_LABEL,
          EFFECT_PARAM_UI_LABEL::EI_MODE_SELECT_ITEMS.at(0), EFFECT_PARAM_UI_LABEL::EI_MODE_SELECT_ITEMS.at(1),
          EFFECT_PARAM_UI_LABEL::EI_MODE_SELECT_ITEMS.at(2), EFFECT_PARAM_UI_LABEL::EI_EMBEDDEDLUT_GROUP_LABEL,
          EFFECT_PARAM_UI_LABEL::EI_EMBEDDEDLUT_APPLY_LABEL, EFFECT_PARAM_UI_LABEL::EXPOSURE_GROUP_LABEL,
          EFFECT_PARAM_UI_LABEL::EXPOSURE_VALUE_LABEL,       EFFECT_PARAM_UI_LABEL::EXPOSURE_SUMMARY_GROUP_LABEL};
}

struct LabelsTest : ::testing::Test {
  // Puts the shared labels back to English, so a test that switched to Japanese does not affect
  // the next one.
  void TearDown() override { useHostLanguage("en_US"); }
  kvtest::ScratchFolder scratch;
};

TEST_F(LabelsTest, EnglishHostShowsTheTextsUnchanged) {
  useHostLanguage("en_US");
  EXPECT_EQ(allLabels(), (std::vector<std::string>{"Status", "EI mode", "Metadata", "Manual", "Off", "Embedded LUT",
                                                   "Use embedded LUT", "Exposure", "Exposure", "Exposure Summary"}));
  useHostLanguage("en_US");  // a second global set-up refills, never appends
  EXPECT_EQ(EFFECT_PARAM_UI_LABEL::EI_MODE_SELECT_ITEMS.size(), 3u);
  EXPECT_NE(zenoth::core::EFFECT_PARAM_UI_LABEL_UNTRANSLATED::EI_CLIP_STATUS_MESSAGE_LABEL.find(L"color correction"),
            std::wstring::npos);
}

TEST_F(LabelsTest, JapaneseHostGetsShiftJisOfTheTranslations) {
  useHostLanguage("ja_JP");
  const std::vector<std::string> japanese{"状態",        "EIモード",          "メタデータ", "マニュアル", "オフ",
                                          "埋め込みLUT", "埋め込みLUTを使用", "露出",       "露出",       "露出の概要"};
  const std::vector<std::string> labels = allLabels();
  // One label per line as hex digits, so the Shift-JIS bytes reach Python as plain ASCII. For
  // example, オフ is sent as 83498374.
  std::string request;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    std::string hex;
    // The byte must be unsigned: where char is signed, 0x83 would be negative and the shift would
    // index before the digits. Here it gives 8 and then 3.
    for (unsigned char c : labels[i]) {
      static const char* digits = "0123456789abcdef";
      hex += digits[c >> 4];
      hex += digits[c & 15];
    }
    request += hex + "\n";
  }
  // Python decodes our bytes with its shift_jis codec.
  const auto python = kvtest::runProgram(
      {VOP_PYTHON3, "-X", "utf8", "-c",
       "import sys\nfor line in sys.stdin.read().split():\n    print(bytes.fromhex(line).decode('shift_jis'))"},
      request);
  // Bytes that are not valid Shift-JIS raise an exception in Python, which ends it with a non-zero
  // code.
  ASSERT_EQ(python.exitCode, 0);
  EXPECT_EQ(kvtest::lines(python.out), japanese);
}

}  // namespace
