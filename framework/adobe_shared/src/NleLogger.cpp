#include "framework/adobe/NleLogger.h"

#include <pthread.h>
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <locale>

#include "kv/KvCommon.h"
#include "kv/KvFileSystem.h"

namespace zenoth::module::utils {

const char* NleLogger::levelName(int level) {
  switch (level) {
    case NLE_DEBUG: return "DEBUG";
    case NLE_INFO: return "INFO";
    case NLE_WARN: return "WARN";
    case NLE_FATAL: return "FATAL";
    default: return "OTHER";
  }
}

NleLogger::NleLogger(const std::wstring& prefix, const std::wstring& folderName, int major, int minor)
    : m_stream(std::make_unique<std::ofstream>()) {
  std::memset(m_buffer, 0, sizeof m_buffer);
  const char* debug = std::getenv(kNleLogDebugVariable);
  m_debug = debug != nullptr && std::strcmp(debug, "1") == 0;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // <Application Support>/Arvo/<folderName>/<major>.<minor>/, made when missing.
  _KvString<wchar_t> folder;
  const KvResult made = KvFileSystem::getSysAppFolder(folder, KvFileSystem::eUserApplicationSupport, folderName.c_str(),
                                                      true, true, major, minor, nullptr);
  if (KvFailed(made) || folder.empty()) return;  // stays closed: every line is dropped
  char date[16] = {};
  std::strftime(date, sizeof date, "%Y%m%d", &local);
  std::wstring wideDate;
  kvassign(wideDate, date);
  folder += prefix + L"_" + wideDate + L".log";
  m_path = KvWideToUtf8(folder);
  // The log carries account and machine details: a new one is for the user alone.
  KvFileSystem::createPrivateFile(folder);
  m_stream->imbue(std::locale::classic());
  m_stream->open(m_path, std::ios::out | std::ios::app | std::ios::ate);
}

NleLogger::~NleLogger() = default;

bool NleLogger::isOpen() const { return m_stream && m_stream->is_open(); }

void NleLogger::vlog(int level, const char* category, const char* format, va_list args) {
  if (level == NLE_DEBUG && !debugEnabled()) return;
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::tm local{};
  const std::time_t seconds = tv.tv_sec;
  localtime_r(&seconds, &local);
  char stamp[32] = {};
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  const long millis = static_cast<long>(tv.tv_usec / 1000);
  const void* thread = reinterpret_cast<const void*>(pthread_self());

  std::lock_guard lock(m_mutex);
  if (!isOpen()) return;
  const int n = format != nullptr ? std::vsnprintf(m_buffer, sizeof m_buffer, format, args) : -1;
  std::ofstream& out = *m_stream;
  out << '[' << stamp << '.' << millis << "][" << thread << "][" << levelName(level) << "]["
      << (category != nullptr ? category : "") << "] ";
  if (n < 0) {
    // Nothing of a message that cannot be formatted is written, but the line still ends.
    out << '\n';
  } else {
    const std::size_t kept = std::min<std::size_t>(static_cast<std::size_t>(n), sizeof m_buffer - 1);
    out.write(m_buffer, static_cast<std::streamsize>(kept));
    if (kept > 0 && m_buffer[kept - 1] != '\n') {
      out << '\n';
      out.flush();
    }
  }
  out.flush();
}

void nle_log(NleLogger& logger, int level, const char* category, const char* format, ...) {
  va_list args;
  va_start(args, format);
  try {
    logger.vlog(level, category, format, args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
}

}  // namespace zenoth::module::utils
