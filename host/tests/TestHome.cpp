// Gives every test program a fresh temporary HOME and TMPDIR before anything else runs, and removes
// it at exit, so that no test touches the real home folder.
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace {

std::string g_home;

__attribute__((constructor(101))) void isolateHome() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vop-test-home-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) abort();
  g_home = pattern;
  const std::string tmpdir = g_home + "/tmp";
  std::filesystem::create_directories(tmpdir);
  setenv("HOME", g_home.c_str(), 1);
  setenv("TMPDIR", tmpdir.c_str(), 1);
}

__attribute__((destructor(101))) void removeHome() {
  if (g_home.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(g_home, ec);
}

}  // namespace
