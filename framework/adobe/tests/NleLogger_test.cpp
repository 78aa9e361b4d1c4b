/*
 * Checks the plug-in's log against real files: lines go in through nle_log and are read back from
 * disk, then compared by count, format and content. One group of tests shares a fixture that pairs
 * a logger with a reader of its file and covers line format, debug filter, line feeds, length
 * limit and threads. The other group points HOME at prepared folders while a logger is
 * constructed, to check where the file is put and what happens when it cannot be opened. HOME and
 * the debug variable belong to the whole process, so the tests put them back straight after use.
 */
#include "framework/adobe/NleLogger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <thread>

#include "TestSupport.h"

using zenoth::module::utils::nle_log;
using zenoth::module::utils::NleLogger;

namespace {

// The date is local time, as in the log's file name. Eight digits and the terminating zero fit the
// 16-byte buffer.
std::string today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char date[16];
  std::strftime(date, sizeof date, "%Y%m%d", &local);
  return date;
}

// A logger of its own, in a folder no other test writes to.
struct LoggerTest : ::testing::Test {
  // The logger must be declared before tail, since members are initialised in this order and tail
  // takes its path from the logger. The arguments 3 and 0 make the version folder "3.0".
  NleLogger logger{L"unit", L"nle_logger_test", 3, 0};
  vop_test::LogTail tail{logger.path()};
};

TEST_F(LoggerTest, FileNameAndFolderFollowTheVersionedApplicationFolder) {
  ASSERT_TRUE(logger.isOpen());
  EXPECT_EQ(logger.path(), (vop_test::nleLogFolder("nle_logger_test") / ("unit_" + today() + ".log")).string());
}

// Levels 0 to 3 have names of their own; a number outside them, on either side, is logged as OTHER
// and not dropped.
TEST_F(LoggerTest, LinesCarryTimeThreadLevelAndCategory) {
  struct Case {
    int level;
    const char* name;
  };
  const Case cases[] = {{0, "DEBUG"}, {1, "INFO"}, {2, "WARN"}, {3, "FATAL"}, {7, "OTHER"}, {-1, "OTHER"}};
  // Without this the level 0 line would be held back and five lines would come out instead of six.
  logger.setDebugEnabled(true);
  for (const Case& c : cases) nle_log(logger, c.level, "CAT", "level %d", c.level);
  const auto lines = tail.lines();
  // Asserted because the loop below uses the line number as an index into cases.
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, vop_test::nleLineFormat())) << lines[i];
    // In the line format, group 2 is the level, group 3 the category and group 4 the message.
    EXPECT_EQ(m[2], cases[i].name);
    EXPECT_EQ(m[3], "CAT");
    EXPECT_EQ(m[4], "level " + std::to_string(cases[i].level));
  }
}

// DEBUG lines only at the debug level, which is off unless VOP_LOG_DEBUG is 1 when a logger is made.
TEST_F(LoggerTest, DebugLinesOnlyAtTheDebugLevel) {
  EXPECT_FALSE(logger.debugEnabled());
  nle_log(logger, 0, "C", "hidden");
  nle_log(logger, 1, "C", "shown");
  logger.setDebugEnabled(true);
  nle_log(logger, 0, "C", "debug");
  const auto lines = tail.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("[INFO][C] shown"), std::string::npos);
  EXPECT_NE(lines[1].find("[DEBUG][C] debug"), std::string::npos);
  // The variable is read when a logger is constructed, so it takes a new logger to see it; the one
  // in the fixture was made without it.
  setenv(zenoth::module::utils::kNleLogDebugVariable, "1", 1);
  // The extra parentheses keep the macro from splitting its argument at the commas inside the
  // braces.
  EXPECT_TRUE((NleLogger{L"unit", L"nle_logger_test", 3, 0}.debugEnabled()));
  unsetenv(zenoth::module::utils::kNleLogDebugVariable);
}

// A line feed is added only to a message that is not empty and does not end in one already. Three
// calls therefore give two lines: the first keeps its own feed, and the empty message leaves its
// prefix open for the third.
TEST_F(LoggerTest, LineFeedRules) {
  nle_log(logger, 1, "C", "ends with a line feed\n");
  nle_log(logger, 1, "C", "%s", "");  // an empty message ends nothing
  nle_log(logger, 1, "C", "next");
  const std::string text = tail.text();
  EXPECT_EQ(text.find("\n\n"), std::string::npos);
  const auto lines = vop_test::splitLines(text);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("] ends with a line feed"), std::string::npos);
  // The empty message's prefix and the next line share a line.
  EXPECT_NE(lines[1].find("[C] ["), std::string::npos);
  // The shared line ends in the text of the third message, followed by the feed that this message
  // brought.
  EXPECT_EQ(lines[1].substr(lines[1].size() - 4), "next");
}

// The 5000 letters are cut to 4095 and then get a line feed. In the second message the feed is
// byte 4095, the last one kept, so none is added; a second feed would show as an extra empty line.
TEST_F(LoggerTest, LongMessagesAreCutTo4095Bytes) {
  const std::string longText(5000, 'x');
  nle_log(logger, 1, "C", "%s", longText.c_str());
  std::string withFeed(4094, 'y');
  withFeed += '\n';
  withFeed += "zz";  // beyond the cut: the kept text ends in its line feed
  nle_log(logger, 1, "C", "%s", withFeed.c_str());
  const auto lines = tail.lines();
  ASSERT_EQ(lines.size(), 2u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, vop_test::nleLineFormat()));
  EXPECT_EQ(m[4].length(), 4095);
  ASSERT_TRUE(std::regex_match(lines[1], m, vop_test::nleLineFormat()));
  EXPECT_EQ(m[4], std::string(4094, 'y'));
  EXPECT_EQ(tail.text().back(), '\n');
}

// Formatting fails on the invalid wide character and the message is left empty. Unlike the empty
// message in LineFeedRules, this one does close its line, so "after" starts on a line of its own.
TEST_F(LoggerTest, AMessageThatCannotBeFormattedStillEndsItsLine) {
  const wchar_t invalid[] = {static_cast<wchar_t>(-1), 0};  // no multibyte form in any locale
  nle_log(logger, 2, "C", "bad %ls", invalid);
  nle_log(logger, 1, "C", "after");
  const auto lines = tail.lines();
  ASSERT_EQ(lines.size(), 2u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, vop_test::nleLineFormat())) << lines[0];
  EXPECT_EQ(m[2], "WARN");
  EXPECT_EQ(m[4], "");
  ASSERT_TRUE(std::regex_match(lines[1], m, vop_test::nleLineFormat())) << lines[1];
  EXPECT_EQ(m[4], "after");
}

// Each thread ends its messages with 100 copies of its own letter, 'a' to 'h'. Output mixed from
// two threads would break the line format, the run of letters or the total of 1600 lines.
TEST_F(LoggerTest, LinesFromManyThreadsNeverInterleave) {
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kLines; ++i)
        nle_log(logger, 1, "T", "thread %d line %d %s", t, i, std::string(100, 'a' + t).c_str());
    });
  }
  // All threads have to finish before the file is read, or the count would depend on timing.
  for (auto& th : threads) th.join();
  const auto lines = tail.lines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  for (const std::string& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, vop_test::nleLineFormat())) << line;
    const std::string message = m[4];
    // The last character tells which thread wrote the line; the 100 characters at the end must all
    // be that letter.
    const char c = message[message.size() - 1];
    EXPECT_EQ(message.substr(message.size() - 100), std::string(100, c));
  }
}

TEST(NleLoggerFolder, TheFileLandsInTheVersionedNlePluginFolderOfTheUsersHome) {
  namespace fs = std::filesystem;
  // Copied into a string, because the pointer from getenv may no longer be valid once setenv has
  // changed the variable.
  const std::string home = std::getenv("HOME");
  const fs::path otherHome = fs::path(home) / "other-home";
  fs::remove_all(otherHome);  // a fresh home: no log of an earlier run
  fs::create_directories(otherHome);
  setenv("HOME", otherHome.c_str(), 1);
  NleLogger logger(L"velm", L"nle_plugin", 3, 0);
  // HOME is put back before anything is written. The path is fixed at construction, so the line
  // below still goes to the other home.
  setenv("HOME", home.c_str(), 1);
  ASSERT_TRUE(logger.isOpen());
  const fs::path expected =
      otherHome / "Library" / "Application Support" / "Arvo" / "nle_plugin" / "3.0" / ("velm_" + today() + ".log");
  EXPECT_EQ(logger.path(), expected.string());
  nle_log(logger, 1, "CORE", "written");
  const auto lines = vop_test::splitLines(vop_test::readAll(expected));
  // Exactly one line, which holds because the folder was emptied at the start of the test.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[INFO][CORE] written"), std::string::npos);
}

TEST(NleLoggerFolder, AFolderThatCannotBeMadeLeavesTheLoggerSilent) {
  const std::string home = std::getenv("HOME");
  // With a regular file as HOME no folder can be created beneath it, so the logger cannot open its
  // file.
  const std::string blocked = home + "/blocked-home";
  { std::ofstream(blocked) << "a file where the Library folder would go"; }
  setenv("HOME", blocked.c_str(), 1);
  NleLogger logger(L"unit", L"nle_plugin", 3, 0);
  setenv("HOME", home.c_str(), 1);
  EXPECT_FALSE(logger.isOpen());
  nle_log(logger, 1, "C", "dropped");  // returns normally
}

// The log is opened as the user's private file: a FIFO or a link at its name is refused at once
// (the logger stays silent, nothing waits, nothing is made through the link), and a log that is
// there already is made 0600 and appended to.
TEST(NleLoggerFolder, OnlyAPrivateRegularFileAtTheNameIsTaken) {
  namespace fs = std::filesystem;
  const std::string home = std::getenv("HOME");
  const fs::path otherHome = fs::path(home) / "log-kinds-home";
  const fs::path folder = otherHome / "Library" / "Application Support" / "Arvo" / "nle_plugin" / "3.0";
  const fs::path file = folder / ("velm_" + today() + ".log");
  const fs::path elsewhere = otherHome / "elsewhere.log";
  fs::create_directories(folder);
  // Each case puts something at the log's name through make, and taken says whether the logger
  // should then open it. The lambdas capture nothing, which lets them be stored as plain function
  // pointers.
  struct Case {
    const char* name;
    void (*make)(const fs::path& file, const fs::path& elsewhere);
    bool taken;
  };
  const Case cases[] = {
      {"FIFO", [](const fs::path& f, const fs::path&) { ::mkfifo(f.c_str(), 0644); }, false},
      {"dangling link", [](const fs::path& f, const fs::path& e) { fs::create_symlink(e, f); }, false},
      {"link to a file",
       [](const fs::path& f, const fs::path& e) {
         std::ofstream(e) << "x\n";
         fs::create_symlink(e, f);
       },
       false},
      {"the user's log, 0644",
       [](const fs::path& f, const fs::path&) {
         std::ofstream(f) << "earlier line\n";
         fs::permissions(f, fs::perms(0644));
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The name has to be free before make runs, as neither a FIFO nor a link can be created over
    // an existing entry. Removing a link takes away the link alone, so its target is removed
    // separately.
    fs::remove(file);
    fs::remove(elsewhere);
    c.make(file, elsewhere);
    // symlink_status looks at the entry itself and does not follow a link, so the check after
    // logging notices if the logger replaced a link or FIFO with a file of its own.
    const auto kind = fs::symlink_status(file).type();
    // False for the FIFO, the dangling link and the plain log, true only for the link to a file.
    // Whatever it is, opening the logger must not change it.
    const bool elsewhereBefore = fs::exists(elsewhere);
    setenv("HOME", otherHome.c_str(), 1);
    NleLogger logger(L"velm", L"nle_plugin", 3, 0);
    setenv("HOME", home.c_str(), 1);
    EXPECT_EQ(logger.isOpen(), c.taken);
    // The call is made for refused files as well: it has to return without waiting on the FIFO or
    // writing to the target of the link.
    nle_log(logger, 1, "CORE", "written");
    EXPECT_EQ(fs::symlink_status(file).type(), kind);
    EXPECT_EQ(fs::exists(elsewhere), elsewhereBefore) << "made through the link";
    if (elsewhereBefore) {
      // The target still holds its single line, so the message did not get through the link.
      EXPECT_EQ(vop_test::readAll(elsewhere), "x\n");
    }
    if (c.taken) {
      // The file was made with 0644; opening it has narrowed the rights to the owner's reading and
      // writing.
      EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600));
      const auto lines = vop_test::splitLines(vop_test::readAll(file));
      // Two lines with the earlier one first show that the log was appended to and not truncated.
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_EQ(lines[0], "earlier line");
      EXPECT_NE(lines[1].find("[INFO][CORE] written"), std::string::npos);
    }
  }
}

}  // namespace
