// The process-wide owner of the Vulkan objects of the GPU frame path and of its two frame buffers.
// Kept free of the C++ bindings: only the C handle types are needed here.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <memory>
#include <string>

#include "zenoth/core/FrameData.h"

namespace arvo::vulkan {

// The Vulkan objects in use, as handed between host, buffer manager, compositors and engine.
struct Device {
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  std::uint32_t queueFamilyIndex = 0;
};

class IBufferManager {
 public:
  virtual ~IBufferManager() = default;

  // With a record: adopt the host's objects (false when they are the ones in use already).
  // Without: make sure the manager has an instance and device of its own (false when none
  // could be made).
  virtual bool setDevice(const Device* device) = 0;
  // The objects in use; throws std::bad_optional_access before any device was chosen.
  virtual Device getDevice() = 0;
  // The host's command queue (Metal or OpenCL); a new one drops both frame buffers.
  virtual void setCommandQueuee(void* queue) = 0;
  // Make or reuse the buffer for the host frame; answers the frame the GPU work uses, or the
  // empty frame on failure.
  virtual zenoth::core::FrameData createBufferInput(const zenoth::core::FrameData& frame) = 0;
  virtual zenoth::core::FrameData createBufferOutput(const zenoth::core::FrameData& frame) = 0;
  // Host input frame into Vulkan.
  virtual bool copyToVulkan() = 0;
  // Vulkan output into the host output frame.
  virtual bool copyFromVulkan() = 0;
  // Input straight to output inside Vulkan (pass-through).
  virtual bool copyVulkan() = 0;
  virtual PFN_vkGetInstanceProcAddr getVkGetInstanceProcAddr() = 0;
  // A whole pass-through frame: the host input frame into the host output frame through Vulkan,
  // where nothing else reads the input buffer or draws into the output buffer. By default the
  // three copies above; a manager may take a shorter way with the same result.
  virtual bool passThrough() {
    const bool in = copyToVulkan();
    const bool within = copyVulkan();
    return copyFromVulkan() && in && within;
  }
};

// Takes one use of the process-wide manager; the folder of the Vulkan library only counts for the
// use that creates it. Not thread-safe: callers serialise uses.
std::shared_ptr<IBufferManager> getBufferManager(const std::string& folder);
// Gives one use back and empties the pointer; an empty pointer is ignored.
void releaseBufferManager(std::shared_ptr<IBufferManager>& manager);
// The factory behind the first use.
std::shared_ptr<IBufferManager> createBufferManager(const std::string& folder);
// File name of the Vulkan library, recorded by the manager.
std::string getLibraryName();

// Whether a physical device is recent enough (Vulkan 1.2) and has the features the GPU frame path
// enables. With a null device they check the device a fresh manager would choose.
bool isSupportedVersion(VkPhysicalDevice device);
bool isSupported(VkPhysicalDevice device);

}  // namespace arvo::vulkan
