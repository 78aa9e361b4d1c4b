// Shared pieces of the services tests: a temporary home with the token folder, the log lines
// the services wrote, the argument vectors the companion program stubs received, and a running
// local HTTPS server with the service settings pointing at it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "support/LocalHttpsServer.h"
#include "zenoth/module/ServiceLog.h"

namespace vopservicetest {

// Log lines as "<LEVEL> <category> <message>".
inline std::mutex g_logMutex;
inline std::vector<std::string> g_logLines;

inline void captureLog(int level, const char* category, const char* message) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  g_logLines.push_back(std::string(level == 2 ? "WARN " : "INFO ") + category + " " + message);
}

inline std::vector<std::string> logLines() {
  std::lock_guard<std::mutex> lock(g_logMutex);
  return g_logLines;
}

inline std::string allLog() {
  std::string text;
  for (const std::string& line : logLines()) text += line + "\n";
  return text;
}

inline std::size_t warnCount() {
  std::size_t n = 0;
  for (const std::string& line : logLines()) n += line.rfind("WARN ", 0) == 0;
  return n;
}

// Splits a NUL-separated argument file.
inline std::vector<std::string> nulSeparated(const std::string& bytes) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = bytes.find('\0', start);
    out.push_back(bytes.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// Python's urllib.parse.urlencode of the items, in the order given.
inline std::string pythonUrlencode(const std::vector<std::pair<std::string, std::string>>& items) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [key, value] : items) list.push_back({key, value});
  const kvtest::RunResult python = kvtest::runProgram(
      {VOP_PYTHON3, "-c",
       "import json,sys,urllib.parse;print(urllib.parse.urlencode([tuple(i) for i in json.load(sys.stdin)]),end='')"},
      list.dump());
  if (python.exitCode != 0) throw std::runtime_error("python urlencode failed");
  return python.out;
}

class ServicesTest : public ::testing::Test {
 public:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> lock(g_logMutex);
      g_logLines.clear();
    }
    zenoth::module::setServiceLogSink(captureLog);
    home_ = scratch_.path() / "home";
    tokenFolder_ = home_ / "Library/Application Support/Arvo/nle_plugin";
    std::filesystem::create_directories(tokenFolder_);
    argvFile_ = scratch_.path() / "argv";
    argvVariable_ = std::make_unique<kvtest::ScopedEnv>("VOP_ARGV_DUMP", argvFile_.string());
  }
  void TearDown() override { zenoth::module::setServiceLogSink(nullptr); }

  // Starts the local server and points the services at it.
  LocalHttpsServer& startServer(const nlohmann::json& settingsChanges = nlohmann::json::object()) {
    server_ = std::make_unique<LocalHttpsServer>(scratch_.path());
    settings_ = std::make_unique<ServiceSettingsScope>(*server_, scratch_.path() / "settings.json", settingsChanges);
    return *server_;
  }

  // The arguments (argv[0] left out) that a stub received; empty when none ran. The file is
  // removed, so the next start is seen alone.
  std::vector<std::string> stubArguments() {
    std::vector<std::string> argv = nulSeparated(kvtest::readFile(argvFile_));
    std::filesystem::remove(argvFile_);
    if (!argv.empty()) argv.erase(argv.begin());
    return argv;
  }
  bool stubRan() const { return std::filesystem::exists(argvFile_); }
  std::string stubProgram() const {
    const std::vector<std::string> argv = nulSeparated(kvtest::readFile(argvFile_));
    return argv.empty() ? std::string() : std::filesystem::path(argv.front()).filename().string();
  }

  std::filesystem::path tokenFile(const char* name) const { return tokenFolder_ / name; }
  std::filesystem::path arvoFolder() const { return home_ / "Library/Application Support/Arvo"; }

  kvtest::ScratchFolder scratch_;
  std::filesystem::path home_, tokenFolder_, argvFile_;
  std::unique_ptr<kvtest::ScopedEnv> argvVariable_;
  std::unique_ptr<LocalHttpsServer> server_;
  std::unique_ptr<ServiceSettingsScope> settings_;
};

}  // namespace vopservicetest
