// Shared buffers: growth, reuse and the row copies of host-memory frames.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "GpuTestSupport.h"
#include "arvo/vulkan/ObjectCount.h"

using namespace arvo::vulkan;
using zenoth::core::FrameData;

namespace {

// Gives each test its own manager and device. Buffers made from them are locals of the test body,
// so they are destroyed before the manager, as Vulkan requires of objects that belong to a device.
class SharedBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager_ = gputest::readyManager();
    ASSERT_TRUE(manager_);
  }
  // The buffer starts without memory: createBuffers has to succeed before either copy can, as
  // CopiesNeedHostMemory shows.
  BufferHost makeHost() const { return BufferHost(manager_->device(), manager_->physicalDevice()); }

  // A frame over `bytes`: `height` rows `rowBytes` apart, `size` bytes long.
  static FrameData frameOver(std::vector<std::uint8_t>& bytes, int height, int rowBytes, std::uint32_t size) {
    // The frame only points into the vector, which must outlive it and not be resized. The size is
    // passed separately so that a test can claim a length other than the vector's.
    FrameData frame;
    frame.data = bytes.data();
    frame.memoryType = zenoth::core::MEMORY_TYPE_HOST;
    frame.colorType = zenoth::core::COLOR_TYPE_BGRA_8U;
    frame.size = size;
    // Three pixels of 4 bytes make a packed row of 12 bytes, so two rows fill the 24-byte buffers
    // used below.
    frame.width = 3;
    frame.height = height;
    frame.rowBytes = rowBytes;
    return frame;
  }

  std::unique_ptr<BufferManager> manager_;
};

}  // namespace

TEST(FindMemoryTypeIndex, TakesLowestAllowedTypeWithAllWantedFlags) {
  auto manager = gputest::readyManager();
  ASSERT_TRUE(manager);
  const auto properties = manager->physicalDevice().getMemoryProperties();
  vk::MemoryRequirements all;
  // With every type allowed, only the wanted flag decides. The loop below then checks that no
  // lower index carries that flag, which makes the answer the lowest match.
  all.memoryTypeBits = ~0u;
  const auto local = findMemoryTypeIndex(manager->physicalDevice(), all, vk::MemoryPropertyFlagBits::eDeviceLocal);
  ASSERT_TRUE(local.has_value());
  EXPECT_TRUE(properties.memoryTypes[*local].propertyFlags & vk::MemoryPropertyFlagBits::eDeviceLocal);
  for (std::uint32_t i = 0; i < *local; ++i) {
    EXPECT_FALSE(properties.memoryTypes[i].propertyFlags & vk::MemoryPropertyFlagBits::eDeviceLocal);
  }
  vk::MemoryRequirements none;
  none.memoryTypeBits = 0;
  // No flags are wanted here, so the empty mask alone is what leaves no candidate.
  EXPECT_FALSE(findMemoryTypeIndex(manager->physicalDevice(), none, {}).has_value());
}

TEST_F(SharedBufferTest, GrowsOnlyAndKeepsObjectsForSmallerSizes) {
  BufferHost buffer = makeHost();
  // Counted after construction, so the equal count below shows that a request for 0 bytes succeeds
  // without creating anything.
  const auto before = vulkanObjectsCreated();
  EXPECT_TRUE(buffer.createBuffers(nullptr, 0));
  EXPECT_FALSE(buffer.buffer());
  EXPECT_EQ(vulkanObjectsCreated(), before);

  ASSERT_TRUE(buffer.createBuffers(nullptr, 1000));
  EXPECT_TRUE(buffer.buffer());
  EXPECT_TRUE(buffer.hostBuffer());
  EXPECT_TRUE(buffer.hostFlag());
  EXPECT_EQ(buffer.externalHandle(), nullptr);  // nothing to export on this platform
  const vk::Buffer device = buffer.buffer();
  const vk::Buffer host = buffer.hostBuffer();
  const auto grown = vulkanObjectsCreated();

  // 600 bytes fit in the 1000 already there: the size follows the request while the capacity and
  // both handles stay. Code that needs the allocated length must therefore ask for the capacity.
  ASSERT_TRUE(buffer.createBuffers(nullptr, 600));
  EXPECT_EQ(vulkanObjectsCreated(), grown);
  EXPECT_EQ(buffer.buffer(), device);
  EXPECT_EQ(buffer.hostBuffer(), host);
  EXPECT_EQ(buffer.size(), 600u);
  EXPECT_EQ(buffer.hostSize(), 600u);
  EXPECT_EQ(buffer.capacity(), 1000u);
  EXPECT_EQ(buffer.hostCapacity(), 1000u);

  // 4000 exceeds the capacity of 1000, so the buffer grows, to exactly the requested length.
  ASSERT_TRUE(buffer.createBuffers(nullptr, 4000));
  EXPECT_EQ(buffer.capacity(), 4000u);
  EXPECT_EQ(buffer.hostSize(), 4000u);
}

TEST_F(SharedBufferTest, PaddedRowsTravelAsPackedRows) {
  BufferHost buffer = makeHost();
  ASSERT_TRUE(buffer.createBuffers(nullptr, 24));
  std::vector<std::uint8_t> in(32);
  // The bytes count from 1 to 32: row 0 has pixels 1 to 12 and padding 13 to 16, row 1 has pixels
  // 17 to 28 and padding 29 to 32.
  std::iota(in.begin(), in.end(), std::uint8_t{1});
  ASSERT_TRUE(buffer.copyToVulkan(frameOver(in, 2, 16, 32)));

  // 0xEE (238) does not occur in the input, so a padding byte carried across would show.
  std::vector<std::uint8_t> out(32, 0xEE);
  ASSERT_TRUE(buffer.copyFromVulkan(frameOver(out, 2, 16, 32)));
  // Frame offsets 0 and 16 hold 12 bytes each; the padding is left alone.
  EXPECT_TRUE(std::equal(in.begin(), in.begin() + 12, out.begin()));
  EXPECT_TRUE(std::equal(in.begin() + 16, in.begin() + 28, out.begin() + 16));
  EXPECT_TRUE(std::all_of(out.begin() + 12, out.begin() + 16, [](auto b) { return b == 0xEE; }));
  EXPECT_TRUE(std::all_of(out.begin() + 28, out.end(), [](auto b) { return b == 0xEE; }));

  // The packed buffer read back as one block shows the rows side by side.
  std::vector<std::uint8_t> packed(24);
  // A row distance of 12 equals the packed row, so the second row now begins at offset 12 instead
  // of 16.
  ASSERT_TRUE(buffer.copyFromVulkan(frameOver(packed, 2, 12, 24)));
  EXPECT_TRUE(std::equal(in.begin(), in.begin() + 12, packed.begin()));
  EXPECT_TRUE(std::equal(in.begin() + 16, in.begin() + 28, packed.begin() + 12));
}

TEST_F(SharedBufferTest, FramesThatDoNotHoldTheirRowsAreRefusedUntouched) {
  BufferHost buffer = makeHost();
  ASSERT_TRUE(buffer.createBuffers(nullptr, 24));
  std::vector<std::uint8_t> source(32, 7);
  // A valid copy fills the buffer with sevens first, so a refused read that still wrote something
  // would show up against the 0xA5 fill.
  ASSERT_TRUE(buffer.copyToVulkan(frameOver(source, 2, 16, 32)));

  // All cases are measured against the 24-byte buffer. Two rows mean 12 bytes each, so a distance
  // of 8 is too short, and a distance of 16 needs 16 + 12 = 28 bytes, one more than 27. With 48
  // rows less than one byte is left per row, and 24 does not divide by 5.
  struct Case {
    const char* what;
    int height;
    int rowBytes;
    std::uint32_t size;
  } cases[] = {
      {"row bytes shorter than a packed row", 2, 8, 20},
      {"frame ends before its last row", 2, 16, 27},
      {"negative row bytes", 2, -16, 32},
      {"negative height", -2, 16, 32},
      {"more rows than the buffer holds bytes", 48, 16, 48 * 16},
      {"rows that do not divide the buffer", 5, 16, 80},
  };
  for (const auto& c : cases) {
    // The frame's memory is exactly `size` bytes, followed by a guard area.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(c.size) + 64, 0xA5);
    FrameData frame = frameOver(bytes, c.height, c.rowBytes, c.size);
    EXPECT_FALSE(buffer.copyFromVulkan(frame)) << c.what;
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](auto b) { return b == 0xA5; })) << c.what;
    EXPECT_FALSE(buffer.copyToVulkan(frame)) << c.what;
  }

  FrameData noData = frameOver(source, 2, 16, 32);
  noData.data = nullptr;
  EXPECT_FALSE(buffer.copyToVulkan(noData));
  EXPECT_FALSE(buffer.copyFromVulkan(noData));

  // Height 0 with a size that differs from the buffer: nothing to move, not an error.
  std::vector<std::uint8_t> empty(8, 0x5A);
  // The frame's 8 bytes do not match the buffer's 24, yet with no rows the size does not matter
  // and the call succeeds.
  EXPECT_TRUE(buffer.copyFromVulkan(frameOver(empty, 0, 16, 8)));
  EXPECT_TRUE(std::all_of(empty.begin(), empty.end(), [](auto b) { return b == 0x5A; }));
}

TEST_F(SharedBufferTest, CopiesNeedHostMemory) {
  BufferHost buffer = makeHost();
  std::vector<std::uint8_t> bytes(32);
  EXPECT_FALSE(buffer.copyToVulkan(frameOver(bytes, 2, 16, 32)));
  EXPECT_FALSE(buffer.copyFromVulkan(frameOver(bytes, 2, 16, 32)));
}

TEST_F(SharedBufferTest, HostImageKindCopiesNothing) {
  // For this kind a true result does not mean that bytes moved: both copies succeed without
  // touching the frame, and createSharedBuffer succeeds without making a buffer.
  BufferVulkanImage image(manager_->device(), manager_->physicalDevice());
  std::vector<std::uint8_t> bytes(32, 3);
  EXPECT_EQ(image.memoryType(), zenoth::core::MEMORY_TYPE_VULKAN_IMAGE);
  EXPECT_TRUE(image.copyToVulkan(frameOver(bytes, 2, 16, 32)));
  EXPECT_TRUE(image.copyFromVulkan(frameOver(bytes, 2, 16, 32)));
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](auto b) { return b == 3; }));
  EXPECT_TRUE(image.createSharedBuffer(nullptr, 16, nullptr));
  EXPECT_FALSE(image.buffer());
}
