/*
 * Drives KvLog and GlobalLog and judges them by what reaches the log file, the observers and
 * standard error. Most tests Init a log on a path below the scratch folder, Write to it and
 * compare the file's text, either whole or against the regular expressions put together from the
 * prefix pieces below. Return codes of Write tell an open log from one that was never opened, was
 * shut down or lost its file. GlobalLog is shared by the whole process, so what one test does to
 * it is still there in the next.
 */
#include "kv/KvLog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

namespace fs = std::filesystem;

// Two steps are needed because ## does not expand its operands: WIDEN expands __FILE__ first, and
// WIDEN2 then puts the L before the string. A single macro would produce L__FILE__.
#define WIDEN2(x) L##x
#define WIDEN(x) WIDEN2(x)
#define WIDE_FILE WIDEN(__FILE__)

namespace {

_KvString<wchar_t> wide(const fs::path& p) { return utf8ToWstring(p.string()); }

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The line prefixes: tag, local time with the two elapsed times, source, thread id, thread number.
const std::string kTag = R"((?:ASRT |ERR  |WARN |INFO |DBG  |     |\?\?\?\? ))";
const std::string kTime = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \d+\.\d{6} \d+\.\d{6} )";
// The file name fills 30 columns and the line number at least four; a longer number widens the
// field instead of being cut.
const std::string kSource = R"([ \S]{30}\( {0,3}\d+\): )";
// At least six characters with any minus sign included, so short ids are filled with zeros.
const std::string kThreadId = R"(\[(?:\d{6,}|-\d{5,})\] : )";
const std::string kThreadNumber = R"(\[\d{2,}\] : )";

// Standard error goes to a file for the object's lifetime.
class CapturedStderr {
 public:
  // Works on the descriptor, so it catches output whatever stream wrote it. Flushing first sends
  // text buffered earlier to the old target and not into the file.
  explicit CapturedStderr(const fs::path& file) : file_(file) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~CapturedStderr() { restore(); }
  // Ends the capture before reading, so buffered text is in the file; later output goes to the
  // real standard error again.
  std::string text() {
    restore();
    return slurp(file_);
  }

 private:
  // Runs from both text() and the destructor. The -1 left in saved_ turns the second call into a
  // no-op, so a closed descriptor is not used again.
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  fs::path file_;
  int saved_ = -1;
};

class KvLogTest : public ::testing::Test {
 protected:
  // The logs folder does not exist at first: tests that call Init straight away rely on Init to
  // create it.
  fs::path logPath(const char* name) const { return scratch.path() / "logs" / name; }
  kvtest::ScratchFolder scratch;
};

}  // namespace

TEST_F(KvLogTest, TimePrefixAndKindFilter) {
  auto log = std::make_shared<KvLog>();
  const fs::path path = logPath("time.log");
  ASSERT_EQ(log->Init(wide(path).c_str(), 0x2000e, 0), KV_OK);  // time prefix; errors, warnings, info
  EXPECT_EQ(log->Write(KvLog::LOG_INFO, L"/src/a.cpp", 10, L"info %d", 1), 0);
  // One common bit is enough to pass: 22 is binary 10110 and 0xe is 01110, which share 00110. A
  // filtered message also returns 0, so only the file shows the difference.
  EXPECT_EQ(log->Write(KvLog::LOG_DEBUG, L"/src/a.cpp", 11, L"debug"), 0);    // 22 shares bits with 0xe
  EXPECT_EQ(log->Write(KvLog::LOG_ASSERT, L"/src/a.cpp", 12, L"assert"), 0);  // filtered out
  const auto lines = kvtest::lines(slurp(path));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(kTime + "info 1"))) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(kTime + "debug"))) << lines[1];
  EXPECT_EQ(slurp(path).back(), '\n');
}

TEST_F(KvLogTest, PrefixRulesPerMessage) {
  auto log = std::make_shared<KvLog>();
  const fs::path path = logPath("tags.log");
  // The mask 0xFFF lets through any kind with a bit among the low twelve, so what is missing below
  // is missing for another reason.
  ASSERT_EQ(log->Init(wide(path).c_str(), KvLog::LOG_SHOWTAG | KvLog::LOG_SHOWSOURCE | 0xFFF, 0), KV_OK);
  log->Write(KvLog::LOG_INFO | KvLog::LOG_NOPREFIX, L"x.cpp", 1, L"bare");
  // 3 is not one of the named kinds but has bits in the mask, so it is written with the unknown
  // tag.
  log->Write(3, L"x.cpp", 2, L"odd kind");
  log->Write(KvLog::LOG_WARNING | KvLog::LOG_BLANKTAG, L"C:\\dir\\y.cpp", 3, L"blank");
  log->Write(0, L"x.cpp", 4, L"never");  // no kind bits at all
  log->Write(KvLog::LOG_ERROR, nullptr, 12345, L"%ls", L"no source");
  const auto lines = kvtest::lines(slurp(path));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "bare");
  // "x.cpp" has five characters, so 25 blanks fill the 30 columns. The null source further down
  // leaves all 30 blank.
  EXPECT_EQ(lines[1], "???? " + std::string(25, ' ') + "x.cpp(   2): odd kind");
  EXPECT_EQ(lines[2], "     " + std::string(25, ' ') + "y.cpp(   3): blank");
  EXPECT_EQ(lines[3], "ERR  " + std::string(30, ' ') + "(12345): no source");
}

TEST_F(KvLogTest, RotatesAtTheSizeLimitAndKeepsTheFormat) {
  auto log = std::make_shared<KvLog>();
  const fs::path path = logPath("rotate.log");
  const fs::path previous = logPath("rotate.log.previous");
  fs::create_directories(path.parent_path());
  std::ofstream(previous) << "an older previous file\n";
  const KvLog::LOGFLAGS all = KvLog::LOG_SHOWTAG | KvLog::LOG_SHOWTIME | KvLog::LOG_SHOWSOURCE |
                              KvLog::LOG_SHOWTHREADID | KvLog::LOG_SHOWTHREADNUMBER | 0xFFF;
  ASSERT_EQ(log->Init(wide(path).c_str(), all, 100), KV_OK);
  const std::regex line("^" + kTag + kTime + kSource + kThreadId + kThreadNumber + R"(line \d+$)");

  int written = 0;
  // The size is read from disk, so each Write must have reached the file on return. The limit is
  // checked before writing: a line may carry the file past 100 bytes, and only the next Write
  // rotates.
  while (fs::file_size(path) < 100)
    ASSERT_EQ(log->Write(KvLog::LOG_INFO, WIDE_FILE, __LINE__, L"line %d", written++), 0);
  // Taken before the Write that rotates, as this is the exact text the previous file must hold
  // afterwards.
  const std::string full = slurp(path);
  ASSERT_GE(full.size(), 100u);
  ASSERT_EQ(log->Write(KvLog::LOG_WARNING, WIDE_FILE, __LINE__, L"line %d", written++), 0);

  EXPECT_EQ(slurp(previous), full);  // the older previous file is gone
  const auto fresh = kvtest::lines(slurp(path));
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_TRUE(std::regex_match(fresh[0], line)) << fresh[0];
  EXPECT_EQ(fresh[0].substr(0, 5), "WARN ");
  for (const auto& old : kvtest::lines(full)) EXPECT_TRUE(std::regex_match(old, line)) << old;
  EXPECT_NE(full.find("KvLog_test.cpp("), std::string::npos);
}

TEST_F(KvLogTest, AppendsToAnExistingFileAndCountsThreads) {
  const fs::path path = logPath("append.log");
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "old line\n";
  auto log = std::make_shared<KvLog>();
  ASSERT_EQ(log->Init(wide(path).c_str(), KvLog::LOG_SHOWTHREADNUMBER | 0xFFF, 0), KV_OK);
  log->Write(KvLog::LOG_INFO, L"", 0, L"main");
  // The join fixes the order of the lines and keeps log alive while the thread uses it.
  std::thread([&] { log->Write(KvLog::LOG_INFO, L"", 0, L"other"); }).join();
  log->Write(KvLog::LOG_INFO, L"", 0, L"main again");
  // The second thread gets a number of its own, and the main thread keeps 00 when it writes again.
  EXPECT_EQ(slurp(path), "old line\n[00] : main\n[01] : other\n[00] : main again\n");
}

TEST_F(KvLogTest, StatesAndResults) {
  auto log = std::make_shared<KvLog>();
  // Write answers 5 when the log was never opened and 1 after Shutdown, but 0 while it is
  // disabled, so a silenced message looks like success to the caller.
  EXPECT_EQ(log->Write(KvLog::LOG_INFO, L"", 0, L"before init"), 5);
  const fs::path path = logPath("state.log");
  ASSERT_EQ(log->Init(wide(path).c_str(), 0xFFF, 0), KV_OK);
  log->Enable(false);
  EXPECT_EQ(log->Write(KvLog::LOG_INFO, L"", 0, L"silenced"), 0);
  log->Enable(true);
  EXPECT_EQ(log->Write(KvLog::LOG_INFO, L"", 0, L"kept"), 0);
  log->Shutdown();
  EXPECT_EQ(log->Write(KvLog::LOG_INFO, L"", 0, L"after shutdown"), 1);
  EXPECT_EQ(slurp(path), "kept\n");
  // A folder that cannot be made: the log stays closed.
  fs::create_directories(scratch.path() / "blocked");
  std::ofstream(scratch.path() / "blocked" / "file") << "x";
  auto closed = std::make_shared<KvLog>();
  EXPECT_EQ(closed->Init(wide(scratch.path() / "blocked" / "file" / "x.log").c_str(), 0xFFF, 0), KV_E_CANT_OPEN);
  EXPECT_EQ(closed->Write(KvLog::LOG_INFO, L"", 0, L"x"), 5);
}

TEST_F(KvLogTest, AFailedReopenAfterRotationIsReportedOnce) {
  auto log = std::make_shared<KvLog>();
  const fs::path folder = scratch.path() / "gone";
  // With a limit of 1 byte any written line fills the file, so the second Write has to rotate.
  ASSERT_EQ(log->Init(wide(folder / "x.log").c_str(), 0xFFF, 1), KV_OK);
  log->Write(KvLog::LOG_INFO, L"", 0, L"fills the limit");
  // The folder is replaced by a file, so the log can be neither moved aside nor made again.
  fs::remove_all(folder);
  std::ofstream(folder) << "in the way";
  // The Write that meets the failure returns 110 and its message is lost. The log is closed from
  // then on and answers 5, like one never opened.
  EXPECT_EQ(log->Write(KvLog::LOG_INFO, L"", 0, L"lost"), 110);
  EXPECT_EQ(log->Write(KvLog::LOG_INFO, L"", 0, L"closed"), 5);
}

// A previous file the rule refuses (here a FIFO) is left alone: the log says so once, goes on
// past its limit in its own file and does not ask again until the next Init.
TEST_F(KvLogTest, ARefusedRotationIsNotedOnceAndAskedAgainOnlyAfterInit) {
  const fs::path path = logPath("kept.log");
  const fs::path previous = logPath("kept.log.previous");
  fs::create_directories(path.parent_path());
  ASSERT_EQ(::mkfifo(previous.c_str(), 0600), 0);
  auto log = std::make_shared<KvLog>();
  ASSERT_EQ(log->Init(wide(path).c_str(), 0xFFF, 1), KV_OK);
  // The file is still empty, so this line needs no rotation; the next one is the first to ask for
  // it.
  EXPECT_EQ(log->Write(KvLog::LOG_INFO, L"", 0, L"one"), 0);
  EXPECT_EQ(log->Write(KvLog::LOG_INFO, L"", 0, L"two"), 0);
  // The way is free now, but the refusal stands until the next Init.
  fs::remove(previous);
  EXPECT_EQ(log->Write(KvLog::LOG_INFO, L"", 0, L"three"), 0);
  // The note stands before "two", the message whose rotation was refused. Without the remembered
  // refusal, "three" would have rotated, since the FIFO was gone by then.
  EXPECT_EQ(slurp(path), "one\nlog file " + previous.string() +
                             " may not be replaced (0x8004E01B): the log goes on past its size limit\ntwo\nthree\n");
  EXPECT_FALSE(fs::exists(previous));
  log->Shutdown();
  // Init forgets the refusal. The file is still over its limit, so by the time "four" is written
  // the old text has moved to the previous file.
  ASSERT_EQ(log->Init(wide(path).c_str(), 0xFFF, 1), KV_OK);
  EXPECT_EQ(log->Write(KvLog::LOG_INFO, L"", 0, L"four"), 0);
  EXPECT_EQ(slurp(path), "four\n");
  EXPECT_NE(slurp(previous).find("three\n"), std::string::npos);
}

TEST_F(KvLogTest, ObserversAndTheGlobalCopy) {
  auto log = std::make_shared<KvLog>();
  std::vector<std::wstring> seen;
  // The observer receives the log itself as a shared pointer, which is why log is made with
  // make_shared.
  auto connection = log->addObserver(
      [&](std::shared_ptr<KvLog> sender, _KvString<wchar_t> line) {
        EXPECT_EQ(sender, log);
        seen.push_back(line);
      },
      0);
  ASSERT_EQ(log->Init(wide(logPath("observed.log")).c_str(), KvLog::LOG_SHOWTAG | KvLog::LOG_ALSOGLOBAL | 0xFFF, 0),
            KV_OK);
  std::vector<std::wstring> global;
  // Needs the global log to be on. GlobalLogPrintsOnceAndTimes leaves it off, so this test has to
  // run before that one when both share a process.
  auto globalConnection =
      GlobalLog::AddObserver([&](std::shared_ptr<KvLog>, _KvString<wchar_t> line) { global.push_back(line); });
  ASSERT_TRUE(globalConnection);
  log->Write(KvLog::LOG_ERROR, L"/a/b/src.cpp", 7, L"%ls %d", L"value", 42);
  log->Write(KvLog::LOG_INFO, L"src.cpp", 8, L"100%%");
  // Observers get the line with its prefixes but without the newline that the file has.
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"ERR  value 42", L"INFO 100%"}));
  // The global log got the message text (never used as a format) with its own prefixes.
  ASSERT_EQ(global.size(), 2u);
  EXPECT_TRUE(std::regex_match(KvWideToUtf8(global[0]), std::regex(R"(\[\d{2}\] : value 42)")))
      << KvWideToUtf8(global[0]);
  EXPECT_TRUE(std::regex_match(KvWideToUtf8(global[1]), std::regex(R"(\[\d{2}\] : 100%)")));
  EXPECT_EQ(slurp(logPath("observed.log")), "ERR  value 42\nINFO 100%\n");
  // No path: open without a file; lines still reach the observers. One that no shared pointer
  // owns cannot hand itself over.
  KvLog unowned;
  ASSERT_EQ(unowned.Init(nullptr, 0xFFF, 0), KV_OK);
  auto c = unowned.addObserver([](std::shared_ptr<KvLog>, _KvString<wchar_t>) {}, 0);
  EXPECT_THROW(unowned.Write(KvLog::LOG_INFO, L"", 0, L"x"), std::bad_weak_ptr);
  // With no observer left, Write has nobody to hand itself to and works without an owner. A lock
  // still held after the exception would show up here.
  unowned.removeObserver(c);
  EXPECT_EQ(unowned.Write(KvLog::LOG_INFO, L"", 0, L"the lock was released"), 0);
}

TEST_F(KvLogTest, GlobalLogPrintsOnceAndTimes) {
  const fs::path globalFile = logPath("global.log");
  // Set up before Init, so that everything the default observer prints lands in the file.
  CapturedStderr captured(scratch.path() / "stderr.txt");
  GlobalLog::Init(wide(globalFile).c_str(), 0xFFF, 0);
  // If the first default observer stayed, each message would be printed twice and the three lines
  // expected below would be six.
  GlobalLog::Init(wide(globalFile).c_str(), 0, 0);  // same file; the default observer is replaced
  ASSERT_TRUE(GlobalLog::isOn());
  GlobalLog::SetPos(L"/x/y.cpp", 9);
  GlobalLog::Write(L"hello %d", 5);
  GlobalLog::Stop(L"never", L"unknown key");  // nothing
  GlobalLog::Start(L"task", L"k1");
  // Stop finds the start time by the key and removes it, so the repeated call below writes
  // nothing, just like the unknown key above.
  GlobalLog::Stop(L"task", L"k1");
  GlobalLog::Stop(L"task", L"k1");  // removed already
  const std::string err = captured.text();
  const auto lines = kvtest::lines(err);
  ASSERT_EQ(lines.size(), 3u) << err;
  EXPECT_EQ(lines[0], "GLOBAL_LOG: hello 5");
  EXPECT_EQ(lines[1], "GLOBAL_LOG: start: task (k1)");
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(GLOBAL_LOG: stop: task \(k1\): \d+\.\d{6} seconds)")))
      << lines[2];
  EXPECT_EQ(kvtest::lines(slurp(globalFile)).size(), 3u);

  // A failing Init turns the global log off; writes then do nothing.
  std::ofstream(scratch.path() / "plain") << "x";
  // The parent of the path is a regular file, so the folder cannot be made and Init fails.
  GlobalLog::Init(wide(scratch.path() / "plain" / "g.log").c_str(), 0xFFF, 0);
  EXPECT_FALSE(GlobalLog::isOn());
  EXPECT_FALSE(GlobalLog::AddObserver([](std::shared_ptr<KvLog>, _KvString<wchar_t>) {}));
}

// A log opens its file as a private file of the user: a FIFO or a link at the name is refused at
// once (Init answers, nothing is made through the link), and a file it takes is made 0600.
TEST_F(KvLogTest, OnlyAPrivateRegularFileIsTakenAndNothingWaits) {
  fs::create_directories(logPath("x").parent_path());
  const fs::path fifo = logPath("fifo.log");
  // No reader opens this FIFO, so an ordinary blocking open for writing would hang the test
  // instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const fs::path dangling = logPath("dangling.log");
  // The target does not exist, so an open that followed the link would create it; the check after
  // the loop looks for that.
  fs::create_symlink(logPath("made-through-link.log"), dangling);
  for (const fs::path& path : {fifo, dangling}) {
    SCOPED_TRACE(path.filename().string());
    auto log = std::make_shared<KvLog>();
    EXPECT_EQ(log->Init(wide(path).c_str(), 0xFFF, 0), KV_E_CANT_OPEN);
    EXPECT_EQ(log->Write(KvLog::LOG_INFO, L"", 0, L"dropped"), KvLog::kWriteNotOpen);
  }
  EXPECT_FALSE(fs::exists(logPath("made-through-link.log")));

  const fs::path open = logPath("open.log");
  std::ofstream(open) << "before\n";
  // Starts with wider permissions on purpose: Init must narrow an existing file to 0600 and still
  // keep its content.
  fs::permissions(open, fs::perms(0644));
  auto log = std::make_shared<KvLog>();
  ASSERT_EQ(log->Init(wide(open).c_str(), 0xFFF, 0), KV_OK);
  log->Write(KvLog::LOG_INFO, L"", 0, L"after");
  log->Shutdown();
  EXPECT_EQ(fs::status(open).permissions(), fs::perms(0600));
  EXPECT_EQ(slurp(open), "before\nafter\n");
}
