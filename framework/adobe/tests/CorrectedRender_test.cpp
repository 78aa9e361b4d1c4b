// Through the plug-in as the editor drives it: a clip with motion metadata is analysed with the
// Analyze button (headless progress window), after which its frames come out corrected by the
// stand-in engine on the GPU path, pixel for pixel as the engine's CPU reference gives them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "FakeHost.h"
#include "TestSupport.h"
#include "fixtures/ClipFixtures.h"
#include "framework/adobe/AdobeParamSettingHandler.h"
#include "support/TestSupport.h"
#include "tamsa_ofx/KvTamsaPlugin.h"
#include "tamsa_ofx/KvTamsaPluginFactory.h"
#include "velm_manager/SharedLibManager.h"
#include "vop/host/Host.h"
#include "zenoth/core/CorrectionState.h"

namespace {

namespace fs = std::filesystem;
namespace P = zenoth::framework::adobe::ParamIndex;
using namespace vop::host;

std::string s_libraries;

Image picture(std::int32_t w, std::int32_t h) {
  Image image;
  image.allocate(w, h, PixelFormat::Bgra8);
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x) {
      std::uint8_t* px = image.row(y) + x * 4;
      px[0] = static_cast<std::uint8_t>(x * 4);
      px[1] = static_cast<std::uint8_t>(y * 7);
      px[2] = static_cast<std::uint8_t>(x * y + 3);
      px[3] = static_cast<std::uint8_t>(128 + (x + y) % 128);
    }
  return image;
}

TEST(CorrectedRender, AnAnalysedInstanceRendersTheEnginesCorrectedFrame) {
  kvtest::ScratchFolder scratch;  // HOME: the analysis data file goes there
  const std::string clip = (scratch.path() / "shaky.mxf").string();
  vop::fixtures::makeClip(clip, {"--variant", "mxf-basic", "--frames", "12", "--roll", "sin:3:5", "--shift-x",
                                 "sin:0.03:4", "--rotation", "none"});

  Host host;
  std::string error;
  ASSERT_TRUE(host.load(VOP_VELM_BUNDLE, error)) << error;
  ASSERT_EQ(host.globalSetup().err, 0);
  ASSERT_EQ(host.paramsSetup().err, 0);
  ClipInfo info;
  info.path = clip;
  info.durationFrames = 12;
  const std::int32_t id = host.newInstance(info);
  ASSERT_EQ(host.sequenceSetup(id).err, 0);
  ASSERT_EQ(host.updateParamsUI(id).err, 0);  // takes the clip from the host and binds the instance
  EXPECT_EQ(host.param(id, P::NEVER_ANALYZED).u.cb.value, 1);
  EXPECT_EQ(host.param(id, P::ENABLE_ANALYZE).u.cb.value, 1);

  const Image in = picture(64, 36);
  Image before;
  ASSERT_EQ(host.render(id, in, before, 3).err, 0);
  EXPECT_NE(before.pixels, in.pixels);  // the not-analysed message

  ASSERT_EQ(host.userChangedParam(id, P::ANALYZE_BUTTON).err, 0);
  EXPECT_EQ(host.param(id, P::ANALYZED).u.cb.value, 1);
  EXPECT_EQ(host.param(id, P::NEVER_ANALYZED).u.cb.value, 0);
  EXPECT_EQ(host.param(id, P::ENABLE_ANALYZE).u.cb.value, 0);
  EXPECT_EQ(host.param(id, P::STABILIZATION_METADATA).u.cb.value, 1);
  EXPECT_EQ(host.param(id, P::STABILIZE_APPLY).u.cb.value, 1);

  const std::uint32_t frame = 3;
  Image out;
  ASSERT_EQ(host.render(id, in, out, static_cast<std::int32_t>(frame)).err, 0);
  ASSERT_EQ(out.pixels.size(), in.pixels.size());
  EXPECT_NE(out.pixels, in.pixels);

  // The reference: an analysis object of the same clip in this process, loaded from the data file
  // the plug-in saved, with the stand-in engine working on host memory (its CPU path), given the
  // instance's parameters through the same core function.
  s_libraries = std::string(VOP_VELM_BUNDLE) + "/Contents/Libraries";
  velm_manager::setLibraryFolderSource([] { return s_libraries; });
  setenv("VOP_ENGINE_TEST", "host-frames", 1);
  auto reference = tamsa_ofx::CreateKvTamsaPlugin(clip, {true, {L"nle_plugin", 3, 0}});
  unsetenv("VOP_ENGINE_TEST");
  ASSERT_TRUE(reference->isCompleted() || reference->phase() == tamsa_ofx::status::COMPLETED);

  fakehost::Call call;
  for (std::int32_t i = 1; i < 95; ++i) {
    call.params[static_cast<std::size_t>(i)] = host.param(id, i);
    FxParamDef& p = call.params[static_cast<std::size_t>(i)];
    if (p.param_type == FX_PARAM_ARBITRARY) p.u.arb.value = p.u.arb.dflt = nullptr;  // the host's handles
  }
  auto params = std::make_shared<zenoth::framework::adobe::AdobeParamSettingHandler>(&call.in, &call.out,
                                                                                     call.paramArray(true), nullptr);
  ASSERT_TRUE(zenoth::core::setParam(reference, params));
  Image expected = in;
  Image source = in;
  const velm::Image src{64, 36, velm::kImageFormat8, 0, source.pixels.data(), 0, 64 * 4};
  const velm::Image dst{64, 36, velm::kImageFormat8, 0, expected.pixels.data(), 0, 64 * 4};
  ASSERT_EQ(reference->getFrame(dst, src, frame, params->rotate()->get()), KV_OK);
  EXPECT_NE(expected.pixels, in.pixels);
  std::size_t differing = 0;
  for (std::size_t i = 0; i < out.pixels.size(); ++i) differing += out.pixels[i] != expected.pixels[i];
  EXPECT_EQ(differing, 0u);

  // A new strength needs a new calculation: the Analyze button is needed again and the frame
  // carries the re-analyse message instead of a correction.
  ASSERT_TRUE(host.setParamValue(id, P::STABILIZE_STRENGTH, 5));
  EXPECT_EQ(host.userChangedParam(id, P::STABILIZE_STRENGTH).err, 0);
  EXPECT_EQ(host.param(id, P::ENABLE_ANALYZE).u.cb.value, 1);
  Image reanalyse;
  ASSERT_EQ(host.render(id, in, reanalyse, static_cast<std::int32_t>(frame)).err, 0);
  EXPECT_NE(reanalyse.pixels, in.pixels);
  EXPECT_NE(reanalyse.pixels, out.pixels);

  reference.reset();
  velm_manager::setLibraryFolderSource(nullptr);
  tamsa_ofx::KvTamsaPluginFactory::clear();
  EXPECT_EQ(host.globalSetdown().err, 0);
}

}  // namespace
