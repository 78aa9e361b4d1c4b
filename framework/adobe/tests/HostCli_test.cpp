// The command-line host run on the plug-in bundle, as a person would run it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>

#include "BundleDriving.h"
#include "TestSupport.h"
#include "fixtures/ClipFixtures.h"
#include "vop/host/Image.h"

extern char** environ;

namespace {

// Runs the host; with a bound, a run still going after that many seconds is killed (-2).
int runCli(const std::vector<std::string>& args, const std::filesystem::path& output, int boundSeconds = 0) {
  std::vector<std::string> argv{VOP_HOST_CLI};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  for (int waited = 0; boundSeconds > 0 && waitpid(pid, &status, WNOHANG) == 0; ++waited) {
    if (waited >= boundSeconds * 10) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -2;
    }
    usleep(100000);
  }
  if (boundSeconds <= 0) waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each line is found in text, in order.
void expectInOrder(const std::string& text, const std::vector<const char*>& lines) {
  std::size_t at = 0;
  for (const char* line : lines) {
    const std::size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing, in order: " << line << "\n--- output:\n" << text;
    at = found;
  }
}

TEST(HostCli, RegistersAndRunsASessionFromAScript) {
  const std::filesystem::path dir = std::filesystem::path(std::getenv("TMPDIR")) / "cli";
  std::filesystem::create_directories(dir);
  vop::host::Image frame;
  frame.allocate(48, 27, vop::host::PixelFormat::Bgra8);
  for (std::size_t i = 0; i < frame.pixels.size(); ++i) frame.pixels[i] = static_cast<std::uint8_t>(i);
  for (std::size_t i = 3; i < frame.pixels.size(); i += 4) frame.pixels[i] = 255;
  std::string error;
  ASSERT_TRUE(vop::host::writeImage(dir / "in.png", frame, error)) << error;
  {
    std::ofstream script(dir / "session.txt");
    script << "# a session\nregister\ncmd 0\nglobal-setup\nparams-setup\ninstance\nsequence-setup\n"
           << "render " << (dir / "in.png").string() << " " << (dir / "out.png").string() << " 0\n"
           << "sequence-flatten\nsequence-setdown\narbitrary new\ncmd 99\nglobal-setdown\n";
  }
  vop_test::LogTail tail;
  const auto out = dir / "stdout.txt";
  ASSERT_EQ(runCli({"--bundle", VOP_VELM_BUNDLE, "--strict", "--script", (dir / "session.txt").string()}, out), 0);
  const std::string text = vop_test::readAll(out);
  expectInOrder(
      text,
      {
          "register: result 0, calls 1, name \"Adjust clip\", match name \"Adjust clip\", category \"Vireon Omnel "
          "Plugin\", entry point \"EffectMain\", kind 'eFKT', API version 13.17, reserved info 8\n",
          "cmd 0 (about): result 0, message \"Vireon Omnel Plugin, v3.0\\r",
          "cmd 1 (global set-up): result 0, version 0x001810b9, out flags 0x02000000, out flags 2 0x00001000\n",
          "cmd 4 (parameter set-up): result 0",
          "cmd 5 (sequence set-up): result 0, sequence data 4 bytes\n",
          "cmd 11 (render): result 0, frame 0, 48x27 written to ",
          "cmd 7 (sequence flatten): result 0",
          "cmd 8 (sequence set-down): result 0",
          "cmd 22 (arbitrary data): result 0, refcon 0xdeadbeefdeadbeef, new value of 4096 bytes, flat size 4\n",
          "cmd 99 (unknown command): result 0\n",
          "cmd 3 (global set-down): result 0\n",
      });
  vop::host::Image rendered;
  ASSERT_TRUE(vop::host::readImage(dir / "out.png", rendered, error)) << error;
  // A never-analysed instance: the not-analysed message over the frame.
  EXPECT_EQ(rendered.pixels.size(), frame.pixels.size());
  EXPECT_NE(rendered.pixels, frame.pixels);
  for (const std::string& line : tail.lines()) {
    EXPECT_TRUE(std::regex_match(line, vop_test::nleLineFormat())) << line;
  }
  EXPECT_FALSE(tail.lines().empty());
}

TEST(HostCli, ShowsTheProgressWindowAsAProgressLineAndTakesCancelFromItsScript) {
  const std::filesystem::path dir = std::filesystem::path(std::getenv("TMPDIR")) / "cli-progress";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "session.txt") << "global-setup\nparams-setup\ninstance\nsequence-setup\n"
                                     << "ui progress cancel 0.3\nprogress-test 10\nprogress-test 25\n";
  const auto out = dir / "stdout.txt", records = dir / "records.txt";
  ASSERT_EQ(runCli({"--bundle", VOP_VELM_BUNDLE, "--keep-going", "--ui-record", records.string(), "--script",
                    (dir / "session.txt").string()},
                   out),
            2);  // the cancelled command answers 515; the session runs on and its status reports it
  const std::string text = vop_test::readAll(out);
  expectInOrder(text, {
                          "ui: answer queued: \"progress\" \"cancel\" \"0.3\"\n",
                          "Progress [                                        ]   0.0% [Cancel]",
                          "\rProgress [############                            ]  30.0% [Cancel] (Cancel "
                          "pressed)\nProgress: cancelled\n",
                          "cmd 13 (user changed parameter): result 515",
                          "\rProgress [##########                              ]  25.0% [Cancel]",
                          "\nProgress: succeeded\n",
                          "cmd 13 (user changed parameter): result 0",
                      });
  const std::string recorded = vop_test::readAll(records);
  EXPECT_NE(recorded.find("progress update 30.0\nprogress press Cancel\nprogress close cancelled\n"), std::string::npos)
      << recorded;
  EXPECT_NE(recorded.find("progress close succeeded\n"), std::string::npos) << recorded;
}

// The sessions of a person who moves an effect onto another clip before its Analyze, and who copies
// another clip over an analysed one (camera clip names repeat from card to card): the Analyze
// analyses the clip the instance has now, and another clip at an analysed path asks for its own
// Analyze instead of taking the first clip's correction. The frames are compared with the other
// clip's own (analysed in a session of its own) and with the first clip's.
TEST(HostCli, AnalyzeWorksOnTheClipTheInstanceHasNowAndAnAnalysisStaysWithItsClip) {
  const std::filesystem::path dir = std::filesystem::path(std::getenv("TMPDIR")) / "cli-clips";
  std::filesystem::create_directories(dir / "card2");
  const std::string a = (dir / "A001C001.mxf").string(), b = (dir / "A001C002.mxf").string(),
                    card2 = (dir / "card2" / "A001C001.mxf").string();
  for (const auto& [path, roll] : {std::pair{a, "sin:3:5"}, std::pair{b, "sin:2:7"}, std::pair{card2, "sin:6:3"}}) {
    vop::fixtures::makeClip(path, {"--variant", "mxf-basic", "--frames", "12", "--roll", roll, "--shift-x",
                                   "sin:0.03:4", "--rotation", "none", "--focal-length", "35"});
  }
  const std::string in = (dir / "in.png").string();
  std::string error;
  ASSERT_TRUE(vop::host::writeImage(in, vop_test::gradientPicture(64, 36), error)) << error;
  int session = 0;
  // One session on a clip: set-up, panel, the commands, the status row and frame 3 into out.
  const auto run = [&](const std::string& clip, const std::string& commands, const std::string& out) {
    const std::filesystem::path script = dir / ("session" + std::to_string(++session) + ".txt");
    std::ofstream(script) << "global-setup\nparams-setup\ninstance \"" << clip << "\"\nsequence-setup\nupdate-ui\n"
                          << commands << "draw 3\nrender \"" << in << "\" \"" << out << "\" 3\nglobal-setdown\n";
    const auto output = dir / ("stdout" + std::to_string(session) + ".txt");
    EXPECT_EQ(runCli({"--bundle", VOP_VELM_BUNDLE, "--strict", "--script", script.string()}, output, 120), 0);
    return vop_test::readAll(output);
  };
  const auto picture = [&](const std::string& path) {
    vop::host::Image image;
    EXPECT_TRUE(vop::host::readImage(path, image, error)) << error;
    return image.pixels;
  };
  // The status row as drawn (wrapped into lines).
  const std::string analyzed = "\"Analyzed.\"", notAnalyzed = "\"Not Analyzed yet. Please push the \"";

  // The clips' own corrections, each in a session of its own.
  run(b, "change 2 1\n", (dir / "b.png").string());
  run(card2, "change 2 1\n", (dir / "card2.png").string());
  // The session: instance A, set-up, panel, setclip B, draw, Analyze: B's correction.
  std::string text = run(a, "setclip \"" + b + "\"\ndraw 3\nchange 2 1\n", (dir / "moved.png").string());
  EXPECT_NE(text.find(analyzed), std::string::npos) << text;
  EXPECT_EQ(picture((dir / "moved.png").string()), picture((dir / "b.png").string()));
  // A analysed and saved; another clip copied over it; a new session on the path asks for Analyze.
  run(a, "change 2 1\n", (dir / "a.png").string());
  std::filesystem::copy_file(card2, a, std::filesystem::copy_options::overwrite_existing);
  text = run(a, "", (dir / "over.png").string());
  EXPECT_NE(text.find(notAnalyzed), std::string::npos) << text;
  EXPECT_EQ(text.find(analyzed), std::string::npos) << text;
  const auto over = picture((dir / "over.png").string());
  EXPECT_NE(over, picture((dir / "a.png").string()));      // not moved by the first clip's motion
  EXPECT_NE(over, picture((dir / "card2.png").string()));  // the message over it, not a correction
  // Its Analyze gives its own correction.
  run(a, "change 2 1\n", (dir / "over-analysed.png").string());
  EXPECT_EQ(picture((dir / "over-analysed.png").string()), picture((dir / "card2.png").string()));
}

TEST(HostCli, RefusesAFolderThatIsNotABundle) {
  const auto out = std::filesystem::path(std::getenv("TMPDIR")) / "refused.txt";
  EXPECT_EQ(runCli({"--bundle", std::getenv("TMPDIR"), "about"}, out), 1);
  EXPECT_EQ(runCli({"about"}, out), 1);
}

TEST(HostCli, FifosUnderTheNamesTheEffectReadsAreRefusedWithoutWaiting) {
  // A FIFO with no writer under each file name the effect reads while it sets up a sequence
  // (the news counter, the environment choice, the analytics consent and queue): each is read as
  // missing at once, and the session runs to its end. The run is bounded: a read that waited on
  // a FIFO would never end.
  const std::filesystem::path support =
      std::filesystem::path(std::getenv("HOME")) / "Library" / "Application Support" / "Arvo";
  const std::filesystem::path fifos[] = {support / "nle_plugin" / "3.0" / "counter.txt", support / "target_env.txt",
                                         support / "nle_plugin" / "mixpanelActive",
                                         support / "nle_plugin" / "dumped_events_TQP.dump"};
  for (const auto& fifo : fifos) {
    std::filesystem::create_directories(fifo.parent_path());
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << fifo;
  }
  const std::filesystem::path dir = std::filesystem::path(std::getenv("TMPDIR")) / "cli-fifos";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "session.txt") << "global-setup\nparams-setup\ninstance\nsequence-setup\n"
                                     << "sequence-setdown\nglobal-setdown\n";
  const auto out = dir / "stdout.txt";
  EXPECT_EQ(runCli({"--bundle", VOP_VELM_BUNDLE, "--script", (dir / "session.txt").string()}, out, 60), 0);
  expectInOrder(vop_test::readAll(out), {"cmd 5 (sequence set-up): result 0", "cmd 3 (global set-down): result 0"});
  for (const auto& fifo : fifos) {
    struct stat info {};
    EXPECT_TRUE(::lstat(fifo.c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) << fifo << " was replaced";
    std::filesystem::remove(fifo);
  }
}

}  // namespace
