// What the panel, the hidden parameters, the log and the frames say after an Analyze that could
// not complete, through the plug-in's bundle as the editor drives it: a clip cut short fails with
// its cause in the log and stays not analysed; a press before the instance has its clip changes
// nothing, and the instance's later Analyze corrects its frames.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "BundleDriving.h"
#include "TestSupport.h"
#include "Watchdog.h"
#include "fixtures/ClipFixtures.h"
#include "framework/adobe/AdobeParamSettingHandler.h"
#include "vop/host/Host.h"

namespace {

namespace P = zenoth::framework::adobe::ParamIndex;
using namespace vop::host;
using vop::platform::DrawOp;

struct AnalyzeOutcome : ::testing::Test {
  void SetUp() override {
    folder = vop::fixtures::scratchFolder("analyze-outcome",
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::string error;
    ASSERT_TRUE(host.load(VOP_VELM_BUNDLE, error)) << error;
    ASSERT_EQ(host.globalSetup().err, 0);
    ASSERT_EQ(host.paramsSetup().err, 0);
  }
  void TearDown() override { EXPECT_EQ(host.globalSetdown().err, 0); }

  std::int32_t instanceOn(const std::string& clip) { return vop_test::applyEffect(host, clip); }
  int value(std::int32_t id, std::int32_t index) { return host.param(id, index).u.cb.value; }
  bool visible(std::int32_t id, std::int32_t index) { return (host.param(id, index).ui_flags & FX_PUI_INVISIBLE) == 0; }
  // The status row's text as drawn (its wrapped lines joined).
  std::string status(std::int32_t id) {
    std::string text;
    for (const auto& op : host.drawEvent(id, P::ANALYZE_STATUS).ops) {
      if (op.kind == DrawOp::Kind::Text) text += op.text;
    }
    return text;
  }

  std::filesystem::path folder;
  Host host;
};

TEST_F(AnalyzeOutcome, AClipCutShortShowsTheFailureStaysNotAnalysedAndLogsTheCause) {
  const std::string clip = (folder / "cut.mxf").string();
  vop::fixtures::makeClip(clip, {"--variant", "mxf-truncated", "--frames", "12"});
  const std::int32_t id = instanceOn(clip);
  ASSERT_EQ(value(id, P::NEVER_ANALYZED), 1);
  ASSERT_EQ(value(id, P::ENABLE_ANALYZE), 1);
  const Image in = vop_test::gradientPicture(64, 36);
  Image notAnalysed;
  ASSERT_EQ(host.render(id, in, notAnalysed, 0).err, 0);
  ASSERT_NE(notAnalysed.pixels, in.pixels);

  vop_test::LogTail tail;
  const kvtest::Watchdog bound(std::chrono::seconds(60), "the Analyze on a clip cut short");
  EXPECT_EQ(host.userChangedParam(id, P::ANALYZE_BUTTON).err, FX_ERR_OPERATION_FAILED);
  EXPECT_EQ(status(id), "This clip does not contain sufficient metadata. Operation has been canceled.");
  EXPECT_TRUE(visible(id, P::ANALYZE_STATUS));
  EXPECT_EQ(value(id, P::ANALYZED), 0);
  EXPECT_EQ(value(id, P::NEVER_ANALYZED), 1);
  EXPECT_EQ(value(id, P::ANALYZE_RESULT), 0);
  EXPECT_EQ(value(id, P::ENABLE_ANALYZE), 1);  // another try stays possible
  std::vector<std::string> failures;
  for (const std::string& line : tail.lines()) {
    if (line.find("[WARN][CORE] Analyze failed, clip path: " + clip + ", cause: ") != std::string::npos) {
      failures.push_back(line);
    }
  }
  ASSERT_EQ(failures.size(), 1u) << tail.text();
  EXPECT_NE(failures[0].find("frame"), std::string::npos) << failures[0];  // the reader names the frame

  // The frame still says the clip is not analysed; a panel update keeps the row as it is.
  Image after;
  ASSERT_EQ(host.render(id, in, after, 0).err, 0);
  EXPECT_EQ(after.pixels, notAnalysed.pixels);
  ASSERT_EQ(host.updateParamsUI(id).err, 0);
  EXPECT_TRUE(visible(id, P::ANALYZE_STATUS));
  EXPECT_EQ(status(id), "This clip does not contain sufficient metadata. Operation has been canceled.");
}

TEST_F(AnalyzeOutcome, AnalyzeBeforeTheClipChangesNothingAndTheLaterAnalyzeCorrects) {
  const std::string clip = (folder / "shaky.mxf").string();
  vop::fixtures::makeClip(clip, {"--variant", "mxf-basic", "--frames", "12", "--roll", "sin:3:5", "--shift-x",
                                 "sin:0.03:4", "--rotation", "none", "--focal-length", "35"});
  // The instance without its clip yet (the host tells it later), its button pressed by a script.
  const std::int32_t id = host.newInstance();
  ASSERT_EQ(host.sequenceSetup(id).err, 0);
  ASSERT_EQ(host.updateParamsUI(id).err, 0);
  std::vector<FxParamDef> before;
  for (std::int32_t i = 1; i < 95; ++i) before.push_back(host.param(id, i));
  vop_test::LogTail tail;
  EXPECT_EQ(host.userChangedParam(id, P::ANALYZE_BUTTON).err, FX_ERR_OPERATION_FAILED);
  EXPECT_NE(tail.text().find("Analyze failed, clip path: , cause: no clip file"), std::string::npos) << tail.text();
  for (std::int32_t i = 1; i < 95; ++i) {
    const FxParamDef now = host.param(id, i);
    const FxParamDef& was = before[static_cast<std::size_t>(i - 1)];
    EXPECT_EQ(now.ui_flags, was.ui_flags) << i;
    switch (now.param_type) {
      case FX_PARAM_CHECKBOX: EXPECT_EQ(now.u.cb.value, was.u.cb.value) << i; break;
      case FX_PARAM_POPUP: EXPECT_EQ(now.u.pd.value, was.u.pd.value) << i; break;
      case FX_PARAM_FLOAT_SLIDER: EXPECT_EQ(now.u.fs.value, was.u.fs.value) << i; break;
      default: break;
    }
  }

  // The normal road: the clip arrives, Analyze, corrected frames.
  ClipInfo info;
  info.path = clip;
  info.durationFrames = 12;
  host.setClip(id, info);
  ASSERT_EQ(host.updateParamsUI(id).err, 0);
  EXPECT_EQ(value(id, P::NEVER_ANALYZED), 1);
  EXPECT_EQ(value(id, P::STABILIZE_APPLY), 1);
  ASSERT_EQ(host.userChangedParam(id, P::ANALYZE_BUTTON).err, 0);
  EXPECT_EQ(value(id, P::ANALYZED), 1);
  EXPECT_EQ(value(id, P::STABILIZE_APPLY), 1);
  EXPECT_EQ(status(id), "Analyzed.");
  const Image in = vop_test::gradientPicture(64, 36);
  Image out;
  ASSERT_EQ(host.render(id, in, out, 3).err, 0);
  EXPECT_NE(out.pixels, in.pixels);
}

}  // namespace
