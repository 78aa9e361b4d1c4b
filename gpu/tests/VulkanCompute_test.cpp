// Compute helpers: batches, parameter buffers, device changes, samplers, error reports and image
// copies, on the machine's Vulkan device.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "GpuTestSupport.h"
#include "arvo/vulkan/BlendingImpl.h"
#include "kv/KvMutex.h"
#include "vireon_plugin/VulkanCompute.h"

using namespace vireon_plugin;

namespace {

// Runs the compute instance on a manager's device and queue. Members are destroyed in reverse
// order, so the instance goes before the lock it was given a pointer to, and the manager with its
// device goes last.
class ComputeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager_ = gputest::readyManager();
    ASSERT_TRUE(manager_);
    device_ = manager_->getDevice();
    ASSERT_TRUE(instance_.init(device_.device, device_.physicalDevice, device_.queueFamilyIndex, VK_NULL_HANDLE,
                               device_.queue, &lock_));
  }
  // The instance's Vulkan objects have to be released while the device still exists, and the
  // manager is destroyed only after this.
  void TearDown() override { instance_.clear(); }

  // The compositing kernel's layout on the instance, so that parameter buffers can be made.
  void buildPipeline() {
    // The position in the list passed below is the set number: set 0 holds the sampler, set 1 the
    // two sampled images, the storage image and the uniform buffer. Binding numbers start again at
    // 0 in each set.
    const VulkanShader::SetBindings samplers{{0, VK_DESCRIPTOR_TYPE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}};
    const VulkanShader::SetBindings frames{
        {0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
        {1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
        {2, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
        {3, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}};
    ASSERT_NE(instance_.createSampler(arvo::vulkan::blending_Kernels.samplers.at(0)), VK_NULL_HANDLE);
    ASSERT_TRUE(
        instance_.createDescriptorSets(arvo::vulkan::blending_Kernels, "BlendingAll", {samplers, frames}, nullptr));
  }

  // Declared first so that it is destroyed last; the handles copied into device_ do not keep the
  // device alive.
  std::unique_ptr<arvo::vulkan::BufferManager> manager_;
  arvo::vulkan::Device device_;
  KvCriticalSection lock_;
  VulkanOFXInstance instance_;
};

TEST_F(ComputeTest, NothingPendingTouchesNeitherFenceNorQueue) {
  EXPECT_TRUE(instance_.executeCommandBuffers());
  EXPECT_EQ(instance_.submissions(), 0u);
  // A reset fence would read as not ready, so the signalled state shows that the early return came
  // before any reset.
  EXPECT_EQ(vkGetFenceStatus(device_.device, instance_.fence()), VK_SUCCESS);  // still signalled
}

TEST_F(ComputeTest, EachDispatchOfABatchHasItsOwnParameterBuffer) {
  buildPipeline();
  // One descriptor of each kind the layout declares, counted once per binding.
  ASSERT_EQ(instance_.setLayouts().size(), 2u);
  // Five bindings but four entries: the two sampled images share one descriptor type, next to
  // sampler, storage image and uniform buffer.
  EXPECT_EQ(instance_.poolSizes().size(), 4u);

  // 13 words are 52 bytes; those not listed are zero. The same content is uploaded twice, so a new
  // buffer comes from the second call and not from changed data.
  const std::uint32_t words[13] = {1, 2, 3};
  ASSERT_TRUE(instance_.uploadBuffer(words, sizeof words));
  const VkBuffer first = instance_.getBuffer();
  const auto firstSets = instance_.getDescriptorSets();
  ASSERT_TRUE(instance_.uploadBuffer(words, sizeof words));
  // The uploads take slots 0 and 1 because nothing was executed in between.
  EXPECT_EQ(instance_.currentBufferIndex(), 1);
  EXPECT_NE(instance_.getBuffer(), first);
  // The sets must differ along with the buffers: rewriting a set that an earlier, still pending
  // dispatch has bound would change or invalidate that dispatch's parameters.
  EXPECT_NE(instance_.getDescriptorSets(), firstSets);
  EXPECT_EQ(instance_.parameterBufferCount(), 2u);
}

TEST_F(ComputeTest, ExecutionResetsEveryShaderToItsFirstBuffer) {
  buildPipeline();
  const std::uint32_t words[13] = {};
  ASSERT_TRUE(instance_.uploadBuffer(words, sizeof words));
  const VkBuffer first = instance_.getBuffer();
  ASSERT_TRUE(instance_.uploadBuffer(words, sizeof words));

  // A real (empty-bodied) command buffer makes the batch.
  VkCommandBuffer commands = instance_.VulkanObject::createCommandBuffer();
  ASSERT_NE(commands, VK_NULL_HANDLE);
  // The command buffer must be begun and ended before it can be submitted, even with nothing
  // recorded in it. Without any pending command buffer the execution would return early and submit
  // nothing.
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  vkBeginCommandBuffer(commands, &begin);
  vkEndCommandBuffer(commands);
  instance_.appendCommandBuffer(commands);
  ASSERT_TRUE(instance_.executeCommandBuffers());
  EXPECT_EQ(instance_.submissions(), 1u);
  EXPECT_EQ(instance_.pendingCount(), 0u);
  // -1 means that no slot is in use, so the next upload moves on to slot 0.
  EXPECT_EQ(instance_.currentBufferIndex(), -1);

  ASSERT_TRUE(instance_.uploadBuffer(words, sizeof words));
  // The first buffer is used again after the batch, so repeated batches need no more buffers than
  // the largest one.
  EXPECT_EQ(instance_.getBuffer(), first);
}

TEST_F(ComputeTest, LargerUploadGrowsTheBufferInsteadOfOverflowingIt) {
  VulkanBuffer buffer;
  // This buffer stands outside the instance's own list of parameter buffers and takes its device
  // from the instance. As a local it is gone before TearDown clears the instance.
  buffer.initObject(instance_);
  const std::vector<std::uint8_t> small(52, 1);
  const std::vector<std::uint8_t> large(4096, 2);
  ASSERT_TRUE(buffer.uploadBuffer(small.data(), small.size()));
  EXPECT_EQ(buffer.size(), 52u);
  ASSERT_TRUE(buffer.uploadBuffer(large.data(), large.size()));
  EXPECT_EQ(buffer.size(), 4096u);
  ASSERT_TRUE(buffer.uploadBuffer(small.data(), small.size()));
  EXPECT_EQ(buffer.size(), 4096u);  // a smaller upload keeps it
  EXPECT_FALSE(buffer.uploadBuffer(small.data(), 0));
}

TEST_F(ComputeTest, InitOnTheSameDeviceKeepsEverythingAndANewDeviceStartsAfresh) {
  buildPipeline();
  const VkPipeline pipeline = instance_.pipeline();
  const VkCommandPool pool = instance_.commandPool();
  // False means here that the device is unchanged and nothing was rebuilt, not that the call
  // failed. The unchanged pipeline and pool below confirm it.
  EXPECT_FALSE(instance_.init(device_.device, device_.physicalDevice, device_.queueFamilyIndex, VK_NULL_HANDLE,
                              device_.queue, &lock_));
  EXPECT_EQ(instance_.pipeline(), pipeline);
  EXPECT_EQ(instance_.commandPool(), pool);

  auto other = gputest::readyManager();
  ASSERT_TRUE(other);
  const auto otherDevice = other->getDevice();
  // The handles must differ, otherwise the next init would take the same-device path and keep
  // everything.
  ASSERT_NE(otherDevice.device, device_.device);
  ASSERT_TRUE(instance_.init(otherDevice.device, otherDevice.physicalDevice, otherDevice.queueFamilyIndex,
                             VK_NULL_HANDLE, otherDevice.queue, &lock_));
  EXPECT_EQ(instance_.pipeline(), VK_NULL_HANDLE);
  EXPECT_TRUE(instance_.setLayouts().empty());
  EXPECT_TRUE(instance_.samplers().empty());
  EXPECT_EQ(instance_.device(), otherDevice.device);
  // The second manager is a local and is destroyed before TearDown runs, so waiting for TearDown
  // would be too late. TearDown then clears an instance that is already empty.
  instance_.clear();  // before the other device goes
}

TEST(ComputeHelpers, SamplerIndexAndVersionlessEntryPoints) {
  const std::vector<SpirV::Sampler> descriptions{
      {VK_FILTER_LINEAR, VK_SAMPLER_ADDRESS_MODE_REPEAT, false, 0, 0},
      {VK_FILTER_NEAREST, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER, true, 0, 0}};
  EXPECT_EQ(
      VulkanOFXInstance::samplerIndex(descriptions, VK_FILTER_NEAREST, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER, true),
      1u);
  // Filter and border flag match the second entry, but its address mode does not; all three must
  // agree. Without a match the result is the number of entries, 2 here and 0 for the empty list,
  // so a caller has to compare it with the size before indexing.
  EXPECT_EQ(VulkanOFXInstance::samplerIndex(descriptions, VK_FILTER_NEAREST, VK_SAMPLER_ADDRESS_MODE_REPEAT, true), 2u);
  EXPECT_EQ(VulkanOFXInstance::samplerIndex({}, VK_FILTER_NEAREST, VK_SAMPLER_ADDRESS_MODE_REPEAT, true), 0u);
  EXPECT_TRUE(initializeVulkan(nullptr, VK_NULL_HANDLE));
}

TEST(ComputeHelpers, CheckVkStateReportsFailuresOnStandardError) {
  ::testing::internal::CaptureStderr();
  CheckVkState(VK_SUCCESS, L"vkCreateDescriptorPool", __FILE__, __LINE__);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ::testing::internal::CaptureStderr();
  // The message holds the wide call name and the numeric status, -1000069000 for an exhausted
  // descriptor pool, with neither file, line nor line break. Success must print nothing at all.
  CheckVkState(VK_ERROR_OUT_OF_POOL_MEMORY, L"vkCreateDescriptorPool", __FILE__, __LINE__);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ERROR: vkCreateDescriptorPool status:-1000069000");
}

// Host bytes -> host-visible image -> device-local image -> host-visible image -> host bytes.
TEST_F(ComputeTest, ImagesRoundTripThroughTheGpu) {
  const std::uint32_t width = 37;
  const std::uint32_t height = 11;
  std::vector<std::uint8_t> source(width * height * 4);
  // The values wrap after 255. A row is 37 * 4 = 148 bytes, so every one of the 11 rows starts
  // with a different value and swapped or shifted rows cannot go unnoticed.
  std::iota(source.begin(), source.end(), std::uint8_t{3});

  VulkanImage upload(instance_);
  VulkanImage gpu(instance_);
  VulkanImage download(instance_);
  // The result is compared as a minimum because a driver may pad the rows of a linear image beyond
  // the 148 packed bytes.
  ASSERT_GE(upload.createCPUImage(width, height), static_cast<std::int64_t>(width * 4));
  ASSERT_GE(download.createCPUImage(width, height), static_cast<std::int64_t>(width * 4));
  ASSERT_TRUE(gpu.createGPUImage(width, height, VK_FORMAT_R8G8B8A8_UNORM));
  EXPECT_NE(gpu.view, VK_NULL_HANDLE);

  ASSERT_TRUE(upload.upload(source.data(), width * 4, height));
  EXPECT_FALSE(upload.upload(source.data(), width * 4, height + 1));  // more rows than the image
  // One byte more than the row pitch is refused even for a single row, as it would run past the
  // image's row.
  EXPECT_FALSE(upload.upload(source.data(), static_cast<std::size_t>(upload.rowPitch()) + 1, 1));

  // The order matters: the second copy reads the image that the first one fills, and both go out
  // in the same execution.
  instance_.appendCommandBuffer(instance_.copyToGPUCommandBuffer(upload, gpu));
  instance_.appendCommandBuffer(instance_.copyToCPUCommandBuffer(gpu, download));
  ASSERT_EQ(instance_.pendingCount(), 2u);
  // The download reads host-visible memory straight afterwards, so it depends on this call
  // returning only once the GPU work is done.
  ASSERT_TRUE(instance_.executeCommandBuffers());

  std::vector<std::uint8_t> result(source.size(), 0);
  ASSERT_TRUE(download.download(result.data(), width * 4, height));
  EXPECT_EQ(result, source);
}

}  // namespace
