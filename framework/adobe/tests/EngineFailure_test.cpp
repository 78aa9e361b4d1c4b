// The stabilisation engine missing or failing, through the command-line host on the plug-in's
// bundle as a person would run it: every session ends with the host's own exit (no signal at
// unload, no hang), and what the instance shows matches its frames: an Analyze that the engine
// could not carry out fails at once, an analysis whose frames the engine cannot correct switches
// the instance to asking for a new analysis; the status row names the engine, not the clip (a fault
// of the installation), the Analyze button stays enabled, and the log names the cause.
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

TEST(EngineFailure, EverySessionEndsCleanlyWithTheCauseNamed) {
  const fs::path folder =
      vop::fixtures::scratchFolder("engine-failure", ::testing::UnitTest::GetInstance()->current_test_info()->name());
  const std::string clip = (folder / "shaky.mxf").string();
  vop::fixtures::makeClip(clip, {"--variant", "mxf-basic", "--frames", "12", "--roll", "sin:3:5", "--shift-x",
                                 "sin:0.03:4", "--rotation", "none", "--focal-length", "35"});
  vop::host::Image frame;
  frame.allocate(64, 36, vop::host::PixelFormat::Bgra8);
  for (std::size_t i = 0; i < frame.pixels.size(); ++i) frame.pixels[i] = static_cast<std::uint8_t>(i * 7);
  std::string error;
  ASSERT_TRUE(vop::host::writeImage(folder / "in.pam", frame, error)) << error;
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
  };
  const std::string failed = "[WARN][CORE] Analyze failed, clip path: " + clip + ", cause: ";
  const Case cases[] = {
      {"library missing", missing, nullptr, false, "the stabilisation engine library could not be loaded",
       "not-analysed message"},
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
       "re-analyse message"},
      {"settings refused", VOP_VELM_BUNDLE, "fail=setParam", true,
       "the stabilisation engine refused the correction settings", "re-analyse message"},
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
    // The Analyze button stays enabled, for what the frames ask; without the library not even the
    // clip's metadata can be checked, and there is nothing the button could do.
    bool buttonListed = false;
    for (const std::string& line : kvtest::lines(run.out)) {
      if (line.find("[ 2] id   2 kind button") == std::string::npos) continue;
      buttonListed = true;
      EXPECT_EQ(line.find(" ui 0x000 ") != std::string::npos, c.bundle != missing) << line;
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

}  // namespace
