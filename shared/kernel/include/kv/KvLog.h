// Log files: KvLog writes one text file a line at a time, with optional prefixes (kind tag, local
// time and elapsed seconds, source position, thread), hands every finished line to its observers,
// moves the file aside to "<path>.previous" once it has reached its size limit, and can copy each
// message to the process-wide global log. GlobalLog is the static facade over that global log.
//
// Line layout, each prefix only when the log asks for it and the message lacks LOG_NOPREFIX:
//   "INFO " / "ERR  " / "WARN " / "ASRT " / "DBG  " / "     " (LOG_BLANKTAG) / "???? "
//   "%Y-%m-%d %H:%M:%S " local time, then "%f %f " seconds since the first timed line of the
//       process and since the previous timed line (monotonic clock, whole milliseconds)
//   "%30ls(%4d): " file name of the source and line
//   "[%06d] : " thread identifier (low 32 bits), "[%02d] : " this log's number for the thread
//   then the message.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "kv/KvFile.h"
#include "kv/KvMutex.h"
#include "kv/KvObservable.h"
#include "kv/KvString.h"

class KvLog : public KvObservable<std::shared_ptr<KvLog>, _KvString<wchar_t>>,
              public std::enable_shared_from_this<KvLog> {
 public:
  // Used both as the log's configuration and as each message's flags.
  using LOGFLAGS = std::uint32_t;
  // Message kinds (the low 12 bits). LOG_DEBUG is 0x16 (bits 2, 4 and 16), so debug messages also
  // pass logs that enable errors or warnings.
  static constexpr LOGFLAGS LOG_ASSERT = 1;
  static constexpr LOGFLAGS LOG_ERROR = 2;
  static constexpr LOGFLAGS LOG_WARNING = 4;
  static constexpr LOGFLAGS LOG_INFO = 8;
  static constexpr LOGFLAGS LOG_DEBUG = 22;
  static constexpr LOGFLAGS LOG_KINDMASK = 0xFFF;
  // On a message.
  static constexpr LOGFLAGS LOG_BLANKTAG = 0x1000;
  static constexpr LOGFLAGS LOG_NOPREFIX = 0x2000;
  // On the log.
  static constexpr LOGFLAGS LOG_SHOWTAG = 0x10000;
  static constexpr LOGFLAGS LOG_SHOWTIME = 0x20000;
  static constexpr LOGFLAGS LOG_SHOWSOURCE = 0x40000;
  static constexpr LOGFLAGS LOG_SHOWTHREADID = 0x80000;
  static constexpr LOGFLAGS LOG_SHOWTHREADNUMBER = 0x100000;
  static constexpr LOGFLAGS LOG_ALSOGLOBAL = 0x200000;

  // Results of Write.
  static constexpr int kWriteDone = 0;            // written, filtered out or not enabled
  static constexpr int kWriteShutDown = 1;        // the log was shut down
  static constexpr int kWriteNotOpen = 5;         // the log is not open
  static constexpr int kWriteReopenFailed = 110;  // the file did not open again after rotation

  KvLog();
  // Closes the file, then disconnects the observers.
  ~KvLog() override;

  // Stores the flags. An empty or null path opens the log without a file (lines still reach the
  // observers and the global log). The same path while open changes nothing more. Otherwise the
  // file is (re)opened for appending, its folder created when needed. A size limit above 0 makes
  // Write move the file aside once it holds that many bytes; where the ownership rule refuses that,
  // one line says so and the log goes on past the limit until the next Init. With LOG_ALSOGLOBAL the global log
  // is set up too. 0, or 0x8004E015 when the file cannot be opened.
  KvResult Init(const wchar_t* path, LOGFLAGS flags, int sizeLimit);
  // Formats and writes one line; see the results above. Logs with observers must be owned by a
  // std::shared_ptr (the observers receive it); otherwise std::bad_weak_ptr is thrown.
  int Write(LOGFLAGS flags, const wchar_t* sourceFile, long sourceLine, const wchar_t* format, ...);
  int VWrite(LOGFLAGS flags, const wchar_t* sourceFile, long sourceLine, const wchar_t* format, va_list args);
  void Enable(bool enabled);
  // Closes the file; later writes return 1 until the next Init with a path.
  void Shutdown();

  bool isOpen() const { return m_open; }
  LOGFLAGS flags() const { return m_flags; }
  const _KvString<wchar_t>& path() const { return m_path; }
  const _KvString<wchar_t>& previousPath() const { return m_previousPath; }

 private:
  bool openFile();
  void rotateIfFull();
  int threadNumber(std::int64_t threadId);

  bool m_open = false;
  bool m_shutDown = false;
  std::atomic<bool> m_enabled{true};  // switched without the lock
  KvFile m_file;
  LOGFLAGS m_flags = 0;
  std::int32_t m_sizeLimit = -1;
  bool m_rotationRefused = false;  // the ownership rule refused the rotation since Init
  KvCriticalSection m_lock{"KvLog"};
  _KvString<wchar_t> m_path;
  _KvString<wchar_t> m_previousPath;
  std::map<std::int64_t, std::int32_t> m_threadNumbers;
};

// The process-wide global log. It is off (flags 0) until Init succeeds. Its static members are not
// guarded: Init, AddObserver, SetPos, Start and Stop are called from one thread at a time.
class GlobalLog {
 public:
  using Observer = std::function<void(std::shared_ptr<KvLog>, _KvString<wchar_t>)>;

  // Non-zero flags replace the global flags; zero flags on a log that is off mean 0xFFF (every
  // kind, no prefix). The default observer (standard error) is subscribed once; a failure turns
  // the global log off.
  static void Init(const wchar_t* path, KvLog::LOGFLAGS flags, int sizeLimit);
  // The global log, made on first use and kept until the process ends.
  static std::shared_ptr<KvLog> Instance();
  // Drops the default observer; an empty handle while the global log is off.
  static KvLog::Connection AddObserver(Observer observer);
  // Prints "GLOBAL_LOG: <line>" and a line feed to the standard error stream.
  static void DefaultObserver(std::shared_ptr<KvLog> sender, _KvString<wchar_t> line);
  // The source position written with the following Write, Start and Stop.
  static void SetPos(const wchar_t* sourceFile, long sourceLine);
  static void Write(const wchar_t* format, ...);
  // "start: <name> (<key>)" and a timer stored under key.
  static void Start(const wchar_t* name, const wchar_t* key);
  // "stop: <name> (<key>): <seconds> seconds" for a timer stored under key, which is removed.
  static void Stop(const wchar_t* name, const wchar_t* key);

  static bool isOn() { return _flags != 0; }

  static KvLog::LOGFLAGS _flags;
  static _KvString<wchar_t> _file;
  static std::int64_t _line;
  static KvLog::Connection _defaultObserver;
  static std::map<_KvString<wchar_t>, std::shared_ptr<void>> _timers;
};
