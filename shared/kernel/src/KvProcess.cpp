#include "kv/KvCommon.h"
#include "kv/KvProcess.h"

#include <sys/socket.h>
#include "KvPathGuards.h"
#include "KvSpawnAttributes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

extern char** environ;

namespace KvProcess {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for the child; false for "not yet" when nohang is set. lost is set when the child is gone
// without its status (reaped elsewhere); status is then 0.
bool reap(pid_t pid, bool nohang, int& status, bool& lost) {
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, nohang ? WNOHANG : 0);
    if (r == pid) return true;
    if (r == 0) return false;
    if (errno != EINTR) {
      status = 0;
      lost = true;
      return true;
    }
  }
}

// In a child between fork and exec (only async-signal-safe calls): every caught signal and SIGPIPE
// back to their defaults, then no signal blocked.
void resetSignalsForExec() {
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0) continue;
    if (signal == SIGPIPE || (current.sa_handler != SIG_IGN && current.sa_handler != SIG_DFL)) {
      ::sigaction(signal, &defaults, nullptr);
    }
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

using KvPathGuards::holdsNul;

// A program is started only by an absolute path, and only when it and every argument reach it
// unchanged (no NUL byte).
bool startable(const std::string& program, const std::vector<std::string>& argv) {
  if (program.empty() || program[0] != '/' || holdsNul(program)) return false;
  for (const std::string& argument : argv) {
    if (holdsNul(argument)) return false;
  }
  return true;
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
  RunOptions options;
  options.workingFolder = workingFolder;
  return run(program, argv, timeoutMs, options);
}

RunResult run(const std::string& program, const std::vector<std::string>& argv, int timeoutMs,
              const RunOptions& options) {
  RunResult result;
  if (!startable(program, argv)) return result;
  const std::string& workingFolder = options.workingFolder;
  if (holdsNul(workingFolder)) return result;
  const bool capture = !options.inheritStreams;

  const bool withInput = capture && options.withInput;
  if (withInput && options.input.size() > kMaxProgramInput) return result;

  int pipeFds[2] = {-1, -1};
  if (capture && ::pipe2(pipeFds, O_CLOEXEC) != 0) return result;
  // Standard input through a socket: a program that ends without reading it cannot raise SIGPIPE
  // here (MSG_NOSIGNAL).
  int inputFds[2] = {-1, -1};
  if (withInput && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, inputFds) != 0) {
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return result;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (capture) {
    if (withInput)
      posix_spawn_file_actions_adddup2(&actions, inputFds[0], 0);
    else
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  if (!workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
  posix_spawnattr_t attributes;
  kvInitSpawnAttributes(attributes);

  std::vector<std::string> arguments = argv.empty() ? std::vector<std::string>{program} : argv;
  std::vector<char*> args;
  args.reserve(arguments.size() + 1);
  for (std::string& a : arguments) args.push_back(a.data());
  args.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (capture) ::close(pipeFds[1]);
  if (withInput) ::close(inputFds[0]);
  if (spawned != 0) {
    if (capture) ::close(pipeFds[0]);
    if (withInput) ::close(inputFds[1]);
    return result;
  }
  result.started = true;
  if (withInput) {
    // Small enough for the socket's buffer: written at once, then the input ends.
    std::size_t sent = 0;
    while (sent < options.input.size()) {
      const ssize_t n =
          ::send(inputFds[1], options.input.data() + sent, options.input.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::close(inputFds[1]);
  }

  const bool bounded = timeoutMs >= 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(bounded ? timeoutMs : 0);
  int status = 0;
  bool lost = false;
  bool done = false;
  bool pipeOpen = capture;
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
    } else if (!bounded) {
      // No output to read and no limit: wait for the end of the program.
      reap(pid, false, status, lost);
      done = true;
      break;
    } else {
      // Output closed: poll for the end of the program in short steps.
      if (reap(pid, true, status, lost)) {
        done = true;
        break;
      }
      ::usleep(2000);
    }
    if (!done && bounded && Clock::now() >= deadline) {
      if (reap(pid, true, status, lost)) {
        done = true;
        break;
      }
      ::kill(pid, SIGKILL);
      reap(pid, false, status, lost);
      result.timedOut = true;
      result.waitStatus = lost ? -1 : status;
      if (capture) ::close(pipeFds[0]);
      return result;
    }
  }
  if (capture) ::close(pipeFds[0]);
  result.waitStatus = lost ? -1 : status;
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exitCode = WEXITSTATUS(status);
  }
  return result;
}

bool startDetached(const std::string& program, const std::vector<std::string>& argv) {
  if (!startable(program, argv)) return false;
  std::vector<std::string> arguments = argv.empty() ? std::vector<std::string>{program} : argv;
  // Everything the children use is made here: between fork and exec only async-signal-safe calls.
  std::vector<char*> args;
  args.reserve(arguments.size() + 1);
  for (std::string& a : arguments) args.push_back(a.data());
  args.push_back(nullptr);
  const char* path = program.c_str();

  // Reports why the program could not be entered; closed on exec, so an empty read means started.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  // No handler of the caller may run in the children before they have reset them.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t intermediate = ::_Fork();
  if (intermediate == 0) {
    ::close(report[0]);
    const pid_t pid = ::_Fork();
    if (pid == 0) {
      resetSignalsForExec();
      ::execve(path, args.data(), environ);
    }
    // Here only when the program could not be started (in either process).
    if (pid > 0) ::_exit(0);
    const int reason = errno;
    [[maybe_unused]] const ssize_t written = ::write(report[1], &reason, sizeof reason);
    ::_exit(127);
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::close(report[1]);
  if (intermediate < 0) {
    ::close(report[0]);
    return false;
  }
  int status = 0;
  bool lost = false;
  reap(intermediate, false, status, lost);
  int reason = 0;
  ssize_t n;
  while ((n = ::read(report[0], &reason, sizeof reason)) < 0 && errno == EINTR) {}
  ::close(report[0]);
  return n == 0;
}

}  // namespace KvProcess
