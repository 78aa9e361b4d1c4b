// Images and buffers of a compute pass on the buffer manager's device, and the recorded copies
// between a device-side frame's buffer and an image.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>

#include "vireon_plugin/VulkanCompute.h"

namespace vireon_plugin {

// A 2-D image of a compute pass, made here or borrowed from the host.
class ImageObject : public VulkanObject {
 public:
  ~ImageObject() override;
  // Keeps an image of the same format and size made for at least the usage asked; otherwise makes
  // a new one (with a view) in memory with every required flag. False when the image, its memory or its view cannot be
  // made.
  bool create(std::uint32_t width, std::uint32_t height, VkFormat format, VkImageUsageFlags usage,
              VkMemoryPropertyFlags required);
  // Refers to an outside image through a view of its own; the image is never destroyed here.
  bool wrap(VkImage image, VkFormat format);
  void release();

  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  bool borrowed = false;
  VkFormat format = VK_FORMAT_UNDEFINED;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t depth = 0;
  VkImageUsageFlags usage = 0;  // what the image was made for (0 for an outside image)
  // The layout the image was left in by the last recorded work.
  VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
};

// A buffer of a compute pass (staging bytes, tables).
class BufferObject : public VulkanObject {
 public:
  ~BufferObject() override;
  // Keeps a buffer of the same size; otherwise makes a new one. False on any failure.
  bool create(VkDeviceSize size, VkBufferUsageFlags usage, VkMemoryPropertyFlags required);
  void release();

  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkDeviceSize size = 0;
};

class VulkanOFXInstance;

// A new image (undefined layout) moves into the general layout for storage writes: the change is
// recorded and appended to the instance's batch. False when nothing could be recorded.
bool prepareForStorage(VulkanOFXInstance& instance, ImageObject& image);

}  // namespace vireon_plugin

namespace arvo::vulkan {

// Records a whole command buffer: buffer rows (packed when rowBytes is 0) into the whole image
// (its earlier contents are dropped), which ends in the general layout ready for the compute stage.
void copyBufferToImage(VkCommandBuffer commands, VkImage image, VkBuffer buffer, std::uint32_t width,
                       std::uint32_t height, std::uint32_t depth, std::uint32_t rowBytes, VkDeviceSize offset);
// Records a whole command buffer: the image (general layout, written by the compute stage) into
// buffer rows; later work of any stage and the host see the bytes.
void copyImageToBuffer(VkCommandBuffer commands, VkBuffer buffer, VkImage image, std::uint32_t width,
                       std::uint32_t height, std::uint32_t rowBytes, VkDeviceSize offset);

}  // namespace arvo::vulkan
