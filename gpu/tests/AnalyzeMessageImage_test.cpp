// Message bitmaps: the embedded files and their table, the loader, the choice of size and scale,
// the process-wide instance, and messages blended over frames on the GPU.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "BlendReference.h"
#include "GpuTestSupport.h"
#include "arvo/vulkan/AnalyzeMessageImageImpl.h"
#include "arvo/vulkan/MessageBitmaps.h"
#include "arvo/vulkan/Shared.h"
#include "vop/host/Image.h"

using namespace arvo::vulkan;
using zenoth::core::FrameData;

namespace {

// This program shows the messages, as the stabilisation effect does.
const bool kEmbedded = (embedMessageBitmaps(), true);

// Reads four bytes as a little-endian number whatever the machine's own byte order. The top byte
// is widened to 32 unsigned bits before its shift: as a plain int, a byte of 128 or more, such as
// the alpha 0x99, would be shifted into the sign bit.
std::uint32_t le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24; }

struct TableRow {
  const char* name;
  std::uint32_t width;
  std::uint32_t height;
};
// The sizes are written out by hand, not taken from VOP_MESSAGE_BITMAPS, so a change to that list
// has to be repeated here. The plain not-analysed message has no 3840 x 2160 file, which the
// lookup test below relies on.
constexpr TableRow kTable[] = {{"previewnotanalyzed1280x720.bmp", 1280, 720},
                               {"previewnotanalyzed1920x1080.bmp", 1920, 1080},
                               {"previewnotanalyzed2048x1556.bmp", 2048, 1556},
                               {"previewnotanalyzedselect1280x720.bmp", 1280, 720},
                               {"previewnotanalyzedselect1920x1080.bmp", 1920, 1080},
                               {"previewnotanalyzedselect2048x1556.bmp", 2048, 1556},
                               {"previewnotanalyzedselect3840x2160.bmp", 3840, 2160},
                               {"reanalyzed1280x720.bmp", 1280, 720},
                               {"reanalyzed1920x1080.bmp", 1920, 1080},
                               {"reanalyzed2048x1556.bmp", 2048, 1556},
                               {"reanalyzed3840x2160.bmp", 3840, 2160}};

TEST(MessageBitmaps, ElevenVersionFiveBitmapsOverDimmedBlack) {
  // Naming the constant ties the test to the initialiser that embeds the bitmaps before main runs;
  // the lookups below need that to have happened.
  ASSERT_TRUE(kEmbedded);
  ASSERT_EQ(analyze_resource_count(), std::size(kTable));
  for (const auto& row : kTable) {
    SCOPED_TRACE(row.name);
    const auto [size, bytes] = get_analyze_bin_resource(row.name);
    ASSERT_NE(bytes, nullptr);
    // Header plus four bytes per pixel with no row padding: 1280 x 720 gives 138 + 3686400 =
    // 3686538 bytes. Stopping here on a mismatch keeps the pixel reads below inside the data.
    ASSERT_EQ(size, 138u + 4u * row.width * row.height);
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    EXPECT_EQ(le32(bytes + 2), size);
    EXPECT_EQ(le32(bytes + 10), 138u);
    EXPECT_EQ(le32(bytes + 14), 124u);  // version 5 header
    EXPECT_EQ(le32(bytes + 18), row.width);
    EXPECT_EQ(le32(bytes + 22), row.height);
    // Two neighbouring 16-bit fields checked with one 32-bit read: the 1 sits in the low half and
    // the 32 in the high half, 0x00200001 together.
    EXPECT_EQ(le32(bytes + 26), 1u | 32u << 16);  // planes, bits per pixel
    EXPECT_EQ(le32(bytes + 30), 3u);
    EXPECT_EQ(le32(bytes + 54), 0x00FF0000u);
    EXPECT_EQ(le32(bytes + 66), 0xFF000000u);
    EXPECT_EQ(le32(bytes + 70), 0x73524742u);
    // The corners are black at alpha 153; the text is white, somewhere fully opaque.
    const std::uint8_t* pixels = bytes + 138;
    EXPECT_EQ(le32(pixels), 0x99000000u);
    // The last pixel starts four bytes before the end. As the rows are unpadded, the first and
    // last pixels are opposite corners of the picture.
    EXPECT_EQ(le32(pixels + size - 138 - 4), 0x99000000u);
    bool opaqueWhite = false;
    for (std::size_t at = 0; at < size - 138 && !opaqueWhite; at += 4) {
      opaqueWhite = le32(pixels + at) == 0xFFFFFFFFu;
    }
    EXPECT_TRUE(opaqueWhite);
  }
}

TEST(MessageBitmaps, NamesMatchInAnyCaseAndWithoutTheirFolder) {
  const auto expected = get_analyze_bin_resource("reanalyzed1920x1080.bmp");
  ASSERT_NE(expected.second, nullptr);
  EXPECT_EQ(get_analyze_bin_resource("REANALYZED1920X1080.BMP"), expected);
  EXPECT_EQ(get_analyze_bin_resource("Resources/Messages/ReAnalyzed1920x1080.bmp"), expected);
  EXPECT_TRUE(analyze_resource_exists("PreviewNotAnalyzed1280x720.bmp"));
  // The name is well formed but no such file is embedded, so this checks the table's content and
  // not only the matching of names.
  EXPECT_FALSE(analyze_resource_exists("PreviewNotAnalyzed3840x2160.bmp"));
  EXPECT_EQ(get_analyze_bin_resource("previewnotanalyzed3840x2160.bmp"),
            (std::pair<std::uint64_t, const std::uint8_t*>{0, nullptr}));
  EXPECT_EQ(get_analyze_path("ReAnalyzed1280x720.BMP"), "reanalyzed1280x720.bmp");

  // The stream holds the whole file, header included, so its length and bytes must equal the
  // embedded ones. An unknown name gives a null stream, as the last check shows.
  auto stream = get_analyze_resource("ReAnalyzed1280x720.bmp");
  ASSERT_TRUE(stream);
  const std::string copy = stream->str();
  const auto [size, bytes] = get_analyze_bin_resource("reanalyzed1280x720.bmp");
  ASSERT_EQ(copy.size(), size);
  EXPECT_EQ(std::memcmp(copy.data(), bytes, size), 0);
  EXPECT_FALSE(get_analyze_resource("missing.bmp"));
}

TEST(MessageBitmaps, LoaderDescribesTheEmbeddedPixels) {
  const FrameData entry = AnalyzeMessageImageImpl::loadBmp("PreviewNotAnalyzed1920x1080.bmp");
  const auto [size, bytes] = get_analyze_bin_resource("previewnotanalyzed1920x1080.bmp");
  // The frame points into the embedded bytes just past the header; nothing is copied, so the entry
  // does not own its pixels.
  EXPECT_EQ(entry.data, bytes + 138);
  EXPECT_EQ(entry.memoryType, zenoth::core::MEMORY_TYPE_HOST);
  EXPECT_EQ(entry.colorType, zenoth::core::COLOR_TYPE_RGBA_8U);
  EXPECT_EQ(entry.size, 1920u * 1080 * 4);
  EXPECT_EQ(entry.width, 1920);
  EXPECT_EQ(entry.height, 1080);
  EXPECT_EQ(entry.rowBytes, 1920 * 4);
  EXPECT_EQ(entry.isBottomUp, 1);
  EXPECT_TRUE(AnalyzeMessageImageImpl::loadBmp("nothing.bmp").empty());

  AnalyzeMessageImageImpl image;
  // Each list holds just the 720 and 1080 line bitmaps, smaller first, although larger files are
  // embedded too. That is why a 4K frame is served by the 1080 bitmap at scale 2.
  for (const auto* list : {&image.notAnalyzed(), &image.select(), &image.reAnalyzed()}) {
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].height, 720);
    EXPECT_EQ((*list)[1].height, 1080);
  }
  EXPECT_TRUE(image.blending());
}

struct Choice {
  int width, height;
  float widthFactor;
  int chosenHeight;
  float scale;
};

TEST(MessageBitmaps, SizeAndScaleForTheOutputFrame) {
  AnalyzeMessageImageImpl image;
  // The expected scales equal the smaller of width x factor and height, divided by the chosen
  // bitmap's height. For 1080 x 1920 at 0.75 that is 810 / 720 = 1.125; for 1920 x 1080 at 0.75
  // the width gives 1440, so the height of 1080 decides and the scale stays 1.
  const Choice choices[] = {
      {1280, 720, 1.0f, 720, 1.0f},    {1920, 1080, 1.0f, 1080, 1.0f},
      {3840, 2160, 1.0f, 1080, 2.0f},  {1000, 600, 1.0f, 720, 600.0f / 720.0f},
      {1080, 1920, 1.0f, 1080, 1.0f},  {1080, 1920, 0.75f, 720, 1.125f},  // portrait
      {1920, 1080, 0.75f, 1080, 1.0f}, {1080, 1080, 1.0f, 1080, 1.0f},    // a tie takes the larger
      {4096, 2160, 1.0f, 1080, 2.0f},
  };
  for (const auto& c : choices) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " factor " + std::to_string(c.widthFactor));
    auto output = std::make_shared<FrameData>();
    output->width = c.width;
    output->height = c.height;
    // Zero is none of the expected scales, so a call that leaves the scale unset fails the
    // comparison.
    float scale = 0;
    const auto chosen = AnalyzeMessageImageImpl::selectImage(scale, output, image.notAnalyzed(), c.widthFactor);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->height, c.chosenHeight);
    EXPECT_FLOAT_EQ(scale, c.scale);
  }
}

TEST(MessageBitmaps, ProcessWideInstanceLivesWhileUsed) {
  // The counts below are absolute, so no other holder of the shared instance may be alive when
  // this test starts. Images constructed directly, as in the tests above, are not counted.
  ASSERT_EQ(analyzeMessageImageUseCount(), 0);
  std::shared_ptr<AnalyzeMessageImage> none;
  releaseAnalyzeMessageImage(none);
  EXPECT_EQ(analyzeMessageImageUseCount(), 0);

  auto first = getAnalyzeMessageImage();
  auto second = getAnalyzeMessageImage();
  EXPECT_EQ(first, second);
  EXPECT_EQ(analyzeMessageImageUseCount(), 2);
  // A weak pointer shows whether the instance still exists without adding to the use count. The
  // first release clears only the caller's pointer; the second, from the last holder, destroys the
  // instance.
  const std::weak_ptr<AnalyzeMessageImage> watch = first;
  releaseAnalyzeMessageImage(first);
  EXPECT_FALSE(first);
  EXPECT_FALSE(watch.expired());
  releaseAnalyzeMessageImage(second);
  EXPECT_EQ(analyzeMessageImageUseCount(), 0);
  EXPECT_TRUE(watch.expired());

  // The instance can be had again after its last holder has let it go.
  auto again = getAnalyzeMessageImage();
  EXPECT_TRUE(again);
  releaseAnalyzeMessageImage(again);
  EXPECT_EQ(analyzeMessageImageUseCount(), 0);
}

class MessageRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ready = gputest::readyManager();
    ASSERT_TRUE(ready);
    manager_ = std::move(ready);
    image_ = std::make_unique<AnalyzeMessageImageImpl>();
    ASSERT_TRUE(image_->setDevice(manager_));
  }
  // The image is dropped while manager_ still keeps the device alive. This also runs after a
  // failed SetUp, when image_ may be null and the reset does nothing.
  void TearDown() override { image_.reset(); }

  // An 8-bit BGRA frame of one value, rendered with a message the way the render does it.
  template <class Render>
  std::vector<std::uint8_t> render(int width, int height, std::uint8_t value, std::uint8_t alpha, Render&& message,
                                   std::vector<std::uint8_t>& input) {
    // The caller keeps this buffer, as the CPU reference needs the frame as it was before the
    // blend. All four channels get the value first, then every fourth byte is overwritten with the
    // alpha.
    input.assign(static_cast<std::size_t>(width) * height * 4, value);
    for (std::size_t at = 3; at < input.size(); at += 4) input[at] = alpha;
    std::vector<std::uint8_t> result(input.size(), 0);
    FrameData host{input.data(),
                   zenoth::core::MEMORY_TYPE_HOST,
                   zenoth::core::COLOR_TYPE_BGRA_8U,
                   static_cast<std::uint32_t>(input.size()),
                   width,
                   height,
                   width * 4,
                   0};
    EXPECT_FALSE(manager_->createBufferInput(host).empty());
    // The same description now serves the output, with only the pixel pointer changed. The manager
    // has recorded the input frame by then, so the later upload still reads from the input.
    host.data = result.data();
    auto output = std::make_shared<FrameData>(manager_->createBufferOutput(host));
    // The order matters: the frame is uploaded, copied from the input buffer to the output buffer,
    // blended over there, and only then read back into the result.
    EXPECT_TRUE(manager_->copyToVulkan() && manager_->copyVulkan());
    EXPECT_TRUE(message(*image_, output));
    EXPECT_TRUE(manager_->copyFromVulkan());
    return result;
  }

  std::shared_ptr<BufferManager> manager_;
  std::unique_ptr<AnalyzeMessageImageImpl> image_;
};

// The not-analysed message over a grey 4K frame: the 1920 x 1080 bitmap at scale 2, as the CPU
// reference blends it. The picture is left in the build folder to look at.
TEST_F(MessageRenderTest, NotAnalysedOverGrey4kMatchesTheCpuReference) {
  std::vector<std::uint8_t> grey;
  const auto result = render(
      3840, 2160, 128, 255, [](AnalyzeMessageImage& m, auto output) { return m.not_analyze_render(output); }, grey);
  const FrameData bitmap = AnalyzeMessageImageImpl::loadBmp("previewnotanalyzed1920x1080.bmp");
  // The last member of each picture follows its isBottomUp: set for the bitmap, whose rows start
  // at the bottom, and clear for the host frame.
  const auto expected = gputest::referenceBlend({static_cast<const std::uint8_t*>(bitmap.data), 1920, 1080, true},
                                                {grey.data(), 3840, 2160, false}, 2.0f);
  EXPECT_LE(gputest::maxDifference(expected, result.data()), 1);
  // Alpha 153 of 255 is 0.6, which leaves 0.4 of the grey: 51.2, stored as 51.
  EXPECT_EQ(result[0], 51);  // 128 x 0.4, black at alpha 153 over grey
  EXPECT_EQ(result[3], 255);

  vop::host::Image picture;
  picture.allocate(3840, 2160, vop::host::PixelFormat::Bgra8);
  // Both sides must hold 3840 x 2160 x 4 = 33177600 bytes, so the picture has to be allocated
  // before the copy.
  std::memcpy(picture.pixels.data(), result.data(), result.size());
  std::string error;
  const auto path = std::filesystem::path(VOP_BINARY_DIR) / "gpu" / "not_analysed_over_grey_3840x2160.png";
  EXPECT_TRUE(vop::host::writeImage(path, picture, error)) << error;
}

// Black at alpha 153 over white gives 102; the output alpha stays the frame's own.
TEST_F(MessageRenderTest, DimmedBlackOverWhiteKeepsTheFrameAlpha) {
  std::vector<std::uint8_t> white;
  const auto result = render(
      1920, 1080, 255, 77, [](AnalyzeMessageImage& m, auto output) { return m.re_analyze_render(output); }, white);
  EXPECT_EQ(result[0], 102);
  EXPECT_EQ(result[1], 102);
  EXPECT_EQ(result[2], 102);
  // The alpha of 77 differs from the bitmap's 153 and from full opacity, so a blend that wrote
  // either would show. The assertion stops at the first wrong pixel instead of reporting some two
  // million.
  for (std::size_t at = 3; at < result.size(); at += 4) {
    ASSERT_EQ(result[at], 77) << at;
  }
  const FrameData bitmap = AnalyzeMessageImageImpl::loadBmp("reanalyzed1920x1080.bmp");
  const auto expected = gputest::referenceBlend({static_cast<const std::uint8_t*>(bitmap.data), 1920, 1080, true},
                                                {white.data(), 1920, 1080, false}, 1.0f);
  EXPECT_LE(gputest::maxDifference(expected, result.data()), 1);
}

// Portrait: the select message is drawn from the 1280 x 720 bitmap at 1.125.
TEST_F(MessageRenderTest, SelectMessageOnAPortraitFrame) {
  std::vector<std::uint8_t> grey;
  const auto result = render(
      1080, 1920, 200, 255, [](AnalyzeMessageImage& m, auto output) { return m.not_analyze_select_render(output); },
      grey);
  const FrameData bitmap = AnalyzeMessageImageImpl::loadBmp("previewnotanalyzedselect1280x720.bmp");
  // At 1.125 the bitmap covers 1440 x 810 pixels, wider than the 1080 pixel frame. Centred, it
  // loses 180 pixels on each side, so this also covers a message cut off by the frame's edges.
  const auto expected = gputest::referenceBlend({static_cast<const std::uint8_t*>(bitmap.data), 1280, 720, true},
                                                {grey.data(), 1080, 1920, false}, 1.125f);
  EXPECT_LE(gputest::maxDifference(expected, result.data()), 1);
}

TEST(MessageBitmaps, WithoutADeviceNothingIsDrawn) {
  AnalyzeMessageImageImpl image;
  EXPECT_TRUE(image.setDevice(nullptr));  // it has a compositor; the compositor refuses the null manager
  // The frame has a valid size but no pixels; the size is what the choice of bitmap and scale
  // works from.
  auto output = std::make_shared<FrameData>();
  output->width = 1920;
  output->height = 1080;
  EXPECT_FALSE(image.not_analyze_render(output));
}

}  // namespace
