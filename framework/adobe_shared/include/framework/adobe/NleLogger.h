// The plug-in's own diagnostic log: one dated file in the versioned "nle_plugin" folder, one line
// per event: "[date time.ms][thread][LEVEL][category] message". DEBUG lines (one per rendered
// frame, among others) are written only at the debug level, which is off unless the environment
// variable VOP_LOG_DEBUG is 1 when the plug-in loads.
#pragma once

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <string>

namespace zenoth::module::utils {

enum NleLogLevel { NLE_DEBUG = 0, NLE_INFO = 1, NLE_WARN = 2, NLE_FATAL = 3 };

class NleLogger {
 public:
  static constexpr std::size_t kBufferSize = 4096;

  // Opens <versioned folder of folderName>/<prefix>_<YYYYMMDD>.log for appending, as a private
  // file of the user (made 0600; never a FIFO, a link or another user's file, and never waited
  // on). A file that cannot be opened leaves the logger silent.
  NleLogger(const std::wstring& prefix, const std::wstring& folderName, int major, int minor);
  ~NleLogger();
  NleLogger(const NleLogger&) = delete;
  NleLogger& operator=(const NleLogger&) = delete;

  void vlog(int level, const char* category, const char* format, va_list args);
  const std::string& path() const { return m_path; }
  bool isOpen() const;
  // Whether DEBUG lines are written.
  bool debugEnabled() const { return m_debug.load(); }
  void setDebugEnabled(bool enabled) { m_debug.store(enabled); }

  static const char* levelName(int level);

 private:
  std::mutex m_mutex;
  int m_fd = -1;  // the open log file, or -1
  char m_buffer[kBufferSize];
  std::string m_path;
  std::atomic<bool> m_debug{false};
};

// The environment variable that turns DEBUG lines on ("1") for loggers made afterwards.
inline constexpr const char* kNleLogDebugVariable = "VOP_LOG_DEBUG";

// The plug-in's logger ("velm", "nle_plugin", 3.0), constructed when the plug-in loads.
extern NleLogger __nle_logger;

void nle_log(NleLogger& logger, int level, const char* category, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace zenoth::module::utils
