#include "kv/KvSystem.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "kv/KvProfile.h"

namespace {

// Points TZ at a zone for the object's lifetime.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneScope() {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  ZoneScope(const ZoneScope&) = delete;
  ZoneScope& operator=(const ZoneScope&) = delete;

 private:
  std::optional<std::string> saved_;
};

std::wstring wide(const std::string& s) { return utf8ToWstring(s); }

}  // namespace

// Offsets and local times across zones with 30- and 45-minute offsets and across daylight-saving
// changes, compared with Python's zoneinfo over the same tz database.
TEST(KvSystemTime, AgreesWithZoneinfo) {
  const char* zones[] = {"UTC",           "Asia/Tokyo",       "Asia/Kathmandu",  "Asia/Kolkata", "Australia/Adelaide",
                         "Europe/Berlin", "America/St_Johns", "America/New_York"};
  const long long times[] = {
      0,          1700000000, -1000000000, 4102444800,  // 1970, 2023, 1938, 2100
      1679792399, 1679792400,                           // Berlin: last second of winter time, first of summer
      1698541199, 1698541200,                           // Berlin: back to winter time
      1696091400, 1712417400,                           // Adelaide: summer time begins, ends
      1678604400, 1689000000,                           // New York: spring forward; July
      504921600,  2147483648,                           // Kathmandu still at +05:30; past 32 bits
  };
  std::ostringstream input;
  std::vector<std::pair<const char*, long long>> cases;
  for (const char* zone : zones) {
    for (long long t : times) {
      input << cases.size() << ' ' << zone << ' ' << t << '\n';
      cases.emplace_back(zone, t);
    }
  }
  const kvtest::RunResult oracle = kvtest::runProgram({VOP_PYTHON3, VOP_TIME_ORACLE}, input.str());
  ASSERT_EQ(oracle.exitCode, 0) << "python3 zoneinfo must find the tz database (tzdata)";
  const std::vector<std::string> answers = kvtest::lines(oracle.out);
  ASSERT_EQ(answers.size(), cases.size());

  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::istringstream answer(answers[i]);
    std::size_t index = 0;
    int minutes = 0;
    std::string text;
    answer >> index >> minutes >> text;
    ASSERT_EQ(index, i);
    const auto& [zone, t] = cases[i];
    ZoneScope scope(zone);
    SCOPED_TRACE(std::string(zone) + " " + std::to_string(t));
    EXPECT_EQ(KvSystem::getTimeZoneBias(static_cast<long>(t)), minutes);
    EXPECT_EQ(KvSystem::localTimeToUtcString(static_cast<long>(t)), wide(text));
    // The offset text is the tail of the same answer.
    EXPECT_EQ(KvSystem::getTimeZoneOffset(static_cast<long>(t)), wide(text.substr(19)));
    EXPECT_EQ(KvSystem::localTimeToString(L"%Y-%m-%dT%H:%M:%S", t),
              wide(text.substr(0, 19) + " (" + text.substr(19) + ")"));
    EXPECT_EQ(KvSystem::getLocalDateTime(static_cast<long>(t)).tm_gmtoff / 60, minutes);
  }
}

TEST(KvSystemTime, OffsetTexts) {
  const long t = 1700000000;
  {
    ZoneScope scope("UTC");
    EXPECT_EQ(KvSystem::getTimeZoneOffset(t), L"Z");
    EXPECT_EQ(KvSystem::getTimeZoneBias(t), 0);
    EXPECT_EQ(KvSystem::localTimeToUtcString(t), L"2023-11-14T22:13:20Z");
  }
  {
    ZoneScope scope("Asia/Tokyo");
    EXPECT_EQ(KvSystem::getTimeZoneOffset(t), L"+09:00");
    EXPECT_EQ(KvSystem::getTimeZoneBias(t), 540);
  }
  {
    // Half an hour west of UTC: the sign stands also when the offset is under an hour.
    ZoneScope scope("<-0030>0:30");
    EXPECT_EQ(KvSystem::getTimeZoneOffset(t), L"-00:30");
    EXPECT_EQ(KvSystem::getTimeZoneBias(t), -30);
  }
  {
    ZoneScope scope("Asia/Kathmandu");
    EXPECT_EQ(KvSystem::getTimeZoneOffset(t), L"+05:45");
  }
}

TEST(KvSystemTime, UtcStringToLocaleFormat) {
  struct Row {
    const char* zone;
    const wchar_t* text;
    const wchar_t* expected;
  };
  const Row rows[] = {
      {"UTC", L"2023-11-14T22:13:20+09:00", L"Tue Nov 14 22:13:20 2023 (+09:00)"},
      {"UTC", L"2023-11-14T22:13:20Z", L"Tue Nov 14 22:13:20 2023 (Z)"},
      {"UTC", L"2023-11-14T22:13:20-03:30", L"Tue Nov 14 22:13:20 2023 (-03:30)"},
      // No zone: nothing appended (not the tail from the date's last '-').
      {"UTC", L"2023-11-14T22:13:20", L"Tue Nov 14 22:13:20 2023"},
      {"UTC", L"2023-11-14", L"Tue Nov 14 00:00:00 2023"},
      // A summer time keeps its wall-clock hour in a zone with daylight saving.
      {"Europe/Berlin", L"2023-07-01T12:00:00+02:00", L"Sat Jul  1 12:00:00 2023 (+02:00)"},
      {"Europe/Berlin", L"2023-01-01T12:00:00+01:00", L"Sun Jan  1 12:00:00 2023 (+01:00)"},
      {"UTC", L"not a date", L""},
      {"UTC", L"", L""},
      {"UTC", L"2023-13-01T00:00:00", L""},
      {"UTC", L"2023-01-01T24:00:00", L""},
      {"UTC", L"2023-01-00T10:00:00", L""},
      {"UTC", L"1899-12-31T10:00:00", L""},
  };
  for (const Row& row : rows) {
    ZoneScope scope(row.zone);
    EXPECT_EQ(KvSystem::utcStringToLocaleFmt(row.text), row.expected) << row.zone << " " << KvWideToUtf8(row.text);
  }
}

TEST(KvSystemTime, TimeTexts) {
  ZoneScope scope("UTC");
  _KvString<wchar_t> out = L"kept";
  KvSystem::GetLocalTime(out, L"%Y", 1700000000);
  EXPECT_EQ(out, L"2023");
  // An empty result, a null format and a result that does not fit leave the out text alone.
  out = L"kept";
  KvSystem::GetLocalTime(out, L"", 1700000000);
  EXPECT_EQ(out, L"kept");
  KvSystem::GetLocalTime(out, nullptr, 1700000000);
  EXPECT_EQ(out, L"kept");
  const std::wstring huge(1100, L'x');
  KvSystem::GetLocalTime(out, huge.c_str(), 1700000000);
  EXPECT_EQ(out, L"kept");
  EXPECT_EQ(KvSystem::GetLocalTime(huge.c_str(), 1700000000), L"");
  EXPECT_EQ(KvSystem::GetLocalTime(L"%H:%M", 1700000000), L"22:13");
  // A time without a calendar date gives the empty text.
  EXPECT_EQ(KvSystem::GetLocalTime(L"%Y-%m-%d", INT64_MAX), L"");
  KvSystem::GetLocalTime(out, L"%Y", INT64_MAX);
  EXPECT_EQ(out, L"kept");
  EXPECT_EQ(KvSystem::localTimeToUtcString(LONG_MAX), L"");
  EXPECT_EQ(KvSystem::localTimeToString(L"%Y", INT64_MIN), L"");
  // Year 2^31 has a calendar date but no year text (an int year from 1900 on): empty, never a
  // negative year. 67,767,976,233,532,800 is 2147483648-01-01T00:00:00Z (by hand from the proleptic
  // Gregorian calendar: 146,097 days every 400 years).
  const long long year2to31 = 67767976233532800LL;
  EXPECT_EQ(KvSystem::GetLocalTime(L"%Y-%m-%d", year2to31), L"");
  EXPECT_EQ(KvSystem::localTimeToString(L"%Y", year2to31), L"");
  EXPECT_EQ(KvSystem::localTimeToUtcString(static_cast<long>(year2to31)), L"");
  out = L"kept";
  KvSystem::GetLocalTime(out, L"%d.%m.%Y", year2to31);
  EXPECT_EQ(out, L"kept");
  // The last year with a text: its ISO week year ("%G") may be one more and must fit as well.
  EXPECT_EQ(KvSystem::GetLocalTime(L"%Y-%m-%d", year2to31 - 366LL * 86400), L"2147483646-12-31");
  EXPECT_EQ(KvSystem::GetLocalTime(L"%Y", year2to31 - 365LL * 86400), L"");
  EXPECT_EQ(KvSystem::localTimeToString(L"%d.%m.%Y", 1700000000), L"14.11.2023 (Z)");

  KvSystem::GetCurrentTime(out, L"%Y");
  EXPECT_EQ(out.size(), 4u);
  EXPECT_GE(std::stoi(KvWideToUtf8(out)), 2023);

  OutputDebugMessageToConsoleW(nullptr);
  OutputDebugMessageToConsoleA(nullptr);
  OutputDebugMessageToConsoleW(L"text");
}

TEST(KvSystemThreads, IdentityAndCounts) {
  // The test program's main thread loaded the library.
  EXPECT_TRUE(KvSystem::CurrentThreadIsMain());
  EXPECT_EQ(KvSystem::GetCurrentThreadId(), KvSystem::GetMainThreadId());

  const int before = KvSystem::GetCurrentThreadCount();
  EXPECT_GE(before, 1);
  std::atomic<bool> release{false};
  void* otherId = nullptr;
  bool otherIsMain = true;
  std::atomic<bool> ready{false};
  std::thread other([&] {
    otherId = KvSystem::GetCurrentThreadId();
    otherIsMain = KvSystem::CurrentThreadIsMain();
    ready = true;
    while (!release) std::this_thread::yield();
  });
  while (!ready) std::this_thread::yield();
  // The kernel's own count (sanitizers may add threads of their own).
  std::ifstream status("/proc/self/status");
  int kernelCount = -1;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) kernelCount = std::stoi(line.substr(8));
  }
  EXPECT_EQ(KvSystem::GetCurrentThreadCount(), kernelCount);
  EXPECT_GE(KvSystem::GetCurrentThreadCount(), before + 1);
  release = true;
  other.join();
  EXPECT_NE(otherId, KvSystem::GetMainThreadId());
  EXPECT_FALSE(otherIsMain);

  const std::int32_t live = KvSystem::GetLiveThreadCount();
  KvSystem::IncrementThreadCount();
  EXPECT_EQ(KvSystem::GetLiveThreadCount(), live + 1);
  KvSystem::DecrementThreadCount();
  EXPECT_EQ(KvSystem::GetLiveThreadCount(), live);

  EXPECT_GE(KvSystem::getProcessorCount(), 1u);
  EXPECT_GE(KvSystem::getPysicalProcessorCount(), 1u);
  EXPECT_LE(KvSystem::getPysicalProcessorCount(), KvSystem::getProcessorCount());
}

TEST(KvProfile, StopwatchTimersAndSessions) {
  KvProfile::begin();
  const auto timer = KvProfile::start();
  KvSystem::Sleep(20);
  KvProfile::end();
  EXPECT_GE(KvProfile::getMSEC(), 20);
  EXPECT_EQ(KvProfile::getMSEC(), KvProfile::getuSEC() / 1000);
  EXPECT_GE(KvProfile::elapsed_milliseconds(timer), 20);
  EXPECT_GE(KvProfile::elapsed_microseconds(timer), 20000);
  EXPECT_EQ(KvProfile::elapsed_microseconds(nullptr), 0);

  const std::size_t first = KvProfile::SessionCount();
  EXPECT_EQ(KvProfile::SessionBegin(L"a", L"first"), static_cast<int>(first));
  EXPECT_EQ(KvProfile::SessionBegin(L"b", L"second"), static_cast<int>(first + 1));
  KvProfile::SessionEnd(-1);
  KvProfile::SessionEnd(static_cast<int>(KvProfile::SessionCount()));
  KvProfile::Session session;
  for (int i : {static_cast<int>(first), static_cast<int>(first + 1)}) {
    ASSERT_TRUE(KvProfile::GetSession(i, session));
    EXPECT_FALSE(session.ended);
  }
  KvSystem::Sleep(2);
  KvProfile::SessionEnd(static_cast<int>(first + 1));
  ASSERT_TRUE(KvProfile::GetSession(static_cast<int>(first + 1), session));
  EXPECT_TRUE(session.ended);
  EXPECT_EQ(session.name, L"b");
  EXPECT_EQ(session.description, L"second");
  EXPECT_GE(session.durationMicroseconds, 2000);
  EXPECT_FALSE(KvProfile::GetSession(-1, session));
  KvProfile::DumpResultsSessions();
  KvProfile::traceCallStack(nullptr, 3);
}
