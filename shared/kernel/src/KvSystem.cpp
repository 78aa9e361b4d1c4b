#include "kv/KvCommon.h"
#include "kv/KvSystem.h"

#include <dirent.h>
#include <pthread.h>
#include <sys/random.h>

#include <boost/thread/thread.hpp>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cwchar>
#include <limits>
#include <random>
#include <thread>

#include "kv/KvUtil.h"

std::atomic<std::int32_t> KvSystem::s_threadCount{0};

namespace {

// The thread that runs the image's static initialisers, i.e. the one that loaded the library.
const pthread_t g_mainThread = pthread_self();

void* threadIdOf(pthread_t thread) { return reinterpret_cast<void*>(thread); }

void fillRandom(std::uint8_t* bytes, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = getrandom(bytes + done, count - done, 0);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      break;
    }
  }
  if (done == count) return;
  std::random_device device;  // kernel without getrandom
  for (; done < count; ++done) bytes[done] = static_cast<std::uint8_t>(device());
}

constexpr std::size_t kTimeTextCapacity = 1024;

// The local time record of a time; the time zone is read anew from the environment first, so
// that a change of TZ takes effect at once.
// The local time of a time in seconds since 1970; false when it has none (a year beyond what the
// calendar record holds).
bool localRecord(long long time, std::tm& record) {
  tzset();
  const std::time_t t = static_cast<std::time_t>(time);
  record = std::tm{};
  if (localtime_r(&t, &record) != nullptr) return true;
  record = std::tm{};
  return false;
}

std::tm localRecord(long long time) {
  std::tm record{};
  localRecord(time, record);
  return record;
}

// The formatted local time, or the empty text for a time that has none.
_KvString<wchar_t> formatLocal(const wchar_t* format, long long time);

// Whether the text form can hold the record's year: "%Y" prints tm_year + 1900 and "%G" the year of
// the ISO week, up to one more, as an int.
bool yearFitsText(const std::tm& record) { return record.tm_year <= std::numeric_limits<int>::max() - 1900 - 1; }

// wcsftime into the fixed buffer; empty when the result is empty or does not fit, and for a year
// the text form cannot hold.
_KvString<wchar_t> formatRecord(const wchar_t* format, const std::tm& record) {
  if (format == nullptr || !yearFitsText(record)) return {};
  wchar_t buffer[kTimeTextCapacity];
  const std::size_t n = std::wcsftime(buffer, kTimeTextCapacity, format, &record);
  return _KvString<wchar_t>(buffer, n);
}

_KvString<wchar_t> formatLocal(const wchar_t* format, long long time) {
  std::tm record{};
  if (!localRecord(time, record)) return {};
  return formatRecord(format, record);
}

_KvString<wchar_t> offsetText(int minutes) {
  if (minutes == 0) return L"Z";
  const int magnitude = minutes < 0 ? -minutes : minutes;
  _KvString<wchar_t> text;
  KvSprintf(text, L"%lc%02d:%02d", static_cast<wint_t>(minutes < 0 ? L'-' : L'+'), magnitude / 60, magnitude % 60);
  return text;
}

bool inRange(int value, int low, int high) { return value >= low && value <= high; }

}  // namespace

void* KvSystem::GetCurrentThreadId() { return threadIdOf(pthread_self()); }

void* KvSystem::GetMainThreadId() { return threadIdOf(g_mainThread); }

bool KvSystem::CurrentThreadIsMain() { return pthread_equal(pthread_self(), g_mainThread) != 0; }

void KvSystem::IncrementThreadCount() { s_threadCount.fetch_add(1); }

void KvSystem::DecrementThreadCount() { s_threadCount.fetch_sub(1); }

std::int32_t KvSystem::GetLiveThreadCount() { return s_threadCount.load(); }

int KvSystem::GetCurrentThreadCount() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  int count = 0;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(tasks);
  return count;
}

void KvSystem::GetCurrentTime(_KvString<wchar_t>& out, const wchar_t* format) {
  GetLocalTime(out, format, static_cast<long long>(std::time(nullptr)));
}

void KvSystem::GetLocalTime(_KvString<wchar_t>& out, const wchar_t* format, long long time) {
  _KvString<wchar_t> text = formatLocal(format, time);
  if (!text.empty()) out = std::move(text);
}

_KvString<wchar_t> KvSystem::GetLocalTime(const wchar_t* format, long long time) { return formatLocal(format, time); }

std::tm KvSystem::getLocalDateTime(long time) { return localRecord(time); }

int KvSystem::getTimeZoneBias(long time) {
  // tm_gmtoff is the offset in effect at that very time (daylight saving included).
  return static_cast<int>(localRecord(time).tm_gmtoff / 60);
}

_KvString<wchar_t> KvSystem::getTimeZoneOffset(long time) { return offsetText(getTimeZoneBias(time)); }

_KvString<wchar_t> KvSystem::localTimeToString(const wchar_t* format, long long time) {
  std::tm record{};
  if (!localRecord(time, record) || !yearFitsText(record)) return {};
  return formatRecord(format, record) + L" (" + offsetText(static_cast<int>(record.tm_gmtoff / 60)) + L")";
}

_KvString<wchar_t> KvSystem::localTimeToUtcString(long time) {
  std::tm record{};
  if (!localRecord(time, record) || !yearFitsText(record)) return {};
  return formatRecord(L"%Y-%m-%dT%H:%M:%S", record) + offsetText(static_cast<int>(record.tm_gmtoff / 60));
}

_KvString<wchar_t> KvSystem::utcStringToLocaleFmt(const _KvString<wchar_t>& text) {
  std::tm record = arvo::util::date_time_from_utc_string(text);

  // The zone designator or offset at the end of the time part, if any.
  _KvString<wchar_t> zone;
  const std::size_t t = text.find(L'T');
  if (t != _KvString<wchar_t>::npos) {
    const std::size_t at = text.find_last_of(L"-+Z");
    if (at != _KvString<wchar_t>::npos && at > t) zone = text.substr(at);
  }

  if (!inRange(record.tm_sec, 0, 59) || !inRange(record.tm_min, 0, 59) || !inRange(record.tm_hour, 0, 23) ||
      !inRange(record.tm_mday, 1, 31) || !inRange(record.tm_mon, 0, 11) || record.tm_year < 0 ||
      !inRange(record.tm_wday, 0, 6) || !inRange(record.tm_yday, 0, 365)) {
    return {};
  }
  tzset();
  record.tm_isdst = -1;  // let the zone decide, or summer times move by an hour
  if (std::mktime(&record) == static_cast<std::time_t>(-1)) return {};
  _KvString<wchar_t> result = formatRecord(L"%c", record);
  if (!zone.empty()) result += L" (" + zone + L")";
  return result;
}

void KvSystem::Sleep(unsigned int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

unsigned int KvSystem::getProcessorCount() { return std::thread::hardware_concurrency(); }

unsigned int KvSystem::getPysicalProcessorCount() { return boost::thread::physical_concurrency(); }

GUID KvSystem::CreateGUID() {
  std::uint8_t b[16];
  fillRandom(b, sizeof b);
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  GUID g{};
  g.Data1 = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
  g.Data2 = static_cast<std::uint16_t>((b[4] << 8) | b[5]);
  g.Data3 = static_cast<std::uint16_t>((b[6] << 8) | b[7]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = b[8 + i];
  return g;
}

void OutputDebugMessageToConsoleW(const wchar_t*) {}

void OutputDebugMessageToConsoleA(const char*) {}
