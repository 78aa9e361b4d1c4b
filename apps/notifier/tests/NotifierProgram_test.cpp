// The bundled VopNotifier program, run as the plug-ins run it: its lines on standard output, the
// headless UI's records (VOP_UI_RECORD), scripted clicks (VOP_UI_SCRIPT) and the counter file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "TestSupport.h"
#include "kv/KvProcess.h"
#include "zenoth/core/PluginFolders.h"

namespace {

using Texts = std::vector<std::string>;
namespace fs = std::filesystem;

// What one run of the separate process leaves to look at: how it ended, what it printed and the
// lines of its record file. The controls themselves are out of reach here, so the tests judge the
// dialogs by their records.
struct ProgramRun {
  bool exited = false;
  // Starts at -1, so that a result nobody filled in cannot pass for an end with 0.
  int status = -1;
  std::string out;
  Texts records;
  bool has(const std::string& record) const {
    return std::find(records.begin(), records.end(), record) != records.end();
  }
  // True for an opening of whatever address, since only the start of the record is compared.
  bool opened() const {
    return std::any_of(records.begin(), records.end(),
                       [](const std::string& r) { return r.rfind("workspace", 0) == 0; });
  }
};

// A scratch home, a script of answers and a record file for each run (named once, so that no
// environment change races with a program started on another thread).
class ProgramTest : public ::testing::Test {
 protected:
  // Runs the program once, waits for it and collects the result. The two files are shared by all
  // runs of a test, so both are reset first; runs of one test therefore have to follow one
  // another.
  ProgramRun run(const Texts& arguments, const std::string& answers = {},
                 const std::string& executable = VOP_NOTIFIER_EXECUTABLE) {
    // The unnamed stream is closed at the end of this statement, so the answers are on disk before
    // the program starts. Truncating also drops the answers of the run before.
    std::ofstream(script, std::ios::trunc) << answers;
    // Without this a run that records nothing would show the records of the run before. Removing a
    // file that is not there is no error, as on the first run.
    fs::remove(record);
    // The executable's path also becomes entry 0, so the caller's arguments start at entry 1 with
    // the mode word.
    Texts argv{executable};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const KvProcess::RunResult result = KvProcess::run(executable, argv, 30000);
    return ProgramRun{result.exited, result.exitCode, result.output, kvtest::lines(kvtest::readFile(record))};
  }
  // Members are built in the order declared: the folder must come before the two paths in it, and
  // the paths before the variables that pass them on. Destruction goes the other way round, so the
  // folder is the last to go.
  kvtest::ScratchFolder scratch;
  const fs::path script = scratch.path() / "answers.txt", record = scratch.path() / "record.txt";
  kvtest::ScopedEnv scriptVariable{"VOP_UI_SCRIPT", script.string()};
  kvtest::ScopedEnv recordVariable{"VOP_UI_RECORD", record.string()};
};

// The system's Python (a python3 found first on PATH may be a slow wrapper).
std::string python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// Reads files with Python: their contents as UTF-8 text, one line each (repr form).
Texts readWithPython(const std::vector<fs::path>& files) {
  // With -c, sys.argv[0] is "-c" itself, so the files start at index 1. repr puts quotes around
  // the text and shows a line feed as an escape: "42" reads '42', and a stray line feed would read
  // '42\n' and still take one line.
  Texts argv{python(), "-c", "import sys\nfor p in sys.argv[1:]: print(repr(open(p, encoding='utf-8').read()))"};
  for (const fs::path& f : files) argv.push_back(f.string());
  return kvtest::lines(kvtest::runProgram(argv).out);
}

// A refusal is no failure to the caller: the status stays 0 and only the printed line tells what
// happened.
TEST_F(ProgramTest, WithoutArgumentsOrWithAnUnknownModeItPrintsOneLineAndEnds) {
  const ProgramRun none = run({});
  EXPECT_TRUE(none.exited);
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "No arguments. Exiting.\n");
  // The whole list is compared, which also proves that no window was opened.
  EXPECT_EQ(none.records, (Texts{"application launch", "application terminate"}));
  for (const char* word : {"information", "Version", "VERSION"}) {
    const ProgramRun unknown = run({word, "en", "3.1"});
    EXPECT_EQ(unknown.status, 0);
    EXPECT_EQ(unknown.out, std::string("Unknown mode: ") + word + "\n");
    EXPECT_EQ(unknown.records, (Texts{"application launch", "application terminate"}));
  }
}

#ifdef VOP_VELM_BUNDLE
TEST_F(ProgramTest, TheEffectPlugInBundleCarriesTheProgram) {
  const std::string bundled =
      std::string(VOP_VELM_BUNDLE) + "/Contents/MacOS/Resources/VopNotifier.app/Contents/MacOS/VopNotifier";
  // The runs below start this very file, so the test stops here when it cannot be executed.
  ASSERT_TRUE(KvProcess::isExecutable(bundled));
  EXPECT_EQ(run({}, {}, bundled).out, "No arguments. Exiting.\n");
  const ProgramRun version = run({"version"}, {}, bundled);
  EXPECT_TRUE(version.has("window VersionWindowController show"));
}
#endif

TEST_F(ProgramTest, BothModesWithoutFurtherEntriesOpenTheirWindowAndEndWhenItCloses) {
  const ProgramRun version = run({"version"});
  EXPECT_EQ(version.out, "");
  EXPECT_TRUE(version.has("window VersionWindowController show"));
  EXPECT_TRUE(version.has("text VersionInfoText value "));
  EXPECT_TRUE(version.has("window VersionWindowController title Information"));
  // Order matters here: the window closes first and termination is the last record.
  EXPECT_EQ(Texts(version.records.end() - 2, version.records.end()),
            (Texts{"window VersionWindowController close", "application terminate"}));

  const ProgramRun news = run({"infomation"});
  EXPECT_TRUE(news.has("window InfoWindowContoroller show"));
  EXPECT_TRUE(news.has("text information value Information"));
  EXPECT_TRUE(news.has("button detailsButton hidden"));
  EXPECT_TRUE(news.has("button detailsButton title Details"));
  EXPECT_TRUE(news.has("button okButton title Close"));
  EXPECT_EQ(news.records.back(), "application terminate");
}

TEST_F(ProgramTest, TheCounterFileFollowsTheReadingRuleAndIsWrittenWhole) {
  // printf's %b format makes each content; nullptr: no file at all.
  const std::pair<const char*, const char*> cases[] = {
      {nullptr, "'1'"},
      {"41", "'42'"},
      {"41\\n", "'42'"},
      {" 41 ", "'42'"},
      {"007", "'8'"},
      {"+7", "'8'"},
      {"-3", "'-2'"},
      {"", "'1'"},
      {"abc", "'1'"},
      {"4 2", "'1'"},
      {"9223372036854775808", "'1'"},
  };
  std::vector<fs::path> files;
  Texts expected;
  for (const auto& [content, result] : cases) {
    // files.size() grows by one for each row and so numbers the folders case0, case1 and so on,
    // keeping the rows apart.
    const fs::path folder = scratch.path() / ("case" + std::to_string(files.size()));
    fs::create_directories(folder);
    files.push_back(folder / "counter.txt");
    expected.push_back(result);
    if (content != nullptr) {
      // "41\\n" in the table is a backslash and an n; %b turns the pair into a real line feed.
      const kvtest::RunResult made = kvtest::runProgram({"printf", "%b", content});
      ASSERT_EQ(made.exitCode, 0);
      std::ofstream(files.back(), std::ios::binary) << made.out;
    }
    const ProgramRun clicked =
        run({"infomation", "en", "2026-12-16", "Title", "Text", "https://example.invalid/item", folder.string()},
            "window click Details\n");
    EXPECT_EQ(clicked.status, 0);
    EXPECT_EQ(clicked.out, "");
    EXPECT_TRUE(clicked.has("workspace open https://example.invalid/item"));
  }
  // Python is started once for all files. Its lines come in the order of the arguments, so they
  // match expected row by row.
  EXPECT_EQ(readWithPython(files), expected);
}

TEST_F(ProgramTest, CounterFolderMadeWithParentsFailureLineAndTheCloseButton) {
  const fs::path deep = scratch.path() / "a" / "b" / "c";
  // These are six entries without the program; the counter folder is appended as the seventh and
  // replaced later through back().
  const Texts news{"infomation", "en", "d", "t", "x", "https://example.invalid/n"};
  Texts entries = news;
  entries.push_back(deep.string());
  EXPECT_TRUE(run(entries, "window click Details\n").has("workspace open https://example.invalid/n"));
  EXPECT_EQ(kvtest::readFile(deep / "counter.txt"), "1");

  // The close button: neither the file nor the link.
  std::ofstream(deep / "counter.txt", std::ios::binary) << "41";
  const ProgramRun closed = run(entries, "window click Close\n");
  // Closing must leave both effects out: no link opened and the 41 still in the file.
  EXPECT_FALSE(closed.opened());
  EXPECT_EQ(kvtest::readFile(deep / "counter.txt"), "41");
  EXPECT_EQ(closed.records.back(), "application terminate");

  // A counter path naming a file: the failure line, the file as it was, no link.
  const fs::path plain = scratch.path() / "plain.txt";
  std::ofstream(plain, std::ios::binary) << "7";
  entries.back() = plain.string();
  const ProgramRun failed = run(entries, "window click Details\n");
  EXPECT_EQ(failed.out.rfind("Failed to update counter: ", 0), 0u) << failed.out;
  // One line feed means that the message, whatever the path in it, stays on a single line.
  EXPECT_EQ(std::count(failed.out.begin(), failed.out.end(), '\n'), 1);
  // The link depends on the count: when counting fails, the page is not opened either.
  EXPECT_FALSE(failed.opened());
  EXPECT_EQ(kvtest::readFile(plain), "7");
  EXPECT_EQ(failed.records.back(), "application terminate");

  // Six entries (program, mode, code, date, title, text): no link, the details button hidden.
  EXPECT_TRUE(run(Texts(news.begin(), news.begin() + 5)).has("button detailsButton hidden"));
}

// The runs follow one another while a second thread keeps a Python reader on the file. The ready
// and stop files are the signals between this test and the reader, which runs as a process of its
// own.
TEST_F(ProgramTest, AReaderSeesOnlyWholeNumbersWhileAHundredRunsCount) {
  const fs::path folder = scratch.path() / "race", file = folder / "counter.txt";
  const fs::path ready = scratch.path() / "ready", stop = scratch.path() / "stop";
  fs::create_directories(folder);
  std::ofstream(file, std::ios::binary) << "5";
  kvtest::RunResult reader;
  // Ends the wait below if the reader stops before it has made its ready file; otherwise that loop
  // would never finish. It is atomic because both threads use it.
  std::atomic<bool> readerEnded{false};
  std::thread readerThread([&] {
    // The thread fills reader and the test looks at it only after join(), so it needs no lock.
    reader = kvtest::runProgram(
        {python(), VOP_NOTIFIER_TEST_DIR "/counter_reader.py", file.string(), ready.string(), stop.string()});
    readerEnded = true;
  });
  while (!fs::exists(ready) && !readerEnded) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const Texts entries{"infomation", "en", "d", "t", "x", "https://example.invalid/r", folder.string()};
  for (int i = 0; i < 100; ++i) EXPECT_EQ(run(entries, "window click Details\n").status, 0);
  // An empty file is enough: its existence is the signal, and it has to be there before join() or
  // the test would wait for a reader that goes on.
  std::ofstream(stop) << "";
  readerThread.join();
  EXPECT_EQ(reader.exitCode, 0) << reader.out;
  // atoi takes the number at the start of the output; more than 100 reads are asked for, so that
  // the reader has really worked alongside the runs.
  EXPECT_GT(std::atoi(reader.out.c_str()), 100) << "reads";
  // 5 at the start and 100 clicks make 105, so no click was lost.
  EXPECT_EQ(readWithPython({file}), Texts{"'105'"});
}

// Goes through the plug-ins' own launch function instead of run(), so the script is emptied by
// hand. The texts hold double blanks, quotes, variables and command substitutions that a shell
// would change; the records must show them character for character.
TEST_F(ProgramTest, ArgumentsAsThePlugInsPassThemAreShownExactly) {
  const Texts awkward{"a b  c", "\"quoted\" 'single'", "$HOME ${PATH} `id` $(id)", "back\\slash; | & > < * ?"};
  std::ofstream(script, std::ios::trunc) << "";
  Texts arguments{"infomation", "en"};
  arguments.insert(arguments.end(), awkward.begin(), awkward.end());
  ASSERT_EQ(zenoth::core::launch_program(zenoth::core::application_executable(VOP_NOTIFIER_APP), arguments, false), 0);
  const Texts records = kvtest::lines(kvtest::readFile(record));
  // The fourth text is passed as the link and has no label of its own; it shows only in the
  // details button not being hidden.
  for (const auto& [name, value] : {std::pair{"dateLabel", awkward[0]}, std::pair{"titleLabel", awkward[1]},
                                    std::pair{"descriptionLabel", awkward[2]}}) {
    EXPECT_NE(std::find(records.begin(), records.end(), std::string("text ") + name + " value " + value), records.end())
        << value;
  }
  EXPECT_NE(std::find(records.begin(), records.end(), "button detailsButton title Details"), records.end());
  EXPECT_EQ(std::find(records.begin(), records.end(), "button detailsButton hidden"), records.end());  // a link given
}

}  // namespace
