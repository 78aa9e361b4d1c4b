// What a full session leaves in the user's home is for the user alone: the stabilisation effect
// run by the command-line host (set-up, Analyze, render, set-down), then the sign-in application
// and the notifier carried in its bundle, as the effect starts them. Every file and folder they
// made carries no permission bit for the group or others.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "TestSupport.h"
#include "fixtures/ClipFixtures.h"
#include "kv/KvProcess.h"
#include "support/TestSupport.h"
#include "vop/host/Image.h"

namespace {

namespace fs = std::filesystem;

// The name appears twice, as the bundle folder and as the program in it: VopNotifier gives
// Resources/VopNotifier.app/Contents/MacOS/VopNotifier.
fs::path bundleApp(const char* name) {
  return fs::path(VOP_VELM_BUNDLE) / "Contents" / "MacOS" / "Resources" / (std::string(name) + ".app") / "Contents" /
         "MacOS" / name;
}

TEST(PrivateFiles, ASessionOfTheEffectAndItsApplicationsLeavesNothingForOthers) {
  kvtest::ScratchFolder scratch;
  const fs::path home = scratch.path() / "home";
  // The test's own inputs stay in work, beside home. The permission check walks home alone, so
  // files this test writes with ordinary modes do not count.
  const fs::path work = scratch.path() / "work";
  fs::create_directories(work);
  const std::string clip = (work / "shaky.mxf").string();
  vop::fixtures::makeClip(clip, {"--variant", "mxf-basic", "--frames", "6", "--roll", "sin:3:5", "--rotation", "none"});
  vop::host::Image frame;
  frame.allocate(32, 18, vop::host::PixelFormat::Bgra8);
  std::string error;
  ASSERT_TRUE(vop::host::writeImage(work / "in.png", frame, error)) << error;
  {
    // The inner block closes the stream, so the whole script is on disk before the host reads it.
    // Its "change 2 1" line works the button at index 2, Analyze.
    std::ofstream script(work / "session.txt");
    script << "register\nglobal-setup\nparams-setup\ninstance " << clip << "\nsequence-setup\nupdate-ui\nchange 2 1\n"
           << "render " << (work / "in.png").string() << " " << (work / "out.png").string() << " 2\n"
           << "sequence-setdown\nglobal-setdown\n";
  }
  KvProcess::RunResult run = KvProcess::run(
      VOP_HOST_CLI, {VOP_HOST_CLI, "--bundle", VOP_VELM_BUNDLE, "--script", (work / "session.txt").string()}, 120000);
  // The rest looks at what this session left behind, so a failed run ends the test with the host's
  // output.
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const fs::path versionFolder = home / "Library" / "Application Support" / "Arvo" / "nle_plugin" / "3.0";
  EXPECT_TRUE(fs::exists(versionFolder / "metrics.xml"));
  EXPECT_FALSE(fs::is_empty(versionFolder / "plugin_data"));

  // The applications, headless, as the effect starts them.
  kvtest::ScopedEnv answers("VOP_UI_SCRIPT", (work / "answers.txt").string());
  kvtest::ScopedEnv record("VOP_UI_RECORD", (work / "record.txt").string());
  kvtest::ScopedEnv network("VOP_TEST_NETWORK", std::string("offline"));
  const fs::path news = work / "news.plist";
  // The unnamed stream is closed at the end of the statement, so the list is complete before an
  // application starts.
  std::ofstream(news) << "<plist><array><dict><key>id</key><string>n1</string><key>title</key><string>News</string>"
                         "</dict></array></plist>\n";
  kvtest::ScopedEnv pending("VOP_TEST_NEWS_LIST", news.string());
  // Each application gets its own script through the same path. Opening the file again for the
  // notifier empties it first, so the quit line written here is gone by then.
  std::ofstream(work / "answers.txt") << "window quit\n";
  const std::string signin = bundleApp("VopExternalTool").string();
  run = KvProcess::run(signin, {signin, "--lang", "en"}, 60000);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  std::ofstream(work / "answers.txt") << "window click Details\n";
  const std::string notifier = bundleApp("VopNotifier").string();
  run = KvProcess::run(notifier,
                       {notifier, "infomation", "en", "16/12/2026", "Title", "Text", "https://example.invalid/news/1",
                        versionFolder.string()},
                       60000);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // The whole content is the one character, without a line break, after a single run of the
  // notifier.
  EXPECT_EQ(kvtest::readFile(versionFolder / "counter.txt"), "1");

  const auto made = kvtest::modesUnder(home);
  // Matches any part of the path, so names with a changing piece can be found by their fixed
  // piece, such as "/velm_" or ".dat".
  const auto madeFile = [&](const std::string& part) {
    for (const auto& [path, mode] : made)
      if (path.find(part) != std::string::npos) return true;
    return false;
  };
  for (const char* expected :
       {"/velm_", "/metrics.xml", ".dat", "/VopExternalTool/", "Preferences/", "Model.storedata", "counter.txt"})
    EXPECT_TRUE(madeFile(expected)) << expected;
  // A session that wrote nothing would also give an empty list here. The expected names above are
  // checked first so that this result means something.
  const std::vector<std::string> open = kvtest::newEntriesNotPrivate({}, home);
  EXPECT_TRUE(open.empty()) << ::testing::PrintToString(open);
}

}  // namespace
