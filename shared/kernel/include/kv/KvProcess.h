// Starting outside programs: by absolute path with an argument vector, never through a shell,
// with a wait for their end or left to run on by themselves.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace KvProcess {

// Standard output kept by run(); more is read and dropped so that the program cannot block.
inline constexpr std::size_t kMaxCapturedOutput = 1 << 20;

struct RunResult {
  bool started = false;   // the program was started
  bool exited = false;    // it ended by itself (not by a signal, not killed after the time-out)
  int exitCode = -1;      // its exit status when exited
  bool timedOut = false;  // it was still running at the time-out and was killed
  int waitStatus = -1;    // its wait status as waitpid reports it; -1 when not started or not learnt
  std::string output;     // its standard output, at most kMaxCapturedOutput bytes
};

// The most standard input run() hands a program (it is written before the output is read).
inline constexpr std::size_t kMaxProgramInput = 4096;

struct RunOptions {
  std::string workingFolder;    // the program's current folder; empty keeps the caller's
  bool inheritStreams = false;  // the program shares the caller's standard streams; nothing is kept
  // With streams kept: the program's standard input holds this text and then ends (instead of
  // /dev/null), at most kMaxProgramInput bytes (more: not started). For a secret such as a
  // password, which so never shows on a command line.
  bool withInput = false;
  std::string input;
};

// Runs the program at the absolute path `program` with `argv` (argv[0] included; an empty vector
// gives the path as argv[0]). Standard input and error are /dev/null; standard output is kept.
// Waits at most timeoutMs milliseconds for the program to end (a negative value waits without a
// limit); a program still running then is killed and reaped. A program path that is not
// absolute, or a program or argument holding a NUL byte, is not started. The program starts with
// no signal blocked and SIGPIPE at its default.
RunResult run(const std::string& program, const std::vector<std::string>& argv, int timeoutMs);
// The same, with the program's current folder set to workingFolder (not started when the folder
// cannot be entered; an empty text keeps the caller's).
RunResult run(const std::string& program, const std::vector<std::string>& argv, int timeoutMs,
              const std::string& workingFolder);
// The same, with the options given.
RunResult run(const std::string& program, const std::vector<std::string>& argv, int timeoutMs,
              const RunOptions& options);

// Starts the program at the absolute path `program` with `argv` (as run) and the caller's standard
// streams, and lets it run on by itself: an intermediate process starts it and ends at once, and
// is reaped here. The program is never the caller's child and nothing of the caller waits for it.
// True once the program has been entered; false when it could not be started (it then does not
// run). An argument holding a NUL byte is refused.
bool startDetached(const std::string& program, const std::vector<std::string>& argv);

// Whether the path names an executable regular file.
bool isExecutable(const std::string& program);

}  // namespace KvProcess
