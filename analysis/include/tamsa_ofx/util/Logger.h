// The analysis code's diagnostic log: lines go to an output stream handed out by a logger. The
// process-wide logger is NullLogger, which discards every character; tests put their own in. A
// line sink, when one is set, also gets every line with its level (the plug-in writes them into its
// own log).
#pragma once

#include <iosfwd>
#include <sstream>

namespace tamsa_ofx::util {

// Levels of a line; NONE writes neither the time nor the level tag.
enum LogLevel : int { LOG_DEBUG = 0, LOG_INFO = 1, LOG_WARN = 2, LOG_ERROR = 3, LOG_NONE = 4 };

class ILogger {
 public:
  virtual ~ILogger() = default;
  virtual std::ostream& stream() = 0;
};

// A logger over a stream buffer that drops everything. The instance and its stream are never
// destroyed: objects torn down at unload, after this library's own statics, still write lines.
class NullLogger final : public ILogger {
 public:
  static NullLogger& GetInstance();
  std::ostream& stream() override;

 private:
  NullLogger() = default;
};

// The logger in force (NullLogger unless replaced).
ILogger& logger();
// Replaces the logger in force; null puts NullLogger back. Answers the previous one. Not to be
// called while lines are written.
ILogger* setLogger(ILogger* replacement);

// Receives each line's level and text (without the time and the tag, without the line feed).
using LineSink = void (*)(int level, const char* text);
// Sets the line sink (null: none); answers the previous one. Safe while lines are written.
LineSink setLineSink(LineSink sink);

// One line: "<time> <tag>" for levels 0 to 3, then what the caller writes, then a line feed and a
// flush when the object goes, written whole, so that lines of different threads do not interleave.
class LogLine {
 public:
  explicit LogLine(int level);
  ~LogLine();
  LogLine(const LogLine&) = delete;
  LogLine& operator=(const LogLine&) = delete;

  std::ostream& stream() { return m_text; }
  template <typename T>
  LogLine& operator<<(const T& value) {
    m_text << value;
    return *this;
  }

 private:
  int m_level;
  char m_prefix[48];  // "<time> <tag>", or empty
  std::ostringstream m_text;
};

}  // namespace tamsa_ofx::util
