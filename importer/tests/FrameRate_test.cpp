// formatFps texts, edit rates and timecode bases.
#include <gtest/gtest.h>

#include <string>

#include "ImporterTestSupport.h"
#include "arvo/importer/FrameRate.h"
#include "arvo/metadata/klv/KLVErrors.h"

namespace au = arvo::util;
using importertest::errorOf;

TEST(FrameRate, TableRowsGiveEditRateBaseAndHalfStep) {
  struct Row {
    const char* text;
    int num, den;
    const char* tcFps;
    bool halfStep;
  };
  // An "i" text counts fields, so 50i is 25 frames a second. From 47.95 to 60 frames the timecode
  // base is half the rounded rate and halfStep is set: 59.94p rounds to 60 and counts on base 30.
  // The rates from 100p up use a quarter of the rounded rate, and there halfStep is false.
  const Row rows[] = {
      {"23.98p", 24000, 1001, "24", false},
      {"23.976p", 24000, 1001, "24", false},
      {"24p", 24, 1, "24", false},
      {"25p", 25, 1, "25", false},
      {"50i", 25, 1, "25", false},
      {"29.97p", 30000, 1001, "30", false},
      {"59.94i", 30000, 1001, "30", false},
      {"30p", 30, 1, "30", false},
      {"60i", 30, 1, "30", false},
      {"47.95p", 48000, 1001, "24", true},
      {"47.952p", 48000, 1001, "24", true},
      {"48p", 48, 1, "24", true},
      {"50p", 50, 1, "25", true},
      {"59.94p", 60000, 1001, "30", true},
      {"60p", 60, 1, "30", true},
      {"100p", 100, 1, "25", false},
      {"119.88p", 120000, 1001, "30", false},
      {"120p", 120, 1, "30", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const au::EditRate rate = au::formatFpsToEditRate(row.text);
    EXPECT_EQ(rate.numerator, row.num);
    EXPECT_EQ(rate.denominator, row.den);
    EXPECT_DOUBLE_EQ(au::getEditRate(row.text), double(row.num) / double(row.den));
    // Words after the first blank must not change the rate. formatFpsToEditRate does no such
    // cutting and refuses even one trailing blank, as the next test shows.
    EXPECT_DOUBLE_EQ(util::getEditRate(std::string(row.text) + " trailing words"), double(row.num) / double(row.den));
    EXPECT_EQ(au::getTcFps(row.text), row.tcFps);
    EXPECT_EQ(au::getLtcHalfStep(row.text), row.halfStep);
  }
}

TEST(FrameRate, FallbacksAndErrors) {
  EXPECT_EQ(au::getEditRate(""), 0.0);
  EXPECT_EQ(au::getEditRate(" 25p"), 25.0);  // a leading blank keeps the whole text
  // Texts outside the table fall back to the number in front of the letter, halved for "i": 96i
  // gives 48 and 72p gives 72. With no number there the rate is 0 and nothing is thrown.
  EXPECT_EQ(au::getEditRate("96i"), 48.0);
  EXPECT_EQ(au::getEditRate("72p"), 72.0);
  EXPECT_EQ(au::getEditRate("xp"), 0.0);
  EXPECT_EQ(au::frameRateFromString(L"59.94i"), 30000.0 / 1001.0);
  // A lone surrogate has no valid conversion, so the result is 0 even though "25p" follows it.
  EXPECT_EQ(au::frameRateFromString(std::wstring(1, wchar_t(0xD800)) + L"25p"), 0.0);

  const std::string invalid = "assertion failure: valid formatFps";
  // The last letter must be a lower-case p or i, even where the number itself is a known one.
  EXPECT_EQ(errorOf([] { au::getEditRate("24P"); }), invalid);
  // The timecode functions have no numeric fallback: 72p has an edit rate above, but no timecode
  // base or half step.
  EXPECT_EQ(errorOf([] { au::getTcFps("72p"); }), invalid);
  EXPECT_EQ(errorOf([] { au::getLtcHalfStep("72p"); }), invalid);
  EXPECT_EQ(errorOf([] { au::formatFpsToEditRate("59.94i "); }), invalid);
  EXPECT_EQ(errorOf([] { au::isProgressiveFormatFps(""); }), invalid);
  // Only the ending matters here; what stands before the p need not be a number.
  EXPECT_TRUE(au::isProgressiveFormatFps("x p"));
  EXPECT_FALSE(au::isProgressiveFormatFps("50i"));
  EXPECT_THROW(au::getEditRate("24P"), util::assertion_failure);

  EXPECT_EQ(au::fixFormatFps(""), "");
  // The text is cut at its first blank, except when it begins with one: then it comes back whole,
  // since a cut there would leave nothing.
  EXPECT_EQ(au::fixFormatFps(" 59.94i x"), " 59.94i x");
  EXPECT_EQ(au::fixFormatFps("59.94i more words"), "59.94i");
}

TEST(FrameRate, FallbackNumberIgnoresTheGlobalLocale) {
  struct Comma : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
  };
  // The global locale is process-wide, so the old one is kept and put back for the tests that
  // follow. The new locale owns the Comma facet and deletes it.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new Comma));
  // 12.5p is not in the table and so is parsed as a number. A parse that followed the global
  // locale would stop at the point and give 12.
  EXPECT_EQ(au::getEditRate("12.5p"), 12.5);
  std::locale::global(previous);
}

TEST(FrameRate, RateToText) {
  // The second argument asks for the interlaced form, which names fields: 25 frames become 50i. Of
  // the two accepted spellings of 24000/1001, the longer 23.976p is the one written.
  EXPECT_EQ(au::frameRateToString(30000.0 / 1001.0, true), L"59.94i");
  EXPECT_EQ(au::frameRateToString(25, true), L"50i");
  EXPECT_EQ(au::frameRateToString(24000.0 / 1001.0, false), L"23.976p");
  EXPECT_EQ(au::frameRateToString(48000.0 / 1001.0, false), L"47.952p");
  EXPECT_EQ(au::frameRateToString(30, false), L"30p");
}

TEST(FrameRate, TimecodeBase) {
  struct Row {
    int num, den, base, multiplier;
  };
  // The multiplier is the rounded rate divided by the base: 120000/1001 rounds to 120, which is 4
  // times 30. A zero rate is no error; it takes base 30 with multiplier 0.
  const Row rows[] = {{24000, 1001, 24, 1}, {24, 1, 24, 1},       {25, 1, 25, 1},  {30000, 1001, 30, 1},
                      {30, 1, 30, 1},       {48000, 1001, 24, 2}, {48, 1, 24, 2},  {50, 1, 25, 2},
                      {60000, 1001, 30, 2}, {60, 1, 30, 2},       {100, 1, 25, 4}, {120000, 1001, 30, 4},
                      {120, 1, 30, 4},      {0, 1, 30, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.num) + "/" + std::to_string(row.den));
    // The starting 99 is in no row, so even the row that expects 0 proves that the multiplier was
    // written.
    std::uint8_t multiplier = 99;
    EXPECT_EQ(au::timecodeBase({row.num, row.den}, multiplier), row.base);
    EXPECT_EQ(multiplier, row.multiplier);
  }
  std::uint8_t m = 0;
  // 35 rounds to itself and is no multiple of a supported base, so it is refused rather than moved
  // to the nearest one.
  EXPECT_EQ(errorOf([&] { au::timecodeBase({35, 1}, m); }), "assertion failure: valid roundedTiemcodeBase");
  EXPECT_EQ(errorOf([&] {
              au::timecodeBase({25, 0}, m);
            }),
            "assertion failure: rounded timecode base non-zero edit rate denominator");
  EXPECT_EQ(au::roundedTimecodeBase({30000, 1001}), 30);
  EXPECT_EQ(au::roundedTimecodeBase({INT32_MAX, 1}), 0xFFFF);
}
