// What the XML tools share: --help and --version, and the check of an input file before a reader
// opens it, each mistake answered with one line on standard error and exit status 2.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

namespace vop_tool {

// --help prints help (status 0), --version the tool's version (status 0); another argument that
// starts with "--" and is not in options is a mistake (status 2). Returns true when the tool is
// to end with *status.
inline bool handleCommonOptions(int argc, char** argv, const char* name, const char* help,
                                std::initializer_list<const char*> options, int* status) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(help, stdout);
      *status = 0;
      return true;
    }
    if (a == "--version") {
      std::printf("%s %s\n", name, VOP_VERSION);
      *status = 0;
      return true;
    }
  }
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--", 0) != 0) continue;
    bool known = false;
    for (const char* option : options) known = known || a == option;
    if (!known) {
      std::fprintf(stderr, "%s: unknown option %s (see %s --help)\n", name, a.c_str(), name);
      *status = 2;
      return true;
    }
  }
  return false;
}

// The bytes as lower-case hexadecimal digits, two a byte.
template <class Bytes>
std::string hexOf(const Bytes& bytes) {
  std::string hex;
  for (unsigned char c : bytes) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", c);
    hex += digits;
  }
  return hex;
}

// One line for a command line that does not fit the tool's usage; status 2.
inline int usageError(const char* name, const std::string& problem) {
  std::fprintf(stderr, "%s: %s (see %s --help)\n", name, problem.c_str(), name);
  return 2;
}

// Empty when path names a regular file this process can read; else why not ("is a folder", the
// system's text for a missing or unreadable file). Opened without blocking, so a FIFO never waits.
inline std::string inputProblem(const std::string& path) {
  if (path.empty()) return "empty file name";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::strerror(errno);
  struct stat info {};
  std::string problem;
  if (::fstat(fd, &info) != 0)
    problem = std::strerror(errno);
  else if (S_ISDIR(info.st_mode))
    problem = "is a folder";
  else if (!S_ISREG(info.st_mode))
    problem = "not a regular file";
  ::close(fd);
  return problem;
}

// Checks an input file; on a problem prints "<name>: cannot read <path>: <problem>" and gives false.
inline bool checkInput(const char* name, const std::string& path) {
  const std::string problem = inputProblem(path);
  if (problem.empty()) return true;
  std::fprintf(stderr, "%s: cannot read %s: %s\n", name, path.c_str(), problem.c_str());
  return false;
}

// Checks that an output file can be made: its folder exists and is one.
inline bool checkOutputFolder(const char* name, const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat info {};
  const char* problem = nullptr;
  if (::stat(folder.c_str(), &info) != 0)
    problem = std::strerror(errno);
  else if (!S_ISDIR(info.st_mode))
    problem = "not a folder";
  if (problem == nullptr) return true;
  std::fprintf(stderr, "%s: cannot write %s: folder %s: %s\n", name, path.c_str(), folder.c_str(), problem);
  return false;
}

}  // namespace vop_tool
