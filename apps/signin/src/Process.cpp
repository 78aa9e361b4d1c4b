#include "signin/Process.h"

#include <cstdio>
#include <cstdlib>

namespace signin {

namespace {
std::function<void(int)>& endHandler() {
  static std::function<void(int)> handler;
  return handler;
}
}  // namespace

void setEndProcessHandler(std::function<void(int)> handler) { endHandler() = std::move(handler); }

void endProcess(int status) {
  if (endHandler()) {
    endHandler()(status);
    return;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  // Transfers may still run on worker threads: the process ends without running destructors.
  std::_Exit(status & 0xFF);
}

void logLine(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

void printLine(const std::string& text) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

}  // namespace signin
