// What a compute pass needs from Vulkan: borrowed device handles, compute pipelines built from
// SPIR-V modules compiled into the plug-in, per-dispatch parameter (uniform) buffers with their own
// descriptor sets, recorded dispatches and copies, batched submission with one fence wait, and 2-D
// images in device-local or host-visible memory. Plain C handle types only.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "kv/KvString.h"

class KvCriticalSection;

namespace vireon_plugin {

// A SPIR-V module compiled into the plug-in, with the samplers its kernels use.
struct SpirV {
  struct Sampler {
    VkFilter filter = VK_FILTER_NEAREST;
    VkSamplerAddressMode addressMode = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    bool unnormalizedCoordinates = true;
    std::uint32_t reserved0 = 0;
    std::uint32_t reserved1 = 0;
  };

  const std::uint32_t* code = nullptr;
  std::size_t size = 0;  // bytes: 4 x the word count
  std::string name;
  std::vector<Sampler> samplers;
};
static_assert(sizeof(SpirV::Sampler) == 20);

bool initializeVulkan(PFN_vkGetInstanceProcAddr getInstanceProcAddr, VkInstance instance);
void finalizeVulkan();
// Reports a failed call on standard error ("ERROR: <call> status:<result>"); success says nothing.
void CheckVkState(VkResult result, const _KvString<wchar_t>& call, const char* file, int line);

// Lowest memory type allowed by `typeBits` whose flags hold every wanted flag; false when none.
bool findMemoryType(VkPhysicalDevice physicalDevice, std::uint32_t typeBits, VkMemoryPropertyFlags wanted,
                    std::uint32_t& index);
// Memory for the requirements in the first allowed type with every wanted flag; false when there
// is no such type or the allocation fails (no other type is tried).
bool allocateMemory(VkDevice device, VkPhysicalDevice physicalDevice, const VkMemoryRequirements& requirements,
                    VkMemoryPropertyFlags wanted, VkDeviceMemory& memory);
// A buffer (exclusive sharing) with its memory bound; on failure nothing is left behind.
bool createBufferWithMemory(VkDevice device, VkPhysicalDevice physicalDevice, VkDeviceSize size,
                            VkBufferUsageFlags usage, VkMemoryPropertyFlags wanted, VkBuffer& buffer,
                            VkDeviceMemory& memory);
// Destroys the buffer and frees its memory (null handles allowed); both handles become null.
void destroyBufferWithMemory(VkDevice device, VkBuffer& buffer, VkDeviceMemory& memory);
// A 2-D image (one level, one layer, one sample, exclusive, initially undefined) with its memory
// bound; on failure nothing is left behind.
bool createImageWithMemory(VkDevice device, VkPhysicalDevice physicalDevice, std::uint32_t width, std::uint32_t height,
                           VkFormat format, VkImageTiling tiling, VkImageUsageFlags usage, VkMemoryPropertyFlags wanted,
                           VkImage& image, VkDeviceMemory& memory);
// A 2-D colour view (identity swizzle, one level, one layer); null on failure.
VkImageView createImageView2D(VkDevice device, VkImage image, VkFormat format);
// One descriptor of a set: an image info for image kinds, a buffer info for buffer kinds.
struct DescriptorWrite {
  VkDescriptorSet set;
  std::uint32_t binding;
  VkDescriptorType type;
  VkDescriptorImageInfo image;
  VkDescriptorBufferInfo buffer;
};
// Applies the writes in one update.
void writeDescriptors(VkDevice device, std::initializer_list<DescriptorWrite> writes);
// A barrier on the colour level 0, layer 0 of an image, without queue family transfer.
VkImageMemoryBarrier imageBarrier(VkImage image, VkImageLayout oldLayout, VkImageLayout newLayout,
                                  VkAccessFlags sourceAccess, VkAccessFlags destinationAccess);

// Five borrowed handles: never created or destroyed here.
class VulkanObject {
 public:
  virtual ~VulkanObject() = default;

  void initObject(VkDevice device, VkPhysicalDevice physicalDevice, VkQueue queue, KvCriticalSection* queueLock,
                  VkCommandPool commandPool);
  void initObject(const VulkanObject& other);
  void clearObject();
  // One primary command buffer from the command pool; null on failure.
  VkCommandBuffer createCommandBuffer();
  // Submits one command buffer under the queue lock and waits for it with a fence of its own.
  bool submitAndWait(VkCommandBuffer commands);

  VkDevice device() const { return device_; }
  VkPhysicalDevice physicalDevice() const { return physicalDevice_; }
  VkQueue queue() const { return queue_; }
  KvCriticalSection* queueLock() const { return queueLock_; }
  VkCommandPool commandPool() const { return commandPool_; }

 protected:
  VkDevice device_ = VK_NULL_HANDLE;
  VkPhysicalDevice physicalDevice_ = VK_NULL_HANDLE;
  VkQueue queue_ = VK_NULL_HANDLE;
  KvCriticalSection* queueLock_ = nullptr;
  VkCommandPool commandPool_ = VK_NULL_HANDLE;
};

// One parameter buffer: a host-visible uniform buffer and descriptor sets of its own.
class VulkanBuffer : public VulkanObject {
 public:
  ~VulkanBuffer() override;

  bool createDescriptorSets(const std::vector<VkDescriptorPoolSize>& poolSizes,
                            const std::vector<VkDescriptorSetLayout>& setLayouts);
  // Copies the bytes into the uniform buffer, made on first use and made anew when the bytes
  // outgrow it. False when no buffer, memory or mapping could be had.
  bool uploadBuffer(const void* bytes, std::size_t count);
  void clearBuffer();

  VkBuffer buffer() const { return buffer_; }
  VkDeviceSize size() const { return size_; }
  const std::vector<VkDescriptorSet>& descriptorSets() const { return descriptorSets_; }

 private:
  bool createUniformBuffer(VkDeviceSize size);
  void destroyUniformBuffer();

  VkBuffer buffer_ = VK_NULL_HANDLE;
  VkDeviceMemory memory_ = VK_NULL_HANDLE;
  VkDeviceSize size_ = 0;
  VkDescriptorPool descriptorPool_ = VK_NULL_HANDLE;
  std::vector<VkDescriptorSet> descriptorSets_;
};

// Image handle, view and size.
struct VulkanImageSummary {
  VkImage image = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  // A barrier on the image, by default transfer stage to transfer stage.
  void insertImageMemoryBarrier(VkCommandBuffer commands, VkAccessFlags sourceAccess, VkAccessFlags destinationAccess,
                                VkImageLayout oldLayout, VkImageLayout newLayout,
                                VkPipelineStageFlags sourceStages = VK_PIPELINE_STAGE_TRANSFER_BIT,
                                VkPipelineStageFlags destinationStages = VK_PIPELINE_STAGE_TRANSFER_BIT) const;
};

class VulkanOFXInstance;

// One compute pipeline with its layouts, samplers and parameter buffers.
class VulkanShader : public VulkanObject {
 public:
  using Source = SpirV;
  using SetBindings = std::vector<VkDescriptorSetLayoutBinding>;

  ~VulkanShader() override;

  void initShader(VulkanOFXInstance* instance, VkDevice device, VkPhysicalDevice physicalDevice, VkQueue queue,
                  KvCriticalSection* queueLock, VkCommandPool commandPool, VkPipelineCache pipelineCache);
  // Set layouts (index = set number), pool sizes, pipeline layout, module and pipeline.
  bool createDescriptorSets(const SpirV& source, const char* entryPoint, const std::vector<SetBindings>& sets,
                            const VkSpecializationInfo* specialization);
  // Set 0: one combined image-sampler per sampler; set 1: the inputs as sampled images, the
  // outputs as storage images, then one uniform buffer. The samplers stay the caller's.
  bool createInputOutputDescriptorSets(std::uint32_t inputs, std::uint32_t outputs, const SpirV& source,
                                       const char* entryPoint, const std::vector<VkSampler>& samplers);
  bool createShader(const SpirV& source, const char* entryPoint, const VkSpecializationInfo* specialization);
  void incrementPoolSize(VkDescriptorType type);

  // Moves to the next parameter buffer of this batch and uploads into it.
  bool uploadBuffer(const void* bytes, std::size_t count);
  // The current parameter buffer's uniform buffer and sets; valid after an upload in this batch.
  VkBuffer getBuffer() const;
  const std::vector<VkDescriptorSet>& getDescriptorSets() const;
  void resetShader() { currentBuffer_ = -1; }

  static VkImageMemoryBarrier createImageMemoryBarrier(VkImage image);
  using VulkanObject::createCommandBuffer;
  // Records one dispatch with the current parameter buffer's sets; null on failure.
  VkCommandBuffer createCommandBuffer(const std::vector<VkBufferMemoryBarrier>& bufferBarriers,
                                      const std::vector<VkImageMemoryBarrier>& imageBarriers, std::uint32_t x,
                                      std::uint32_t y, std::uint32_t z);
  // Writes the standard layout's descriptors, then records one dispatch.
  VkCommandBuffer createCommandBuffer(const std::vector<VulkanImageSummary>& inputs,
                                      const std::vector<VulkanImageSummary>& outputs, std::uint32_t x, std::uint32_t y,
                                      std::uint32_t z);
  void clearShader();

  VkPipeline pipeline() const { return pipeline_; }
  VkPipelineLayout pipelineLayout() const { return pipelineLayout_; }
  const std::vector<VkDescriptorSetLayout>& setLayouts() const { return setLayouts_; }
  const std::vector<VkDescriptorPoolSize>& poolSizes() const { return poolSizes_; }
  const std::vector<VkSampler>& samplers() const { return samplers_; }
  std::int32_t currentBufferIndex() const { return currentBuffer_; }
  std::size_t parameterBufferCount() const { return buffers_.size(); }

 protected:
  VkPipelineCache pipelineCache_ = VK_NULL_HANDLE;
  std::vector<std::unique_ptr<VulkanBuffer>> buffers_;
  VkPipelineLayout pipelineLayout_ = VK_NULL_HANDLE;
  std::vector<VkDescriptorSetLayout> setLayouts_;
  std::vector<VkDescriptorPoolSize> poolSizes_;
  std::vector<VkSampler> samplers_;
  VkPipeline pipeline_ = VK_NULL_HANDLE;
  VkShaderModule module_ = VK_NULL_HANDLE;
  VkPipelineShaderStageCreateInfo stage_{};
  bool samplersBorrowed_ = false;
  std::int32_t currentBuffer_ = -1;
};

// A shader that also owns the execution state: command pool, fence and pending command buffers.
class VulkanOFXInstance : public VulkanShader {
 public:
  VulkanOFXInstance() = default;
  ~VulkanOFXInstance() override;
  VulkanOFXInstance(const VulkanOFXInstance&) = delete;
  VulkanOFXInstance& operator=(const VulkanOFXInstance&) = delete;

  // Sets the instance up on a device; false when that device is in use already or set-up failed.
  virtual bool init(VkDevice device, VkPhysicalDevice physicalDevice, std::uint32_t queueFamilyIndex,
                    VkPipelineCache pipelineCache, VkQueue queue, KvCriticalSection* queueLock);
  virtual void clear();
  void clearInstance();

  void addShader(VulkanShader* shader);
  void appendCommandBuffer(VkCommandBuffer commands);
  // Submits every pending command buffer in one batch and waits for it; nothing pending does
  // nothing. Every registered shader starts its next batch at its first parameter buffer.
  bool executeCommandBuffers();
  // Frees every pending command buffer unsubmitted; every registered shader starts its next
  // batch at its first parameter buffer.
  void discardCommandBuffers();
  bool executeCommandBuffer(const std::vector<VkBufferMemoryBarrier>& bufferBarriers,
                            const std::vector<VkImageMemoryBarrier>& imageBarriers, std::uint32_t x, std::uint32_t y,
                            std::uint32_t z);
  VkSampler createSampler(const SpirV::Sampler& description);
  // Set 0: one sampler per description of the module, bound as `samplerType`; set 1: the given
  // descriptor kinds at bindings 0, 1, ... (compute stage, one each); then the pipeline.
  bool createPipeline(const SpirV& source, const char* entryPoint, VkDescriptorType samplerType,
                      std::initializer_list<VkDescriptorType> frameBindings,
                      const VkSpecializationInfo* specialization);
  // Index of the first matching description, or the number of descriptions.
  static std::size_t samplerIndex(const std::vector<SpirV::Sampler>& descriptions, VkFilter filter,
                                  VkSamplerAddressMode addressMode, bool unnormalizedCoordinates);
  // Image-to-image copies, both images in the general layout before and after.
  VkCommandBuffer copyToGPUCommandBuffer(const VulkanImageSummary& source, const VulkanImageSummary& destination);
  VkCommandBuffer copyToCPUCommandBuffer(const VulkanImageSummary& source, const VulkanImageSummary& destination);

  VkFence fence() const { return fence_; }
  std::size_t pendingCount() const { return pending_.size(); }
  std::uint64_t submissions() const { return submissions_; }

 protected:
  VkCommandBuffer copyImage(const VulkanImageSummary& source, const VulkanImageSummary& destination,
                            std::uint32_t width, std::uint32_t height);

  VkFence fence_ = VK_NULL_HANDLE;
  VkPipelineStageFlags transferStage_ = VK_PIPELINE_STAGE_TRANSFER_BIT;
  VkPipelineStageFlags computeStage_ = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
  std::vector<VulkanShader*> shaders_;
  std::vector<VkCommandBuffer> pending_;
  std::uint64_t submissions_ = 0;
};

// A 2-D image with memory of its own.
class VulkanImage : public VulkanObject, public VulkanImageSummary {
 public:
  explicit VulkanImage(const VulkanObject& owner);
  ~VulkanImage() override;
  VulkanImage(const VulkanImage&) = delete;
  VulkanImage& operator=(const VulkanImage&) = delete;

  // Device-local, optimal tiling, left in the general layout, with a view of `format`.
  bool createGPUImage(std::uint32_t width, std::uint32_t height, VkFormat format);
  // Host-visible, linear, R8G8B8A8_UNORM, general layout, no view; the row pitch or -1.
  std::int64_t createCPUImage(std::uint32_t width, std::uint32_t height);
  // Row copies between tightly packed host rows and a host-visible image; false when the rows or
  // row bytes exceed the image or the memory cannot be mapped.
  bool upload(const void* source, std::size_t rowBytes, std::uint32_t rows);
  bool download(void* destination, std::size_t rowBytes, std::uint32_t rows);
  void set(VkImage image, VkImageView view);
  static void setImageLayout(VkCommandBuffer commands, VkImage image, VkImageLayout oldLayout, VkImageLayout newLayout,
                             const VkImageSubresourceRange& range, VkPipelineStageFlags sourceStages,
                             VkPipelineStageFlags destinationStages);
  void clearImage();

  std::int64_t rowPitch() const { return rowPitch_; }

 private:
  bool createImage(std::uint32_t width, std::uint32_t height, VkFormat format, VkImageTiling tiling,
                   VkImageUsageFlags usage, VkMemoryPropertyFlags memoryFlags);
  bool copyRows(void* host, std::size_t rowBytes, std::uint32_t rows, bool toImage);

  VkDeviceMemory memory_ = VK_NULL_HANDLE;
  std::int64_t rowPitch_ = -1;
  bool owned_ = false;
};

}  // namespace vireon_plugin
