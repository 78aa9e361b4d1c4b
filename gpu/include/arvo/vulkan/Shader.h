// A compute instance of the GPU frame path: the compute helpers' instance with an initialised flag.
#pragma once

#include "vireon_plugin/VulkanCompute.h"

namespace arvo::vulkan {

class Shader : public vireon_plugin::VulkanOFXInstance {
 public:
  ~Shader() override { initialized_ = false; }

  // Vulkan is linked into the plug-in: nothing to look up.
  bool initializeVulkan(PFN_vkGetInstanceProcAddr, VkInstance) {
    initialized_ = true;
    return true;
  }
  void finalizeVulkan() { initialized_ = false; }
  bool initialized() const { return initialized_; }

 private:
  bool initialized_ = false;
};

}  // namespace arvo::vulkan
