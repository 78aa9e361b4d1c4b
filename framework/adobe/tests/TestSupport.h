// Helpers shared by the host-layer tests: the plug-in's log file and its lines.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace vop_test {

inline std::filesystem::path nleLogFolder(const std::string& folder = "nle_plugin") {
  return std::filesystem::path(std::getenv("HOME")) / "Library" / "Application Support" / "Arvo" / folder / "3.0";
}

// The dated log file of a prefix in a folder ("" when there is none yet).
inline std::filesystem::path nleLogFile(const std::string& prefix = "velm", const std::string& folder = "nle_plugin") {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(nleLogFolder(folder), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix + "_", 0) == 0 && name.size() == prefix.size() + 1 + 8 + 4 &&
        name.substr(name.size() - 4) == ".log") {
      return entry.path();
    }
  }
  return {};
}

inline std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// "[YYYY-MM-DD HH:MM:SS.ms][0x...][LEVEL][category] message", milliseconds without leading zeros.
inline const std::regex& nleLineFormat() {
  static const std::regex format(
      R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.(0|[1-9]\d{0,2})\]\[0x[0-9a-f]+\]\[(DEBUG|INFO|WARN|FATAL|OTHER)\]\[([^\]]*)\] (.*)$)");
  return format;
}

// Lines appended to a log file since a size was taken.
class LogTail {
 public:
  explicit LogTail(std::filesystem::path path = nleLogFile()) : m_path(std::move(path)) {
    std::error_code ec;
    m_start = m_path.empty() ? 0 : std::filesystem::file_size(m_path, ec);
    if (ec) m_start = 0;
  }
  std::string text() const {
    std::filesystem::path path = m_path.empty() ? nleLogFile() : m_path;
    if (path.empty()) return {};
    const std::string all = readAll(path);
    return all.size() > m_start ? all.substr(m_start) : std::string();
  }
  std::vector<std::string> lines() const { return splitLines(text()); }

 private:
  std::filesystem::path m_path;
  std::uintmax_t m_start = 0;
};

}  // namespace vop_test
