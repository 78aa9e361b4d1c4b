#include "kv/KvCommon.h"
#include "kv/KvProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

extern char** environ;

namespace KvProcess {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for the child; -1 for "not yet" when nohang is set.
bool reap(pid_t pid, bool nohang, int& status) {
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, nohang ? WNOHANG : 0);
    if (r == pid) return true;
    if (r == 0) return false;
    if (errno != EINTR) {
      status = 0;
      return true;  // the child is gone (reaped elsewhere)
    }
  }
}

int remainingMs(bool bounded, Clock::time_point deadline) {
  if (!bounded) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

bool isExecutable(const std::string& program) {
  struct stat info {};
  return !program.empty() && ::stat(program.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(program.c_str(), X_OK) == 0;
}

RunResult run(const std::string& program, const std::vector<std::string>& argv, int timeoutMs) {
  return run(program, argv, timeoutMs, std::string());
}

RunResult run(const std::string& program, const std::vector<std::string>& argv, int timeoutMs,
              const std::string& workingFolder) {
  RunResult result;
  if (program.empty() || program[0] != '/' || program.find('\0') != std::string::npos) return result;
  if (workingFolder.find('\0') != std::string::npos) return result;

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return result;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> arguments = argv.empty() ? std::vector<std::string>{program} : argv;
  std::vector<char*> args;
  args.reserve(arguments.size() + 1);
  for (std::string& a : arguments) args.push_back(a.data());
  args.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    return result;
  }
  result.started = true;

  const bool bounded = timeoutMs >= 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(bounded ? timeoutMs : 0);
  int status = 0;
  bool done = false;
  bool pipeOpen = true;
  char chunk[4096];
  while (!done) {
    if (pipeOpen) {
      pollfd p{pipeFds[0], POLLIN, 0};
      const int wait = remainingMs(bounded, deadline);
      const int ready = ::poll(&p, 1, wait);
      if (ready > 0) {
        const ssize_t n = ::read(pipeFds[0], chunk, sizeof chunk);
        if (n > 0) {
          const std::size_t room = kMaxCapturedOutput - result.output.size();
          result.output.append(chunk, static_cast<std::size_t>(n) < room ? static_cast<std::size_t>(n) : room);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
          pipeOpen = false;
        }
      } else if (ready < 0 && errno != EINTR) {
        pipeOpen = false;
      }
    } else {
      // Output closed: poll for the end of the program in short steps.
      if (reap(pid, true, status)) {
        done = true;
        break;
      }
      ::usleep(2000);
    }
    if (!done && bounded && Clock::now() >= deadline) {
      if (reap(pid, true, status)) {
        done = true;
        break;
      }
      ::kill(pid, SIGKILL);
      reap(pid, false, status);
      result.timedOut = true;
      ::close(pipeFds[0]);
      return result;
    }
  }
  ::close(pipeFds[0]);
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exitCode = WEXITSTATUS(status);
  }
  return result;
}

}  // namespace KvProcess
