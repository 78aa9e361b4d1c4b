/*
 * Checks how wide UI text becomes bytes in the legacy Mac encoding that belongs to the host
 * language: Mac Roman, Mac Japanese or simplified Chinese. The host language is state shared by
 * the whole process, so a test selects it through the fixture before converting, and the fixture
 * puts English back afterwards. The first tests compare with bytes written out by hand, including
 * texts that cannot be converted. The later ones hand the UI texts, and then the characters of the
 * Basic Multilingual Plane, to a Python child process and compare its codecs' answers with ours as
 * hex, where "!" stands for a failure.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EnvTestSupport.h"
#include "kv/KvString.h"
#include "zenoth/core/HostLanguage.h"
#include "zenoth/module/Codepage.h"
#include "zenoth/module/Language.h"
#include "zenoth/module/Translation.h"

namespace {

using namespace zenoth;
// A failed conversion is reported in band: the function returns this text where the bytes would
// be, so comparing the whole result with it is how the tests tell failure from success.
const std::string kFailure(module::kCharsetConversionError);

// The helper is static because it touches process-wide state and nothing in the fixture object.
// The tests that switch language derive from this class for the sake of its TearDown.
class CodepageTest : public ::testing::Test {
 protected:
  // Runs after a failed test as well, so a test that stops under Japanese or Chinese does not
  // leave that language behind for the next one in the same process.
  void TearDown() override { useHostLanguage("en_US"); }
  static void useHostLanguage(const std::string& language) {
    // The order matters: initialize_lang takes no argument and works from the language set just
    // before, so swapping the two calls would leave the previous language in effect.
    core::set_premiere_language(language);
    module::initialize_lang();
  }
};

// Holds the rule that a text converts whole or not at all. Under zh_CN the text 強度 fails because
// of its first character, although 度 is in GB 2312; the result is the failure text, with no
// partial bytes and no replacement character.
TEST_F(CodepageTest, ConversionFollowsTheHostLanguage) {
  // The text is a std::wstring so that a row can hold a U+0000 in the middle; a plain pointer
  // would end there.
  struct Case {
    const char* language;
    std::wstring text;
    std::string expected;
  };
  // Builds U+0001 to U+007F, 127 characters that Mac Roman keeps as the same byte values. It
  // starts at 1 because a U+0000 would end the converted text, as the "ab" row below shows.
  std::wstring ascii;
  std::string asciiBytes;
  for (int c = 1; c < 0x80; ++c) {
    ascii.push_back(static_cast<wchar_t>(c));
    asciiBytes.push_back(static_cast<char>(c));
  }
  // The bytes can be read off by character. For 強度 in Japanese, 8B AD is the first character and
  // 93 78 the second, and the closing x in the literal is that byte 78. The rows with an explicit
  // length pass it because a wide literal would otherwise stop at its first NUL. The last three
  // rows hold values that are no characters at all: a lone surrogate, a number just past U+10FFFF,
  // and -1.
  const Case cases[] = {
      {"en_US", L"", ""},
      {"en_US", ascii, asciiBytes},
      {"ja_JP", L"", ""},
      {"en_US", L"Analyze", "Analyze"},
      {"de_DE", L"Stärke",
       "St\x8A"
       "rke"},
      {"fr_FR", L"Élevé", "\x83lev\x8E"},
      {"en_US", L"\u2206\uF8FF\u20AC", "\xC6\xF0\xDB"},  // increment, logo and euro of the Mac table
      {"en_US", L"\u0394", kFailure},                    // Greek delta is not in it
      {"ja_JP", L"強度", "\x8B\xAD\x93x"},
      {"ja_JP", L"\uFFE0", kFailure},  // fullwidth cent: only U+00A2 is there
      {"en_US", L"強度", kFailure},
      {"fr_FR", L"強度", kFailure},
      {"zh_CN", L"强度", "\xC7\xBF\xB6\xC8"},
      {"zh_CN", L"強度", kFailure},  // traditional form is not in GB 2312
      {"en_US", L"Correction\u3000", kFailure},
      {"zh_CN", L"校正\u3000", "\xD0\xA3\xD5\xFD\xA1\xA1"},
      {"en_US", std::wstring(L"ab\0cd", 5), "ab"},
      {"en_US", std::wstring(L"ab\0強", 4), kFailure},  // the whole text is converted
      {"en_US", std::wstring(1, static_cast<wchar_t>(0xD800)), kFailure},
      {"ja_JP", std::wstring(L"a") + static_cast<wchar_t>(0x110000), kFailure},
      {"zh_CN", std::wstring(1, static_cast<wchar_t>(-1)), kFailure},
  };
  // The language is selected again for each row, so the rows do not depend on their order.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + KvWideToUtf8(c.text));
    useHostLanguage(c.language);
    EXPECT_EQ(module::utf8_to_system_codepage(c.text), c.expected);
    // The second argument must not change the result for these rows, neither the converted bytes
    // nor the failure text.
    EXPECT_EQ(module::utf8_to_system_codepage(c.text, true), c.expected);
  }
}

// The Ex variant looks the text up as an English key first and converts the translation.
// "Strength" thus gives the bytes of "Stärke" under German and of 強度 under Japanese.
TEST_F(CodepageTest, ExTranslatesFirst) {
  useHostLanguage("de_DE");
  EXPECT_EQ(module::utf8_to_system_codepageEx(L"Strength"),
            "St\x8A"
            "rke");
  useHostLanguage("ja_JP");
  EXPECT_EQ(module::utf8_to_system_codepageEx(L"Strength", true), "\x8B\xAD\x93x");
  useHostLanguage("en_US");
  EXPECT_EQ(module::utf8_to_system_codepageEx(L"Strength"), "Strength");
  // This text is no English key, so nothing replaces it, and it reaches the Mac Roman conversion
  // as it stands and fails there.
  EXPECT_EQ(module::utf8_to_system_codepageEx(L"手ブレ補正"), kFailure);
}

// Under each host language, every translation converts, except the texts that carry an
// ideographic space and are handed out in Mac Roman.
TEST_F(CodepageTest, EveryTranslationFitsItsLanguagesEncoding) {
  for (const char* language : {"en_US", "ja_JP", "zh_CN", "de_DE", "fr_FR"}) {
    SCOPED_TRACE(language);
    useHostLanguage(language);
    // Maps the language name to the number that uiText takes to pick a column of the row.
    const int type = module::getCountryType(language);
    for (const module::UiTextRow& row : module::uiTextTable()) {
      const std::wstring translated = module::uiText(row, type);
      const bool ideographicSpace = translated.find(L'\u3000') != std::wstring::npos;
      // Codepage 0 is the Mac Roman case. "Correction" with its U+3000 therefore must fail under
      // English, German and French, while Chinese can encode that space as A1 A1 and the Japanese
      // text does not contain one.
      const bool expectFailure = ideographicSpace && module::codepage_for_locale(language) == 0;
      // Converts by way of the English key and not the translated text, so the lookup is tested
      // along with the encoding. For a repeated key the lookup may answer from another row than
      // this one, so rows that share a key must agree on whether their texts hold U+3000.
      EXPECT_EQ(module::utf8_to_system_codepageEx(row.english) == kFailure, expectFailure) << KvWideToUtf8(row.english);
    }
  }
}

// Names the Python codec to compare with for a host language. English, German and French share the
// default branch, as they share Mac Roman. The names go to the Python process as they are, so they
// must be ones it knows.
const char* pythonCodec(const std::string& language) {
  switch (module::codepage_for_locale(language)) {
    case module::kEncodingMacJapanese: return "shift_jis";
    case module::kEncodingMacChineseSimplified: return "gb2312";
    default: return "mac_roman";
  }
}

// Undoes envtest::toHex by reading two digits per byte. Writing the bound as i + 1 < size keeps an
// empty string from wrapping around and drops an unpaired last digit; std::stoi throws on a pair
// that does not start with a hex digit.
std::string fromHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Every UI text of every language, converted under every host language, gives the same bytes as
// Python's codec; a text that the codec cannot encode gives the failure text.
TEST_F(CodepageTest, UiTextsMatchPythonCodecs) {
  // The texts of every column are tried under every language, not just their own, so Japanese and
  // Chinese texts also meet Mac Roman and must fail there.
  const std::vector<std::string> languages{"en_US", "ja_JP", "zh_CN", "de_DE", "fr_FR"};
  std::vector<std::wstring> texts;
  for (const module::UiTextRow& row : module::uiTextTable())
    for (int type = 0; type <= 4; ++type) texts.push_back(module::uiText(row, type));

  // Collects one line per pair of language and text, so that a single Python process answers them
  // all. The text travels as hex of its UTF-8 bytes because some UI texts contain line feeds,
  // which would break the one-line-per-text format.
  std::string request;
  for (const std::string& language : languages)
    for (const std::wstring& text : texts)
      request += std::string(pythonCodec(language)) + " " + envtest::toHex(KvWideToUtf8(text)) + "\n";
  const envtest::RunResult python = envtest::runProgram({VOP_PYTHON3, VOP_ENVIRONMENT_ORACLE, "texts"}, request);
  ASSERT_EQ(python.exitCode, 0);
  const std::vector<std::string> answers = envtest::lines(python.out);
  // The answers carry no key and are matched by position alone. The count is asserted first
  // because the loop below indexes without a check, and one line missing would shift all that
  // follow.
  ASSERT_EQ(answers.size(), languages.size() * texts.size());

  std::size_t index = 0, failures = 0;
  // These loops must nest in the same order as those that built the request: language outside,
  // text inside.
  for (const std::string& language : languages) {
    useHostLanguage(language);
    for (const std::wstring& text : texts) {
      const std::string& answer = answers[index++];
      const std::string expected = answer == "!" ? kFailure : fromHex(answer);
      if (answer == "!") ++failures;
      // Compared as hex so that a mismatch prints readable digits instead of raw legacy bytes.
      EXPECT_EQ(envtest::toHex(module::utf8_to_system_codepage(text)), envtest::toHex(expected))
          << language << ": " << KvWideToUtf8(text);
    }
  }
  // Guards against a run in which Python refused nothing, which would leave the failure path
  // untested.
  EXPECT_GT(failures, 0u);  // the Japanese and Chinese texts under Mac Roman, at least
}

// Every character of the Basic Multilingual Plane, one at a time, against the same codecs.
class LegacyEncodings : public ::testing::TestWithParam<std::pair<int, const char*>> {};

// Works below the language layer: the encoding is passed in directly, so no host language is set
// and the fixture with its reset is not needed.
TEST_P(LegacyEncodings, EveryBmpCharacterMatchesPythonCodec) {
  const auto [encoding, codec] = GetParam();
  const envtest::RunResult python = envtest::runProgram({VOP_PYTHON3, VOP_ENVIRONMENT_ORACLE, "bmp", codec});
  ASSERT_EQ(python.exitCode, 0);
  std::size_t checked = 0, mismatches = 0;
  std::string ours;
  for (const std::string& line : envtest::lines(python.out)) {
    // A line is the code point in hex, a blank, then the answer: the encoded bytes in hex, or "!"
    // where the codec has none.
    const std::size_t blank = line.find(' ');
    const auto cp = static_cast<wchar_t>(std::stoul(line.substr(0, blank), nullptr, 16));
    const std::string answer = line.substr(blank + 1);
    const bool converted = module::convertToLegacyEncoding(std::wstring(1, cp), encoding, ours);
    // The output string is read only after a successful conversion, so what a failed call leaves
    // in it does not matter.
    const std::string mine = converted ? envtest::toHex(ours) : "!";
    // The counter goes up for each mismatch, since && evaluates it only after the inequality
    // holds, but just the first ten are printed. A wrong table would otherwise produce tens of
    // thousands of messages; the total is still checked below.
    if (mine != answer && ++mismatches <= 10)
      ADD_FAILURE() << line.substr(0, blank) << ": ours " << mine << ", python " << answer;
    ++checked;
  }
  // U+0001 to U+FFFF are 65,535 values, and taking off the 2,048 surrogates leaves 63,487. Without
  // this check a Python run that printed too few lines would pass with no mismatches.
  EXPECT_EQ(checked, 0xFFFFu - 0x800u);
  EXPECT_EQ(mismatches, 0u);
}

// The codec name becomes part of the test name. GoogleTest allows letters, digits and underscores
// there, so a codec spelled with a hyphen would need converting first.
INSTANTIATE_TEST_SUITE_P(MacEncodings, LegacyEncodings,
                         ::testing::Values(std::make_pair(module::kEncodingMacRoman, "mac_roman"),
                                           std::make_pair(module::kEncodingMacJapanese, "shift_jis"),
                                           std::make_pair(module::kEncodingMacChineseSimplified, "gb2312")),
                         [](const auto& info) { return std::string(info.param.second); });

}  // namespace
