// Writes its argument vector (argv[0] included) to the file named by VOP_ARGV_DUMP, each argument
// followed by a NUL byte, then stays VOP_ARGV_DUMP_SLEEP_MS milliseconds (default none) and exits
// with the status in VOP_ARGV_DUMP_EXIT (default 0). The file appears at once, complete: it is
// written beside and renamed into place.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  const char* target = std::getenv("VOP_ARGV_DUMP");
  if (target == nullptr || *target == '\0') return 100;
  const std::string partial = std::string(target) + ".partial";
  std::FILE* file = std::fopen(partial.c_str(), "wb");
  if (file == nullptr) return 101;
  for (int i = 0; i < argc; ++i) {
    const std::string argument = argv[i];
    std::fwrite(argument.c_str(), 1, argument.size() + 1, file);
  }
  if (std::fclose(file) != 0 || std::rename(partial.c_str(), target) != 0) return 102;
  if (const char* linger = std::getenv("VOP_ARGV_DUMP_SLEEP_MS")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(linger)));
  }
  const char* exitCode = std::getenv("VOP_ARGV_DUMP_EXIT");
  return exitCode != nullptr ? std::atoi(exitCode) : 0;
}
