#include "kv/KvProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Sends this process's standard output to a file for the object's lifetime.
class StdoutToFile {
 public:
  explicit StdoutToFile(const fs::path& file) {
    std::fflush(stdout);
    saved_ = ::dup(1);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::close(fd);
  }
  ~StdoutToFile() {
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
  }
  StdoutToFile(const StdoutToFile&) = delete;
  StdoutToFile& operator=(const StdoutToFile&) = delete;

 private:
  int saved_ = -1;
};

// Waits up to ten seconds for a file that a program writes.
bool awaitFile(const fs::path& file) {
  for (int i = 0; i < 1000 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return fs::exists(file);
}

// The parent process of pid, from /proc/<pid>/stat ("pid (name) state ppid ...").
pid_t parentOf(pid_t pid) {
  const std::string stat = kvtest::readFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 1));
  char state = 0;
  pid_t parent = -1;
  fields >> state >> parent;
  return parent;
}

TEST(KvProcess, InheritedStreamsReachTheCallersOutput) {
  kvtest::ScratchFolder scratch;
  const fs::path file = scratch.path() / "stdout.txt";
  KvProcess::RunOptions options;
  options.inheritStreams = true;
  KvProcess::RunResult result;
  {
    StdoutToFile redirect(file);
    result = KvProcess::run("/bin/echo", {"echo", "a b", "$HOME"}, -1, options);
  }
  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.waitStatus, 0);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(kvtest::readFile(file), "a b $HOME\n");
}

TEST(KvProcess, WaitStatusAsWaitpidReportsIt) {
  struct Case {
    std::vector<std::string> argv;
    bool exited;
    int code;  // exit code, or the signal when not exited
  } cases[] = {
      {{"sh", "-c", "exit 0"}, true, 0},
      {{"sh", "-c", "exit 3"}, true, 3},
      {{"sh", "-c", "kill -TERM $$"}, false, SIGTERM},
  };
  for (const bool inherit : {false, true}) {
    KvProcess::RunOptions options;
    options.inheritStreams = inherit;
    for (const Case& c : cases) {
      for (const int timeout : {-1, 10000}) {
        const KvProcess::RunResult result = KvProcess::run("/bin/sh", c.argv, timeout, options);
        ASSERT_TRUE(result.started);
        EXPECT_EQ(WIFEXITED(result.waitStatus), c.exited) << c.argv[2];
        EXPECT_EQ(c.exited ? WEXITSTATUS(result.waitStatus) : WTERMSIG(result.waitStatus), c.code) << c.argv[2];
        EXPECT_EQ(result.exited, c.exited);
      }
    }
    const KvProcess::RunResult missing = KvProcess::run("/nonexistent/tool", {}, -1, options);
    EXPECT_FALSE(missing.started);
    EXPECT_EQ(missing.waitStatus, -1);
  }
}

// A host thread may block signals; a program started from it must not inherit that.
TEST(KvProcess, ProgramsStartWithNoSignalBlocked) {
  kvtest::ScratchFolder scratch;
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigaddset(&blocked, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  const KvProcess::RunResult run = KvProcess::run("/bin/grep", {"grep", "^SigBlk", "/proc/self/status"}, 10000);
  const fs::path file = scratch.path() / "detached.txt";
  const bool started = KvProcess::startDetached(
      "/bin/sh",
      {"sh", "-c", "grep ^SigBlk /proc/self/status > \"$1.partial\" && mv \"$1.partial\" \"$1\"", "sh", file.string()});
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);

  EXPECT_EQ(run.output, "SigBlk:\t0000000000000000\n");
  ASSERT_TRUE(started);
  ASSERT_TRUE(awaitFile(file));
  EXPECT_EQ(kvtest::readFile(file), "SigBlk:\t0000000000000000\n");
}

// The program runs on by itself: it is not this process's child, no child of this process is
// left (the intermediate process is reaped), and nothing here waits for it.
TEST(KvProcess, StartDetachedLeavesNoChildBehind) {
  kvtest::ScratchFolder scratch;
  const fs::path file = scratch.path() / "pid.txt";
  ASSERT_TRUE(KvProcess::startDetached(
      "/bin/sh",
      {"sh", "-c", "echo $$ > \"$1.partial\" && mv \"$1.partial\" \"$1\" && exec sleep 30", "sh", file.string()}));
  ASSERT_TRUE(awaitFile(file));
  const pid_t program = std::stoi(kvtest::readFile(file));
  EXPECT_NE(parentOf(program), ::getpid());
  int status = 0;
  errno = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  ::kill(program, SIGKILL);
}

TEST(KvProcess, StartDetachedPassesArgumentsUnchangedAndReportsWhatCannotStart) {
  kvtest::ScratchFolder scratch;
  const fs::path file = scratch.path() / "args.txt";
  ASSERT_TRUE(KvProcess::startDetached(
      "/bin/sh", {"sh", "-c", "printf '%s|' \"$@\" > \"$0.partial\" && mv \"$0.partial\" \"$0\"", file.string(),
                  "two words", "", "$HOME", "a;b", "`id`"}));
  ASSERT_TRUE(awaitFile(file));
  EXPECT_EQ(kvtest::readFile(file), "two words||$HOME|a;b|`id`|");

  const fs::path notExecutable = scratch.path() / "plain.txt";
  std::ofstream(notExecutable) << "text";
  EXPECT_FALSE(KvProcess::startDetached("/nonexistent/tool", {}));
  EXPECT_FALSE(KvProcess::startDetached(notExecutable.string(), {}));
  EXPECT_FALSE(KvProcess::startDetached("sh", {"sh", "-c", "true"}));  // only absolute paths
  EXPECT_FALSE(KvProcess::startDetached("", {}));
  EXPECT_FALSE(KvProcess::startDetached("/bin/true", {"true", std::string("a\0b", 3)}));
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);  // nothing left to reap
}

}  // namespace

TEST(KvProcess, StandardInputCarriesTheTextGiven) {
  KvProcess::RunOptions options;
  options.withInput = true;
  options.input = "secret\n";
  const KvProcess::RunResult echoed = KvProcess::run("/bin/cat", {"cat"}, 10000, options);
  EXPECT_TRUE(echoed.exited);
  EXPECT_EQ(echoed.output, "secret\n");
  // A program that reads nothing and ends at once: no SIGPIPE here, the run is reported.
  const KvProcess::RunResult ignored = KvProcess::run("/bin/true", {"true"}, 10000, options);
  EXPECT_TRUE(ignored.exited);
  EXPECT_EQ(ignored.exitCode, 0);
  options.input.assign(KvProcess::kMaxProgramInput + 1, 'x');
  EXPECT_FALSE(KvProcess::run("/bin/cat", {"cat"}, 10000, options).started);
  // Without input the program's standard input is empty.
  EXPECT_EQ(KvProcess::run("/bin/cat", {"cat"}, 10000).output, "");
}
