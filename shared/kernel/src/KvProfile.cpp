/*
 * Measures elapsed time in three separate ways: a global stopwatch, timers handed to the caller,
 * and a list of named sessions addressed by index. Each takes its start and end from the same
 * microsecond clock. The stopwatch and the list are shared and have no lock, so calls from several
 * threads must be kept apart by the callers.
 */
#include "kv/KvCommon.h"
#include "kv/KvProfile.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <vector>

namespace {

using boost::posix_time::ptime;
using boost::posix_time::time_duration;

struct SessionRecord {
  bool ended = false;
  _KvString<wchar_t> name;
  _KvString<wchar_t> description;
  ptime start;
  time_duration duration{0, 0, 0};
};

ptime now() { return boost::posix_time::microsec_clock::local_time(); }

// Holds no valid time until begin() runs, so begin() must come before end().
ptime g_start;                  // the global stopwatch's start
time_duration g_span{0, 0, 0};  // its last measured span
std::vector<SessionRecord>& sessions() {
  static std::vector<SessionRecord> list;
  return list;
}

}  // namespace

void KvProfile::begin() { g_start = now(); }

void KvProfile::end() { g_span = now() - g_start; }

// Whole milliseconds, the rest cut off: 1999 microseconds give 1.
std::int64_t KvProfile::getMSEC() { return g_span.total_microseconds() / 1000; }

std::int64_t KvProfile::getuSEC() { return g_span.total_microseconds(); }

std::shared_ptr<void> KvProfile::start() { return std::make_shared<ptime>(now()); }

std::int64_t KvProfile::elapsed_milliseconds(const std::shared_ptr<void>& timer) {
  return elapsed_microseconds(timer) / 1000;
}

std::int64_t KvProfile::elapsed_microseconds(const std::shared_ptr<void>& timer) {
  if (!timer) return 0;
  // The cast is unchecked, so the timer must be one that start() returned.
  return (now() - *static_cast<const ptime*>(timer.get())).total_microseconds();
}

int KvProfile::SessionBegin(_KvString<wchar_t> name, _KvString<wchar_t> description) {
  auto& list = sessions();
  SessionRecord record;
  record.name = std::move(name);
  record.description = std::move(description);
  record.start = now();
  list.push_back(std::move(record));
  // Sessions are never removed, so an index stays valid while the list grows.
  return static_cast<int>(list.size() - 1);
}

void KvProfile::SessionEnd(int index) {
  auto& list = sessions();
  if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return;
  SessionRecord& record = list[static_cast<std::size_t>(index)];
  record.ended = true;
  // Ending a session again measures anew from the same start and replaces the earlier duration.
  record.duration = now() - record.start;
}

void KvProfile::DumpResultsSessions() {}

void KvProfile::traceCallStack(const wchar_t*, int) {}

std::size_t KvProfile::SessionCount() { return sessions().size(); }

bool KvProfile::GetSession(int index, Session& out) {
  const auto& list = sessions();
  if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return false;
  const SessionRecord& record = list[static_cast<std::size_t>(index)];
  out.ended = record.ended;
  out.name = record.name;
  out.description = record.description;
  // Zero for a session that has not ended yet.
  out.durationMicroseconds = record.duration.total_microseconds();
  return true;
}
