// Test support: a local HTTPS server (local_https_server.py beside this header) with a
// certificate made by `openssl req -x509` at start, a script of answers and the record of every
// request; and the service settings that point every service at it (VOP_TEST_SERVICE_SETTINGS,
// VOP_TEST_CA_FILE, read by test-hook builds).
//
// Needs VOP_OPENSSL_TOOL, VOP_PYTHON3 and VOP_LOCAL_HTTPS_SERVER defined by the test target.
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "TestSupport.h"

namespace vopservicetest {

struct RecordedRequest {
  std::string method, path, body;
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of that name (compared without case); nullopt when absent.
  std::optional<std::string> header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
      if (key.size() != name.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < key.size() && same; ++i) same = std::tolower(key[i]) == std::tolower(name[i]);
      if (same) return value;
    }
    return std::nullopt;
  }
};

class LocalHttpsServer {
 public:
  // Makes the certificate and starts the server in folder (which must exist).
  explicit LocalHttpsServer(const std::filesystem::path& folder) : folder_(folder) {
    const auto cert = folder_ / "server-cert.pem", key = folder_ / "server-key.pem";
    const kvtest::RunResult made =
        kvtest::runProgram({VOP_OPENSSL_TOOL, "req", "-x509", "-newkey", "ec", "-pkeyopt",
                            "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key.string(), "-out", cert.string(),
                            "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                           {}, true);
    if (made.exitCode != 0) throw std::runtime_error("openssl req -x509 failed");
    script(nlohmann::json::object());
    const auto portFile = folder_ / "server-port";
    std::vector<std::string> argv{VOP_PYTHON3, VOP_LOCAL_HTTPS_SERVER, "--cert",      cert.string(),
                                  "--key",     key.string(),           "--script",    scriptPath().string(),
                                  "--record",  recordPath().string(),  "--port-file", portFile.string()};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (folder_ / "server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int spawned = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("the test server could not be started");
    for (int i = 0; i < 200 && port_ == 0; ++i) {
      const std::string text = kvtest::readFile(portFile);
      if (!text.empty())
        port_ = std::stoi(text);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (port_ == 0) {
      stop();
      throw std::runtime_error("the test server did not start: " + kvtest::readFile(folder_ / "server.log"));
    }
  }
  ~LocalHttpsServer() { stop(); }
  LocalHttpsServer(const LocalHttpsServer&) = delete;
  LocalHttpsServer& operator=(const LocalHttpsServer&) = delete;

  int port() const { return port_; }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::filesystem::path caFile() const { return folder_ / "server-cert.pem"; }

  // Replaces the answers: {"routes": {...}, "default": {...}} (see the server's description).
  void script(const nlohmann::json& answers) const {
    const auto partial = scriptPath().string() + ".partial";
    std::ofstream(partial) << answers.dump();
    std::filesystem::rename(partial, scriptPath());
  }
  // Every request so far, oldest first.
  std::vector<RecordedRequest> requests() const {
    std::vector<RecordedRequest> out;
    for (const std::string& line : kvtest::lines(kvtest::readFile(recordPath()))) {
      const nlohmann::json entry = nlohmann::json::parse(line);
      RecordedRequest request{entry.at("method"), entry.at("path"), entry.at("body"), {}};
      for (const auto& pair : entry.at("headers")) request.headers.emplace_back(pair.at(0), pair.at(1));
      out.push_back(std::move(request));
    }
    return out;
  }
  void clearRequests() const { std::ofstream(recordPath(), std::ios::trunc); }

  // The settings file that points every service at this server:
  //   imaging web service  <base>/imaging/<ENV>      version and news  <base>/version/<ENV>
  //   regional (test)      <base>/regional-test/     regional (production)  <base>/regional/
  //   account page         <base>/account            usage log  <base>/log-test/, <base>/log/
  nlohmann::json serviceSettings() const {
    nlohmann::json imaging, versionNews;
    for (const char* env : {"DEV", "QA", "QA2", "QA7", "STG", "PROD"}) imaging[env] = base() + "/imaging/" + env;
    for (const char* env : {"DEV", "QA", "STG", "PROD"}) versionNews[env] = base() + "/version/" + env;
    return {
        {"imaging_web_service", imaging},
        {"version_news_service", versionNews},
        {"regional_auth",
         {{"test", {{"base", base() + "/regional-test/"}, {"client_id", "11111111-2222-4333-8444-555555555555"}}},
          {"production", {{"base", base() + "/regional/"}, {"client_id", "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"}}}}},
        {"account_page", {{"cloud_base", base() + "/account"}, {"campaign", "test-campaign"}}},
        {"analytics_log",
         {{"test", {{"base", base() + "/log-test/"}, {"api_key", "test-key"}}},
          {"production", {{"base", base() + "/log/"}, {"api_key", "production-key"}}}}}};
  }

 private:
  std::filesystem::path scriptPath() const { return folder_ / "server-script.json"; }
  std::filesystem::path recordPath() const { return folder_ / "server-requests.jsonl"; }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    pid_ = -1;
  }

  std::filesystem::path folder_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// Points the services at a server for the object's lifetime: writes the settings file (with
// changes merged over the server's settings) and sets VOP_TEST_SERVICE_SETTINGS and
// VOP_TEST_CA_FILE.
class ServiceSettingsScope {
 public:
  ServiceSettingsScope(const LocalHttpsServer& server, const std::filesystem::path& file,
                       const nlohmann::json& changes = nlohmann::json::object()) {
    nlohmann::json settings = server.serviceSettings();
    settings.merge_patch(changes);
    std::ofstream(file) << settings.dump(2);
    settingsVariable_ = std::make_unique<kvtest::ScopedEnv>("VOP_TEST_SERVICE_SETTINGS", file.string());
    caVariable_ = std::make_unique<kvtest::ScopedEnv>("VOP_TEST_CA_FILE", server.caFile().string());
  }

 private:
  std::unique_ptr<kvtest::ScopedEnv> settingsVariable_, caVariable_;
};

// A port on 127.0.0.1 where nothing listens (bound, then closed).
inline int refusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

}  // namespace vopservicetest
