// The host gives an analysed instance another clip (the effect moved onto other footage): the
// instance takes the new clip at the first command that carries it, whichever that is, and shows
// what a clip it has no correction of shows; the old clip's correction never reaches the new
// clip's frames. Through the plug-in's bundle in the host library, as the editor drives it.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "BundleDriving.h"
#include "TestSupport.h"
#include "fixtures/ClipFixtures.h"
#include "framework/adobe/AdobeParamSettingHandler.h"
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

}  // namespace
