// A file in the temporary folder ($TMPDIR, else /tmp) that holds the current fuzz input, for fuzz
// targets of readers that take a path. One per process and name; removed when the process ends.
// Also what a writer's target needs to reload what it wrote: a file's bytes, and a failed check
// that ends the run with its reason.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace kvtest {

class FuzzInputFile {
 public:
  explicit FuzzInputFile(const char* name) {
    const char* folder = std::getenv("TMPDIR");
    path_ = (folder != nullptr && *folder != '\0') ? folder : "/tmp";
    path_ += "/vop-fuzz-" + std::to_string(::getpid()) + "-" + name;
  }
  ~FuzzInputFile() { ::unlink(path_.c_str()); }
  FuzzInputFile(const FuzzInputFile&) = delete;
  FuzzInputFile& operator=(const FuzzInputFile&) = delete;

  const std::string& path() const { return path_; }

  // Replaces the file's content with the input; a file that cannot be written ends the run.
  void write(const std::uint8_t* data, std::size_t size) const {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    for (std::size_t done = 0; ok && done < size;) {
      const ssize_t n = ::write(fd, data + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) done += static_cast<std::size_t>(n);
    }
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    if (!ok) {
      std::fprintf(stderr, "cannot write the fuzz input to %s\n", path_.c_str());
      std::abort();
    }
  }

 private:
  std::string path_;
};

// The bytes of a file (empty when it cannot be read).
inline std::string fileContent(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A check of the target that failed: its reason, then the run ends as a crash the fuzzer keeps.
[[noreturn]] inline void fuzzCheckFailed(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace kvtest
