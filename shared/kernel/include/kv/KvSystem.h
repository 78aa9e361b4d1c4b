// Questions the library asks the platform; every operation is static and reports no errors.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

#include "kv/KvGuid.h"
#include "kv/KvString.h"

class KvSystem {
 public:
  // Thread identifiers are the platform's thread handles (pthread_t) as untyped pointers.
  static void* GetCurrentThreadId();
  // The thread that loaded the library (recorded once while the image is initialised).
  static void* GetMainThreadId();
  static bool CurrentThreadIsMain();

  // The process-wide count of live KvThread objects.
  static void IncrementThreadCount();
  static void DecrementThreadCount();
  static std::int32_t GetLiveThreadCount();
  // Threads of the whole process as the kernel reports them (/proc/self/task), not the counter.
  static int GetCurrentThreadCount();

  // Times are seconds since 1970. Formatting goes through wcsftime into at most 1,024 characters;
  // when the result is empty (or does not fit, or the format is null, or the time has no local
  // calendar date, such as INT64_MAX) the out forms leave out as it was and the value forms give
  // the empty text (as do localTimeToString and localTimeToUtcString).
  static void GetCurrentTime(_KvString<wchar_t>& out, const wchar_t* format);
  static void GetLocalTime(_KvString<wchar_t>& out, const wchar_t* format, long long time);
  static _KvString<wchar_t> GetLocalTime(const wchar_t* format, long long time);
  static std::tm getLocalDateTime(long time);

  // The system time zone's offset from UTC in effect at the given time, in whole minutes, east
  // positive (so a time in summer gets the summer offset, whatever today's is).
  static int getTimeZoneBias(long time);
  // That offset as text: "Z" for 0, else a sign, two digits of hours, ':' and two digits of
  // minutes ("+09:00", "-03:30", "+05:45", "-00:30").
  static _KvString<wchar_t> getTimeZoneOffset(long time);
  // The time formatted, then " (", its offset text, ")".
  static _KvString<wchar_t> localTimeToString(const wchar_t* format, long long time);
  // "%Y-%m-%dT%H:%M:%S" of the local time followed by its offset text.
  static _KvString<wchar_t> localTimeToUtcString(long time);
  // Reads an ISO 8601 date-time (the zone is not applied), and gives its wall-clock time as "%c",
  // followed by " (<zone text>)" when the text carries one; empty when a field is out of range.
  static _KvString<wchar_t> utcStringToLocaleFmt(const _KvString<wchar_t>& text);

  // Blocks the calling thread for at least the given time.
  static void Sleep(unsigned int milliseconds);
  static unsigned int getProcessorCount();
  static unsigned int getPysicalProcessorCount();

  // A new random (version 4) UUID from the kernel's random source; the record holds it in text
  // order (the first 8 hexadecimal digits are Data1, and so on).
  static GUID CreateGUID();

  static std::atomic<std::int32_t> s_threadCount;
};

// Debug-console output; does nothing on this platform (null texts included).
void OutputDebugMessageToConsoleW(const wchar_t* text);
void OutputDebugMessageToConsoleA(const char* text);
