#include "framework/adobe/NleLogger.h"

#include <pthread.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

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

NleLogger::NleLogger(const std::wstring& prefix, const std::wstring& folderName, int major, int minor) {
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
  // The log carries account and machine details: it is opened as the user's private file. Anything
  // else at the name leaves the logger silent, and the plug-in goes on.
  const int fd = KvFileSystem::openPrivateLogFile(m_path);
  if (fd >= 0) m_fd = fd;
}

NleLogger::~NleLogger() {
  std::lock_guard lock(m_mutex);
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;  // a line logged later (by another static destructor) is dropped
}

bool NleLogger::isOpen() const { return m_fd >= 0; }

namespace {

// Writes the parts in order, whole, as few writes as the file takes (one, normally); false on an
// error of the file.
bool writeParts(int fd, iovec* parts, int count) {
  while (count > 0) {
    const ssize_t n = ::writev(fd, parts, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    auto left = static_cast<std::size_t>(n);
    while (count > 0 && left >= parts->iov_len) {
      left -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<char*>(parts->iov_base) + left;
      parts->iov_len -= left;
    }
  }
  return true;
}

}  // namespace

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
  // "[time.ms][thread][LEVEL][": the category follows as the caller gave it.
  char head[96] = {};
  const int headLength = std::snprintf(head, sizeof head, "[%s.%ld][%p][%s][", stamp, millis, thread, levelName(level));
  if (headLength < 0) return;

  std::lock_guard lock(m_mutex);
  if (!isOpen()) return;
  const int n = format != nullptr ? std::vsnprintf(m_buffer, sizeof m_buffer, format, args) : -1;
  // Nothing of a message that cannot be formatted is written, but the line still ends.
  const std::size_t kept = n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), sizeof m_buffer - 1);
  const bool endLine = n < 0 || (kept > 0 && m_buffer[kept - 1] != '\n');
  static const char tail[] = "] ";
  static const char lineFeed[] = "\n";
  const char* name = category != nullptr ? category : "";
  iovec parts[] = {
      {head, std::min<std::size_t>(static_cast<std::size_t>(headLength), sizeof head - 1)},
      {const_cast<char*>(name), std::strlen(name)},
      {const_cast<char*>(tail), sizeof tail - 1},
      {m_buffer, kept},
      {const_cast<char*>(lineFeed), endLine ? std::size_t{1} : std::size_t{0}},
  };
  // One write per line: with the file opened for appending, lines of other processes never cut in.
  writeParts(m_fd, parts, static_cast<int>(std::size(parts)));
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
