// Log files and the global log.
#include "kv/KvCommon.h"
#include "kv/KvLog.h"

#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "KvLocale.h"
#include "kv/KvFileSystem.h"
#include "kv/KvPath.h"
#include "kv/KvProfile.h"
#include "kv/KvSystem.h"

namespace {

constexpr const wchar_t* kPreviousSuffix = L".previous";
// What a log with LOG_ALSOGLOBAL asks of the global log: every kind and the per-log thread number.
constexpr KvLog::LOGFLAGS kAlsoGlobalFlags = 0x100fff;

// The monotonic-clock times of the first and of the most recent timed line of the process.
struct LineClock {
  std::mutex mutex;
  bool started = false;
  std::int64_t first = 0;
  std::int64_t previous = 0;
};

LineClock& lineClock() {
  static LineClock* clock = new LineClock;  // kept until the process ends
  return *clock;
}

std::int64_t monotonicMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Seconds since the first and since the previous timed line; the previous time becomes now.
void takeLineTimes(double& sinceFirst, double& sincePrevious) {
  LineClock& clock = lineClock();
  const std::int64_t now = monotonicMilliseconds();
  std::lock_guard<std::mutex> lock(clock.mutex);
  if (!clock.started) {
    clock.started = true;
    clock.first = now;
    clock.previous = now;
  }
  sinceFirst = static_cast<double>(now - clock.first) / 1000.0;
  sincePrevious = static_cast<double>(now - clock.previous) / 1000.0;
  clock.previous = now;
}

// The text after the last '/' or '\'; the whole text when it has neither.
_KvString<wchar_t> fileNamePart(const wchar_t* path) {
  const _KvString<wchar_t> text(path);
  const std::size_t cut = text.find_last_of(L"/\\");
  return cut == _KvString<wchar_t>::npos ? text : _KvString<wchar_t>(text.substr(cut + 1));
}

const wchar_t* kindTag(KvLog::LOGFLAGS flags) {
  const KvLog::LOGFLAGS kind = flags & KvLog::LOG_KINDMASK;
  const bool blank = (flags & KvLog::LOG_BLANKTAG) != 0;
  switch (kind) {
    case KvLog::LOG_ASSERT: return blank ? L"     " : L"ASRT ";
    case KvLog::LOG_ERROR: return blank ? L"     " : L"ERR  ";
    case KvLog::LOG_WARNING: return blank ? L"     " : L"WARN ";
    case KvLog::LOG_INFO: return blank ? L"     " : L"INFO ";
    case KvLog::LOG_DEBUG: return blank ? L"     " : L"DBG  ";
    default: return L"???? ";
  }
}

std::shared_ptr<KvLog>& globalInstance() {
  // Made on first use and never destroyed, so that logging from static destructors still works.
  static std::shared_ptr<KvLog>* instance = new std::shared_ptr<KvLog>(std::make_shared<KvLog>());
  return *instance;
}

}  // namespace

// ---- KvLog ----

KvLog::KvLog() = default;

KvLog::~KvLog() {
  m_file.Close();
  removeAllObservers();
}

bool KvLog::openFile() {
  // Lines are appended (every write goes to the end, as after the seek before each line). Log lines
  // are for the user alone: the folders are made so, and the file is opened as a private file
  // (never waiting on a FIFO, never through a link, made 0600).
  const _KvString<wchar_t> folder = arvo::path::GetDirectoryName(m_path);
  if (!folder.empty()) KvFileSystem::createPrivateFolder(folder);
  const int fd = KvFileSystem::openPrivateLogFile(KvWideToUtf8(m_path));
  if (fd < 0) return false;
  FILE* stream = ::fdopen(fd, "a+");
  if (stream == nullptr) {
    ::close(fd);
    return false;
  }
  m_file.attach(stream);
  return m_file.isOpen();
}

KvResult KvLog::Init(const wchar_t* path, LOGFLAGS flags, int sizeLimit) {
  bool open = false;
  {
    std::lock_guard<KvCriticalSection> lock(m_lock);
    m_flags = flags;
    if (path == nullptr || *path == L'\0') {
      m_open = true;
      return KV_OK;
    }
    if (m_open && m_path == path) return KV_OK;
    m_file.Close();
    m_rotationRefused = false;
    m_sizeLimit = sizeLimit;
    m_path = path;
    m_previousPath = m_path + kPreviousSuffix;
    try {
      m_open = openFile();
    } catch (const std::exception&) {
      m_open = false;  // a path without a UTF-8 form
    }
    if (m_open) m_shutDown = false;
    open = m_open;
    if ((flags & LOG_ALSOGLOBAL) != 0 && this != globalInstance().get()) GlobalLog::Init(nullptr, kAlsoGlobalFlags, 0);
  }
  return open ? KV_OK : KV_E_CANT_OPEN;
}

void KvLog::Enable(bool enabled) { m_enabled = enabled; }

void KvLog::Shutdown() {
  std::lock_guard<KvCriticalSection> lock(m_lock);
  m_file.Close();
  m_open = false;
  m_shutDown = true;
}

void KvLog::rotateIfFull() {
  m_file.seek(2, 0);
  if (m_sizeLimit <= 0 || m_rotationRefused) return;
  const std::int64_t size = m_file.curFilePos();
  if (size < m_sizeLimit) return;
  // The previous log goes and the full one takes its name only where the ownership rule allows
  // both; otherwise the log goes on in its own file past the limit, and the rule is not asked
  // again until the next Init.
  std::string previous, current;
  kvassign(previous, m_previousPath.c_str());
  kvassign(current, m_path.c_str());
  const KvResult currentRule = KvFileSystem::checkUserFile(current);
  const KvResult previousRule = currentRule == KV_OK ? KvFileSystem::removeUserFile(previous) : currentRule;
  if (previousRule == KV_OK) {
    m_file.Close();
    KvFileSystem::renameFile(m_path, m_previousPath, false);
    if (!openFile()) m_open = false;
    return;
  }
  m_rotationRefused = true;
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(previousRule));
  const std::string notice = "log file " + (currentRule == KV_OK ? previous : current) + " may not be replaced (" +
                             code + "): the log goes on past its size limit\n";
  m_file.write(notice.data(), static_cast<std::int64_t>(notice.size()));
  if (currentRule != KV_OK) {
    // What stands at the log's name may no longer be its file: opened there again, which only
    // the user's own file allows.
    m_file.Close();
    if (!openFile()) m_open = false;
  }
}

int KvLog::threadNumber(std::int64_t threadId) {
  const auto found = m_threadNumbers.find(threadId);
  if (found != m_threadNumbers.end()) return found->second;
  const auto number = static_cast<std::int32_t>(m_threadNumbers.size());
  m_threadNumbers.emplace(threadId, number);
  return number;
}

int KvLog::Write(LOGFLAGS flags, const wchar_t* sourceFile, long sourceLine, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = VWrite(flags, sourceFile, sourceLine, format, args);
  va_end(args);
  return result;
}

int KvLog::VWrite(LOGFLAGS flags, const wchar_t* sourceFile, long sourceLine, const wchar_t* format, va_list args) {
  if (!m_enabled) return kWriteDone;
  std::lock_guard<KvCriticalSection> lock(m_lock);
  if (!m_open) return m_shutDown ? kWriteShutDown : kWriteNotOpen;
  if ((flags & m_flags & LOG_KINDMASK) == 0) return kWriteDone;

  int result = kWriteDone;
  if (m_file.isOpen()) {
    rotateIfFull();
    if (!m_open) result = kWriteReopenFailed;
  }

  _KvString<wchar_t> line;
  const bool prefixes = (flags & LOG_NOPREFIX) == 0;
  if (prefixes && (m_flags & LOG_SHOWTAG) != 0) line += kindTag(flags);
  if (prefixes && (m_flags & LOG_SHOWTIME) != 0) {
    _KvString<wchar_t> now;
    KvSystem::GetCurrentTime(now, L"%Y-%m-%d %H:%M:%S ");
    double sinceFirst = 0, sincePrevious = 0;
    takeLineTimes(sinceFirst, sincePrevious);
    _KvString<wchar_t> seconds;
    KvSprintf(seconds, L"%f %f ", sinceFirst, sincePrevious);
    line += now;
    line += seconds;
  }
  if (prefixes && (m_flags & LOG_SHOWSOURCE) != 0) {
    _KvString<wchar_t> source;
    KvSprintf(source, L"%30ls(%4d): ", fileNamePart(sourceFile).c_str(), static_cast<int>(sourceLine));
    line += source;
  }
  const auto threadId = reinterpret_cast<std::intptr_t>(KvSystem::GetCurrentThreadId());
  if (prefixes && (m_flags & LOG_SHOWTHREADID) != 0) {
    _KvString<wchar_t> id;
    KvSprintf(id, L"[%06d] : ", static_cast<std::int32_t>(static_cast<std::uint32_t>(threadId)));
    line += id;
  }
  if (prefixes && (m_flags & LOG_SHOWTHREADNUMBER) != 0) {
    _KvString<wchar_t> number;
    KvSprintf(number, L"[%02d] : ", threadNumber(static_cast<std::int64_t>(threadId)));
    line += number;
  }
  _KvString<wchar_t> message;
  if (format != nullptr) KvVSprintf(message, format, args);
  line += message;

  if ((m_flags & LOG_ALSOGLOBAL) != 0) {
    const std::shared_ptr<KvLog> global = GlobalLog::Instance();
    // The message goes over as text, never as a format.
    if (global.get() != this)
      global->Write(LOG_INFO, fileNamePart(sourceFile).c_str(), sourceLine, L"%ls", message.c_str());
  }
  if (hasObservers()) notifyObservers(shared_from_this(), line);
  if (m_file.isOpen()) {
    line.push_back(L'\n');
    const std::string utf8 = KvWideToUtf8(line);
    if (!utf8.empty()) m_file.write(utf8.data(), static_cast<std::int64_t>(utf8.size()));
    m_file.flush();
  }
  return result;
}

// ---- GlobalLog ----

KvLog::LOGFLAGS GlobalLog::_flags = 0;
_KvString<wchar_t> GlobalLog::_file;
std::int64_t GlobalLog::_line = 0;
KvLog::Connection GlobalLog::_defaultObserver;
std::map<_KvString<wchar_t>, std::shared_ptr<void>> GlobalLog::_timers;

std::shared_ptr<KvLog> GlobalLog::Instance() { return globalInstance(); }

void GlobalLog::Init(const wchar_t* path, KvLog::LOGFLAGS flags, int sizeLimit) {
  if (flags != 0)
    _flags = flags;
  else if (_flags == 0)
    _flags = KvLog::LOG_KINDMASK;
  const std::shared_ptr<KvLog> global = Instance();
  if (KvFailed(global->Init(path, _flags, sizeLimit))) {
    _flags = 0;
    return;
  }
  _defaultObserver = global->addObserver(&GlobalLog::DefaultObserver, 0);
}

KvLog::Connection GlobalLog::AddObserver(Observer observer) {
  _defaultObserver.reset();
  if (!isOn()) return {};
  return Instance()->addObserver(std::move(observer), 0);
}

void GlobalLog::DefaultObserver(std::shared_ptr<KvLog> /*sender*/, _KvString<wchar_t> line) {
  _KvString<wchar_t> text;
  KvSprintf(text, L"GLOBAL_LOG: %ls\n", line.c_str());
  {
    KvUtf8CtypeScope utf8;
    std::fprintf(stderr, "%ls", text.c_str());
  }
  OutputDebugMessageToConsoleW(text.c_str());
}

void GlobalLog::SetPos(const wchar_t* sourceFile, long sourceLine) {
  _file = sourceFile;
  _line = sourceLine;
}

namespace {

void writeGlobalText(const _KvString<wchar_t>& text) {
  GlobalLog::Instance()->Write(KvLog::LOG_INFO, GlobalLog::_file.c_str(), static_cast<long>(GlobalLog::_line), L"%ls",
                               text.c_str());
}

}  // namespace

void GlobalLog::Write(const wchar_t* format, ...) {
  if (!isOn()) return;
  _KvString<wchar_t> text;
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    KvVSprintf(text, format, args);
    va_end(args);
  }
  writeGlobalText(text);
}

void GlobalLog::Start(const wchar_t* name, const wchar_t* key) {
  if (!isOn()) return;
  const _KvString<wchar_t> nameText(name), keyText(key);
  _KvString<wchar_t> text;
  KvSprintf(text, L"start: %ls (%ls)", nameText.c_str(), keyText.c_str());
  writeGlobalText(text);
  _timers[keyText] = KvProfile::start();
}

void GlobalLog::Stop(const wchar_t* name, const wchar_t* key) {
  if (!isOn()) return;
  const _KvString<wchar_t> nameText(name), keyText(key);
  const auto found = _timers.find(keyText);
  if (found == _timers.end()) return;
  const double seconds = static_cast<double>(KvProfile::elapsed_microseconds(found->second)) / 1000000.0;
  _KvString<wchar_t> text;
  KvSprintf(text, L"stop: %ls (%ls): %0.6f seconds", nameText.c_str(), keyText.c_str(), seconds);
  writeGlobalText(text);
  _timers.erase(found);
}
