// Frames the host hands over as Metal buffers: moved by blits on the host's own command queue.
// Where the Vulkan memory is exported as a Metal buffer the blits reach it directly; where nothing
// is exported (Linux) the host buffer is wrapped as a Metal buffer for the length of each copy.
#pragma once

#include "arvo/vulkan/SharedBuffer.h"

namespace arvo::vulkan {

class BufferMetal final : public SharedBuffer {
 public:
  BufferMetal(vk::Device device, vk::PhysicalDevice physicalDevice);
  ~BufferMetal() override;
  bool copyToVulkan(const zenoth::core::FrameData& frame) override;
  bool copyFromVulkan(const zenoth::core::FrameData& frame) override;
  bool createSharedBuffer(void* commandQueue, std::uint64_t size, void* externalHandle) override;
  void destroySharedBuffer() override;

 private:
  bool blit(const zenoth::core::FrameData& frame, bool toVulkan);

  void* commandQueue_ = nullptr;  // the host's command queue, not retained
  void* sharedBuffer_ = nullptr;  // the exported Vulkan memory as a Metal buffer, not retained
};

}  // namespace arvo::vulkan
