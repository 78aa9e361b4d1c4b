// The exposure pass on the machine's Vulkan device against a CPU reference of its arithmetic:
// RGB times the exposure, alpha unchanged; with a table, RGB clamped to [0, 1] and looked up with
// trilinear interpolation (red index fastest); component orders honoured on read and write.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "PavroReference.h"
#include "TestSupport.h"
#include "arvo/vulkan/PavroImpl.h"

using namespace arvo::vulkan;
using zenoth::core::FrameData;

namespace {

using namespace colourtest;

// Checks the pass's rendered frames against a CPU reference and against ffmpeg, and its uniform
// values, without a device, against literals. The fixture gives each test its own manager and
// pass, and run() takes one frame through them: import a table if there is one, create the
// buffers, copy to Vulkan, render, copy back, compare. The copies around render matter, since the
// pixels being filled and compared lie in host memory. An imported table stays in the pass from
// one run to the next, and the last argument of render decides whether it is applied.
class PavroTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ready = colourtest::readyManager();
    ASSERT_TRUE(ready);
    manager_ = std::move(ready);
    pass_ = std::make_shared<PavroImpl>();
    ASSERT_TRUE(pass_->setDevice(manager_));
  }
  // Drops the fixture's pass while manager_ is still held, the order the members would follow
  // anyway, as pass_ is declared after manager_.
  void TearDown() override { pass_.reset(); }

  // Largest difference beyond the tolerance (0 when every channel is within it).
  float run(int inLayout, int outLayout, const std::vector<float>* table, int lattice) {
    // expected takes the output layout, so the reference is stored in the same form as the pass's
    // result and the two compare channel by channel.
    Frame in(inLayout, 64, 32), out(outLayout, 64, 32), expected(outLayout, 64, 32);
    fill(in, 0x51u + inLayout);
    if (table != nullptr) {
      // The checks here are the non-fatal kind: a fatal ASSERT returns without a value and cannot
      // stand in a function that returns float.
      EXPECT_TRUE(pass_->importLut(*table));
    }
    auto input = std::make_shared<FrameData>(manager_->createBufferInput(in.host()));
    auto output = std::make_shared<FrameData>(manager_->createBufferOutput(out.host()));
    EXPECT_TRUE(manager_->copyToVulkan());
    // 1600 over 800 is the factor 2 given to reference() below; if one changes, the other must
    // follow.
    EXPECT_TRUE(pass_->render(input, output, 1600, 800, table != nullptr));
    EXPECT_TRUE(manager_->copyFromVulkan());
    reference(in, expected, 2.0f, table, lattice);
    float worst = 0;
    for (std::size_t i = 0; i < out.channels(); ++i) {
      const float e = expected.get(i);
      // Only an excess raises worst: with a tolerance of 0.004, a difference of 0.003 gives -0.001
      // and leaves 0, while 0.006 gives 0.002.
      worst = std::max(worst, std::fabs(out.get(i) - e) - out.tolerance(e));
    }
    return worst;
  }

  std::shared_ptr<IBufferManager> manager_;
  std::shared_ptr<PavroImpl> pass_;
};

TEST_F(PavroTest, EveryLayoutWithAndWithoutATable) {
  const auto table = clipToolTable(17);
  for (int layout = 1; layout <= 8; ++layout) {
    SCOPED_TRACE(layout);
    // From the second layout on, the pass still holds the table of the round before, so this also
    // shows that a table is left out when it is not asked for.
    EXPECT_LE(run(layout, layout, nullptr, 0), 0.0f);
    EXPECT_LE(run(layout, layout, &table, 17), 0.0f);
  }
}

TEST_F(PavroTest, InputAndOutputInDifferentLayouts) {
  const auto table = clipToolTable(17);
  // Each of the eight layouts occurs at least once, as input or as output.
  const std::pair<int, int> pairs[] = {{5, 1}, {1, 8}, {6, 3}, {4, 7}, {8, 5}, {2, 6}};
  for (const auto& [in, out] : pairs) {
    SCOPED_TRACE(std::to_string(in) + " -> " + std::to_string(out));
    EXPECT_LE(run(in, out, nullptr, 0), 0.0f);
    EXPECT_LE(run(in, out, &table, 17), 0.0f);
  }
}

// 8-bit BGRA against ffmpeg: colorchannelmixer for the factor, then lut3d (trilinear) on a .cube
// file written from the same table.
TEST_F(PavroTest, MatchesFfmpegWithinTwoSteps) {
  kvtest::ScratchFolder scratch;
  const int n = 17;
  const auto table = clipToolTable(n);
  Frame in(5, 64, 32), out(5, 64, 32);
  fill(in, 0x77u);
  {
    // The inner block closes both files, and so flushes them, before ffmpeg opens them.
    std::ofstream cube(scratch.path() / "look.cube");
    cube << "LUT_3D_SIZE " << n << "\n";
    // Nine significant digits bring a float back exactly from text. The triples go out in table
    // order, red fastest, which is also the order of a .cube file.
    cube.precision(9);
    for (std::size_t i = 0; i < table.size(); i += 3)
      cube << table[i] << " " << table[i + 1] << " " << table[i + 2] << "\n";
    std::ofstream raw(scratch.path() / "in.raw", std::ios::binary);
    raw.write(reinterpret_cast<const char*>(in.bytes.data()), static_cast<std::streamsize>(in.bytes.size()));
  }
  const auto ffmpeg = kvtest::runProgram(
      {"ffmpeg",
       "-nostdin",
       "-v",
       "error",
       "-y",
       "-f",
       "rawvideo",
       "-pix_fmt",
       "bgra",
       "-s",
       "64x32",
       "-i",
       (scratch.path() / "in.raw").string(),
       "-vf",
       "colorchannelmixer=rr=2:gg=2:bb=2,lut3d=file=" + (scratch.path() / "look.cube").string() + ":interp=trilinear",
       "-f",
       "rawvideo",
       "-pix_fmt",
       "bgra",
       (scratch.path() / "out.raw").string()},
      {}, true);
  ASSERT_EQ(ffmpeg.exitCode, 0);
  std::ifstream result(scratch.path() / "out.raw", std::ios::binary);
  // istreambuf_iterator takes the raw bytes; a formatted read would skip those that look like
  // white space.
  const std::vector<std::uint8_t> theirs{std::istreambuf_iterator<char>(result), std::istreambuf_iterator<char>()};
  // 64 x 32 pixels of 4 bytes make 8192; the loop below indexes the pass's output by this size.
  ASSERT_EQ(theirs.size(), in.bytes.size());

  ASSERT_TRUE(pass_->importLut(table));
  auto input = std::make_shared<FrameData>(manager_->createBufferInput(in.host()));
  auto output = std::make_shared<FrameData>(manager_->createBufferOutput(out.host()));
  ASSERT_TRUE(manager_->copyToVulkan());
  ASSERT_TRUE(pass_->render(input, output, 1600, 800, true));
  ASSERT_TRUE(manager_->copyFromVulkan());
  int worst = 0;
  for (std::size_t i = 0; i < theirs.size(); ++i) {
    if (i % 4 == 3) continue;  // alpha: ffmpeg's filters pass it as they like
    worst = std::max(worst, std::abs(int{theirs[i]} - int{out.bytes[i]}));
  }
  // Byte 200 doubles to 400, which ffmpeg clips to 255 between its filters, just as the pass
  // clamps 1.57 to 1 before the lookup.
  EXPECT_LE(worst, 2);
}

TEST_F(PavroTest, TableIsUploadedOnlyWhenItChanges) {
  const auto table = clipToolTable(5);
  // Run only to get the table onto the device, so that the count read below already includes it.
  run(5, 5, &table, 5);
  Frame in(5, 64, 32), out(5, 64, 32);
  auto input = std::make_shared<FrameData>(manager_->createBufferInput(in.host()));
  auto output = std::make_shared<FrameData>(manager_->createBufferOutput(out.host()));
  const auto uploads = pass_->tableUploads();
  EXPECT_TRUE(pass_->render(input, output, 800, 800, true));
  EXPECT_EQ(pass_->tableUploads(), uploads);
  // Importing equal values again counts as a change: one more upload is expected, with no
  // comparison of contents.
  pass_->importLut(table);
  EXPECT_TRUE(pass_->render(input, output, 800, 800, true));
  EXPECT_EQ(pass_->tableUploads(), uploads + 1);
}

TEST(PavroParameters, UniformBlockAndTables) {
  PavroImpl pass;
  FrameData bgra8;
  bgra8.colorType = zenoth::core::COLOR_TYPE_BGRA_8U;
  bgra8.width = 64;
  bgra8.height = 32;
  FrameData rgbaF = bgra8;
  rgbaF.colorType = zenoth::core::COLOR_TYPE_RGBA_32F;

  auto p = pass.parameters(bgra8, rgbaF, 1600, 800, true);
  EXPECT_EQ(p.width, 64u);
  EXPECT_EQ(p.height, 32u);
  EXPECT_FLOAT_EQ(p.exposure, 2.0f);
  EXPECT_EQ(p.apply_lut, 0u);  // no table imported
  EXPECT_EQ(p.src_component, 1u);
  EXPECT_EQ(p.dst_component, 0u);
  EXPECT_EQ(p.src_range, 0u);
  EXPECT_EQ(p.dst_range, 0u);
  // 16-bit frames carry the host's range (white at 32768).
  FrameData bgra16 = bgra8;
  bgra16.colorType = zenoth::core::COLOR_TYPE_BGRA_16U;
  FrameData rgba16 = bgra8;
  rgba16.colorType = zenoth::core::COLOR_TYPE_RGBA_16U;
  p = pass.parameters(bgra16, rgbaF, 1600, 800, false);
  EXPECT_EQ(p.src_range, 1u);
  EXPECT_EQ(p.dst_range, 0u);
  p = pass.parameters(bgra8, rgba16, 1600, 800, false);
  EXPECT_EQ(p.src_range, 0u);
  EXPECT_EQ(p.dst_range, 1u);
  // A zero on either side gives the neutral factor 1, which avoids both a division by zero and a
  // black frame.
  EXPECT_FLOAT_EQ(pass.parameters(bgra8, bgra8, 0, 800, false).exposure, 1.0f);
  EXPECT_FLOAT_EQ(pass.parameters(bgra8, bgra8, 800, 0, false).exposure, 1.0f);

  // 33 x 33 x 33 x 3 = 107811 floats; the lattice size follows from the count alone.
  EXPECT_TRUE(pass.importLut(std::vector<float>(107811, 0.5f)));
  EXPECT_EQ(pass.lattice(), 33);
  p = pass.parameters(bgra8, bgra8, 1600, 800, true);
  EXPECT_EQ(p.apply_lut, 1u);
  EXPECT_EQ(p.lattice, 33u);
  // Tables that are not N x N x N RGB triples with N from 2 to 65 are not kept.
  for (std::size_t count : {std::size_t{0}, std::size_t{3}, std::size_t{107810}, std::size_t{66 * 66 * 66 * 3}}) {
    // In turn: empty, N = 1, one float short of N = 33, and N = 66. The first round already finds
    // the 33-point table gone, so a refused import also discards the table held before.
    EXPECT_FALSE(pass.importLut(std::vector<float>(count, 0.5f))) << count;
    EXPECT_EQ(pass.lattice(), 0);
    EXPECT_EQ(pass.parameters(bgra8, bgra8, 1600, 800, true).apply_lut, 0u);
  }

  // The BGRA layout uses an RGBA Vulkan format too; the second value, 1, marks its component
  // order.
  EXPECT_EQ(format(5), (std::pair<VkFormat, std::uint32_t>{VK_FORMAT_R8G8B8A8_UNORM, 1}));
  EXPECT_EQ(format(2), (std::pair<VkFormat, std::uint32_t>{VK_FORMAT_R16G16B16A16_UNORM, 0}));
  EXPECT_EQ(format(7), (std::pair<VkFormat, std::uint32_t>{VK_FORMAT_R16G16B16A16_SFLOAT, 1}));
  EXPECT_EQ(format(4), (std::pair<VkFormat, std::uint32_t>{VK_FORMAT_R32G32B32A32_SFLOAT, 0}));
  EXPECT_EQ(format(9), (std::pair<VkFormat, std::uint32_t>{VK_FORMAT_UNDEFINED, 0}));

  // Before any device: nothing to render with.
  auto frame = std::make_shared<FrameData>(bgra8);
  EXPECT_FALSE(pass.render(frame, frame, 1600, 800, false));
  EXPECT_FALSE(pass.setDevice(nullptr));
}

}  // namespace
