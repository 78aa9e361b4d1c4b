// The stabilisation engine missing or failing, through the command-line host on the plug-in's
// bundle as a person would run it: every session ends with the host's own exit (no signal at
// unload, no hang), and what the instance shows matches its frames: an Analyze that the engine
// could not carry out fails at once, an analysis whose frames the engine cannot correct switches
// the instance back to not analysed (the not-analysed message over its frames, also after another
// Analyze by the same engine); the status row names the engine, not the clip (a fault of the
// installation) and never says "Analyzed." over frames the engine cannot correct, the Analyze
// button stays enabled, and the log names the cause.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "TestSupport.h"
#include "fixtures/ClipFixtures.h"
#include "support/TestSupport.h"
#include "vop/host/Image.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kBoundSeconds = 120;

struct SessionRun {
  int exit = -1;  // -1: ended by a signal or not started; -2: still running at the bound (killed)
  std::string out;
  double seconds = 0;
};

// Runs the host with the bundle and a script; the engine's test setting in the environment.
SessionRun runSession(const fs::path& bundle, const fs::path& script, const fs::path& folder, const char* engineTest) {
  std::vector<std::string> argv{VOP_HOST_CLI, "--keep-going", "--bundle", bundle.string(), "--script", script.string()};
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  std::optional<kvtest::ScopedEnv> engine;
  if (engineTest != nullptr) engine.emplace("VOP_ENGINE_TEST", engineTest);
  std::optional<kvtest::ScopedEnv> debug;
  debug.emplace("VOP_LOG_DEBUG", "1");  // the render's line names the way each frame went
  const fs::path output = folder / "session.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  engine.reset();
  debug.reset();
  SessionRun run;
  if (rc != 0) return run;
  int status = 0;
  for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; ++waited) {
    if (waited >= kBoundSeconds * 10) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      run.exit = -2;
      return run;
    }
    usleep(100000);
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = kvtest::readFile(output);
  return run;
}

// The bundle without its engine library, as an installation that lost it.
fs::path bundleWithoutEngine(const fs::path& folder) {
  const fs::path copy = folder / fs::path(VOP_VELM_BUNDLE).filename();
  fs::copy(VOP_VELM_BUNDLE, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  for (const auto& entry : fs::directory_iterator(copy / "Contents" / "Libraries")) {
    if (entry.path().filename().string().find("VELMLib") != std::string::npos) fs::remove(entry.path());
  }
  return copy;
}

// A 12-frame clip whose camera rolls and shifts, and a picture to render, in a scratch folder of the
// running test's own; render(n) is the host command that renders frame n into out<n>.pam.
namespace {

struct ShakyClip {
  fs::path folder;
  std::string clip;
  explicit ShakyClip(const char* scratch)
      : folder(vop::fixtures::scratchFolder(scratch, ::testing::UnitTest::GetInstance()->current_test_info()->name())),
        clip((folder / "shaky.mxf").string()) {
    vop::fixtures::makeClip(clip, {"--variant", "mxf-basic", "--frames", "12", "--roll", "sin:3:5", "--shift-x",
                                   "sin:0.03:4", "--rotation", "none", "--focal-length", "35"});
    vop::host::Image frame;
    frame.allocate(64, 36, vop::host::PixelFormat::Bgra8);
    for (std::size_t i = 0; i < frame.pixels.size(); ++i) frame.pixels[i] = static_cast<std::uint8_t>(i * 7);
    std::string error;
    EXPECT_TRUE(vop::host::writeImage(folder / "in.pam", frame, error)) << error;
  }
  std::string render(int n) const {
    return "render " + (folder / "in.pam").string() + " " + (folder / ("out" + std::to_string(n) + ".pam")).string() +
           " " + std::to_string(n) + "\n";
  }
};

}  // namespace

TEST(EngineFailure, EverySessionEndsCleanlyWithTheCauseNamed) {
  const ShakyClip shaky("engine-failure");
  const fs::path& folder = shaky.folder;
  const std::string& clip = shaky.clip;
  const fs::path script = folder / "script.txt";
  {
    std::ofstream out(script);
    out << "global-setup\nparams-setup\ninstance " << clip << "\nsequence-setup\nupdate-ui\n"
        << "change 2 1\nrender " << (folder / "in.pam").string() << " " << (folder / "out.pam").string()
        << " 3\nupdate-ui\ndraw 3\nrender " << (folder / "in.pam").string() << " " << (folder / "out.pam").string()
        << " 4\nparams\nglobal-setdown\n";
  }
  const fs::path missing = bundleWithoutEngine(folder);

  struct Case {
    const char* name;
    fs::path bundle;
    const char* engineTest;
    bool analysed;       // the analysis itself completes (the engine fails only at the frames)
    const char* cause;   // in the log
    const char* frames;  // the way the frames after the Analyze went
    bool button = true;  // the Analyze button is enabled
  };
  const std::string failed = "[WARN][CORE] Analyze failed, clip path: " + clip + ", cause: ";
  const Case cases[] = {
      {"library missing", missing, nullptr, false, "the stabilisation engine library could not be loaded",
       "not-analysed message", false},
      // Without the engine's answer the panel cannot tell which corrections the clip offers (as
      // without the library), and the clip is not blamed.
      {"support check fails", VOP_VELM_BUNDLE, "fail=isSupported", false,
       "the stabilisation engine could not check which corrections the clip supports", "not-analysed message", false},
      {"create fails", VOP_VELM_BUNDLE, "fail=create", false,
       "the stabilisation engine library could not make an engine object", "not-analysed message"},
      {"validity check fails", VOP_VELM_BUNDLE, "fail=getValid", false,
       "the stabilisation engine could not check which corrections the clip supports", "not-analysed message"},
      {"device refused", VOP_VELM_BUNDLE, "fail=initializeDevice", false,
       "the stabilisation engine could not set up its compute device", "not-analysed message"},
      {"parse fails", VOP_VELM_BUNDLE, "fail=parse", false, "the engine could not parse the clip's metadata",
       "not-analysed message"},
      {"analysis fails", VOP_VELM_BUNDLE, "fail=analyze", false, "the engine's stabilisation analysis failed",
       "not-analysed message"},
      {"calculation fails", VOP_VELM_BUNDLE, "fail=calculate", false, "the engine's stabilisation calculation failed",
       "not-analysed message"},
      {"frames fail", VOP_VELM_BUNDLE, "fail=getFrame", true, "the stabilisation engine could not correct frame 3",
       "not-analysed message"},
      {"settings refused", VOP_VELM_BUNDLE, "fail=setParam", true,
       "the stabilisation engine refused the correction settings", "not-analysed message"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // Each session as on a machine of its own: no analysis data file, settings or log that an
    // earlier session (of this run or of an earlier one) left in the home folder.
    const fs::path home = folder / ("home-" + std::to_string(i));
    fs::create_directories(home);
    const kvtest::ScopedEnv sessionHome("HOME", home.string());
    vop_test::LogTail tail;
    const SessionRun run = runSession(c.bundle, script, folder, c.engineTest);
    ASSERT_NE(run.exit, -2) << "the host session hung: killed after " << kBoundSeconds << " s";
    // A normal end, 2 when the failed Analyze answered with an error: no signal at unload, no hang.
    ASSERT_TRUE(run.exit == 0 || run.exit == 2) << run.exit << "\n" << run.out;
    EXPECT_LT(run.seconds, 60.0);
    EXPECT_NE(run.out.find("cmd 3 (global set-down): result 0"), std::string::npos) << run.out;
    // The row names the engine, not the clip's metadata, and the status is a failure.
    std::string drawn;
    for (const std::string& line : kvtest::lines(run.out)) {
      const std::size_t quote = line.find("  text ");
      if (quote == 0) drawn += line.substr(line.find('"') + 1, line.rfind('"') - line.find('"') - 1) + " ";
    }
    EXPECT_NE(drawn.find("Please reinstall the plug-in."), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("sufficient metadata"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("\"Analyzed.\""), std::string::npos) << run.out;
    // The Analyze button stays enabled, for another try; without the library, or without the
    // engine's support check, the clip's metadata cannot be checked, and there is nothing the button
    // could do.
    bool buttonListed = false;
    for (const std::string& line : kvtest::lines(run.out)) {
      if (line.find("[ 2] id   2 kind button") == std::string::npos) continue;
      buttonListed = true;
      EXPECT_EQ(line.find(" ui 0x000 ") != std::string::npos, c.button) << line;
    }
    EXPECT_TRUE(buttonListed) << run.out;
    const std::string log = tail.text();
    // Both frames after the Analyze say that the clip needs an analysis; the second one's way is
    // the state the first one left.
    for (const char* frame : {"Render, frame: 3, ", "Render, frame: 4, "}) {
      const std::size_t at = log.find(frame);
      ASSERT_NE(at, std::string::npos) << log;
      const std::string line = log.substr(at, log.find('\n', at) - at);
      EXPECT_TRUE(line.ends_with(c.frames)) << line;
    }
    if (c.analysed) {
      EXPECT_NE(run.out.find("cmd 13 (user changed parameter): result 0"), std::string::npos) << run.out;
      EXPECT_NE(log.find(std::string("[WARN][ANALYSIS] getFrame : ") + c.cause), std::string::npos) << log;
      continue;
    }
    // The Analyze press fails at once, with the cause in the log.
    EXPECT_NE(run.out.find("cmd 13 (user changed parameter): result 515"), std::string::npos) << run.out;
    EXPECT_NE(log.find(failed + c.cause), std::string::npos) << log;
  }
}

// The rows drawn by the session's "draw 3" commands, in order, each its text lines joined.
std::vector<std::string> drawnRows(const std::string& out) {
  std::vector<std::string> rows;
  for (const std::string& line : kvtest::lines(out)) {
    if (line.starts_with("cmd ") && line.find("draw parameter 3") != std::string::npos) rows.emplace_back();
    if (line.starts_with("  text ") && !rows.empty()) {
      rows.back() += line.substr(line.find('"') + 1, line.rfind('"') - line.find('"') - 1);
    }
  }
  return rows;
}

// The way the log says frame `frame` was rendered.
std::string renderPath(const std::string& log, int frame) {
  const std::string key = "Render, frame: " + std::to_string(frame) + ", ";
  const std::size_t at = log.find(key);
  if (at == std::string::npos) return "(not rendered)";
  const std::string line = log.substr(at, log.find('\n', at) - at);
  return line.substr(line.rfind(", ") + 2);
}

// After the engine failed at the frames, the row and the frames agree at every step, a second
// Analyze by the same engine included: the row names the engine (never "Analyzed."), the frames
// carry the not-analysed message, the very picture of a clip never analysed.
TEST(EngineFailure, AfterTheFramesFailRowAndFramesAgreeThroughAnotherAnalyze) {
  const ShakyClip shaky("engine-failure");
  const fs::path& folder = shaky.folder;
  const std::string& clip = shaky.clip;
  const auto render = [&](int n) { return shaky.render(n); };
  const fs::path script = folder / "script.txt";
  {
    // Frame 2 before any Analyze (never analysed); frame 3 after the first Analyze, frame 4 after
    // the second; a row drawn after each frame and right after the second Analyze.
    std::ofstream out(script);
    out << "global-setup\nparams-setup\ninstance " << clip << "\nsequence-setup\nupdate-ui\n"
        << render(2) << "change 2 1\n"
        << render(3) << "update-ui\ndraw 3\n"
        << "change 2 1\nupdate-ui\ndraw 3\n"
        << render(4) << "update-ui\ndraw 3\nparams\nglobal-setdown\n";
  }
  const std::string kEngine = "The stabilization engine could not be used. Please reinstall the plug-in.";
  for (const char* engineTest : {"fail=getFrame", "fail=setParam"}) {
    SCOPED_TRACE(engineTest);
    const fs::path home = folder / (std::string("home-") + engineTest);
    fs::create_directories(home);
    const kvtest::ScopedEnv sessionHome("HOME", home.string());
    vop_test::LogTail tail;
    const SessionRun run = runSession(VOP_VELM_BUNDLE, script, folder, engineTest);
    ASSERT_NE(run.exit, -2) << "the host session hung";
    ASSERT_EQ(run.exit, 0) << run.out;
    // Both Analyze presses complete: the engine analyses, it only cannot correct frames.
    std::size_t analyses = 0;
    for (const std::string& line : kvtest::lines(run.out)) {
      if (line.starts_with("cmd 13 (user changed parameter): result 0")) ++analyses;
    }
    EXPECT_EQ(analyses, 2u) << run.out;
    const std::vector<std::string> rows = drawnRows(run.out);
    ASSERT_EQ(rows.size(), 3u) << run.out;
    for (const std::string& row : rows) EXPECT_EQ(row, kEngine);
    const std::string log = tail.text();
    for (int n : {2, 3, 4}) EXPECT_EQ(renderPath(log, n), "not-analysed message") << n << "\n" << log;
    // The picture: the message of a clip never analysed, not a correction, not the re-analyse one.
    const std::string reference = kvtest::readFile(folder / "out2.pam");
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(kvtest::readFile(folder / "out3.pam"), reference);
    EXPECT_EQ(kvtest::readFile(folder / "out4.pam"), reference);
    // The instance is not analysed, and asks for another try.
    for (const std::string& line : kvtest::lines(run.out)) {
      if (line.find("[ 2] id   2 kind button") != std::string::npos) {
        EXPECT_NE(line.find(" ui 0x000 "), std::string::npos) << line;
      }
    }
  }
}

// A clip whose first frame carries no real-time record is not supported: with a working engine
// the row still blames the clip, before and after Analyze, and nothing names the engine.
TEST(EngineFailure, AnUnsupportedClipIsStillBlamedOnTheClip) {
  const fs::path folder =
      vop::fixtures::scratchFolder("engine-failure", ::testing::UnitTest::GetInstance()->current_test_info()->name());
  const std::string clip = (folder / "unsupported.mxf").string();
  vop::fixtures::makeClip(clip, {"--variant", "mxf-basic", "--frames", "12", "--skip-rt", "0"});
  const fs::path script = folder / "script.txt";
  std::ofstream(script) << "global-setup\nparams-setup\ninstance " << clip
                        << "\nsequence-setup\nupdate-ui\ndraw 3\nchange 2 1\nupdate-ui\ndraw 3\nglobal-setdown\n";
  const fs::path home = folder / "home";
  fs::create_directories(home);
  const kvtest::ScopedEnv sessionHome("HOME", home.string());
  vop_test::LogTail tail;
  const SessionRun run = runSession(VOP_VELM_BUNDLE, script, folder, nullptr);
  ASSERT_NE(run.exit, -2) << "the host session hung";
  const std::vector<std::string> rows = drawnRows(run.out);
  ASSERT_EQ(rows.size(), 2u) << run.out;
  EXPECT_EQ(rows[0],
            "This clip does not contain sufficient metadata for stabilization and lens breathing compensation.  The "
            "operation has been canceled.");
  EXPECT_EQ(rows[1], "This clip does not contain sufficient metadata. Operation has been canceled.");
  const std::string log = tail.text();
  EXPECT_EQ(log.find("stabilisation engine"), std::string::npos) << log;
  EXPECT_EQ(log.find("getSupportFlag"), std::string::npos) << log;
}

// A Cancel at the last progress report of an analysis slowed down by the engine: the window's end
// is the outcome. Closed as cancelled, nothing of the analysis is applied (the row, the frames and
// a later update as before the press, though the analysis may have completed meanwhile); closed as
// succeeded (a Cancel that would come only after the completion), the analysis is applied.
TEST(AnalyzeCancel, TheWindowsEndIsTheOutcome) {
  const ShakyClip shaky("analyze-cancel");
  const fs::path& folder = shaky.folder;
  const std::string& clip = shaky.clip;
  const auto render = [&](int n) { return shaky.render(n); };
  const std::string kNotAnalysed = "Not Analyzed yet. Please push the Analyze button.";
  struct Case {
    const char* cancelAt;  // the window's Cancel is pressed once the bar reaches this fraction
    bool mayCancel;        // 1.0 is never reached: the window closes as succeeded first
  };
  int cancelled = 0;
  for (const Case& c : {Case{"0.99", true}, Case{"0.99", true}, Case{"0.99", true}, Case{"1.0", false}}) {
    SCOPED_TRACE(c.cancelAt);
    const fs::path script = folder / "script.txt";
    {
      // Frame 2 before the Analyze (never analysed), frame 3 after it, frame 4 after a change that
      // keeps the settings (lens breathing applied, as it is).
      std::ofstream out(script);
      out << "global-setup\nparams-setup\ninstance " << clip << "\nsequence-setup\nupdate-ui\n"
          << render(2) << "ui progress cancel " << c.cancelAt << "\nchange 2 1\nupdate-ui\ndraw 3\n"
          << render(3) << "change 5 1\nupdate-ui\ndraw 3\n"
          << render(4) << "global-setdown\n";
    }
    const fs::path home = folder / "home";
    fs::remove_all(home);
    fs::create_directories(home);
    const kvtest::ScopedEnv sessionHome("HOME", home.string());
    vop_test::LogTail tail;
    const SessionRun run = runSession(VOP_VELM_BUNDLE, script, folder, "slow=10");
    ASSERT_NE(run.exit, -2) << "the host session hung";
    // A cancelled Analyze answers 0 as well (a later change of a never-analysed instance 515).
    ASSERT_TRUE(run.exit == 0 || run.exit == 2) << run.exit << "\n" << run.out;
    EXPECT_NE(run.out.find("cmd 13 (user changed parameter): result 0, parameter 2"), std::string::npos) << run.out;
    const bool wasCancelled = run.out.find("Progress: cancelled") != std::string::npos;
    ASSERT_TRUE(wasCancelled || run.out.find("Progress: succeeded") != std::string::npos) << run.out;
    if (!c.mayCancel) {
      EXPECT_FALSE(wasCancelled) << run.out;
    }
    cancelled += wasCancelled;
    const std::vector<std::string> rows = drawnRows(run.out);
    ASSERT_EQ(rows.size(), 2u) << run.out;
    const std::string log = tail.text();
    const std::string reference = kvtest::readFile(folder / "out2.pam");
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(renderPath(log, 2), "not-analysed message");
    for (int n : {3, 4}) {
      SCOPED_TRACE(n);
      const std::string& row = rows[static_cast<std::size_t>(n - 3)];
      if (wasCancelled) {
        EXPECT_EQ(row, kNotAnalysed);
        EXPECT_EQ(renderPath(log, n), "not-analysed message");
        EXPECT_EQ(kvtest::readFile(folder / ("out" + std::to_string(n) + ".pam")), reference);
      } else {
        EXPECT_EQ(row, "Analyzed.");
        EXPECT_EQ(renderPath(log, n), "corrected");
        EXPECT_NE(kvtest::readFile(folder / ("out" + std::to_string(n) + ".pam")), reference);
      }
    }
  }
  EXPECT_GT(cancelled, 0) << "no Cancel at the last report was honoured";
}

}  // namespace
