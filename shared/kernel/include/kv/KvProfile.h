// A small timing aid: a global stopwatch, per-call timers and numbered sessions. Times are the
// local wall-clock time in microseconds. The global stopwatch and the session list are not
// guarded: one thread at a time uses them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "kv/KvString.h"

class KvProfile {
 public:
  // The global stopwatch: begin stores now, end stores the span since begin.
  static void begin();
  static void end();
  // The last span in whole milliseconds (rounded toward zero) and in microseconds.
  static std::int64_t getMSEC();
  static std::int64_t getuSEC();

  // A timer holding the current time; the elapsed forms give now minus that time (0 for an
  // empty timer).
  static std::shared_ptr<void> start();
  static std::int64_t elapsed_milliseconds(const std::shared_ptr<void>& timer);
  static std::int64_t elapsed_microseconds(const std::shared_ptr<void>& timer);

  // Appends a running session and returns its index (0 for the first).
  static int SessionBegin(_KvString<wchar_t> name, _KvString<wchar_t> description);
  // Ends the session of that index and stores its duration; an index out of range is ignored.
  static void SessionEnd(int index);
  static void DumpResultsSessions();
  static void traceCallStack(const wchar_t* label, int depth);

  struct Session {
    bool ended = false;
    _KvString<wchar_t> name;
    _KvString<wchar_t> description;
    std::int64_t durationMicroseconds = 0;
  };
  static std::size_t SessionCount();
  // False when the index is out of range.
  static bool GetSession(int index, Session& out);
};
