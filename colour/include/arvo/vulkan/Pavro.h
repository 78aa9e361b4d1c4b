// The colour effect's exposure pass on the GPU: a frame times an exposure factor, optionally
// through the clip's look table.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "zenoth/core/FrameData.h"

namespace arvo::vulkan {

class IBufferManager;

class Pavro {
 public:
  virtual ~Pavro() = default;
  // Keeps the table when it holds N x N x N RGB triples with N from 2 to 65; any other table is
  // dropped and no table is applied. True when a table is kept.
  virtual bool importLut(const std::vector<float>& table) = 0;
  virtual bool setDevice(std::shared_ptr<IBufferManager> manager) = 0;
  // Input and output are device-side frames of the buffer manager. Exposure = EI / ISO when
  // both are non-zero, else 1. False before setDevice and whenever an image, buffer, upload or
  // submission fails; true once the GPU has finished.
  virtual bool render(std::shared_ptr<zenoth::core::FrameData> input, std::shared_ptr<zenoth::core::FrameData> output,
                      std::uint32_t exposureIndex, std::uint32_t iso, bool applyLut) = 0;
};

std::shared_ptr<Pavro> createPavro();

// Vulkan format and component order (0 RGBA, 1 BGRA) of a pixel layout; (UNDEFINED, 0) outside 1 to 8.
std::pair<VkFormat, std::uint32_t> format(std::int32_t colorType);

}  // namespace arvo::vulkan
