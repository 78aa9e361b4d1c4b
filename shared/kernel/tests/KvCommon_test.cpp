#include "kv/KvCommon.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <unistd.h>

#include <cwchar>
#include <sstream>
#include <string>
#include <thread>

#include "TestSupport.h"

TEST(KvCommon, FolderNameListEndsAtEmptyEntry) {
  std::vector<std::wstring> walked;
  for (const auto* name = kKvUpdateFolderNames; !name->empty(); ++name) walked.emplace_back(*name);
  EXPECT_EQ(walked, (std::vector<std::wstring>{L"UserData", L"General"}));
  EXPECT_EQ(kKvWindowsProgramDataFolder, L"c:\\ProgramData\\Arvo\\");
}

// After loading, multibyte conversions of any thread use UTF-8.
TEST(KvCommon, CharacterTypeIsUtf8AfterLoad) {
  EXPECT_STREQ(setlocale(LC_CTYPE, nullptr), "C.UTF-8");
  wchar_t decoded = 0;
  std::thread([&] {
    std::mbstate_t state{};
    if (std::mbrtowc(&decoded, "\xE3\x81\x82", 3, &state) != 3) decoded = 0;
  }).join();
  EXPECT_EQ(decoded, wchar_t(0x3042));
}

namespace {

struct Limits {
  unsigned long long soft = 0, hard = 0;
  std::string ctype;
};

// Runs the probe program under prlimit with the given open-file limits.
bool probeUnder(const std::string& nofile, Limits& seen) {
  const auto run = kvtest::runProgram({"prlimit", "--nofile=" + nofile, VOP_KERNEL_LIMITS_PROBE});
  if (run.exitCode != 0) return false;
  std::istringstream in(run.out);
  in >> seen.soft >> seen.hard >> seen.ctype;
  return static_cast<bool>(in);
}

}  // namespace

// The set-up raises a low soft limit to 7168, never lowers a higher one, never goes past the
// hard limit, and sets the character type, in a program that merely links the library.
TEST(KvCommon, OpenFileLimitAtLoad) {
  struct Case {
    const char* nofile;
    unsigned long long soft, hard;
  };
  const Case cases[] = {
      {"256:20000", 7168, 20000},                              // raised
      {"10240:20000", 10240, 20000},                           // kept, not lowered
      {"7168:20000", 7168, 20000},   {"256:7000", 256, 7000},  // hard limit too low: left alone
      {"1024:4096", 1024, 4096},
  };
  for (const auto& c : cases) {
    Limits seen;
    if (!probeUnder(c.nofile, seen)) {
      if (getuid() != 0) GTEST_SKIP() << "prlimit may not raise the hard limit for this user";
      FAIL() << "prlimit --nofile=" << c.nofile << " failed";
    }
    EXPECT_EQ(seen.soft, c.soft) << c.nofile;
    EXPECT_EQ(seen.hard, c.hard) << c.nofile;
    EXPECT_EQ(seen.ctype, "C.UTF-8");
  }
}
