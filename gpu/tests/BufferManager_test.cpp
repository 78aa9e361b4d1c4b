// Buffer manager: host frames through Vulkan and back, device-side frames, the host's objects and
// images, and the process-wide manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "GpuTestSupport.h"
#include "arvo/vulkan/ObjectCount.h"
#include "arvo/vulkan/Shared.h"

using namespace arvo::vulkan;
using gputest::HostFrame;
using zenoth::core::COLOR_TYPE;
using zenoth::core::FrameData;

namespace {

// One frame through the manager the way the render does it: in, pass-through, out.
bool passThrough(BufferManager& manager, const FrameData& in, const FrameData& out) {
  // The && chain stops at the first step that fails, so the order matters: both slots have to hold
  // a frame before the three copies run. An empty frame coming back from either create call means
  // the frame was refused, and nothing is copied then.
  return !manager.createBufferInput(in).empty() && !manager.createBufferOutput(out).empty() && manager.copyToVulkan() &&
         manager.copyVulkan() && manager.copyFromVulkan();
}

}  // namespace

TEST(FrameData, BytesPerPixelAndEmptyFrame) {
  // Types 1 to 8 have a pixel size. The values just outside that range, -1, 0 and 9, must give 0
  // bytes.
  const std::pair<int, std::uint32_t> table[] = {{0, 0}, {1, 4}, {2, 8},  {3, 8}, {4, 16}, {5, 4},
                                                 {6, 8}, {7, 8}, {8, 16}, {9, 0}, {-1, 0}};
  for (const auto& [type, bytes] : table) {
    EXPECT_EQ(zenoth::core::bytesPerPixel(type), bytes) << type;
  }
  EXPECT_TRUE(FrameData{}.empty());
  FrameData one;
  // One field that differs from its default is enough to make a frame non-empty, even with no data
  // pointer and no size. A non-empty frame is therefore not proof that there are pixels to read.
  one.isBottomUp = 1;
  EXPECT_FALSE(one.empty());
}

class BufferManagerTest : public ::testing::Test {
 protected:
  // Each test gets its own manager, so no buffer or frame carries over from another test. A fatal
  // failure here makes GoogleTest skip the test body, which is why the tests use manager_ without
  // checking it.
  void SetUp() override {
    manager_ = gputest::readyManager();
    ASSERT_TRUE(manager_);
  }
  std::unique_ptr<BufferManager> manager_;
};

TEST_F(BufferManagerTest, DeviceSideFrameDescribesPackedBuffer) {
  HostFrame host(zenoth::core::COLOR_TYPE_RGBA_32F, 1920, 1080, 0, 1, true);
  const FrameData device = manager_->createBufferInput(host.frame);
  EXPECT_EQ(device.memoryType, zenoth::core::MEMORY_TYPE_VULKAN_BUFFER);
  // The data field of a device-side frame carries the VkBuffer handle itself, cast to a pointer.
  // It is not an address of pixels and must not be dereferenced.
  EXPECT_EQ(device.data, reinterpret_cast<void*>(static_cast<VkBuffer>(manager_->inputBuffer()->gpuBuffer())));
  EXPECT_NE(device.data, nullptr);
  // 1920 * 1080 pixels of 16 bytes are 33,177,600 bytes, and one row is 1920 * 16 = 30,720 bytes,
  // so the buffer has no gaps between rows.
  EXPECT_EQ(device.size, 33'177'600u);
  EXPECT_EQ(device.rowBytes, 30'720);
  EXPECT_EQ(device.colorType, zenoth::core::COLOR_TYPE_RGBA_32F);
  EXPECT_EQ(device.width, 1920);
  EXPECT_EQ(device.height, 1080);
  EXPECT_EQ(device.isBottomUp, 1);
}

// 1920 x 1080 frames with padded rows in each pixel size the host hands over, top-down and
// bottom-up, come back bit-exact after host -> input buffer -> Vulkan copy -> output buffer -> host.
struct RoundTrip {
  COLOR_TYPE colorType;
  bool bottomUp;
};

// The base fixture supplies the ready manager and WithParamInterface supplies GetParam(), so each
// parameter runs against a manager of its own.
class PassThroughTest : public BufferManagerTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(PassThroughTest, FullHdFrameComesBackBitExact) {
  const auto [colorType, bottomUp] = GetParam();
  // The padding is in bytes, not pixels. With 4-byte pixels a row holds 1920 * 4 = 7,680 bytes of
  // picture followed by 192 bytes that the copy has to step over.
  const int padding = 192;
  HostFrame in(colorType, 1920, 1080, padding, 0x1234u + colorType, bottomUp);
  HostFrame out(colorType, 1920, 1080, padding, 0x9876u, bottomUp);
  // Taken before the copy, as the reference for the padding bytes. It only serves if the copied
  // HostFrame has bytes of its own.
  const HostFrame untouched = out;
  const std::size_t rowLength = 1920u * zenoth::core::bytesPerPixel(colorType);

  ASSERT_TRUE(passThrough(*manager_, in.frame, out.frame));
  // Only the first rowLength bytes of each row are compared, and -1 means that no row differs. The
  // padding is checked separately below, against the output's earlier contents and not against the
  // input.
  EXPECT_EQ(gputest::firstDifferentRow(in, out, rowLength), -1);
  for (int r = 0; r < out.frame.height; ++r) {  // the padding between rows is the host's
    // ASSERT ends the test at the first damaged row, so one wrong stride does not print a failure
    // for each of the 1,080 rows.
    ASSERT_EQ(std::memcmp(out.row(r) + rowLength, untouched.row(r) + rowLength, padding), 0) << r;
  }
}

INSTANTIATE_TEST_SUITE_P(HostPixelSizes, PassThroughTest,
                         ::testing::Values(RoundTrip{zenoth::core::COLOR_TYPE_BGRA_8U, false},
                                           RoundTrip{zenoth::core::COLOR_TYPE_BGRA_16U, false},
                                           RoundTrip{zenoth::core::COLOR_TYPE_BGRA_32F, false},
                                           RoundTrip{zenoth::core::COLOR_TYPE_BGRA_8U, true},
                                           RoundTrip{zenoth::core::COLOR_TYPE_BGRA_16U, true},
                                           RoundTrip{zenoth::core::COLOR_TYPE_BGRA_32F, true}),
                         [](const ::testing::TestParamInfo<RoundTrip>& info) {
                           // GoogleTest needs a distinct name for each parameter. Any type other
                           // than the first two is named "Bgra32f", so a further pixel size needs
                           // its own branch here or its name collides. {BGRA_16U, true} becomes
                           // "Bgra16BottomUp".
                           const char* size = info.param.colorType == zenoth::core::COLOR_TYPE_BGRA_8U    ? "Bgra8"
                                              : info.param.colorType == zenoth::core::COLOR_TYPE_BGRA_16U ? "Bgra16"
                                                                                                          : "Bgra32f";
                           return std::string(size) + (info.param.bottomUp ? "BottomUp" : "TopDown");
                         });

TEST_F(BufferManagerTest, RowsKeepTheirMemoryOrder) {
  // A bottom-up input (its lowest-addressed row is the picture's bottom row) read back into a
  // packed top-down frame: the GPU path moves memory rows as they are, the origin travels along.
  HostFrame in(zenoth::core::COLOR_TYPE_BGRA_8U, 64, 8, 16, 5, true);
  // The two frames differ in stride as well as in origin: the input rows are 64 * 4 + 16 = 272
  // bytes apart, the output rows 256.
  HostFrame out(zenoth::core::COLOR_TYPE_BGRA_8U, 64, 8, 0, 6, false);
  const FrameData device = manager_->createBufferInput(in.frame);
  // The device-side frame reports the input's origin, which is how a caller learns that the rows
  // are still bottom-up.
  EXPECT_EQ(device.isBottomUp, 1);
  ASSERT_FALSE(manager_->createBufferOutput(out.frame).empty());
  ASSERT_TRUE(manager_->copyToVulkan() && manager_->copyVulkan() && manager_->copyFromVulkan());
  for (int r = 0; r < 8; ++r) {
    // Row r is compared with row r, not with row 7 - r: the differing origin flags of input and
    // output must not cause a flip.
    EXPECT_EQ(std::memcmp(in.row(r), out.row(r), 64 * 4), 0) << r;
  }
}

TEST_F(BufferManagerTest, SteadyFramesCreateNoVulkanObjects) {
  HostFrame in(zenoth::core::COLOR_TYPE_BGRA_16U, 640, 360, 64, 11);
  HostFrame out(zenoth::core::COLOR_TYPE_BGRA_16U, 640, 360, 64, 12);
  // The first pass is allowed to create buffers and whatever else the copies need. The count is
  // read only after it, so that just the later passes have to get by without new objects.
  ASSERT_TRUE(passThrough(*manager_, in.frame, out.frame));
  const auto created = vulkanObjectsCreated();
  const SharedBuffer* input = manager_->inputBuffer();
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(passThrough(*manager_, in.frame, out.frame));
  }
  // A smaller frame reuses the larger buffers too.
  HostFrame small(zenoth::core::COLOR_TYPE_BGRA_16U, 320, 180, 0, 13);
  // This frame takes 320 * 180 * 8 = 460,800 bytes, against 1,843,200 for the earlier one, so it
  // fits into the buffers that exist.
  HostFrame smallOut(zenoth::core::COLOR_TYPE_BGRA_16U, 320, 180, 0, 14);
  ASSERT_TRUE(passThrough(*manager_, small.frame, smallOut.frame));
  // Neither frame has padding, so the whole byte vectors can be compared.
  EXPECT_EQ(small.bytes, smallOut.bytes);
  EXPECT_EQ(vulkanObjectsCreated(), created);
  // The same pointer shows that the slot kept its buffer object. The unchanged count alone would
  // not tell which object is in the slot.
  EXPECT_EQ(manager_->inputBuffer(), input);
}

TEST_F(BufferManagerTest, PassThroughBetweenImportedHostFramesMatchesTheFrameBuffers) {
  // Frames placed in one block of memory at chosen byte offsets, with bytes around them that must
  // stay as they are: each case runs once through the frame buffers and once as a whole
  // pass-through, and both blocks must then be equal byte for byte.
  ASSERT_GT(manager_->hostImportAlignment(), 0u) << "the device imports no host memory";
  // Host memory is imported in units of this alignment, so the offsets below are written in terms
  // of it to land on, just before or just after a boundary.
  const std::size_t page = manager_->hostImportAlignment();
  struct Case {
    const char* name;
    int width, height, padding;
    std::size_t in, out;  // byte offsets in the block
    // The path the one-call pass-through is expected to take, not whether it succeeds. Cases
    // marked false must still succeed and give the same bytes, only without importing.
    bool imported;
  };
  const int w = 300, h = 40;  // 48,000 bytes: the frames cross page boundaries
  const std::size_t bytes = std::size_t{w} * h * 4;
  // For the cases with separate frames, 16 * page has to lie beyond the end of the input, at most
  // 48,320 bytes with padding; a page of 4,096 gives 65,536. "One pixel" reads two bytes on each
  // side of a page boundary and writes the last four bytes before another. "Overlapping frames"
  // shifts the output by one row of 1,200 bytes, so 46,800 bytes are shared.
  const Case cases[] = {
      {"page-aligned", w, h, 0, 0, 16 * page, true},
      {"odd offsets", w, h, 0, 16, 16 * page + 3, true},
      {"output ends on a page", w, h, 0, 5, 32 * page - bytes, true},
      {"one pixel", 1, 1, 0, page - 2, 3 * page - 4, true},
      {"padded rows", w, h, 8, 0, 16 * page, false},
      {"the frame into itself", w, h, 0, 64, 64, true},
      {"overlapping frames", w, h, 0, 64, 64 + 4 * w, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The block starts on a page, so that the offsets are offsets from a page.
    std::vector<std::uint8_t> storage(40 * page);
    // The distance to the next page boundary: an address 16 bytes past a 4,096-byte page gives
    // 4,080. The outer modulo turns a full page into 0 when the storage is aligned already.
    const std::size_t start = (page - reinterpret_cast<std::uintptr_t>(storage.data()) % page) % page;
    std::uint8_t* block = storage.data() + start;
    // Less than one page is lost to alignment, so of the 40 pages more than 7 remain behind the 32
    // in use. Whole pages around a frame therefore stay inside the vector.
    const std::size_t used = 32 * page;
    // i * 7 alone repeats every 256 bytes, so a copy that is off by a page would go unnoticed. The
    // i / 251 term breaks that repetition.
    for (std::size_t i = 0; i < used; ++i) block[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    // Both blocks start out identical, including the bytes around the frames, so any difference at
    // the end comes from the copies.
    std::vector<std::uint8_t> staged(block, block + used);

    auto frame = [&](std::uint8_t* base, std::size_t offset) {
      FrameData f;
      f.data = base + offset;
      f.memoryType = zenoth::core::MEMORY_TYPE_HOST;
      f.colorType = zenoth::core::COLOR_TYPE_BGRA_8U;
      f.width = c.width;
      f.height = c.height;
      f.rowBytes = c.width * 4 + c.padding;
      // The size counts the padding of the last row too: 1,208 * 40 = 48,320 bytes for the padded
      // case.
      f.size = static_cast<std::uint32_t>(f.rowBytes * c.height);
      return f;
    };
    // The reference result. The input is copied to its frame buffer in full before the output is
    // written, so overlapping frames come out right here. A single Vulkan buffer copy does not
    // allow its source and destination to overlap.
    ASSERT_TRUE(passThrough(*manager_, frame(staged.data(), c.in), frame(staged.data(), c.out)));
    // Both slots are set again, since they still refer to the frames in the staged block.
    ASSERT_FALSE(manager_->createBufferInput(frame(block, c.in)).empty());
    ASSERT_FALSE(manager_->createBufferOutput(frame(block, c.out)).empty());
    // One call stands for the three separate copies used for the reference.
    ASSERT_TRUE(manager_->passThrough());
    EXPECT_EQ(manager_->lastPassThroughImported(), c.imported);
    // The comparison covers all 32 pages, so a write before or after the output frame fails the
    // case as well as a wrong pixel.
    EXPECT_TRUE(std::equal(staged.begin(), staged.end(), block));
  }
}

TEST_F(BufferManagerTest, BufferKindFollowsMemoryKindAndCommandQueue) {
  HostFrame in(zenoth::core::COLOR_TYPE_BGRA_8U, 16, 4, 0, 3);
  ASSERT_FALSE(manager_->createBufferInput(in.frame).empty());
  const SharedBuffer* first = manager_->inputBuffer();
  ASSERT_FALSE(manager_->createBufferInput(in.frame).empty());
  // A second frame of the same kind and size keeps the buffer object already in the slot.
  EXPECT_EQ(manager_->inputBuffer(), first);

  int queue = 0;
  manager_->setCommandQueuee(&queue);
  // A different command queue drops the input buffer at once. The slot stays empty until the next
  // createBufferInput, so pointers taken from inputBuffer() earlier must not be used after this
  // call.
  EXPECT_EQ(manager_->inputBuffer(), nullptr);
  manager_->setCommandQueuee(&queue);  // the same queue again changes nothing
  ASSERT_FALSE(manager_->createBufferInput(in.frame).empty());
  EXPECT_NE(manager_->inputBuffer(), nullptr);

  // Kinds without a buffer kind here: the slot is emptied and the copy fails.
  for (auto kind :
       {zenoth::core::MEMORY_TYPE(3), zenoth::core::MEMORY_TYPE_VULKAN_BUFFER, zenoth::core::MEMORY_TYPE(42)}) {
    FrameData other = in.frame;
    other.memoryType = kind;
    // The first kind in the list has to evict the valid buffer made above; the other two find the
    // slot empty already and must leave it so.
    EXPECT_TRUE(manager_->createBufferInput(other).empty()) << kind;
    EXPECT_EQ(manager_->inputBuffer(), nullptr);
    EXPECT_FALSE(manager_->copyToVulkan());
  }
}

TEST_F(BufferManagerTest, FramesTheGpuCannotUseFailAndForgetThePreviousFrame) {
  HostFrame in(zenoth::core::COLOR_TYPE_BGRA_8U, 32, 8, 0, 21);
  HostFrame out(zenoth::core::COLOR_TYPE_BGRA_8U, 32, 8, 0, 22);
  // A valid pass comes first so that both slots hold a usable frame, which the refused frames
  // below have to displace.
  ASSERT_TRUE(passThrough(*manager_, in.frame, out.frame));

  struct Case {
    const char* what;
    // A plain function pointer is enough because none of the lambdas captures anything.
    void (*change)(FrameData&);
  } cases[] = {
      {"colour type 0", [](FrameData& f) { f.colorType = COLOR_TYPE(0); }},
      {"colour type 9", [](FrameData& f) { f.colorType = zenoth::core::COLOR_TYPE_UNKNOWN; }},
      {"no rows", [](FrameData& f) { f.height = 0; }},
      {"no columns", [](FrameData& f) { f.width = 0; }},
      {"negative width", [](FrameData& f) { f.width = -32; }},
      {"larger than a 32-bit size",
       [](FrameData& f) {
         // 20,000 * 20,000 * 16 is 6,400,000,000 bytes, above the 32-bit limit of 4,294,967,295.
         // Cut to 32 bits it would be 2,105,032,704, a plausible size, so the frame has to be
         // refused before such a wrap.
         f.colorType = zenoth::core::COLOR_TYPE_BGRA_32F;
         f.width = 20000;
         f.height = 20000;
       }},
  };
  for (const auto& c : cases) {
    // Each case changes a fresh copy of the valid frame, so the refusal comes from that case's
    // change alone.
    FrameData badIn = in.frame;
    c.change(badIn);
    EXPECT_TRUE(manager_->createBufferInput(badIn).empty()) << c.what;
    // The earlier, valid frame is not copied in its place.
    EXPECT_FALSE(manager_->copyToVulkan()) << c.what;
    // With no usable input the copy between the buffers has to fail too, or the output would
    // receive the previous picture.
    EXPECT_FALSE(manager_->copyVulkan()) << c.what;

    FrameData badOut = out.frame;
    c.change(badOut);
    EXPECT_TRUE(manager_->createBufferOutput(badOut).empty()) << c.what;
    // The output slot must forget its frame in the same way; otherwise this call would write to
    // the host memory of the earlier output.
    EXPECT_FALSE(manager_->copyFromVulkan()) << c.what;
  }
}

TEST_F(BufferManagerTest, PassThroughCopiesTheSmallerSize) {
  HostFrame in(zenoth::core::COLOR_TYPE_BGRA_8U, 16, 8, 0, 31);
  HostFrame out(zenoth::core::COLOR_TYPE_BGRA_8U, 16, 16, 0, 32);
  ASSERT_TRUE(passThrough(*manager_, in.frame, out.frame));
  // The input is 16 * 8 * 4 = 512 bytes and the output, with twice the rows, 1,024. The copy is
  // bounded by the smaller of the two, so just the first 512 bytes of the output are compared.
  const std::size_t half = in.bytes.size();
  EXPECT_EQ(manager_->inputBuffer()->size(), half);
  EXPECT_EQ(manager_->outputBuffer()->size(), 2 * half);
  EXPECT_TRUE(std::equal(in.bytes.begin(), in.bytes.end(), out.bytes.begin()));
}

TEST_F(BufferManagerTest, PaddedFrameThatIsTooShortIsRefused) {
  HostFrame in(zenoth::core::COLOR_TYPE_BGRA_8U, 32, 8, 16, 41);
  FrameData shortIn = in.frame;
  // Rows are 32 * 4 + 16 = 144 bytes apart, 1,152 bytes in all. The last row's pixels end at 7 *
  // 144 + 128 = 1,136, so the final 16 bytes of padding could be missing without harm. Taking off
  // 17 leaves 1,135, one byte too few.
  shortIn.size -= 17;  // the last row would run past the end
  // Creating the buffer still succeeds; the host layout is only refused when the copy is about to
  // read it.
  ASSERT_FALSE(manager_->createBufferInput(shortIn).empty());
  EXPECT_FALSE(manager_->copyToVulkan());

  HostFrame out(zenoth::core::COLOR_TYPE_BGRA_8U, 32, 8, 16, 42);
  const HostFrame before = out;
  FrameData shortOut = out.frame;
  shortOut.rowBytes = 64;  // rows narrower than a packed row of 128 bytes
  ASSERT_FALSE(manager_->createBufferOutput(shortOut).empty());
  EXPECT_FALSE(manager_->copyFromVulkan());
  // The refusal has to come before the first row is written, so the host's bytes are all as they
  // were.
  EXPECT_EQ(out.bytes, before.bytes);
}

// The host's own objects.

TEST(BufferManagerAdoption, HostObjectsAreLetGoNeverDestroyed) {
  auto host = gputest::readyManager();
  ASSERT_TRUE(host);
  // The record holds the host's handles, not ownership of them. The host manager has to outlive
  // each use of the record, which its place in the outer scope ensures.
  const Device record = host->getDevice();
  {
    BufferManager manager("");
    ASSERT_TRUE(manager.setDevice(&record));
    EXPECT_TRUE(manager.adopted());
    // False here means that nothing changed, not that the device is unusable: the manager goes on
    // with the adopted objects, as the pass below shows.
    EXPECT_FALSE(manager.setDevice(&record));  // the objects in use already

    HostFrame in(zenoth::core::COLOR_TYPE_BGRA_8U, 64, 4, 0, 51);
    HostFrame out(zenoth::core::COLOR_TYPE_BGRA_8U, 64, 4, 0, 52);
    ASSERT_TRUE(passThrough(manager, in.frame, out.frame));

    // Back to objects of its own: the host's stay alive, the frame buffers on them go first.
    ASSERT_TRUE(manager.setDevice(nullptr));
    EXPECT_FALSE(manager.adopted());
    // A different handle shows that the manager now runs on a device of its own and not on the
    // host's.
    EXPECT_NE(static_cast<VkDevice>(manager.device()), record.device);
    EXPECT_EQ(manager.inputBuffer(), nullptr);
    ASSERT_TRUE(passThrough(manager, in.frame, out.frame));

    // Adopting again destroys its own device, after the buffers made on it.
    ASSERT_TRUE(manager.setDevice(&record));
    // Buffers belong to the device they were made on, so each switch empties the slots. The frames
    // have to be handed over again, which passThrough does.
    EXPECT_EQ(manager.inputBuffer(), nullptr);
    ASSERT_TRUE(passThrough(manager, in.frame, out.frame));
  }
  // The host's device still works after the adopting manager went away.
  HostFrame in(zenoth::core::COLOR_TYPE_BGRA_8U, 64, 4, 0, 53);
  HostFrame out(zenoth::core::COLOR_TYPE_BGRA_8U, 64, 4, 0, 54);
  // The inner manager was destroyed while it had the host's objects adopted. This pass would fail
  // if it had taken the device or queue down with it.
  ASSERT_TRUE(passThrough(*host, in.frame, out.frame));
  EXPECT_EQ(in.bytes, out.bytes);
}

namespace {

// Two images of the host's device in the layout the host hands them over in, and a host-visible
// buffer to fill and read them.
class HostImages {
 public:
  // 64 * 32 pixels of 4 bytes are 8,192 bytes, the size of the staging buffer and of each pixel
  // vector.
  static constexpr std::uint32_t kWidth = 64, kHeight = 32, kBytes = kWidth * kHeight * 4;

  explicit HostImages(const Device& record) : device_(record.device), queue_(record.queue) {
    // The pool has to be made for the family of the queue that run() submits to. It is created
    // first because the constructor itself calls run() at its end.
    pool_ = device_.createCommandPoolUnique(
        vk::CommandPoolCreateInfo(vk::CommandPoolCreateFlagBits::eResetCommandBuffer, record.queueFamilyIndex));
    const vk::PhysicalDevice physical(record.physicalDevice);
    for (auto& image : images_) {
      // Optimal tiling leaves the memory layout to the driver, so the pixels cannot be read
      // through a mapping. That is why write() and read() go through the staging buffer.
      image.image = device_.createImageUnique(vk::ImageCreateInfo(
          {}, vk::ImageType::e2D, vk::Format::eB8G8R8A8Unorm, {kWidth, kHeight, 1}, 1, 1, vk::SampleCountFlagBits::e1,
          vk::ImageTiling::eOptimal, vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst));
      const auto requirements = device_.getImageMemoryRequirements(image.image.get());
      image.memory = device_.allocateMemoryUnique(vk::MemoryAllocateInfo(
          requirements.size, *findMemoryTypeIndex(physical, requirements, vk::MemoryPropertyFlagBits::eDeviceLocal)));
      device_.bindImageMemory(image.image.get(), image.memory.get(), 0);
    }
    staging_ = device_.createBufferUnique(vk::BufferCreateInfo(
        {}, kBytes, vk::BufferUsageFlagBits::eTransferSrc | vk::BufferUsageFlagBits::eTransferDst));
    const auto requirements = device_.getBufferMemoryRequirements(staging_.get());
    // Host-coherent memory lets write() and read() map and copy without flushing or invalidating
    // ranges.
    stagingMemory_ = device_.allocateMemoryUnique(vk::MemoryAllocateInfo(
        requirements.size,
        *findMemoryTypeIndex(physical, requirements,
                             vk::MemoryPropertyFlagBits::eHostVisible | vk::MemoryPropertyFlagBits::eHostCoherent)));
    device_.bindBufferMemory(staging_.get(), stagingMemory_.get(), 0);

    // Both images start in the host's layout.
    run([&](vk::CommandBuffer commands) {
      for (auto& image : images_) {
        // Leaving eUndefined discards the image's contents, so an image has to be written before
        // its pixels mean anything. From here on the class assumes kHostImageLayout in each copy
        // it records.
        const vk::ImageMemoryBarrier toHostLayout(
            {}, vk::AccessFlagBits::eTransferRead | vk::AccessFlagBits::eTransferWrite, vk::ImageLayout::eUndefined,
            kHostImageLayout, VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, image.image.get(),
            vk::ImageSubresourceRange(vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1));
        commands.pipelineBarrier(vk::PipelineStageFlagBits::eTopOfPipe, vk::PipelineStageFlagBits::eTransfer, {}, {},
                                 {}, toHostLayout);
      }
    });
  }

  VkImage image(int i) const { return images_[i].image.get(); }

  // The vector must hold at least kBytes, as that many bytes are read from it whatever its size.
  // run() waits for the queue, so the staging buffer is free again when this returns.
  void write(int i, const std::vector<std::uint8_t>& pixels) {
    void* mapped = device_.mapMemory(stagingMemory_.get(), 0, kBytes);
    std::memcpy(mapped, pixels.data(), kBytes);
    device_.unmapMemory(stagingMemory_.get());
    run([&](vk::CommandBuffer commands) {
      commands.copyBufferToImage(staging_.get(), images_[i].image.get(), kHostImageLayout, region());
    });
  }

  std::vector<std::uint8_t> read(int i) {
    run([&](vk::CommandBuffer commands) {
      commands.copyImageToBuffer(images_[i].image.get(), kHostImageLayout, staging_.get(), region());
      // Waiting for the queue does not by itself make the GPU's writes visible to the host. This
      // barrier does, and without it the mapped memory could show old bytes.
      const vk::MemoryBarrier toHost(vk::AccessFlagBits::eTransferWrite, vk::AccessFlagBits::eHostRead);
      commands.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer, vk::PipelineStageFlagBits::eHost, {}, toHost, {},
                               {});
    });
    std::vector<std::uint8_t> pixels(kBytes);
    const void* mapped = device_.mapMemory(stagingMemory_.get(), 0, kBytes);
    std::memcpy(pixels.data(), mapped, kBytes);
    device_.unmapMemory(stagingMemory_.get());
    return pixels;
  }

  FrameData frame(int i) const {
    FrameData frame;
    // The data field carries the VkImage handle, not pixels. The HostImages object keeps
    // ownership, so it has to outlive any manager that holds this frame.
    frame.data = image(i);
    frame.memoryType = zenoth::core::MEMORY_TYPE_VULKAN_IMAGE;
    frame.colorType = zenoth::core::COLOR_TYPE_BGRA_8U;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.rowBytes = kWidth * 4;
    frame.size = kBytes;
    return frame;
  }

 private:
  static vk::BufferImageCopy region() {
    // The zero row length and image height mean that the buffer rows are tightly packed, matching
    // the 256-byte rows that frame() reports.
    return vk::BufferImageCopy(0, 0, 0, vk::ImageSubresourceLayers(vk::ImageAspectFlagBits::eColor, 0, 0, 1), {0, 0, 0},
                               {kWidth, kHeight, 1});
  }

  // Records, submits and waits for one command buffer. Because it returns only once the queue is
  // idle, callers can touch the staging memory straight away and the lambda may capture locals by
  // reference.
  template <class Record>
  void run(Record&& record) {
    auto commands = std::move(device_
                                  .allocateCommandBuffersUnique(
                                      vk::CommandBufferAllocateInfo(pool_.get(), vk::CommandBufferLevel::ePrimary, 1))
                                  .front());
    commands->begin(vk::CommandBufferBeginInfo(vk::CommandBufferUsageFlagBits::eOneTimeSubmit));
    // Makes writes from earlier submissions visible to the copy recorded next. On the same queue
    // this includes what a manager wrote to an image before read() fetches it.
    const vk::MemoryBarrier before(vk::AccessFlagBits::eMemoryWrite,
                                   vk::AccessFlagBits::eTransferRead | vk::AccessFlagBits::eTransferWrite);
    commands->pipelineBarrier(vk::PipelineStageFlagBits::eAllCommands, vk::PipelineStageFlagBits::eTransfer, {}, before,
                              {}, {});
    record(commands.get());
    commands->end();
    queue_.submit(vk::SubmitInfo({}, {}, commands.get()));
    // The command buffer is freed when this function returns, which is only allowed once the GPU
    // has finished with it.
    queue_.waitIdle();
  }

  struct Image {
    vk::UniqueImage image;
    vk::UniqueDeviceMemory memory;
  };
  // The device and queue are plain handles and are not destroyed here. The Unique members below
  // need the device to be alive when they are released.
  vk::Device device_;
  vk::Queue queue_;
  vk::UniqueCommandPool pool_;
  Image images_[2];
  vk::UniqueBuffer staging_;
  vk::UniqueDeviceMemory stagingMemory_;
};

}  // namespace

TEST(BufferManagerAdoption, HostImagesPassThroughInPlace) {
  auto host = gputest::readyManager();
  ASSERT_TRUE(host);
  const Device record = host->getDevice();
  // Locals are destroyed in reverse order: the adopting manager goes first, then the images, then
  // the host manager with the device they all use.
  HostImages images(record);
  std::vector<std::uint8_t> pixels(HostImages::kBytes);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    // i * 7 repeats every 256 bytes, which is exactly one row here. Adding i >> 8, the row number,
    // makes the rows differ, so swapped or repeated rows are noticed.
    pixels[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
  }
  images.write(0, pixels);
  // The output starts as zeros, so the final comparison can only succeed if the copy really ran.
  images.write(1, std::vector<std::uint8_t>(HostImages::kBytes, 0));

  BufferManager manager("");
  // Images can only be used on the device that created them, so the manager has to adopt it before
  // it is given their frames.
  ASSERT_TRUE(manager.setDevice(&record));
  const FrameData input = images.frame(0);
  const FrameData output = images.frame(1);
  EXPECT_EQ(manager.createBufferInput(input), input);  // used in place
  EXPECT_EQ(manager.createBufferOutput(output), output);
  EXPECT_TRUE(manager.copyToVulkan());
  ASSERT_TRUE(manager.copyVulkan());
  EXPECT_TRUE(manager.copyFromVulkan());
  // read() copies from kHostImageLayout, so the manager also has to leave the output image in that
  // layout when it is done.
  EXPECT_EQ(images.read(1), pixels);

  // A host-memory input cannot be copied onto an image output.
  HostFrame hostIn(zenoth::core::COLOR_TYPE_BGRA_8U, HostImages::kWidth, HostImages::kHeight, 0, 61);
  ASSERT_FALSE(manager.createBufferInput(hostIn.frame).empty());
  // The output slot still holds the image frame from above; only the input changed to a buffer.
  EXPECT_FALSE(manager.copyVulkan());
}

// The process-wide manager.

TEST(SharedBufferManager, UsesShareOneManagerUntilTheLastRelease) {
  // The count is shared by the whole process, so a test that keeps a use without releasing it
  // makes this one fail at the start.
  ASSERT_EQ(Shared<IBufferManager>::count_, 0);
  auto first = getBufferManager("/opt/vulkan");
  auto second = getBufferManager("/elsewhere");  // only the first use's folder counts
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
  EXPECT_EQ(Shared<IBufferManager>::count_, 2);
  EXPECT_EQ(static_cast<BufferManager&>(*first).libraryPath(), "/opt/vulkan/libvulkan.1.dylib");
  // A weak pointer does not keep the manager alive, so it can tell later whether the last release
  // really destroyed it.
  std::weak_ptr<IBufferManager> watch = first;

  std::shared_ptr<IBufferManager> none;
  releaseBufferManager(none);  // gives nothing back
  EXPECT_EQ(Shared<IBufferManager>::count_, 2);

  // The device is set up through the first use, and the pass further down runs through the second
  // without setting one, since both are the same manager.
  ASSERT_TRUE(first->setDevice(nullptr)) << gputest::kNoDevice;
  releaseBufferManager(first);
  // The release also clears the caller's pointer, so a finished use cannot reach the manager by
  // accident.
  EXPECT_FALSE(first);
  EXPECT_FALSE(watch.expired());
  HostFrame in(zenoth::core::COLOR_TYPE_BGRA_8U, 8, 8, 0, 71);
  HostFrame out(zenoth::core::COLOR_TYPE_BGRA_8U, 8, 8, 0, 72);
  ASSERT_TRUE(passThrough(static_cast<BufferManager&>(*second), in.frame, out.frame));

  releaseBufferManager(second);  // the last use: manager, buffers, device and instance go
  // This holds only if no shared pointer is left anywhere, including the one behind
  // getBufferManager.
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(Shared<IBufferManager>::count_, 0);

  auto fresh = getBufferManager("");
  EXPECT_EQ(static_cast<BufferManager&>(*fresh).libraryPath(), "libvulkan.1.dylib");
  // The exception also shows that the new manager took nothing over from the destroyed one, which
  // did have a device.
  EXPECT_THROW(fresh->getDevice(), std::bad_optional_access);  // a fresh manager: no device yet
  releaseBufferManager(fresh);
  EXPECT_EQ(Shared<IBufferManager>::count_, 0);
}
