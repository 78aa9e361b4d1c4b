// Reaches the caller's frame buffers on its Vulkan device: copies a VkBuffer into a host-visible
// staging buffer of the engine and back. The staging buffers, command pool, command buffer and fence
// are made once and kept; they grow only when a larger frame comes.
//
// The engine submits on queue 0 of the device's first graphics queue family, the queue the plug-in's
// buffer manager uses too; callers serialise frames (the render mutex), so the queue is never used
// from two threads at once.
#pragma once

#include "velm/VelmLib.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace velm_engine {

class VulkanFrames {
 public:
  // Answers null when the device record is unusable or a Vulkan object can't be made.
  static std::unique_ptr<VulkanFrames> create(const velm::DeviceRecord& record);
  ~VulkanFrames();
  // Objects alive in the library (engine objects holding a device).
  static std::uint32_t liveCount();
  VulkanFrames(const VulkanFrames&) = delete;
  VulkanFrames& operator=(const VulkanFrames&) = delete;

  const velm::DeviceRecord& record() const { return m_record; }

  // Copies `size` bytes of the VkBuffer into the input staging buffer and answers its address.
  std::uint8_t* download(void* buffer, std::size_t size);
  // The output staging buffer, at least `size` bytes.
  std::uint8_t* outputStaging(std::size_t size);
  // Copies `size` bytes of the output staging buffer into the VkBuffer.
  bool upload(void* buffer, std::size_t size);

  // Whether a physical device can serve the engine: it has a graphics queue family.
  static bool isUsable(void* physicalDevice);

 private:
  struct Impl;
  explicit VulkanFrames(const velm::DeviceRecord& record);
  velm::DeviceRecord m_record;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace velm_engine
