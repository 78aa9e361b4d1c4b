/*
 * Checks the helpers for unique file names, number and date texts, and number parsing, mostly by
 * running rows of input and expected output through one call each. The file name test works on
 * real files in a scratch folder, because a name is free only when neither the disk nor the
 * caller's set has it. Output fields are preset to values no row expects, which tells a field left
 * alone from one written as zero. Complaints of the date parser go to stderr and are captured
 * there.
 */
#include "kv/KvUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "TestSupport.h"
#include "kv/KvFileSystem.h"

using namespace arvo::util;

namespace {

_KvString<wchar_t> wide(const std::filesystem::path& p) { return utf8ToWstring(p.string()); }

// The temporary stream closes at the end of the statement, so the file is on disk when this
// returns.
void touch(const std::filesystem::path& p) { std::ofstream(p) << "x"; }

}  // namespace

TEST(KvUtil, UniqueFilenames) {
  kvtest::ScratchFolder scratch;
  const auto d = scratch.path();
  touch(d / "a.txt");
  std::unordered_set<_KvString<wchar_t>> taken{wide(d / "a (1).txt")};
  // "a.txt" is taken on disk and "a (1).txt" only in the set, so 2 is the first free number. The
  // chosen name is added to the set, which is what keeps a later call from handing it out again.
  EXPECT_EQ(makeUniqueFilename(wide(d / "a.txt"), taken), wide(d / "a (2).txt"));
  EXPECT_EQ(taken.count(wide(d / "a (2).txt")), 1u);

  // Without extension; and never the same name twice for one set, though no file is made.
  std::unordered_set<_KvString<wchar_t>> names;
  EXPECT_EQ(makeUniqueFilename(wide(d / "n"), names), wide(d / "n"));
  EXPECT_EQ(makeUniqueFilename(wide(d / "n"), names), wide(d / "n (1)"));
  EXPECT_EQ(makeUniqueFilename(wide(d / "n"), names), wide(d / "n (2)"));

  // The whole name of a dot file is its extension.
  touch(d / ".profile");
  names.clear();
  // The stem is empty, so the number lands directly between the folder's slash and the extension.
  EXPECT_EQ(makeUniqueFilename(wide(d / ".profile"), names), wide(d) + L"/ (1).profile");

  // Only files count as taken: a folder of that name does not.
  std::filesystem::create_directory(d / "f.txt");
  names.clear();
  EXPECT_EQ(makeUniqueFilename(wide(d / "f.txt"), names), wide(d / "f.txt"));
  EXPECT_FALSE(arvo::file::exists(wide(d / "f.txt")));
  EXPECT_TRUE(arvo::file::exists(wide(d / "a.txt")));
  EXPECT_TRUE(arvo::file::exists(wide(d / "a.txt").c_str()));
  EXPECT_FALSE(arvo::file::exists(static_cast<const wchar_t*>(nullptr)));
  EXPECT_FALSE(arvo::file::exists(L""));
}

TEST(KvUtil, DoubleToString) {
  struct Row {
    double value;
    int precision;
    bool trim;
    const wchar_t* text;
  };
  // Trimming removes zeros after the decimal point only: 2.0 with three places becomes "2", while
  // 100 with none stays "100". Negative zero keeps its sign.
  const Row rows[] = {
      {2.5, 2, false, L"2.50"}, {2.5, 2, true, L"2.5"}, {100.0, 0, true, L"100"},          {2.0, 3, true, L"2"},
      {-0.0, 3, true, L"-0"},   {2.5, 3, true, L"2.5"}, {1234.5678, 2, false, L"1234.57"}, {0.0, 0, false, L"0"},
  };
  for (const auto& r : rows) EXPECT_EQ(doubleToString(r.value, r.precision, r.trim), r.text) << r.value;

  struct Range {
    double value;
    int a, b;
    const wchar_t* text;
  };
  // The two numbers bound the decimals, in either order. 1.0 with 1 and 3 is cut from "1.000" down
  // to "1.0", and with 0 and 3 to "1". A negative first number turns the trimming off, hence
  // "1.500".
  const Range ranges[] = {
      {1.5, 1, 3, L"1.5"},     {1.0, 1, 3, L"1.0"},    {1.25, 1, 3, L"1.25"},     {1.0, 0, 3, L"1"},
      {1.5, 0, 3, L"1.5"},     {1.5, 3, 1, L"1.5"},    {1.0, 3, 0, L"1"},         {1.5, -1, 3, L"1.500"},
      {29.97, 2, 3, L"29.97"}, {30.0, 2, 3, L"30.00"}, {23.976, 0, 3, L"23.976"}, {-2.0, 0, 2, L"-2"},
      {7.0, 0, 0, L"7"},
  };
  for (const auto& r : ranges) EXPECT_EQ(doubleToString(r.value, r.a, r.b), r.text) << r.value;
}

TEST(KvUtil, DateAndTimeTexts) {
  struct DateRow {
    const wchar_t* text;
    bool written;
    int year, mon, mday;
    bool complains;
  };
  // Years count from 1900 and months from 0, so 2023-07 gives 123 and 6. A missing month or day is
  // written as 0, not left alone.
  const DateRow dates[] = {
      {L"2023-01-15", true, 123, 0, 15, false},
      {L"20230115", true, 123, 0, 15, false},
      {L"2023", true, 123, 0, 0, false},
      {L"2023-07", true, 123, 6, 0, false},
      {L"202307", true, 123, 6, 0, false},
      {L"2023--07--09", true, 123, 6, 9, false},  // separators merge
      {L"2023-01-15-7", false, 0, 0, 0, false},   // four parts: left alone
      {L"2023-xx-15", false, 0, 0, 0, true},
      {L"-2023-01", false, 0, 0, 0, true},  // empty first part
      {L"", false, 0, 0, 0, false},
  };
  for (const auto& r : dates) {
    std::tm t{};
    t.tm_year = -7;
    t.tm_mon = -7;
    t.tm_mday = -7;
    // The hour belongs to the time parser; the date parser must leave this 5 in place.
    t.tm_hour = 5;
    testing::internal::CaptureStderr();
    date_from_utc_string(r.text, t);
    const std::string err = testing::internal::GetCapturedStderr();
    SCOPED_TRACE(KvWideToUtf8(r.text));
    if (r.written) {
      EXPECT_EQ(t.tm_year, r.year);
      EXPECT_EQ(t.tm_mon, r.mon);
      EXPECT_EQ(t.tm_mday, r.mday);
    } else {
      EXPECT_EQ(t.tm_year, -7);
      EXPECT_EQ(t.tm_mon, -7);
      EXPECT_EQ(t.tm_mday, -7);
    }
    EXPECT_EQ(t.tm_hour, 5);
    EXPECT_EQ(!err.empty(), r.complains) << err;
    if (r.complains) {
      // Exactly one line for each rejected text.
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    }
  }

  struct TimeRow {
    const wchar_t* text;
    bool written;
    int hour, min, sec;
  };
  // A zone suffix is dropped and not applied: "+09:00" leaves 12:34:56 as it is. A lone "Z" leaves
  // nothing to read and gives midnight, whereas a fraction or a fourth part writes nothing.
  const TimeRow times[] = {
      {L"12:34:56Z", true, 12, 34, 56},
      {L"12:34:56+09:00", true, 12, 34, 56},
      {L"12:34:56-05:00", true, 12, 34, 56},
      {L"123456", true, 12, 34, 56},
      {L"1234", true, 12, 34, 0},
      {L"12:34", true, 12, 34, 0},
      {L"Z", true, 0, 0, 0},
      {L"12:34:56.5", false, 0, 0, 0},
      {L"1:2:3:4", false, 0, 0, 0},
      {L"ab:cd", false, 0, 0, 0},
  };
  for (const auto& r : times) {
    std::tm t{};
    t.tm_hour = t.tm_min = t.tm_sec = -1;
    testing::internal::CaptureStderr();
    time_from_utc_string(r.text, t);
    testing::internal::GetCapturedStderr();
    SCOPED_TRACE(KvWideToUtf8(r.text));
    EXPECT_EQ(t.tm_hour, r.written ? r.hour : -1);
    EXPECT_EQ(t.tm_min, r.written ? r.min : -1);
    EXPECT_EQ(t.tm_sec, r.written ? r.sec : -1);
  }

  const std::tm full = date_time_from_utc_string(L"2023-01-15T12:34:56Z");
  EXPECT_EQ(full.tm_year, 123);
  EXPECT_EQ(full.tm_mon, 0);
  EXPECT_EQ(full.tm_mday, 15);
  EXPECT_EQ(full.tm_hour, 12);
  EXPECT_EQ(full.tm_min, 34);
  EXPECT_EQ(full.tm_sec, 56);
  EXPECT_EQ(full.tm_wday + full.tm_yday + full.tm_isdst + full.tm_gmtoff, 0);
  EXPECT_EQ(full.tm_zone, nullptr);
  // The text comes back without the "Z".
  EXPECT_EQ(utc_string_from_date_time(full), L"2023-01-15T12:34:56");

  testing::internal::CaptureStderr();
  // A lower-case "t" does not separate date and time, so the result is all zero. Formatted, that
  // reads 1900-01-00, because a tm_mday of 0 is not a real day.
  const std::tm lower = date_time_from_utc_string(L"2023-01-15t12:34:56Z");
  EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
  EXPECT_EQ(lower.tm_year + lower.tm_mon + lower.tm_mday + lower.tm_hour + lower.tm_min + lower.tm_sec, 0);
  EXPECT_EQ(utc_string_from_date_time(lower), L"1900-01-00T00:00:00");
}

TEST(KvUtil, Myatof) {
  struct Row {
    const wchar_t* text;
    double value;
    wchar_t stop;
  };
  // Text read to its end gets 5e-12 added before the sign is applied, so "-1.5" gives
  // -1.500000000005 and a lone "-" gives -5e-12. A stop right after the integer digits returns the
  // bare number ("12a"), but one after a blank or a fraction keeps the bias ("12 34", "1.25e3").
  const Row rows[] = {
      {L"  1,234.5  ", 1234.5 + 5e-12, 0},
      {L"12a", 12, L'a'},
      {L"12 34", 12 + 5e-12, L'3'},
      {L"-", -5e-12, 0},
      {L"+5", 0, L'+'},
      {L"12.5%", 12.5 + 5e-12, 0},
      {L"-1.5", -1.500000000005, 0},
      {L"0", 5e-12, 0},
      {L"-12x", 12, L'x'},  // stopped: unsigned value, no bias
      {L"1.25e3", 1.25 + 5e-12, L'e'},
      {L"\t7\t", 7 + 5e-12, 0},
      {L"   ", 0, 0},
  };
  for (const auto& r : rows) {
    // A writable copy, since the call may shorten the text in place.
    std::wstring buffer = r.text;
    double value = -99;
    const std::int32_t stop = myatof(buffer.data(), &value);
    // The tolerance is four units in the last place, about 7e-15 near 12, so the 5e-12 bias still
    // makes a difference.
    EXPECT_DOUBLE_EQ(value, r.value) << KvWideToUtf8(r.text);
    EXPECT_EQ(stop, static_cast<std::int32_t>(r.stop)) << KvWideToUtf8(r.text);
  }
  // Trailing blanks and '%' are cut off in the caller's buffer.
  wchar_t buffer[] = L"12.5% ";
  double value = 0;
  myatof(buffer, &value);
  EXPECT_STREQ(buffer, L"12.5");
  // value still holds the 12.5 of the call before, so the 0 checked next was written by the call
  // with null.
  EXPECT_EQ(myatof(nullptr, &value), 0);
  EXPECT_EQ(value, 0);
}
