// UTF-16 conversions, NFC normalisation and the classic-locale string streams.
#include <gtest/gtest.h>

#include <locale>
#include <string>
#include <vector>

#include "ImporterTestSupport.h"
#include "TestSupport.h"
#include "arvo/importer/TextConversions.h"
#include "arvo/importer/TextNormalize.h"
#include "dexolib/ClassicStringStream.h"

using importertest::errorOf;

// Checks three kinds of text helper that treat bad or foreign input differently. The UTF-16
// conversions throw on an unpaired surrogate, normalize returns an empty text for invalid UTF-8,
// and the classic streams ignore the global locale. The tests are independent of one another, but
// the last one changes the locale of the whole process and has to restore it.
TEST(TextConversions, Utf16ToWideAndNarrow) {
  EXPECT_EQ(arvo::to_u16string(nullptr), u"");
  EXPECT_EQ(arvo::to_u16string(u""), u"");
  EXPECT_EQ(arvo::to_u16string(u"/clips/A\u00e9.MXF"), u"/clips/A\u00e9.MXF");

  // U+1F3AC outside the Basic Multilingual Plane: one wchar_t, four UTF-8 bytes.
  const std::u16string clapper = u"a\U0001F3ACb";
  ASSERT_EQ(clapper.size(), 4u);
  EXPECT_EQ(arvo::to_wide(clapper), std::wstring(L"a") + wchar_t(0x1F3AC) + L"b");
  EXPECT_EQ(arvo::to_narrow(clapper),
            "a\xF0\x9F\x8E\xAC"
            "b");
  EXPECT_EQ(arvo::to_narrow(u"\u00e9"), "\xC3\xA9");

  // The three ways to be unpaired: a high surrogate at the end, one followed by an ordinary
  // character, and a low one alone.
  for (const std::u16string& lone :
       {std::u16string(1, char16_t(0xD83C)), std::u16string(u"a") + char16_t(0xD83C) + u"b",
        std::u16string(1, char16_t(0xDF00))}) {
    EXPECT_EQ(errorOf([&] { arvo::to_wide(lone); }), "wstring_convert: from_bytes error");
    EXPECT_EQ(errorOf([&] { arvo::to_narrow(lone); }), "wstring_convert: to_bytes error");
    EXPECT_THROW(arvo::to_wide(lone), std::range_error);
  }
}

TEST(TextNormalize, Cases) {
  EXPECT_EQ(arvo::string::normalize("e\xCC\x81"), "\xC3\xA9");
  EXPECT_EQ(arvo::string::normalize(""), "");
  EXPECT_EQ(arvo::string::normalize("ab\xFF"), "");
  // The explicit length keeps the NUL in the input; normalize stops there, so "B" is lost.
  EXPECT_EQ(arvo::string::normalize(std::string("A\0B", 3)), "A");
  EXPECT_EQ(arvo::string::normalize("\xED\xA0\x80"), "");  // an encoded surrogate
}

// normalize agrees with Python's unicodedata, and gives the empty text for invalid UTF-8.
TEST(TextNormalize, MatchesPython) {
  // Besides composition, the list has U+FB01, which NFC leaves alone, and two accents that need
  // reordering. The last three are invalid: a cut sequence, an overlong form and a value above
  // U+10FFFF.
  const std::vector<std::string> texts = {
      "plain",        "e\xCC\x81",    "A\xCC\x8A\xCC\x81", "\xE1\x84\x80\xE1\x85\xA1",  // Hangul jamo
      "\xEF\xAC\x81", "\xE2\x84\xAB", "o\xCC\x88\xCC\xA3", "\xF0\x9F\x98\x80",
      "\xC3",         "\xC0\xAF",     "\xF4\x90\x80\x80"};
  std::string input;
  for (const auto& t : texts) {
    for (unsigned char c : t) {
      // Room for two digits and the closing NUL.
      char buf[3];
      std::snprintf(buf, sizeof buf, "%02x", c);
      input += buf;
    }
    input += "\n";
  }
  const auto run = kvtest::runProgram({VOP_PYTHON3, VOP_IMPORTER_ORACLE, "nfc"}, input);
  ASSERT_EQ(run.exitCode, 0);
  const auto expected = kvtest::lines(run.out);
  ASSERT_EQ(expected.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::string got;
    for (unsigned char c : arvo::string::normalize(texts[i])) {
      char buf[3];
      std::snprintf(buf, sizeof buf, "%02x", c);
      got += buf;
    }
    // The expected output writes "-" for an empty result.
    EXPECT_EQ(expected[i] == "-" ? "" : expected[i], got) << i;
  }
}

TEST(ClassicStreams, IgnoreTheGlobalLocale) {
  struct Grouped : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
  };
  // The locale owns the new facet and deletes it, so there is no delete here.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new Grouped));
  // A stream takes the global locale when it is constructed, so this one must come after the
  // switch.
  std::ostringstream plain;
  plain << 1234.5;
  EXPECT_EQ(plain.str(), "1.234,5");  // the global locale is in force for ordinary streams

  dexolib::ostringstream_classic out;
  out << 1234.5;
  EXPECT_EQ(out.str(), "1234.5");
  dexolib::istringstream_classic in(" 17");
  int value = 0;
  in >> value;
  EXPECT_EQ(value, 17);
  // Under Grouped the point would be a thousands separator, so reading 1234.5 proves the classic
  // rules.
  dexolib::istringstream_classic decimal("1234.5");
  double d = 0;
  decimal >> d;
  EXPECT_EQ(d, 1234.5);
  // The checks above are EXPECT, not ASSERT: an early return would skip this line and leave
  // Grouped in force for later tests.
  std::locale::global(previous);
}
