// The host gives an analysed instance another clip (the effect moved onto other footage): the
// instance takes the new clip at the first command that carries it, whichever that is, and shows
// what a clip it has no correction of shows; the old clip's correction never reaches the new
// clip's frames. Through the plug-in's bundle in the host library, as the editor drives it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "BundleDriving.h"
#include "TestSupport.h"
#include "Watchdog.h"
#include "fixtures/ClipFixtures.h"
#include "framework/adobe/AdobeParamSettingHandler.h"
#include "support/TestSupport.h"
#include "tamsa_ofx/ClipIdentity.h"
#include "tamsa_ofx/TamsaDataFileManager.h"
#include "vop/host/Host.h"

namespace {

namespace P = zenoth::framework::adobe::ParamIndex;
using namespace vop::host;
using vop::platform::DrawOp;

std::string text(const DrawRecord& record) {
  std::string joined;
  for (const DrawOp& op : record.ops) {
    if (op.kind == DrawOp::Kind::Text) joined += op.text;
  }
  return joined;
}

TEST(HostClipChange, TheNewClipIsTakenAtEveryCommandThatCarriesIt) {
  const auto folder =
      vop::fixtures::scratchFolder("clip-change", ::testing::UnitTest::GetInstance()->current_test_info()->name());
  const std::string first = (folder / "A001.mxf").string(), second = (folder / "A002.mxf").string();
  vop::fixtures::makeClip(first, {"--variant", "mxf-basic", "--frames", "12", "--roll", "sin:3:5", "--shift-x",
                                  "sin:0.03:4", "--rotation", "none", "--focal-length", "35"});
  vop::fixtures::makeClip(second, {"--variant", "mxf-basic", "--frames", "12", "--roll", "sin:2:7", "--shift-x",
                                   "sin:-0.02:6", "--rotation", "none", "--focal-length", "35"});
  const Image in = vop_test::gradientPicture(64, 36);
  const std::int32_t frame = 3;

  Host host;
  std::string error;
  ASSERT_TRUE(host.load(VOP_VELM_BUNDLE, error)) << error;
  ASSERT_EQ(host.globalSetup().err, 0);
  ASSERT_EQ(host.paramsSetup().err, 0);
  // What the second clip's frame looks like never analysed, and analysed: instances of its own.
  const std::int32_t fresh = vop_test::applyEffect(host, second);
  Image notAnalysed, secondCorrected;
  ASSERT_EQ(host.render(fresh, in, notAnalysed, frame).err, 0);
  const std::int32_t own = vop_test::applyEffect(host, second);

  struct Case {
    const char* command;
    std::function<void(std::int32_t)> run;
  };
  const Case cases[] = {
      {"sequence re-set-up", [&](std::int32_t id) { EXPECT_EQ(host.command(FX_CMD_SEQUENCE_RESETUP, id).err, 0); }},
      {"sequence set-up", [&](std::int32_t id) { EXPECT_EQ(host.sequenceSetup(id).err, 0); }},
      {"render",
       [&](std::int32_t id) {
         Image out;
         EXPECT_EQ(host.render(id, in, out, frame).err, 0);
         EXPECT_EQ(out.pixels, notAnalysed.pixels);
       }},
      {"drawing the status row",
       [&](std::int32_t id) {
         EXPECT_EQ(text(host.drawEvent(id, P::ANALYZE_STATUS)), "Not Analyzed yet. Please push the Analyze button.");
       }},
      {"drawing the output summary",
       [&](std::int32_t id) { EXPECT_EQ(host.drawEvent(id, P::OUTPUT_SUMMARY).result.err, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::int32_t id = vop_test::applyEffect(host, first);
    ASSERT_EQ(host.userChangedParam(id, P::ANALYZE_BUTTON).err, 0);
    ASSERT_EQ(host.param(id, P::ANALYZED).u.cb.value, 1);
    Image firstCorrected;
    ASSERT_EQ(host.render(id, in, firstCorrected, frame).err, 0);

    ClipInfo moved = host.clip(id);
    moved.path = second;
    host.setClip(id, moved);
    vop_test::LogTail tail;
    c.run(id);
    // Taken at that command: the new clip, never analysed, its Analyze button enabled.
    EXPECT_EQ(host.param(id, P::NEVER_ANALYZED).u.cb.value, 1);
    EXPECT_EQ(host.param(id, P::ANALYZED).u.cb.value, 0);
    EXPECT_EQ(host.param(id, P::ENABLE_ANALYZE).u.cb.value, 1);
    EXPECT_NE(tail.text().find("another clip: " + second), std::string::npos) << tail.text();
    // What it shows now: the status row and the frame of a clip never analysed.
    EXPECT_EQ(text(host.drawEvent(id, P::ANALYZE_STATUS)), "Not Analyzed yet. Please push the Analyze button.");
    Image out;
    ASSERT_EQ(host.render(id, in, out, frame).err, 0);
    EXPECT_EQ(out.pixels, notAnalysed.pixels);
    EXPECT_NE(out.pixels, firstCorrected.pixels);

    // Analysed, it gives the new clip's own correction.
    ASSERT_EQ(host.userChangedParam(id, P::ANALYZE_BUTTON).err, 0);
    ASSERT_EQ(host.render(id, in, out, frame).err, 0);
    if (secondCorrected.pixels.empty()) {
      ASSERT_EQ(host.userChangedParam(own, P::ANALYZE_BUTTON).err, 0);
      ASSERT_EQ(host.render(own, in, secondCorrected, frame).err, 0);
      ASSERT_NE(secondCorrected.pixels, notAnalysed.pixels);
    }
    EXPECT_EQ(out.pixels, secondCorrected.pixels);
  }
  EXPECT_EQ(host.globalSetdown().err, 0);
}

// Analyze works on the clip the instance has now, and an analysis is applied only to the clip it
// analysed: the host moves an instance of clip A onto clip B before its Analyze (A never analysed),
// or while A's analysis runs. Through the plug-in's bundle in the host library, the frames compared
// with B's own (an instance applied on B: not analysed, and analysed) and with A's correction.
struct ClipChangeAndAnalyze : ::testing::Test {
  void SetUp() override {
    folder =
        vop::fixtures::scratchFolder("clip-change", ::testing::UnitTest::GetInstance()->current_test_info()->name());
    a = (folder / "A001.mxf").string();
    b = (folder / "A002.mxf").string();
    vop::fixtures::makeClip(a, {"--variant", "mxf-basic", "--frames", "12", "--roll", "sin:3:5", "--shift-x",
                                "sin:0.03:4", "--rotation", "none", "--focal-length", "35"});
    vop::fixtures::makeClip(b, {"--variant", "mxf-basic", "--frames", "12", "--roll", "sin:2:7", "--shift-x",
                                "sin:-0.02:6", "--rotation", "none", "--focal-length", "35"});
    // Neither clip analysed yet (a repeated run finds the same paths).
    for (const std::string& clip : {a, b}) {
      std::filesystem::remove(tamsa_ofx::TamsaDataFileManager(clip, {L"nle_plugin", 3, 0}).dataFilePath());
    }
  }
  // What the host library needs loaded; the engine's and the log's settings are read at load.
  void load() {
    std::string error;
    loaded = host.load(VOP_VELM_BUNDLE, error);
    ASSERT_TRUE(loaded) << error;
    ASSERT_EQ(host.globalSetup().err, 0);
    ASSERT_EQ(host.paramsSetup().err, 0);
  }
  void TearDown() override {
    if (loaded) {
      EXPECT_EQ(host.globalSetdown().err, 0);
    }
  }
  Image render(std::int32_t id) {
    Image out;
    EXPECT_EQ(host.render(id, in, out, kFrame).err, 0);
    return out;
  }
  int value(std::int32_t id, std::int32_t index) { return host.param(id, index).u.cb.value; }
  std::string dataFileIdentity(const std::string& clip) {
    return tamsa_ofx::TamsaDataFileManager(clip, {L"nle_plugin", 3, 0}).load().identity;
  }
  // B's frame never analysed and analysed, A's frame analysed: instances of their own.
  void ownPictures() {
    const std::int32_t fresh = vop_test::applyEffect(host, b);
    bNotAnalysed = render(fresh);
    const std::int32_t ownA = vop_test::applyEffect(host, a);
    ASSERT_EQ(host.userChangedParam(ownA, P::ANALYZE_BUTTON).err, 0);
    aCorrected = render(ownA);
    const std::int32_t ownB = vop_test::applyEffect(host, b);
    ASSERT_EQ(host.userChangedParam(ownB, P::ANALYZE_BUTTON).err, 0);
    bCorrected = render(ownB);
    ASSERT_NE(aCorrected.pixels, bCorrected.pixels);
    ASSERT_NE(bNotAnalysed.pixels, bCorrected.pixels);
  }
  // The moved instance shows B analysed by its own Analyze: B's correction, never A's.
  void expectBAnalysed(std::int32_t id) {
    EXPECT_EQ(text(host.drawEvent(id, P::ANALYZE_STATUS)), "Analyzed.");
    EXPECT_EQ(value(id, P::ANALYZED), 1);
    const Image out = render(id);
    EXPECT_EQ(out.pixels, bCorrected.pixels);
    EXPECT_NE(out.pixels, aCorrected.pixels);
    EXPECT_EQ(dataFileIdentity(b), tamsa_ofx::readClipIdentity(b));
  }

  static constexpr std::int32_t kFrame = 3;
  std::filesystem::path folder;
  std::string a, b;
  const Image in = vop_test::gradientPicture(64, 36);
  Image bNotAnalysed, aCorrected, bCorrected;
  Host host;
  bool loaded = false;
};

TEST_F(ClipChangeAndAnalyze, AnalyzeAfterTheClipChangedAnalysesTheNewClip) {
  load();
  // As the session: instance A, set-up, panel, setclip B, draw the status row, Analyze.
  const std::int32_t id = vop_test::applyEffect(host, a);
  ClipInfo moved = host.clip(id);
  moved.path = b;
  host.setClip(id, moved);
  EXPECT_EQ(text(host.drawEvent(id, P::ANALYZE_STATUS)), "Not Analyzed yet. Please push the Analyze button.");
  ASSERT_EQ(host.userChangedParam(id, P::ANALYZE_BUTTON).err, 0);
  // B was analysed and saved, A never was.
  EXPECT_EQ(dataFileIdentity(b), tamsa_ofx::readClipIdentity(b));
  EXPECT_EQ(dataFileIdentity(a), "");
  ownPictures();
  expectBAnalysed(id);
}

TEST_F(ClipChangeAndAnalyze, AnAnalysisFinishedAfterTheClipChangedStaysWithTheClipItAnalysed) {
  std::int32_t id = 0;
  {
    // A's analysis slow (its engine's frames), and the analysis road's steps in the log.
    kvtest::ScopedEnv slow("VOP_ENGINE_TEST", std::string("slow=100@analyze"));
    kvtest::ScopedEnv debug("VOP_LOG_DEBUG", std::string("1"));
    load();
    id = vop_test::applyEffect(host, a);
  }
  vop_test::LogTail tail;
  const kvtest::Watchdog bound(std::chrono::seconds(120), "an analysis during which the clip changes");
  FxErr analyzed = FX_ERR_NONE;
  std::thread press([&] { analyzed = host.userChangedParam(id, P::ANALYZE_BUTTON).err; });
  // Once A's analysis runs, the host moves the instance to B; the status row's drawing carries it.
  while (tail.text().find("<ANALYZE>, <RUNNING>") == std::string::npos) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ClipInfo moved = host.clip(id);
  moved.path = b;
  host.setClip(id, moved);
  const std::string during = text(host.drawEvent(id, P::ANALYZE_STATUS));
  press.join();
  EXPECT_EQ(during, "Not Analyzed yet. Please push the Analyze button.");
  // A's analysis completed and stays A's (its data file); the command fails, saying why.
  EXPECT_EQ(analyzed, FX_ERR_OPERATION_FAILED);
  EXPECT_NE(tail.text().find("another clip during the analysis"), std::string::npos) << tail.text();
  EXPECT_EQ(dataFileIdentity(a), tamsa_ofx::readClipIdentity(a));
  EXPECT_EQ(dataFileIdentity(b), "");
  // Nothing of it reached the instance, which shows B as B is: not analysed.
  EXPECT_EQ(text(host.drawEvent(id, P::ANALYZE_STATUS)), "Not Analyzed yet. Please push the Analyze button.");
  EXPECT_EQ(value(id, P::ANALYZED), 0);
  EXPECT_EQ(value(id, P::NEVER_ANALYZED), 1);
  EXPECT_EQ(value(id, P::ENABLE_ANALYZE), 1);
  ownPictures();
  const Image out = render(id);
  EXPECT_EQ(out.pixels, bNotAnalysed.pixels);
  EXPECT_NE(out.pixels, aCorrected.pixels);
  // Its own Analyze gives B's correction.
  ASSERT_EQ(host.userChangedParam(id, P::ANALYZE_BUTTON).err, 0);
  expectBAnalysed(id);
}

}  // namespace
