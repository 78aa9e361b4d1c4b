#include "zenoth/module/AnalyticsTQPEventRecorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "kv/KvFileSystem.h"
#include "zenoth/module/PlatformHelpers.h"

namespace zenoth::module {

namespace {

std::string narrowPath(const std::wstring& path) {
  const std::string narrow = wstring_to_utf8(path);
  if (narrow.empty() && !path.empty()) throw std::runtime_error("locale not supported");
  return narrow;
}

// The queue file for reading: failed, without waiting, for anything but a regular file.
std::shared_ptr<std::istream> openQueue(const std::wstring& path) {
  return KvFileSystem::openInputStream(utf8ToWstring(narrowPath(path)));
}

}  // namespace

AnalyticsTQPEventRecorder::AnalyticsTQPEventRecorder(std::wstring path) : m_path(std::move(path)) {}

bool AnalyticsTQPEventRecorder::appendLocked(const std::string& bytes) const {
  if (m_path.empty()) return false;
  // Never waits in open(2) for a FIFO's reader; only a regular file is appended to.
  const int fd = ::open(narrowPath(m_path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return false;
  }
  std::size_t done = 0;
  bool good = true;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      good = false;
      break;
    }
    done += static_cast<std::size_t>(written);
  }
  ::close(fd);
  return good;
}

bool AnalyticsTQPEventRecorder::dumpEvent(const AnalyticsTQPEventPtr& event) const {
  if (!event) return false;
  std::string line;
  try {
    line = event->toJson();
  } catch (const nlohmann::json::exception&) {
    return false;
  }
  line.push_back('\n');
  std::lock_guard<std::mutex> lock(m_mutex);
  return appendLocked(line);
}

bool AnalyticsTQPEventRecorder::dumpEvents(AnalyticsTQPEventQueue& events) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!appendLocked({})) return false;
  while (!events.empty()) {
    std::string line;
    try {
      line = events.front()->toJson() + "\n";
    } catch (const nlohmann::json::exception&) {
      line.clear();
    }
    if (!line.empty()) appendLocked(line);
    events.pop_front();
  }
  return true;
}

int AnalyticsTQPEventRecorder::loadEvents(AnalyticsTQPEventQueue& events, int limit) {
  std::lock_guard<std::mutex> lock(m_mutex);
  AnalyticsTQPEventQueue kept;
  {
    const auto in = openQueue(m_path);
    if (!*in) return -1;
    for (std::string line; std::getline(*in, line);) {
      if (line.empty()) continue;
      AnalyticsTQPEventPtr event = AnalyticsTQPEventFactory::parseEventJson(line);
      if (!event) continue;
      if (limit <= 0) continue;
      if (static_cast<int>(kept.size()) >= limit) kept.pop_front();
      kept.push_back(std::move(event));
    }
  }
  if (KvFileSystem::deleteFile(_KvString<wchar_t>(m_path.c_str())) != KV_OK) return -1;
  const int count = static_cast<int>(kept.size());
  for (auto& event : kept) events.push_back(std::move(event));
  return count;
}

bool AnalyticsTQPEventRecorder::takeContent(std::string& content) {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::ostringstream text;
  {
    const auto in = openQueue(m_path);
    if (!*in) return false;
    text << in->rdbuf();
  }
  if (KvFileSystem::deleteFile(_KvString<wchar_t>(m_path.c_str())) != KV_OK) return false;
  content = text.str();
  return true;
}

bool AnalyticsTQPEventRecorder::appendTexts(const std::vector<std::string>& texts) {
  std::lock_guard<std::mutex> lock(m_mutex);
  bool good = true;
  for (const std::string& text : texts) good = appendLocked(text + "\n") && good;
  return good;
}

}  // namespace zenoth::module
