// Date-time texts: zone offsets, comparable UTC times and the current time as text.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ImporterTestSupport.h"
#include "TestSupport.h"
#include "arvo/importer/DateTime.h"
#include "kv/KvString.h"

namespace au = arvo::util;
using importertest::stderrOf;

namespace {

// tm counts years from 1900 and months from 0, but days from 1. An all-zero record therefore
// prints as "1900-01-00 00:00:00", the text the error cases look for.
std::string utcText(const std::tm& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min, t.tm_sec);
  return buf;
}

std::wstring wide(const std::string& s) { return utf8ToWstring(s); }

}  // namespace

TEST(DateTime, ZoneOffsets) {
  struct Row {
    const wchar_t* text;
    int hours, minutes;
    const wchar_t* sign;  // "?" stands for untouched
  };
  // The sign is handed back apart from the offset, so -0530 gives 5 and 30, both positive. Minutes
  // and the colon may be left out. With three pieces the sign is still set but the offset stays
  // zero. In a text without a time part, the dashes of the date are not taken for a sign.
  const Row rows[] = {
      {L"2014-05-12T10:24:31Z", 0, 0, L"Z"},
      {L"2014-05-12T10:24:31+09:00", 9, 0, L"+"},
      {L"2014-05-12T01:24:31-0530", 5, 30, L"-"},
      {L"2014-05-12T10:24:31+9", 9, 0, L"+"},
      {L"2014-05-12T10:24:31+09:00:00", 0, 0, L"+"},  // three pieces
      {L"2014-05-12T10:24:31", 0, 0, L"?"},           // no zone
      {L"2014-05-12", 0, 0, L"?"},                    // no time part
      {L"", 0, 0, L"?"},
      {L"2014-05-12T10:24:31+xx", 0, 0, L"+"},  // bad number: reported, offset 0
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(KvWideToUtf8(row.text));
    std::wstring sign = L"?";
    std::tm zone{};
    const std::string printed = stderrOf([&] { zone = au::get_timezone_from_utc_string(row.text, sign); });
    EXPECT_EQ(zone.tm_hour, row.hours);
    EXPECT_EQ(zone.tm_min, row.minutes);
    // Every other field, the day of the month included, stays zero: the record holds an offset and
    // not a calendar date.
    EXPECT_EQ(zone.tm_year + zone.tm_mon + zone.tm_mday + zone.tm_sec, 0);
    EXPECT_EQ(sign, row.sign);
    EXPECT_EQ(printed.empty(), std::wstring(row.text).find(L"xx") == std::wstring::npos);
  }
}

TEST(DateTime, ComparableUtcTimes) {
  struct Row {
    const wchar_t* text;
    const char* utc;
  };
  // The offset is taken away from the local time: 10:24:31+09:00 is 01:24:31, and 01:24:31-0530 is
  // 06:54:31. A missing or three-piece zone counts as UTC. In the last row the subtraction runs
  // back over midnight into 29 February of a leap year.
  const Row rows[] = {
      {L"2014-05-12T10:24:31Z", "2014-05-12 10:24:31"},         {L"2014-05-12T10:24:31+09:00", "2014-05-12 01:24:31"},
      {L"2014-05-12T01:24:31-0530", "2014-05-12 06:54:31"},     {L"2014-05-12T10:24:31+9", "2014-05-12 01:24:31"},
      {L"2014-05-12T10:24:31+09:00:00", "2014-05-12 10:24:31"}, {L"2014-05-12T10:24:31", "2014-05-12 10:24:31"},
      {L"2016-03-01T01:00:00+02:00", "2016-02-29 23:00:00"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.utc);
    const std::tm t = au::get_comparable_date_time_utc_from_string(row.text);
    EXPECT_EQ(utcText(t), row.utc);
    EXPECT_EQ(t.tm_isdst, -1);
  }
  const std::tm leap = au::get_comparable_date_time_utc_from_string(L"2016-03-01T01:00:00+02:00");
  EXPECT_EQ(leap.tm_wday, 1);  // a Monday
  // Days of the year count from 0, so 29 February is 31 + 28 = 59.
  EXPECT_EQ(leap.tm_yday, 59);

  // Errors: one line on standard error and the zero record.
  for (const wchar_t* bad :
       {L"1399-12-31T23:59:59Z", L"2014-02-30T00:00:00Z", L"2014-13-01T00:00:00Z", L"12345-01-01T00:00:00Z"}) {
    SCOPED_TRACE(KvWideToUtf8(bad));
    std::tm t{};
    // A value the call must replace: finding 0 afterwards shows that the whole record was reset.
    // Success would leave -1 instead.
    t.tm_isdst = 5;
    const std::string printed = stderrOf([&] { t = au::get_comparable_date_time_utc_from_string(bad); });
    EXPECT_EQ(kvtest::lines(printed).size(), 1u) << printed;
    EXPECT_EQ(utcText(t), "1900-01-00 00:00:00");
    EXPECT_EQ(t.tm_isdst, 0);
  }
}

// The cases above and random offsets give the same instants as Python's datetime.fromisoformat.
TEST(DateTime, MatchesPython) {
  std::vector<std::string> texts = {"2014-05-12T10:24:31Z",      "2014-05-12T10:24:31+09:00",
                                    "2014-05-12T01:24:31-0530",  "2000-01-01T00:00:00+14:00",
                                    "9999-12-31T10:00:00-12:00", "1400-01-01T12:30:00+01:00"};
  // A fixed seed repeats the same number sequence on every run, so a failure can be reproduced.
  std::mt19937 random(28);
  for (int i = 0; i < 200; ++i) {
    char buf[64];
    // Gives 1401 to 9998. Offsets reach at most 14:59, so even 1 January or a late December day
    // stays within the accepted years. Days stop at 28 to be valid in every month.
    const int year = 1401 + static_cast<int>(random() % 8598);  // UTC stays in 1400-9999
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d%s%02d", year,
                  1 + static_cast<int>(random() % 12), 1 + static_cast<int>(random() % 28),
                  static_cast<int>(random() % 24), static_cast<int>(random() % 60), static_cast<int>(random() % 60),
                  random() % 2 ? '+' : '-', static_cast<int>(random() % 15), random() % 2 ? ":" : "",
                  static_cast<int>(random() % 60));
    texts.push_back(buf);
  }
  std::string input;
  for (const auto& t : texts) input += t + "\n";
  // One run of the script converts the whole list, one text per input line, and its output lines
  // are matched by position.
  const auto run = kvtest::runProgram({VOP_PYTHON3, VOP_IMPORTER_ORACLE, "utc"}, input);
  ASSERT_EQ(run.exitCode, 0);
  const auto expected = kvtest::lines(run.out);
  ASSERT_EQ(expected.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(utcText(au::get_comparable_date_time_utc_from_string(wide(texts[i]))), expected[i]) << texts[i];
  }
}

TEST(DateTime, TimestampsAndCurrentTime) {
  std::ostringstream out;
  // A grouping of "\1" puts a separator after every single digit, so any number written with the
  // caller's locale would show it.
  struct Grouping : std::numpunct<char> {
    char do_thousands_sep() const override { return ','; }
    std::string do_grouping() const override { return "\1"; }
  };
  // The locale takes ownership of the facet and deletes it, so there is no delete here.
  out.imbue(std::locale(std::locale::classic(), new Grouping));
  out << std::hex << std::setfill('*') << std::setprecision(2);
  // The last field is written times four and padded to three digits: 250 gives 1000, with no carry
  // into the seconds, and 1 gives 004 below.
  au::writeTimestamp(out, {2014, 5, 12, 10, 24, 31, 250});
  EXPECT_EQ(out.str(), "2014-05-12T10:24:31.1000");
  EXPECT_TRUE(out.flags() & std::ios_base::hex);
  EXPECT_EQ(out.fill(), '*');
  EXPECT_EQ(out.precision(), 2);
  // Clears the text but not the formatting, so the next number shows what state writeTimestamp
  // left behind. 1234 is 4d2 in hex.
  out.str("");
  out << 1234;
  EXPECT_EQ(out.str(), "4,d,2");  // the caller's locale and base are back

  std::wostringstream wout;
  au::writeTimestamp(wout, {7, 1, 2, 3, 4, 5, 1});
  EXPECT_EQ(wout.str(), L"0007-01-02T03:04:05.004");

  // The two runs of date enclose the call. Their output ends in a newline, which is why one is
  // added to the text under test.
  const auto before = kvtest::runProgram({"date", "-u", "+%Y-%m-%dT%H:%M:%S+00:00"});
  const std::string now = au::createUTCString();
  const auto after = kvtest::runProgram({"date", "-u", "+%Y-%m-%dT%H:%M:%S+00:00"});
  ASSERT_EQ(before.exitCode, 0);
  // Fixed-width ISO texts order as the times do: a loaded machine may pass a second between reads.
  EXPECT_TRUE(before.out <= now + "\n" && now + "\n" <= after.out) << before.out << now << "\n" << after.out;
}
