// Helpers for the kernel tests (and the tests of modules above it): a scratch folder that stands in
// for HOME and TMPDIR, running an outside program (no shell) with text on its standard input, and
// reading a file back.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace kvtest {

// Sets (or, with nullopt, removes) an environment variable for the object's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A fresh folder under the system's temporary folder, with HOME and TMPDIR pointed into it for
// the object's lifetime.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vop-kernel-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    std::filesystem::create_directories(root_ / "home");
    std::filesystem::create_directories(root_ / "tmp");
    save("HOME", home_);
    save("TMPDIR", tmp_);
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
  }
  ~ScratchFolder() {
    restore("HOME", home_);
    restore("TMPDIR", tmp_);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return root_; }

 private:
  static void save(const char* name, std::optional<std::string>& slot) {
    if (const char* v = std::getenv(name)) slot = v;
  }
  static void restore(const char* name, const std::optional<std::string>& slot) {
    if (slot)
      setenv(name, slot->c_str(), 1);
    else
      unsetenv(name);
  }
  std::filesystem::path root_;
  std::optional<std::string> home_, tmp_;
};

struct RunResult {
  int exitCode = -1;  // -1 when the program could not be started or did not exit normally
  std::string out;
};

// Runs argv[0] (looked up in PATH) with input on its standard input; standard output is
// collected through a file so that large outputs cannot block; discardErrors sends standard error
// to /dev/null.
inline RunResult runProgram(const std::vector<std::string>& argv, const std::string& input = {},
                            bool discardErrors = false) {
  std::string dir = (std::filesystem::temp_directory_path() / "vop-run-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  const std::string inPath = dir + "/in", outPath = dir + "/out";
  std::ofstream(inPath, std::ios::binary) << input;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (discardErrors) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  RunResult result;
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    std::ifstream in(outPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    result.out = text.str();
  }
  posix_spawn_file_actions_destroy(&actions);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return result;
}

// The whole content of a file; empty when it cannot be read.
inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The files and folders under root (links not followed), each with its permission bits.
inline std::map<std::string, unsigned> modesUnder(const std::filesystem::path& root) {
  std::map<std::string, unsigned> out;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    const auto status = it->symlink_status(error);
    if (!error) out[it->path().string()] = static_cast<unsigned>(status.permissions()) & 07777;
  }
  return out;
}

// The entries under root that are not in before (what a program made since before was taken)
// and that anyone but their owner may read, write or enter, as "<path> <octal mode>".
inline std::vector<std::string> newEntriesNotPrivate(const std::map<std::string, unsigned>& before,
                                                     const std::filesystem::path& root) {
  std::vector<std::string> out;
  for (const auto& [path, mode] : modesUnder(root)) {
    if (before.count(path) != 0 || (mode & 077) == 0) continue;
    std::ostringstream line;
    line << path << " " << std::oct << mode;
    out.push_back(line.str());
  }
  return out;
}

}  // namespace kvtest
