// Starting outside programs: by absolute path with an argument vector, never through a shell,
// with a bounded wait for their end.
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
  std::string output;     // its standard output, at most kMaxCapturedOutput bytes
};

// Runs the program at the absolute path `program` with `argv` (argv[0] included; an empty vector
// gives the path as argv[0]). Standard input and error are /dev/null; standard output is kept.
// Waits at most timeoutMs milliseconds for the program to end (a negative value waits without a
// limit); a program still running then is killed and reaped. A program path that is not
// absolute is not started.
RunResult run(const std::string& program, const std::vector<std::string>& argv, int timeoutMs);
// The same, with the program's current folder set to workingFolder (not started when the folder
// cannot be entered; an empty text keeps the caller's).
RunResult run(const std::string& program, const std::vector<std::string>& argv, int timeoutMs,
              const std::string& workingFolder);

// Whether the path names an executable regular file.
bool isExecutable(const std::string& program);

}  // namespace KvProcess
