// Count of the Vulkan objects the GPU frame path has created (instances, devices, buffers, memory
// allocations, command pools and buffers) since the process started; steady frames add none.
#pragma once

#include <cstdint>

namespace arvo::vulkan {

std::uint64_t vulkanObjectsCreated();
void countVulkanObject(std::uint64_t n = 1);

}  // namespace arvo::vulkan
