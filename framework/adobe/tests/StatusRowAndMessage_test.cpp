// What reaches the user of the plug-in's bundle as the editor drives it: the status row in the
// host's language, the warning icon of a failed analysis, the message over a never-analysed
// clip's frames, as bright over 16-bit frames as over 8-bit ones, and the row and the frames of a
// project whose engine could not correct its frames, before and after it is reopened.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "BundleDriving.h"
#include "Watchdog.h"
#include "fixtures/ClipFixtures.h"
#include "framework/adobe/AdobeParamSettingHandler.h"
#include "support/TestSupport.h"
#include "vop/host/Host.h"

namespace {

namespace P = zenoth::framework::adobe::ParamIndex;
using namespace vop::host;
using vop::platform::DrawOp;

struct StatusRowAndMessage : ::testing::Test {
  void SetUp() override {
    folder =
        vop::fixtures::scratchFolder("status-row", ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void start(Host& host) {
    std::string error;
    ASSERT_TRUE(host.load(VOP_VELM_BUNDLE, error)) << error;
    ASSERT_EQ(host.globalSetup().err, 0);
    ASSERT_EQ(host.paramsSetup().err, 0);
  }
  static std::int32_t instanceOn(Host& host, const std::string& clip) { return vop_test::applyEffect(host, clip); }
  // The status row's text as drawn (its wrapped lines joined) and its images.
  static std::string text(const DrawRecord& record) {
    std::string joined;
    for (const DrawOp& op : record.ops) {
      if (op.kind == DrawOp::Kind::Text) joined += op.text;
    }
    return joined;
  }
  static std::vector<DrawOp> images(const DrawRecord& record) {
    std::vector<DrawOp> out;
    for (const DrawOp& op : record.ops) {
      if (op.kind == DrawOp::Kind::Image) out.push_back(op);
    }
    return out;
  }
  std::string cleanClip() {
    const std::string clip = (folder / "clip.mxf").string();
    vop::fixtures::makeClip(clip, {"--variant", "mxf-basic", "--frames", "12"});
    return clip;
  }

  std::filesystem::path folder;
};

TEST_F(StatusRowAndMessage, TheNotAnalysedMessageIsShownInTheHostsLanguage) {
  HostSettings settings;
  settings.language = "ja_JP";
  Host host(settings);
  start(host);
  const std::int32_t id = instanceOn(host, cleanClip());
  const DrawRecord row = host.drawEvent(id, P::ANALYZE_STATUS);
  EXPECT_EQ(row.result.err, 0);
  EXPECT_EQ(text(row), "まだ分析されていません。分析ボタンを押してください。");
  EXPECT_EQ(host.globalSetdown().err, 0);
}

// The bundle carries the icon, and the status row of a failed analysis draws it at the row's
// top-left corner beside the message.
TEST_F(StatusRowAndMessage, AFailedAnalysisDrawsTheWarningIcon) {
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(VOP_VELM_BUNDLE) / "Contents" / "Resources" /
                                               "warning.png"));
  Host host;
  start(host);
  const std::string clip = (folder / "cut.mxf").string();
  vop::fixtures::makeClip(clip, {"--variant", "mxf-truncated", "--frames", "12"});
  const std::int32_t id = instanceOn(host, clip);
  const kvtest::Watchdog bound(std::chrono::seconds(60), "the Analyze on a clip cut short");
  EXPECT_EQ(host.userChangedParam(id, P::ANALYZE_BUTTON).err, FX_ERR_OPERATION_FAILED);
  DrawArea area;
  area.frame = FxRect{10, 100, 310, 139};
  const DrawRecord row = host.drawEvent(id, P::ANALYZE_STATUS, area);
  EXPECT_EQ(row.result.err, 0);
  EXPECT_EQ(row.objectsLeft, 0u);
  EXPECT_EQ(text(row), "This clip does not contain sufficient metadata. Operation has been canceled.");
  const auto icons = images(row);
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].rect, (vop::platform::RectF{10, 100, 18, 16}));
  EXPECT_EQ(icons[0].alpha, 1.0f);
  EXPECT_EQ(host.globalSetdown().err, 0);
}

// The message over a never-analysed clip's frame: the 16-bit frame (white at 32768) shows what the
// 8-bit frame shows, within two 8-bit steps in every channel.
TEST_F(StatusRowAndMessage, TheMessageOverSixteenBitFramesMatchesTheEightBitFrame) {
  Host host;
  start(host);
  const std::int32_t id = instanceOn(host, cleanClip());
  Image in;
  in.allocate(320, 180, PixelFormat::Bgra8);
  for (std::int32_t y = 0; y < in.height; ++y) {
    for (std::int32_t x = 0; x < in.width; ++x) {
      std::uint8_t* px = in.row(y) + x * 4;
      px[0] = static_cast<std::uint8_t>(x * 255 / 319);
      px[1] = static_cast<std::uint8_t>(y * 255 / 179);
      px[2] = static_cast<std::uint8_t>((x + y) % 2 == 0 ? 255 : 40);
      px[3] = 255;
    }
  }
  Image eight;
  ASSERT_EQ(host.render(id, in, eight, 0).err, 0);
  ASSERT_NE(eight.pixels, in.pixels);  // the message is there
  host.settings().renderFormat = PixelFormat::Bgra16;
  Image sixteen;
  ASSERT_EQ(host.render(id, in.converted(PixelFormat::Bgra16), sixteen, 0).err, 0);
  ASSERT_EQ(sixteen.format, PixelFormat::Bgra16);
  // No channel of the host's 16-bit frame beyond its white.
  std::size_t aboveWhite = 0;
  for (std::size_t k = 0; k + 1 < sixteen.pixels.size(); k += 2) {
    aboveWhite += (sixteen.pixels[k] | sixteen.pixels[k + 1] << 8) > 32768 ? 1 : 0;
  }
  EXPECT_EQ(aboveWhite, 0u);
  const Image back = sixteen.converted(PixelFormat::Bgra8);
  ASSERT_EQ(back.pixels.size(), eight.pixels.size());
  int worst = 0;
  for (std::size_t k = 0; k < back.pixels.size(); ++k)
    worst = std::max(worst, std::abs(back.pixels[k] - eight.pixels[k]));
  EXPECT_LE(worst, 2);
  EXPECT_EQ(host.globalSetdown().err, 0);
}

// The engine analyses but cannot correct frames (it fails at each frame, or refuses the correction
// settings): the row and the frame agree before the project is saved and when it is reopened, also
// before the reopened project's first frame; "Analyzed." is never shown.
TEST_F(StatusRowAndMessage, AProjectWhoseEngineCannotCorrectFramesNeverSaysAnalyzed) {
  const std::string clip = (folder / "shaky.mxf").string();
  vop::fixtures::makeClip(clip, {"--variant", "mxf-basic", "--frames", "12", "--roll", "sin:3:5", "--shift-x",
                                 "sin:0.03:4", "--rotation", "none", "--focal-length", "35"});
  const Image in = vop_test::gradientPicture(64, 36);
  const std::string kEngine = "The stabilization engine could not be used. Please reinstall the plug-in.";
  const std::string kNotAnalysed = "Not Analyzed yet. Please push the Analyze button.";
  for (const char* engineTest : {"fail=getFrame", "fail=setParam"}) {
    SCOPED_TRACE(engineTest);
    kvtest::ScratchFolder home;  // a user folder of its own: no analysis data file of an earlier case
    const kvtest::ScopedEnv engine("VOP_ENGINE_TEST", engineTest);
    const kvtest::Watchdog bound(std::chrono::seconds(120), "the sessions of a failing engine");
    const auto frameOf = [&](Host& host, std::int32_t id) {
      Image out;
      EXPECT_EQ(host.render(id, in, out, 3).err, 0);
      return out.pixels;
    };
    SavedInstance saved;
    std::vector<std::uint8_t> notAnalysed;
    {
      Host host;
      start(host);
      const std::int32_t id = instanceOn(host, clip);
      notAnalysed = frameOf(host, id);
      ASSERT_NE(notAnalysed, in.pixels);  // the not-analysed message
      ASSERT_EQ(host.userChangedParam(id, P::ANALYZE_BUTTON).err, 0);
      EXPECT_EQ(frameOf(host, id), notAnalysed);
      EXPECT_EQ(host.updateParamsUI(id).err, 0);
      EXPECT_EQ(text(host.drawEvent(id, P::ANALYZE_STATUS)), kEngine);
      EXPECT_EQ(host.param(id, P::ANALYZED).u.cb.value, 0);
      EXPECT_EQ(host.save(id, saved), 0);
      EXPECT_EQ(host.globalSetdown().err, 0);
    }
    Host host;
    start(host);
    std::int32_t id = 0;
    ASSERT_EQ(host.restore(saved, id), 0);
    ASSERT_EQ(host.sequenceResetup(id).err, 0);
    ASSERT_EQ(host.updateParamsUI(id).err, 0);
    // Before its first frame and after it: not analysed, and the frame says so.
    EXPECT_EQ(text(host.drawEvent(id, P::ANALYZE_STATUS)), kNotAnalysed);
    EXPECT_EQ(frameOf(host, id), notAnalysed);
    EXPECT_EQ(host.updateParamsUI(id).err, 0);
    EXPECT_EQ(text(host.drawEvent(id, P::ANALYZE_STATUS)), kNotAnalysed);
    EXPECT_EQ(host.param(id, P::ANALYZED).u.cb.value, 0);
    EXPECT_EQ(host.globalSetdown().err, 0);
  }
}

}  // namespace
