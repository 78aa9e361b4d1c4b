// OpenCL buffer and image frames through the machine's OpenCL implementation (PoCL) and the
// Vulkan device: input frame -> host buffer -> Vulkan copy -> output frame.
#include <gtest/gtest.h>

#include "GpuTestSupport.h"
#include "arvo/vulkan/BufferOpenCL.h"

namespace {

using arvo::vulkan::BufferManager;
using gputest::HostFrame;
using zenoth::core::FrameData;

// One OpenCL context with its queue on the first device of the first platform.
struct ClContext {
  cl_context context = nullptr;
  cl_command_queue queue = nullptr;
  ClContext() {
    cl_platform_id platform = nullptr;
    cl_device_id device = nullptr;
    if (clGetPlatformIDs(1, &platform, nullptr) != CL_SUCCESS ||
        clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, nullptr) != CL_SUCCESS) {
      return;
    }
    cl_int status = CL_SUCCESS;
    context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status);
    if (context != nullptr) {
      queue = clCreateCommandQueueWithProperties(context, device, nullptr, &status);
    }
  }
  ~ClContext() {
    if (queue != nullptr) clReleaseCommandQueue(queue);
    if (context != nullptr) clReleaseContext(context);
  }
};

// An OpenCL buffer holding a host frame's bytes (padding included), described by the frame.
struct ClBufferFrame {
  cl_mem memory = nullptr;
  FrameData frame;
  ClBufferFrame(const ClContext& cl, HostFrame& host) {
    memory = clCreateBuffer(cl.context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, host.bytes.size(), host.bytes.data(),
                            nullptr);
    frame = host.frame;
    frame.data = memory;
    frame.memoryType = zenoth::core::MEMORY_TYPE_OPENCL_BUFFER;
  }
  ~ClBufferFrame() { clReleaseMemObject(memory); }
  std::vector<std::uint8_t> read(const ClContext& cl, std::size_t size) const {
    std::vector<std::uint8_t> bytes(size);
    clEnqueueReadBuffer(cl.queue, memory, CL_TRUE, 0, size, bytes.data(), 0, nullptr, nullptr);
    return bytes;
  }
};

bool passThrough(BufferManager& manager, const FrameData& in, const FrameData& out) {
  return !manager.createBufferInput(in).empty() && !manager.createBufferOutput(out).empty() && manager.copyToVulkan() &&
         manager.copyVulkan() && manager.copyFromVulkan();
}

class OpenClFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(cl_.queue, nullptr) << "no OpenCL device (on Debian: pocl-opencl-icd)";
    manager_ = gputest::readyManager();
    ASSERT_TRUE(manager_);
    manager_->setCommandQueuee(cl_.queue);
  }
  ClContext cl_;
  std::unique_ptr<BufferManager> manager_;
};

TEST_F(OpenClFrames, BuffersPackedAndPaddedComeBackBitExact) {
  for (const int padding : {0, 64}) {
    HostFrame in(zenoth::core::COLOR_TYPE_BGRA_16U, 640, 360, padding, 0x51u);
    HostFrame out(zenoth::core::COLOR_TYPE_BGRA_16U, 640, 360, padding, 0x77u);
    ClBufferFrame clIn(cl_, in), clOut(cl_, out);
    ASSERT_TRUE(passThrough(*manager_, clIn.frame, clOut.frame)) << padding;
    EXPECT_TRUE(manager_->inputBuffer()->hostFlag());  // the exported memory is never wrapped

    HostFrame result = out;
    result.bytes = clOut.read(cl_, out.bytes.size());
    const std::size_t rowLength = 640u * 8u;
    EXPECT_EQ(gputest::firstDifferentRow(in, result, rowLength), -1) << padding;
    for (int r = 0; r < out.frame.height; ++r) {  // the padding stays the host's
      ASSERT_EQ(std::memcmp(result.row(r) + rowLength, out.row(r) + rowLength, padding), 0) << r;
    }
  }
}

TEST_F(OpenClFrames, ImagesComeBackBitExact) {
  const int width = 320, height = 180;
  HostFrame in(zenoth::core::COLOR_TYPE_BGRA_8U, width, height, 0, 0x33u);
  const cl_image_format format{CL_BGRA, CL_UNORM_INT8};
  cl_image_desc desc{};
  desc.image_type = CL_MEM_OBJECT_IMAGE2D;
  desc.image_width = width;
  desc.image_height = height;
  cl_int status = CL_SUCCESS;
  cl_mem imageIn =
      clCreateImage(cl_.context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, &format, &desc, in.bytes.data(), &status);
  cl_mem imageOut = clCreateImage(cl_.context, CL_MEM_READ_WRITE, &format, &desc, nullptr, &status);
  ASSERT_NE(imageIn, nullptr);
  ASSERT_NE(imageOut, nullptr);
  FrameData frameIn = in.frame;
  frameIn.memoryType = zenoth::core::MEMORY_TYPE_OPENCL_IMAGE;
  frameIn.data = imageIn;
  FrameData frameOut = frameIn;
  frameOut.data = imageOut;

  EXPECT_TRUE(passThrough(*manager_, frameIn, frameOut));
  std::vector<std::uint8_t> result(in.bytes.size());
  const size_t origin[3] = {0, 0, 0}, region[3] = {width, height, 1};
  clEnqueueReadImage(cl_.queue, imageOut, CL_TRUE, origin, region, 0, 0, result.data(), 0, nullptr, nullptr);
  EXPECT_EQ(result, in.bytes);

  // An image that is not the frame's size is refused.
  FrameData wrong = frameIn;
  wrong.width = width * 2;
  wrong.size *= 2;
  wrong.rowBytes *= 2;
  EXPECT_FALSE(passThrough(*manager_, wrong, frameOut));
  clReleaseMemObject(imageIn);
  clReleaseMemObject(imageOut);
}

TEST_F(OpenClFrames, FramesThatDoNotHoldTheirRowsOrAFailingQueueWriteNothing) {
  HostFrame in(zenoth::core::COLOR_TYPE_BGRA_8U, 64, 32, 16, 0x11u);
  HostFrame out(zenoth::core::COLOR_TYPE_BGRA_8U, 64, 32, 16, 0x22u);
  ClBufferFrame clIn(cl_, in), clOut(cl_, out);

  // The frame claims more bytes than its OpenCL buffer holds.
  FrameData longer = clOut.frame;
  longer.size += 4096;
  longer.height += 1;
  EXPECT_FALSE(passThrough(*manager_, clIn.frame, longer));
  // The rows are padded but the frame ends before its last row.
  FrameData shorter = clOut.frame;
  shorter.size -= static_cast<std::uint32_t>(shorter.rowBytes);
  EXPECT_FALSE(passThrough(*manager_, clIn.frame, shorter));
  EXPECT_EQ(clOut.read(cl_, out.bytes.size()), out.bytes);

  // A queue of another context: every OpenCL transfer fails and nothing reaches the frame.
  ClContext other;
  manager_->setCommandQueuee(other.queue);
  EXPECT_FALSE(passThrough(*manager_, clIn.frame, clOut.frame));
  ASSERT_FALSE(manager_->createBufferOutput(clOut.frame).empty());
  EXPECT_FALSE(manager_->copyFromVulkan());
  EXPECT_EQ(clOut.read(cl_, out.bytes.size()), out.bytes);

  // No queue at all: the queue is not kept, the buffer still grows, copies fail.
  manager_->setCommandQueuee(nullptr);
  EXPECT_FALSE(manager_->createBufferInput(clIn.frame).empty());
  EXPECT_TRUE(manager_->inputBuffer()->hostFlag());
  EXPECT_FALSE(manager_->copyToVulkan());
}

}  // namespace
