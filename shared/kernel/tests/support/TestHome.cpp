// Gives every test program a fresh temporary HOME and TMPDIR (and the cache folder in that HOME)
// before anything else runs, and removes it at exit, so that no test touches the real
// home folder.
#include <limits.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace {

// A plain array: it must outlive the static objects destroyed before the clean-up runs.
char g_home[PATH_MAX];

__attribute__((constructor(101))) void isolateHome() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vop-test-home-XXXXXX";
  if (pattern.size() >= sizeof g_home || mkdtemp(pattern.data()) == nullptr) abort();
  std::memcpy(g_home, pattern.c_str(), pattern.size() + 1);
  const std::string tmpdir = pattern + "/tmp";
  std::filesystem::create_directories(tmpdir);
  setenv("HOME", g_home, 1);
  setenv("TMPDIR", tmpdir.c_str(), 1);
  // The cache folder too (made by the GPU driver when it first keeps something): the driver finds
  // its shader cache through the user database, in the real home, unless these name another
  // folder. The settings and data folders are left to follow HOME: tests that set a HOME of their
  // own expect them there.
  const std::string home(g_home);
  setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
  setenv("MESA_SHADER_CACHE_DIR", (home + "/.cache").c_str(), 1);
}

__attribute__((destructor(101))) void removeHome() {
  if (g_home[0] == '\0') return;
  std::error_code ec;
  std::filesystem::remove_all(g_home, ec);
}

}  // namespace
