#include "tamsa_ofx/util/Logger.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <new>
#include <ostream>
#include <streambuf>

namespace tamsa_ofx::util {
namespace {

// A stream buffer that accepts and drops every character.
class NullBuffer final : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

std::atomic<ILogger*>& loggerInForce() {
  static std::atomic<ILogger*> current{nullptr};
  return current;
}

std::mutex& lineMutex() {
  static std::mutex mutex;
  return mutex;
}

constinit std::atomic<LineSink> g_sink{nullptr};

const char* levelTag(int level) {
  switch (level) {
    case LOG_DEBUG: return "[DEBUG] ";
    case LOG_INFO: return "[INFO]  ";
    case LOG_WARN: return "[WARN]  ";
    case LOG_ERROR: return "[ERROR] ";
    default: return "[NONE]  ";
  }
}

}  // namespace

namespace {

// Built once in static storage and never destroyed (nothing of it is on the heap): a line written
// by a destructor that runs after this file's statics would be gone still finds a live stream.
// The logger instance is kept the same way.
template <class T>
T& immortal() {
  alignas(T) static unsigned char storage[sizeof(T)];
  static T* const object = new (storage) T();
  return *object;
}

struct NullStream {
  NullBuffer buffer;
  std::ostream stream{&buffer};
};

}  // namespace

NullLogger& NullLogger::GetInstance() {
  alignas(NullLogger) static unsigned char storage[sizeof(NullLogger)];
  static NullLogger* const instance = new (storage) NullLogger();
  return *instance;
}

std::ostream& NullLogger::stream() { return immortal<NullStream>().stream; }

ILogger& logger() {
  ILogger* current = loggerInForce().load();
  return current ? *current : NullLogger::GetInstance();
}

ILogger* setLogger(ILogger* replacement) { return loggerInForce().exchange(replacement); }

LineSink setLineSink(LineSink sink) {
  // Under the line lock: a line being written finishes with the sink it started with.
  std::lock_guard lock(lineMutex());
  return g_sink.exchange(sink);
}

LogLine::LogLine(int level) : m_level(level) {
  m_prefix[0] = '\0';
  if (level >= LOG_DEBUG && level <= LOG_ERROR) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    const std::size_t n = std::strftime(m_prefix, sizeof m_prefix, "%Y-%m-%d %H:%M:%S.", &local);
    std::snprintf(m_prefix + n, sizeof m_prefix - n, "%03d %s", static_cast<int>(millis), levelTag(level));
  }
}

LogLine::~LogLine() {
  const std::string text = m_text.str();
  std::lock_guard lock(lineMutex());
  std::ostream& out = logger().stream();
  out << m_prefix << text << '\n';
  out.flush();
  if (const LineSink sink = g_sink.load()) sink(m_level, text.c_str());
}

}  // namespace tamsa_ofx::util
