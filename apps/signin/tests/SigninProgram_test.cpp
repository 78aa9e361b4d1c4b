// The VopExternalTool program: the day log that standard error goes to, the interface language of
// its command line, the sign-out branch, and its exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "ScriptedProgram.h"
#include "TestSupport.h"
#include "kv/KvProcess.h"

namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

class SigninProgram : public ::testing::Test, protected ScriptedProgram {
 protected:
  KvProcess::RunResult run(const Texts& arguments, const std::string& answers = "window quit\n") {
    return runScripted(VOP_SIGNIN_EXECUTABLE, arguments, answers, 30000);
  }
  const fs::path logFolder =
      scratch.path() / "home" / "Library" / "Application Support" / "Arvo" / "nle_plugin" / "VopExternalTool";
};

TEST_F(SigninProgram, AScriptedQuitEndsTheRunAndStandardErrorGoesToTheDayLog) {
  kvtest::ScopedEnv line("VOP_TEST_LOG_LINE", std::string("first run"));
  const KvProcess::RunResult first = run({"--lang", "fr"});
  EXPECT_TRUE(first.exited);
  EXPECT_EQ(first.exitCode, 0);
  EXPECT_EQ(first.output, "[LANG] setting localization LANG with: fr\n");
  const Texts records = kvtest::lines(kvtest::readFile(record));
  EXPECT_NE(std::find(records.begin(), records.end(), "window MainWindowController show"), records.end());
  EXPECT_EQ(records.back(), "application terminate");

  kvtest::ScopedEnv second("VOP_TEST_LOG_LINE", std::string("second run"));
  EXPECT_EQ(run({"--lang", "fr"}).exitCode, 0);
  const std::string today = kvtest::runProgram({"date", "+%Y%d%m"}).out;
  ASSERT_EQ(today.size(), 9u);
  const fs::path log = logFolder / (today.substr(0, 8) + ".log");
  const std::string logged = kvtest::readFile(log);
  EXPECT_EQ(logged.rfind("first run\n", 0), 0u) << logged;
  EXPECT_NE(logged.find("\nsecond run\n"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("[LANG]"), std::string::npos) << "standard output stays out of the log";
  EXPECT_EQ(std::distance(fs::directory_iterator(logFolder), fs::directory_iterator()), 1);
}

// The day log is taken only as the user's private file. A FIFO, a link (dangling or not) or a
// read-only file at its name is left as it is, nothing is made through a link, standard error
// stays where it was, and the run ends as usual (within the run's time limit); a log that is there
// already is made 0600 and appended to.
TEST_F(SigninProgram, AnythingButAPrivateDayLogAtItsNameLeavesStandardErrorWhereItWas) {
  const std::string today = kvtest::runProgram({"date", "+%Y%d%m"}).out;
  ASSERT_EQ(today.size(), 9u);
  const fs::path log = logFolder / (today.substr(0, 8) + ".log");
  const fs::path elsewhere = scratch.path() / "elsewhere.log";
  const fs::path errors = scratch.path() / "stderr.txt";
  fs::create_directories(logFolder);
  struct Case {
    const char* name;
    void (*make)(const fs::path& log, const fs::path& elsewhere);
    bool taken;
  };
  const Case cases[] = {
      {"FIFO", [](const fs::path& l, const fs::path&) { ::mkfifo(l.c_str(), 0644); }, false},
      {"dangling link", [](const fs::path& l, const fs::path& e) { fs::create_symlink(e, l); }, false},
      {"link to a file",
       [](const fs::path& l, const fs::path& e) {
         std::ofstream(e) << "x\n";
         fs::create_symlink(e, l);
       },
       false},
      {"read-only file",
       [](const fs::path& l, const fs::path&) {
         std::ofstream(l) << "x\n";
         fs::permissions(l, fs::perms(0444));
       },
       false},
      {"the user's log, 0644",
       [](const fs::path& l, const fs::path&) {
         std::ofstream(l) << "earlier\n";
         fs::permissions(l, fs::perms(0644));
       },
       true},
  };
  kvtest::ScopedEnv line("VOP_TEST_LOG_LINE", std::string("logged line"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log);
    fs::remove(elsewhere);
    c.make(log, elsewhere);
    const auto kind = fs::symlink_status(log).type();
    const auto mode = fs::symlink_status(log).permissions();
    const bool elsewhereBefore = fs::exists(elsewhere);
    // The program's standard error goes to a file of the test.
    std::ofstream(script, std::ios::trunc) << "window quit\n";
    const KvProcess::RunResult result = KvProcess::run(
        "/bin/sh", {"/bin/sh", "-c", "exec \"$0\" --lang en 2>\"$1\"", VOP_SIGNIN_EXECUTABLE, errors.string()}, 30000);
    EXPECT_TRUE(result.exited) << "still running after 30 s";
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(fs::symlink_status(log).type(), kind);
    EXPECT_EQ(fs::exists(elsewhere), elsewhereBefore) << "made through the link";
    if (c.taken) {
      EXPECT_EQ(fs::status(log).permissions(), fs::perms(0600));
      EXPECT_EQ(kvtest::readFile(log).rfind("earlier\nlogged line\n", 0), 0u) << kvtest::readFile(log);
      EXPECT_EQ(kvtest::readFile(errors).find("logged line"), std::string::npos);
    } else {
      EXPECT_EQ(fs::symlink_status(log).permissions(), mode);
      if (kind == fs::file_type::regular) {
        EXPECT_EQ(kvtest::readFile(log), "x\n");
      }
      if (elsewhereBefore) {
        EXPECT_EQ(kvtest::readFile(elsewhere), "x\n");
      }
      EXPECT_NE(kvtest::readFile(errors).find("logged line\n"), std::string::npos);
    }
  }
}

TEST_F(SigninProgram, TheLanguageOfTheCommandLine) {
  const std::pair<Texts, std::string> cases[] = {
      {{"--lang", "de", "--lang", "fr"}, "fr"},
      {{"--lang", "ja", "--lang"}, "en"},  // empty: the default language (the system's is C)
      {{"--lang", "pt-BR"}, "pt-BR"},
      {{"--lang", "pt-PT"}, "en"},
      {{"--LANG", "ja", "-lang", "ko"}, "en"},
      {{"--lang", "Base"}, "Base"},
  };
  for (const auto& [arguments, taken] : cases) {
    const KvProcess::RunResult result = run(arguments);
    EXPECT_EQ(result.exitCode, 0);
    // "Base" has no menu titles of its own.
    const std::string menuLine = taken == "Base" ? "[setupMenuLang] Not Supported Lang Base\n" : "";
    EXPECT_EQ(result.output, "[LANG] setting localization LANG with: " + taken + "\n" + menuLine) << arguments.front();
  }
  // The preferred languages ($LANGUAGE counts with a locale other than C): by language part.
  kvtest::ScopedEnv preferred("LANGUAGE", std::string("xx:de_AT")), locale("LANG", std::string("ja_JP.UTF-8"));
  EXPECT_EQ(run({"--lang"}).output, "[LANG] setting localization LANG with: de\n");
}

TEST_F(SigninProgram, LangThenSignoutTakesTheOptionAsItsValueAndSignsOut) {
  const fs::path tokens = logFolder.parent_path();
  fs::create_directories(tokens);
  for (const char* name : {"rs.txt", "for.txt", "inf.txt"}) std::ofstream(tokens / name) << "x";
  const KvProcess::RunResult result = run({"--lang", "--signout"}, "");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, "[LANG] setting localization LANG with: en\n");
  for (const char* name : {"rs.txt", "for.txt", "inf.txt"}) EXPECT_FALSE(fs::exists(tokens / name)) << name;
  const Texts records = kvtest::lines(kvtest::readFile(record));
  EXPECT_EQ(std::find(records.begin(), records.end(), "window MainWindowController show"), records.end());
}

}  // namespace
