// Overlay compositor: blends against the CPU reference, orientation, the cached fore picture,
// blending in place on the host's images, refusals, and the kernel's module.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "BlendReference.h"
#include "GpuTestSupport.h"
#include "arvo/vulkan/BlendingDraw.h"
#include "arvo/vulkan/BlendingImpl.h"

using namespace arvo::vulkan;
using zenoth::core::FrameData;

namespace {

std::vector<std::uint8_t> randomBytes(std::size_t count, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(count);
  gputest::fillPattern(bytes, seed);
  return bytes;
}

// A fore picture like a message: black at alpha 153 all over, with random texels (every alpha,
// transparent and opaque among them) in a patch about the centre.
std::vector<std::uint8_t> messageLike(int width, int height, std::uint32_t seed) {
  std::vector<std::uint8_t> texels(static_cast<std::size_t>(width) * height * 4, 0);
  const auto patch = randomBytes(texels.size(), seed);
  for (int j = 0; j < height; ++j) {
    for (int i = 0; i < width; ++i) {
      const std::size_t at = (static_cast<std::size_t>(j) * width + i) * 4;
      const bool text = i >= width / 3 && i < width * 2 / 3 && j >= height / 3 && j < height / 2;
      for (int c = 0; c < 4; ++c) texels[at + c] = text ? patch[at + c] : (c == 3 ? 153 : 0);
    }
  }
  return texels;
}

FrameData hostFrame(std::vector<std::uint8_t>& bytes, int width, int height, bool bottomUp,
                    zenoth::core::COLOR_TYPE colorType = zenoth::core::COLOR_TYPE_BGRA_8U) {
  FrameData frame;
  frame.data = bytes.data();
  frame.memoryType = zenoth::core::MEMORY_TYPE_HOST;
  frame.colorType = colorType;
  frame.width = width;
  frame.height = height;
  frame.rowBytes = width * static_cast<int>(zenoth::core::bytesPerPixel(colorType));
  frame.size = static_cast<std::uint32_t>(frame.rowBytes * height);
  frame.isBottomUp = bottomUp ? 1 : 0;
  return frame;
}

class BlendingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ready = gputest::readyManager();
    ASSERT_TRUE(ready);
    manager_ = std::move(ready);
    blending_ = std::make_shared<BlendingAll>();
    ASSERT_TRUE(blending_->setDevice(manager_));
  }
  void TearDown() override { blending_.reset(); }  // before the device goes

  // Back picture through the buffer manager as the render does it, blended, and back to the host.
  bool blendThroughManager(FrameData fore, Blending::BufferID tag, std::vector<std::uint8_t>& back, int width,
                           int height, bool bottomUp, float scale, std::vector<std::uint8_t>& result,
                           zenoth::core::COLOR_TYPE colorType = zenoth::core::COLOR_TYPE_BGRA_8U) {
    result.assign(back.size(), 0);
    const FrameData in = hostFrame(back, width, height, bottomUp, colorType);
    const FrameData out = hostFrame(result, width, height, bottomUp, colorType);
    auto output = std::make_shared<FrameData>(manager_->createBufferOutput(out));
    if (manager_->createBufferInput(in).empty() || output->empty() || !manager_->copyToVulkan() ||
        !manager_->copyVulkan()) {
      return false;
    }
    return blending_->render(std::make_shared<FrameData>(fore), tag, output, output, scale) &&
           manager_->copyFromVulkan();
  }

  std::shared_ptr<BufferManager> manager_;
  std::shared_ptr<BlendingAll> blending_;
};

struct BlendCase {
  int foreWidth, foreHeight;
  bool foreBottomUp;
  int backWidth, backHeight;
  bool backBottomUp;
  float scale;
};

class BlendCases : public BlendingTest, public ::testing::WithParamInterface<BlendCase> {};

TEST_P(BlendCases, MatchesTheCpuReference) {
  const BlendCase c = GetParam();
  auto fore = randomBytes(static_cast<std::size_t>(c.foreWidth) * c.foreHeight * 4, 7);
  auto back = randomBytes(static_cast<std::size_t>(c.backWidth) * c.backHeight * 4, 11);
  std::vector<std::uint8_t> result;
  ASSERT_TRUE(blendThroughManager(hostFrame(fore, c.foreWidth, c.foreHeight, c.foreBottomUp),
                                  Blending::BufferID_NotAnalyze, back, c.backWidth, c.backHeight, c.backBottomUp,
                                  c.scale, result));
  const auto expected = gputest::referenceBlend({fore.data(), c.foreWidth, c.foreHeight, c.foreBottomUp},
                                                {back.data(), c.backWidth, c.backHeight, c.backBottomUp}, c.scale);
  EXPECT_LE(gputest::maxDifference(expected, result.data()), 1);
}

INSTANTIATE_TEST_SUITE_P(Frames, BlendCases,
                         ::testing::Values(BlendCase{6, 4, true, 13, 9, false, 1.0f},   // edges repeat outwards
                                           BlendCase{6, 4, true, 12, 8, true, 2.0f},    // covers exactly
                                           BlendCase{8, 6, false, 13, 9, false, 0.5f},  // both top row first
                                           BlendCase{5, 5, false, 7, 3, true, 1.5f}));

// A back frame other than the output (the input buffer) is blended into the output buffer through
// a back image of its own; the same frame as back and output is blended in place, in between
// frames of the other kind, with the same result.
TEST_F(BlendingTest, BackFrameOtherThanTheOutputAndInPlaceAlternate) {
  const int width = 13, height = 9;
  auto fore = randomBytes(6 * 4 * 4, 3);
  auto back = randomBytes(static_cast<std::size_t>(width) * height * 4, 5);
  const auto expected = gputest::referenceBlend({fore.data(), 6, 4, true}, {back.data(), width, height, false}, 1.0f);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::uint8_t> result(back.size(), 0);
    auto input = std::make_shared<FrameData>(manager_->createBufferInput(hostFrame(back, width, height, false)));
    auto output = std::make_shared<FrameData>(manager_->createBufferOutput(hostFrame(result, width, height, false)));
    ASSERT_TRUE(manager_->copyToVulkan());
    ASSERT_TRUE(blending_->render(std::make_shared<FrameData>(hostFrame(fore, 6, 4, true)),
                                  Blending::BufferID_NotAnalyze, input, output, 1.0f));
    ASSERT_TRUE(manager_->copyFromVulkan());
    EXPECT_LE(gputest::maxDifference(expected, result.data()), 1);

    std::vector<std::uint8_t> inPlace;
    ASSERT_TRUE(blendThroughManager(hostFrame(fore, 6, 4, true), Blending::BufferID_NotAnalyze, back, width, height,
                                    false, 1.0f, inPlace));
    EXPECT_LE(gputest::maxDifference(expected, inPlace.data()), 1);
  }
}

// Frames in buffers are blended in place in the buffer, with no copy of the frame; through images
// (a copy in and out) they come out the same, byte for byte, in every pixel layout.
TEST_F(BlendingTest, InBufferBlendMatchesTheBlendThroughImagesInEveryLayout) {
  using zenoth::core::COLOR_TYPE;
  const int width = 19, height = 7;
  auto fore = randomBytes(6 * 4 * 4, 31);
  for (const COLOR_TYPE colorType : {zenoth::core::COLOR_TYPE_RGBA_8U, zenoth::core::COLOR_TYPE_BGRA_16U,
                                     zenoth::core::COLOR_TYPE_RGBA_16F, zenoth::core::COLOR_TYPE_BGRA_32F}) {
    SCOPED_TRACE(colorType);
    const std::size_t pixelBytes = zenoth::core::bytesPerPixel(colorType);
    auto back = randomBytes(static_cast<std::size_t>(width) * height * pixelBytes, 37);
    // Float channels in [0, 1): the sign and the top exponent bits cleared.
    if (colorType == zenoth::core::COLOR_TYPE_RGBA_16F) {
      for (std::size_t k = 1; k < back.size(); k += 2) back[k] &= 0x3B;
    } else if (colorType == zenoth::core::COLOR_TYPE_BGRA_32F) {
      for (std::size_t k = 3; k < back.size(); k += 4) back[k] &= 0x3F;
    }
    std::vector<std::uint8_t> results[2];
    for (const bool inBuffers : {false, true}) {
      blending_->setBlendInBuffers(inBuffers);
      const auto copies = blending_->frameCopies();
      ASSERT_TRUE(blendThroughManager(hostFrame(fore, 6, 4, true), Blending::BufferID_NotAnalyze, back, width, height,
                                      false, 1.5f, results[inBuffers], colorType));
      EXPECT_EQ(blending_->frameCopies() - copies, inBuffers ? 0u : 1u);
      ASSERT_NE(results[inBuffers], back);
    }
    EXPECT_EQ(results[0], results[1]);
  }
}

// Every frame format, in its buffer (the draw for 8-bit frames, the frame kernel for the others) and
// through images, against the CPU reference in the host's ranges: 16-bit frames and pictures run
// to 32768 for white, so a message over them is as bright as over an 8-bit frame.
TEST_F(BlendingTest, EveryFrameFormatMatchesTheCpuReferenceInTheHostsRanges) {
  using gputest::Channels;
  using zenoth::core::COLOR_TYPE;
  struct Format {
    COLOR_TYPE colorType;
    Channels kind;
    float tolerance;
  };
  const Format formats[] = {{zenoth::core::COLOR_TYPE_BGRA_8U, Channels::U8, 1.0f / 255 + 1e-6f},
                            {zenoth::core::COLOR_TYPE_BGRA_16U, Channels::U16, 1.5f / 32768},
                            {zenoth::core::COLOR_TYPE_RGBA_16F, Channels::F16, 1.0f / 1024},
                            {zenoth::core::COLOR_TYPE_BGRA_32F, Channels::F32, 1e-5f}};
  const int foreWidth = 20, foreHeight = 12, width = 40, height = 24;
  auto fore8 = messageLike(foreWidth, foreHeight, 71);
  std::vector<std::uint8_t> fore16(fore8.size() * 2);
  for (std::size_t k = 0; k < fore8.size(); ++k) {
    gputest::writeChannel(fore16.data(), Channels::U16, k, gputest::readChannel(fore8.data(), Channels::U8, k));
  }
  const auto levels = randomBytes(static_cast<std::size_t>(width) * height * 4, 73);
  for (const Format& format : formats) {
    // The same picture in each format: every channel, alpha included, anywhere from black to white.
    std::vector<std::uint8_t> back(levels.size() * gputest::channelBytes(format.kind));
    for (std::size_t k = 0; k < levels.size(); ++k) {
      gputest::writeChannel(back.data(), format.kind, k, levels[k] / 255.0f);
    }
    for (const bool wideFore : {false, true}) {
      auto& fore = wideFore ? fore16 : fore8;
      const gputest::AnyPicture forePicture{fore.data(), wideFore ? Channels::U16 : Channels::U8, foreWidth, foreHeight,
                                            true};
      const auto expected =
          gputest::referenceBlendChannels(forePicture, {back.data(), format.kind, width, height, false}, 1.5f);
      for (const bool inBuffers : {true, false}) {
        SCOPED_TRACE(testing::Message() << "layout " << format.colorType << (wideFore ? ", 16-bit picture" : "")
                                        << (inBuffers ? ", in its buffer" : ", through images"));
        blending_->setBlendInBuffers(inBuffers);
        std::vector<std::uint8_t> result;
        ASSERT_TRUE(blendThroughManager(
            hostFrame(fore, foreWidth, foreHeight, true,
                      wideFore ? zenoth::core::COLOR_TYPE_BGRA_16U : zenoth::core::COLOR_TYPE_BGRA_8U),
            Blending::BufferID_NotAnalyze, back, width, height, false, 1.5f, result, format.colorType));
        EXPECT_LE(gputest::maxChannelDifference(expected, result.data(), format.kind), format.tolerance);
      }
    }
  }
}

// A tag keeps the first picture uploaded under it. A caller that passes other texels under that tag
// (at another scale, so that the draw plans its blocks anew) still gets the uploaded picture whole:
// the plan comes from what was uploaded, not from the texels of the call.
TEST_F(BlendingTest, ATagReusedWithOtherTexelsKeepsTheUploadedPictureAndItsPlan) {
  const int foreWidth = 80, foreHeight = 36, width = 160, height = 72;
  auto uploaded = messageLike(foreWidth, foreHeight, 81);
  std::vector<std::uint8_t> surroundOnly(uploaded.size(), 0);
  for (std::size_t k = 3; k < surroundOnly.size(); k += 4) surroundOnly[k] = 153;
  auto back = randomBytes(static_cast<std::size_t>(width) * height * 4, 83);
  std::vector<std::uint8_t> first;
  std::vector<std::uint8_t> second;
  ASSERT_TRUE(blendThroughManager(hostFrame(uploaded, foreWidth, foreHeight, true), Blending::BufferID_NotAnalyze, back,
                                  width, height, false, 2.0f, first));
  ASSERT_TRUE(blendThroughManager(hostFrame(surroundOnly, foreWidth, foreHeight, true), Blending::BufferID_NotAnalyze,
                                  back, width, height, false, 1.5f, second));
  EXPECT_EQ(blending_->foreUploads(), 1u);
  EXPECT_EQ(blending_->frameDraws(), 2u);
  const DrawPlan* plan = blending_->drawPlan();
  ASSERT_NE(plan, nullptr);
  EXPECT_FALSE(plan->shadedRects.empty());  // the uploaded picture's text is shaded
  const auto expected = gputest::referenceBlend({uploaded.data(), foreWidth, foreHeight, true},
                                                {back.data(), width, height, false}, 1.5f);
  EXPECT_LE(gputest::maxDifference(expected, second.data()), 1);
}

// Frames of four 8-bit channels whose rows the device lays out as a linear image would are drawn
// over in their buffer's memory, with the bytes the frame kernel gives.
TEST_F(BlendingTest, DrawOverTheFrameBufferMatchesTheKernel) {
  struct Case {
    int width, height;
    bool backBottomUp;
    float scale;
  };
  for (const Case c : {Case{64, 16, false, 1.0f}, Case{128, 8, true, 2.0f}, Case{64, 24, false, 0.75f}}) {
    SCOPED_TRACE(c.width);
    auto fore = randomBytes(40 * 12 * 4, 41);
    auto back = randomBytes(static_cast<std::size_t>(c.width) * c.height * 4, 43);
    std::vector<std::uint8_t> results[2];
    for (const bool draw : {true, false}) {
      blending_->setDrawInBuffers(draw);
      const auto draws = blending_->frameDraws();
      ASSERT_TRUE(blendThroughManager(hostFrame(fore, 40, 12, true), Blending::BufferID_NotAnalyze, back, c.width,
                                      c.height, c.backBottomUp, c.scale, results[draw]));
      EXPECT_EQ(blending_->frameDraws() - draws, draw ? 1u : 0u);
    }
    const auto expected =
        gputest::referenceBlend({fore.data(), 40, 12, true}, {back.data(), c.width, c.height, c.backBottomUp}, c.scale);
    EXPECT_LE(gputest::maxDifference(expected, results[true].data()), 1);
    EXPECT_EQ(results[true], results[false]);
  }
}

// Where a message's dimmed black surround covers whole blocks of the frame, the draw darkens them by
// the fixed-function blend with a constant; with the shaded blocks it gives the frame kernel's bytes
// (every back byte value meets the dimmed black), and without a black first texel it shades all.
TEST_F(BlendingTest, ConstantBlendOverTheDimmedSurroundGivesTheKernelsBytes) {
  struct Case {
    int width, height;
    bool backBottomUp;
    float scale;
    bool blackFirstTexel;
  };
  for (const Case c :
       {Case{160, 72, false, 2.0f, true}, Case{200, 50, true, 1.0f, true}, Case{130, 90, false, 1.5f, true},
        Case{96, 40, false, 0.75f, true}, Case{160, 72, false, 2.0f, false}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " scale " << c.scale);
    auto fore = messageLike(80, 36, 51);
    if (!c.blackFirstTexel) fore[0] = 1;
    auto back = randomBytes(static_cast<std::size_t>(c.width) * c.height * 4, 53);
    std::vector<std::uint8_t> results[2];
    // The other picture under a tag of its own: a tag keeps the picture first uploaded under it.
    const Blending::BufferID tag = c.blackFirstTexel ? Blending::BufferID_NotAnalyze : Blending::BufferID_ReAnalyze;
    for (const bool draw : {true, false}) {
      blending_->setDrawInBuffers(draw);
      ASSERT_TRUE(blendThroughManager(hostFrame(fore, 80, 36, true), tag, back, c.width, c.height, c.backBottomUp,
                                      c.scale, results[draw]));
    }
    const DrawPlan* plan = blending_->drawPlan();
    ASSERT_NE(plan, nullptr);
    EXPECT_EQ(plan->constantRects.empty(), !c.blackFirstTexel);
    EXPECT_FALSE(plan->shadedRects.empty());
    EXPECT_EQ(results[true], results[false]);
    const auto expected =
        gputest::referenceBlend({fore.data(), 80, 36, true}, {back.data(), c.width, c.height, c.backBottomUp}, c.scale);
    EXPECT_LE(gputest::maxDifference(expected, results[true].data()), 1);
  }
}

// A picture of 16-bit texels is never planned as 8-bit ones: a transparent top half read as the
// whole picture would darken every block by a constant and leave the opaque bottom undrawn.
TEST_F(BlendingTest, DrawOfAPictureWithWideTexelsGivesTheKernelsBytes) {
  const int width = 80, height = 36;
  std::vector<std::uint8_t> fore(static_cast<std::size_t>(width) * height * 8, 0);
  std::fill(fore.begin() + static_cast<std::ptrdiff_t>(fore.size() / 2), fore.end(), std::uint8_t{0xFF});
  auto back = randomBytes(static_cast<std::size_t>(160) * 72 * 4, 57);
  std::vector<std::uint8_t> results[2];
  for (const bool draw : {true, false}) {
    blending_->setDrawInBuffers(draw);
    ASSERT_TRUE(blendThroughManager(hostFrame(fore, width, height, false, zenoth::core::COLOR_TYPE_BGRA_16U),
                                    Blending::BufferID_NotAnalyze, back, 160, 72, false, 2.0f, results[draw]));
  }
  EXPECT_EQ(results[true], results[false]);
}

// The plan's rectangles cover every frame pixel once, and a pixel darkened by constant samples the
// black texel, in frames larger than the picture and smaller, either way up; a turned picture or one
// whose first texel is not black is shaded all over.
TEST(BlendingDrawPlan, RectanglesTileTheFrameAndKeepTheConstantToTheBlackTexel) {
  const int foreWidth = 192, foreHeight = 108;
  const auto fore = messageLike(foreWidth, foreHeight, 61);
  auto shifted = fore;
  shifted[3] = 255;  // opaque black: a constant of its own
  struct Case {
    std::uint32_t width, height;
    float scale;
    std::uint32_t foreFlip, backFlip;
    float angleSin;
    const std::vector<std::uint8_t>* texels;
    bool expectConstant;
  };
  for (const Case c : {Case{384, 216, 2.0f, 0, 1, 0.0f, &fore, true}, Case{1000, 333, 3.1f, 1, 0, 0.0f, &fore, true},
                       Case{150, 90, 0.8f, 0, 0, 0.0f, &fore, true}, Case{257, 129, 1.0f, 1, 1, 0.0f, &shifted, true},
                       Case{384, 216, 2.0f, 0, 1, 0.5f, &fore, false}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " scale " << c.scale);
    BlendingParameters p{};
    p.scale = c.scale;
    p.angle_sin = c.angleSin;
    p.angle_cos = 1.0f;
    p.fore_size_x = foreWidth;
    p.fore_size_y = foreHeight;
    p.fore_center_x = foreWidth * 0.5f;
    p.fore_center_y = foreHeight * 0.5f;
    p.back_size_x = c.width;
    p.back_size_y = c.height;
    p.back_center_x = c.width * 0.5f;
    p.back_center_y = c.height * 0.5f;
    p.fore_flip = c.foreFlip;
    p.back_flip = c.backFlip;
    const DrawPlan plan = planDraw(c.texels->data(), p);
    if (c.expectConstant) {
      EXPECT_EQ(plan.alpha, (*c.texels)[3]);
    }
    EXPECT_EQ(!plan.constantRects.empty(), c.expectConstant);
    std::vector<int> covered(std::size_t{c.width} * c.height, 0);
    for (const auto* rects : {&plan.constantRects, &plan.shadedRects}) {
      for (const DrawRect& r : *rects) {
        ASSERT_LE(r.x1, c.width);
        ASSERT_LE(r.y1, c.height);
        for (std::uint32_t y = r.y0; y < r.y1; ++y) {
          for (std::uint32_t x = r.x0; x < r.x1; ++x) {
            ++covered[std::size_t{y} * c.width + x];
            if (rects != &plan.constantRects) continue;
            // The texel the pixel samples, as the shaders choose it (no turn in these cases).
            const std::uint32_t g = c.backFlip != 0 ? c.height - 1 - y : y;
            int i = static_cast<int>(p.fore_center_x + (x + 0.5f - p.back_center_x) / c.scale);
            int j = static_cast<int>(p.fore_center_y + (g + 0.5f - p.back_center_y) / c.scale);
            if (c.foreFlip != 0) j = foreHeight - 1 - j;
            i = std::clamp(i, 0, foreWidth - 1);
            j = std::clamp(j, 0, foreHeight - 1);
            const std::uint8_t* texel = c.texels->data() + (static_cast<std::size_t>(j) * foreWidth + i) * 4;
            ASSERT_TRUE(std::equal(texel, texel + 4, c.texels->data())) << x << "," << y;
          }
        }
      }
    }
    EXPECT_TRUE(std::all_of(covered.begin(), covered.end(), [](int n) { return n == 1; }));
  }
}

// A bitmap stored bottom row first over a frame stored top row first comes out upright.
TEST_F(BlendingTest, BottomUpBitmapIsUprightOverTopDownFrame) {
  // 1 x 2 fore picture: bottom row opaque white, top row opaque black (memory: bottom first).
  std::vector<std::uint8_t> fore{255, 255, 255, 255, 0, 0, 0, 255};
  std::vector<std::uint8_t> back(4 * 4 * 4, 128);
  std::vector<std::uint8_t> result;
  ASSERT_TRUE(
      blendThroughManager(hostFrame(fore, 1, 2, true), Blending::BufferID_NotAnalyze, back, 4, 4, false, 2.0f, result));
  EXPECT_EQ(result[0], 0);                    // top row of the frame (first in memory): black
  EXPECT_EQ(result[result.size() - 4], 255);  // bottom row: white
}

TEST_F(BlendingTest, SameTagAndLengthUploadTheForePictureOnce) {
  auto fore = randomBytes(8 * 4 * 4, 3);
  auto larger = randomBytes(8 * 5 * 4, 5);
  auto back = randomBytes(16 * 8 * 4, 9);
  std::vector<std::uint8_t> result;
  const auto blend = [&](std::vector<std::uint8_t>& picture, int height, Blending::BufferID tag) {
    return blendThroughManager(hostFrame(picture, 8, height, true), tag, back, 16, 8, false, 1.0f, result);
  };
  ASSERT_TRUE(blend(fore, 4, Blending::BufferID_NotAnalyze));
  ASSERT_TRUE(blend(fore, 4, Blending::BufferID_NotAnalyze));
  EXPECT_EQ(blending_->foreUploads(), 1u);
  ASSERT_TRUE(blend(fore, 4, Blending::BufferID_ReAnalyze));
  EXPECT_EQ(blending_->foreUploads(), 2u);
  ASSERT_TRUE(blend(larger, 5, Blending::BufferID_ReAnalyze));
  EXPECT_EQ(blending_->foreUploads(), 3u);
  EXPECT_EQ(blending_->submissions(), 4u);  // one submission per render
}

// The host's own image is blended in place: sampled and written, nothing copied in or out.
TEST_F(BlendingTest, HostImageIsBlendedInPlace) {
  const int width = 20;
  const int height = 10;
  auto fore = randomBytes(6 * 4 * 4, 21);
  auto back = randomBytes(static_cast<std::size_t>(width) * height * 4, 23);

  vireon_plugin::VulkanOFXInstance copies;
  KvCriticalSection lock;
  const Device device = manager_->getDevice();
  ASSERT_TRUE(
      copies.init(device.device, device.physicalDevice, device.queueFamilyIndex, VK_NULL_HANDLE, device.queue, &lock));
  {
    vireon_plugin::VulkanImage staging(copies);
    vireon_plugin::VulkanImage hostImage(copies);
    ASSERT_GE(staging.createCPUImage(width, height), width * 4);
    ASSERT_TRUE(hostImage.createGPUImage(width, height, VK_FORMAT_R8G8B8A8_UNORM));
    ASSERT_TRUE(staging.upload(back.data(), width * 4, height));
    copies.appendCommandBuffer(copies.copyToGPUCommandBuffer(staging, hostImage));
    ASSERT_TRUE(copies.executeCommandBuffers());

    FrameData frame;
    frame.data = hostImage.image;
    frame.memoryType = zenoth::core::MEMORY_TYPE_VULKAN_IMAGE;
    frame.colorType = zenoth::core::COLOR_TYPE_RGBA_8U;
    frame.width = width;
    frame.height = height;
    frame.rowBytes = width * 4;
    frame.size = static_cast<std::uint32_t>(width * height * 4);
    auto output = std::make_shared<FrameData>(frame);
    ASSERT_TRUE(blending_->render(std::make_shared<FrameData>(hostFrame(fore, 6, 4, true)),
                                  Blending::BufferID_NotAnalyze, output, output, 2.0f));
    EXPECT_EQ(blending_->frameCopies(), 0u);

    copies.appendCommandBuffer(copies.copyToCPUCommandBuffer(hostImage, staging));
    ASSERT_TRUE(copies.executeCommandBuffers());
    std::vector<std::uint8_t> result(back.size());
    ASSERT_TRUE(staging.download(result.data(), width * 4, height));
    const auto expected = gputest::referenceBlend({fore.data(), 6, 4, true}, {back.data(), width, height, false}, 2.0f);
    EXPECT_LE(gputest::maxDifference(expected, result.data()), 1);
  }
  copies.clear();
}

TEST_F(BlendingTest, RefusesWhatItCannotBlend) {
  auto fore = randomBytes(4 * 4 * 4, 1);
  auto back = randomBytes(8 * 8 * 4, 2);
  std::vector<std::uint8_t> result;
  auto padded = hostFrame(fore, 3, 4, true);  // rows of 16 bytes for 3 pixels: not packed
  padded.rowBytes = 16;
  EXPECT_FALSE(blendThroughManager(padded, Blending::BufferID_NotAnalyze, back, 8, 8, false, 1.0f, result));
  EXPECT_FALSE(
      blendThroughManager(hostFrame(fore, 4, 4, true), Blending::BufferID_NotAnalyze, back, 8, 8, false, 0.0f, result));

  // An output whose pixel layout has no Vulkan format: no image can be made for it.
  auto output = std::make_shared<FrameData>(manager_->createBufferOutput(hostFrame(back, 8, 8, false)));
  ASSERT_FALSE(output->empty());
  auto unknown = std::make_shared<FrameData>(*output);
  unknown->colorType = zenoth::core::COLOR_TYPE_UNKNOWN;
  auto foreFrame = std::make_shared<FrameData>(hostFrame(fore, 4, 4, true));
  EXPECT_FALSE(blending_->render(foreFrame, Blending::BufferID_NotAnalyze, unknown, unknown, 1.0f));
  // Back and output of different sizes.
  auto smaller = std::make_shared<FrameData>(*output);
  smaller->width = 4;
  smaller->rowBytes = 16;
  EXPECT_FALSE(blending_->render(foreFrame, Blending::BufferID_NotAnalyze, smaller, output, 1.0f));
  // Still usable afterwards.
  EXPECT_TRUE(blending_->render(foreFrame, Blending::BufferID_NotAnalyze, output, output, 1.0f));

  // No device yet.
  BlendingAll fresh;
  EXPECT_FALSE(fresh.render(foreFrame, Blending::BufferID_NotAnalyze, output, output, 1.0f));
  EXPECT_FALSE(fresh.setDevice(nullptr));
}

TEST(BlendingFormats, PixelLayoutsAndOrigins) {
  const std::pair<int, VkFormat> formats[] = {{1, VK_FORMAT_R8G8B8A8_UNORM},      {5, VK_FORMAT_R8G8B8A8_UNORM},
                                              {2, VK_FORMAT_R16G16B16A16_UNORM},  {6, VK_FORMAT_R16G16B16A16_UNORM},
                                              {3, VK_FORMAT_R16G16B16A16_SFLOAT}, {7, VK_FORMAT_R16G16B16A16_SFLOAT},
                                              {4, VK_FORMAT_R32G32B32A32_SFLOAT}, {8, VK_FORMAT_R32G32B32A32_SFLOAT},
                                              {0, VK_FORMAT_UNDEFINED},           {9, VK_FORMAT_UNDEFINED}};
  for (const auto& [layout, format] : formats) {
    EXPECT_EQ(format_blending(layout), format) << layout;
  }
  EXPECT_EQ(flip(0), 1u);
  EXPECT_EQ(flip(1), 0u);
}

// The kernel is SPIR-V 1.0 and needs no capability beyond what the device check asks for.
TEST(BlendingKernel, CapabilitiesStayWithinTheDeviceCheck) {
  const std::uint32_t* words = blending_Kernels.code;
  const std::size_t count = blending_Kernels.size / 4;
  ASSERT_GT(count, 5u);
  EXPECT_EQ(words[0], 0x07230203u);
  EXPECT_EQ(words[1], 0x00010000u);
  std::vector<std::uint32_t> capabilities;
  for (std::size_t at = 5; at < count;) {
    const std::uint32_t length = words[at] >> 16;
    const std::uint32_t opcode = words[at] & 0xffff;
    ASSERT_GT(length, 0u);
    if (opcode == 17 /* OpCapability */) capabilities.push_back(words[at + 1]);
    at += length;
  }
  // Shader, StorageImageWriteWithoutFormat; no StorageImageReadWithoutFormat (56 is write, 55 read).
  EXPECT_EQ(capabilities, (std::vector<std::uint32_t>{1, 56}));
  auto features = requiredFeatures();
  EXPECT_TRUE(features.get<vk::PhysicalDeviceFeatures2>().features.shaderStorageImageWriteWithoutFormat);
  EXPECT_EQ(blending_Kernels.samplers.size(), 1u);
  EXPECT_EQ(blending_Kernels.name, "blending_Kernels");
}

}  // namespace
