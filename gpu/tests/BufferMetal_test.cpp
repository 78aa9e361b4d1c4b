// Metal frames over the platform's Metal layer: the blits recorded on the host's queue and the
// bytes that come back through the Vulkan device.
#include <gtest/gtest.h>

#include "GpuTestSupport.h"
#include "vop/platform/Metal.h"

namespace {

namespace metal = vop::platform::metal;
using arvo::vulkan::BufferManager;
using gputest::HostFrame;
using zenoth::core::FrameData;

// A host frame's bytes in a Metal buffer, described by the frame.
struct MetalFrame {
  metal::Buffer buffer;
  FrameData frame;
  explicit MetalFrame(HostFrame& host) : buffer(host.bytes.data(), host.bytes.size()), frame(host.frame) {
    frame.data = &buffer;
    frame.memoryType = zenoth::core::MEMORY_TYPE_METAL_BUFFER;
  }
};

class MetalFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    manager_ = gputest::readyManager();
    ASSERT_TRUE(manager_);
    manager_->setCommandQueuee(&queue_);
  }
  bool passThrough(const FrameData& in, const FrameData& out) {
    return !manager_->createBufferInput(in).empty() && !manager_->createBufferOutput(out).empty() &&
           manager_->copyToVulkan() && manager_->copyVulkan() && manager_->copyFromVulkan();
  }
  metal::CommandQueue queue_;
  std::unique_ptr<BufferManager> manager_;
};

TEST_F(MetalFrames, PackedFrameMovesWithOneBlitEachWay) {
  HostFrame in(zenoth::core::COLOR_TYPE_BGRA_8U, 256, 64, 0, 0x41u);
  HostFrame out(zenoth::core::COLOR_TYPE_BGRA_8U, 256, 64, 0, 0x42u);
  MetalFrame mIn(in), mOut(out);
  ASSERT_TRUE(passThrough(mIn.frame, mOut.frame));
  EXPECT_EQ(in.bytes, out.bytes);
  const auto committed = queue_.committed();
  ASSERT_EQ(committed.size(), 2u);
  for (const auto& copies : committed) {
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].size, in.bytes.size());
    EXPECT_EQ(copies[0].sourceOffset, 0u);
    EXPECT_EQ(copies[0].destinationOffset, 0u);
  }
  EXPECT_EQ(committed[0][0].source, &mIn.buffer);
  EXPECT_EQ(committed[1][0].destination, &mOut.buffer);
}

TEST_F(MetalFrames, PaddedFullHdFrameMovesOneRowBlitPerRow) {
  const int padding = 128;
  HostFrame in(zenoth::core::COLOR_TYPE_BGRA_16U, 1920, 1080, padding, 0x51u);
  HostFrame out(zenoth::core::COLOR_TYPE_BGRA_16U, 1920, 1080, padding, 0x52u);
  const HostFrame untouched = out;
  MetalFrame mIn(in), mOut(out);
  ASSERT_TRUE(passThrough(mIn.frame, mOut.frame));

  const std::uint64_t packedRow = 1920u * 8u;
  const auto committed = queue_.committed();
  ASSERT_EQ(committed.size(), 2u);  // one command buffer per direction
  for (std::size_t direction = 0; direction < 2; ++direction) {
    const auto& copies = committed[direction];
    ASSERT_EQ(copies.size(), 1080u);
    for (std::uint64_t r = 0; r < 1080; ++r) {
      const std::uint64_t framed = r * static_cast<std::uint64_t>(in.frame.rowBytes);
      const std::uint64_t packed = r * packedRow;
      ASSERT_EQ(copies[r].size, packedRow);
      ASSERT_EQ(copies[r].sourceOffset, direction == 0 ? framed : packed) << r;
      ASSERT_EQ(copies[r].destinationOffset, direction == 0 ? packed : framed) << r;
    }
  }
  EXPECT_EQ(gputest::firstDifferentRow(in, out, packedRow), -1);
  for (int r = 0; r < out.frame.height; ++r) {  // the padding stays the host's
    ASSERT_EQ(std::memcmp(out.row(r) + packedRow, untouched.row(r) + packedRow, padding), 0) << r;
  }
}

TEST_F(MetalFrames, EmptyAndBrokenFrames) {
  HostFrame in(zenoth::core::COLOR_TYPE_BGRA_8U, 64, 16, 32, 0x61u);
  HostFrame out(zenoth::core::COLOR_TYPE_BGRA_8U, 64, 16, 32, 0x62u);
  const HostFrame untouched = out;
  MetalFrame mIn(in), mOut(out);
  ASSERT_TRUE(passThrough(mIn.frame, mOut.frame));
  queue_.clearCommitted();

  // Height 0 with a byte length unlike the buffer's: an empty command buffer, committed, true.
  FrameData empty = mIn.frame;
  empty.height = 0;
  empty.size = 1;
  EXPECT_TRUE(manager_->inputBuffer()->copyToVulkan(empty));
  ASSERT_EQ(queue_.committed().size(), 1u);
  EXPECT_TRUE(queue_.committed()[0].empty());
  queue_.clearCommitted();

  // A frame that ends before its last row, or whose Metal buffer is shorter than it claims, is
  // refused before anything is encoded.
  mOut.frame.size -= static_cast<std::uint32_t>(mOut.frame.rowBytes);
  EXPECT_FALSE(manager_->outputBuffer()->copyFromVulkan(mOut.frame));
  metal::Buffer shortBuffer(out.bytes.data(), out.bytes.size() / 2);
  FrameData shortFrame = out.frame;
  shortFrame.data = &shortBuffer;
  shortFrame.memoryType = zenoth::core::MEMORY_TYPE_METAL_BUFFER;
  EXPECT_FALSE(manager_->outputBuffer()->copyFromVulkan(shortFrame));
  EXPECT_TRUE(queue_.committed().empty());
  EXPECT_EQ(out.bytes.size(), untouched.bytes.size());
  EXPECT_EQ(gputest::firstDifferentRow(in, out, 64u * 4u), -1);  // still the first round trip
}

}  // namespace
