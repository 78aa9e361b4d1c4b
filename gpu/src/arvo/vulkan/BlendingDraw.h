// The overlay drawn over a frame of four 8-bit channels in a frame buffer of the buffer manager:
// a linear image aliases the buffer's memory and one triangle over the whole image blends the fore
// picture into it, each fragment reading its own pixel as an input attachment. One pass over the
// frame, in place, with the arithmetic of the compositing kernel.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>

namespace arvo::vulkan {

struct BlendingParameters;

// The allocation beneath a frame buffer (bound at offset 0), with its number in the process.
struct FrameMemory {
  VkDeviceMemory memory = VK_NULL_HANDLE;
  std::uint32_t typeIndex = 0;
  VkDeviceSize size = 0;
  std::uint64_t serial = 0;
};

class BlendingDraw {
 public:
  // Borrows the device and the sampler; makes its pipeline at once (see ready()).
  BlendingDraw(VkDevice device, VkPhysicalDevice physicalDevice, VkSampler sampler);
  ~BlendingDraw();
  BlendingDraw(const BlendingDraw&) = delete;
  BlendingDraw& operator=(const BlendingDraw&) = delete;

  // False when the device cannot draw into linear images of four 8-bit channels.
  bool ready() const { return pipeline_ != VK_NULL_HANDLE; }
  // Makes (or keeps) the image over `memory` for a frame of packed rows; false when the device
  // would lay such an image out otherwise than the rows lie, or the memory cannot hold it.
  bool prepare(const FrameMemory& memory, std::uint32_t width, std::uint32_t height, std::uint64_t rowBytes);
  // Records the draw of the prepared frame, whole command buffer (begun and ended here); with
  // `foreUploaded` (the fore image uploaded, perhaps made anew, in the same batch) the draw binds
  // it again and waits for the upload.
  bool record(VkCommandBuffer commands, VkImage foreImage, VkImageView fore, bool foreUploaded,
              const BlendingParameters& parameters);

 private:
  bool createPipeline();
  void releaseFrame();

  VkDevice device_;
  VkPhysicalDevice physicalDevice_;
  VkSampler sampler_;
  VkRenderPass renderPass_ = VK_NULL_HANDLE;
  VkDescriptorSetLayout setLayout_ = VK_NULL_HANDLE;
  VkDescriptorPool pool_ = VK_NULL_HANDLE;
  VkDescriptorSet set_ = VK_NULL_HANDLE;
  VkImageView boundFore_ = VK_NULL_HANDLE;
  VkPipelineLayout layout_ = VK_NULL_HANDLE;
  VkPipeline pipeline_ = VK_NULL_HANDLE;
  // The frame drawn into: the allocation it aliases (by its serial number) and its size.
  std::uint64_t serial_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  VkImage image_ = VK_NULL_HANDLE;
  VkImageView view_ = VK_NULL_HANDLE;
  VkFramebuffer framebuffer_ = VK_NULL_HANDLE;
  bool initialised_ = false;  // the image has left its pre-initialised layout
};

}  // namespace arvo::vulkan
