// What a session of the colour effect leaves in the user's home (its log, settings, analytics
// queue and folders) is for the user alone: no file or folder it made carries a permission bit
// for the group or others.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TestSupport.h"
#include "fixtures/ClipFixtures.h"
#include "vop/host/Image.h"

namespace {

namespace fs = std::filesystem;

TEST(ColourPrivateFiles, ASessionLeavesNothingForOthers) {
  kvtest::ScratchFolder scratch;
  const fs::path home = scratch.path() / "home";
  const fs::path work = scratch.path() / "work";
  fs::create_directories(work);
  const std::string clip =
      vop::fixtures::makeClip((work / "A.MXF").string(), {"--frames", "4", "--size", "48x28", "--exposure-index",
                                                          "1600", "--iso", "800", "--elut-lattice", "33"})
          .clip;
  vop::host::Image frame;
  frame.allocate(48, 27, vop::host::PixelFormat::Bgra8);
  std::string error;
  ASSERT_TRUE(vop::host::writeImage(work / "in.png", frame, error)) << error;
  {
    std::ofstream script(work / "session.txt");
    script << "register\nglobal-setup\nparams-setup\ninstance " << clip << "\nsequence-setup\nupdate-ui\n"
           << "render " << (work / "in.png").string() << " " << (work / "out.png").string() << " 0\n"
           << "sequence-setdown\nglobal-setdown\n";
  }
  const kvtest::RunResult run =
      kvtest::runProgram({VOP_HOST_CLI, "--bundle", VOP_QUON_BUNDLE, "--script", (work / "session.txt").string()});
  ASSERT_EQ(run.exitCode, 0) << run.out;
  const auto made = kvtest::modesUnder(home);
  for (const char* expected : {"/quon_", "/metrics.xml"}) {
    bool found = false;
    for (const auto& [path, mode] : made) found = found || path.find(expected) != std::string::npos;
    EXPECT_TRUE(found) << expected;
  }
  const std::vector<std::string> open = kvtest::newEntriesNotPrivate({}, home);
  EXPECT_TRUE(open.empty()) << ::testing::PrintToString(open);
}

}  // namespace
