// The overlay compositor: a picture in host memory blended over a device-side frame on the GPU.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <memory>

#include "zenoth/core/FrameData.h"

namespace arvo::vulkan {

class IBufferManager;

class Blending {
 public:
  // What the fore picture is; the GPU copy of it is kept while the tag and byte length stay.
  enum BufferID : std::uint32_t {
    BufferID_None = 0,
    BufferID_NotAnalyze = 1,
    BufferID_NotAnalyzeSelect = 2,
    BufferID_ReAnalyze = 3,
  };

  virtual ~Blending() = default;
  // Sets the compositor up on the buffer manager's device; false without a manager or when the
  // compute objects cannot be made.
  virtual bool setDevice(std::shared_ptr<IBufferManager> manager) = 0;
  // Blends `fore` (host memory, rows packed) over `back` into `output` (device-side frames of the
  // buffer manager), scaled by `scale` about the centres of both. True once the GPU has finished;
  // false when anything needed could not be made.
  virtual bool render(std::shared_ptr<zenoth::core::FrameData> fore, BufferID tag,
                      std::shared_ptr<zenoth::core::FrameData> back, std::shared_ptr<zenoth::core::FrameData> output,
                      float scale) = 0;
};

// The compositor that scales the fore picture about both centres, covering the whole output.
std::shared_ptr<Blending> createBlendingAll();

// Vulkan format of a pixel layout (channels by position); VK_FORMAT_UNDEFINED for unknown layouts.
VkFormat format_blending(std::int32_t colorType);
// 1 when the first row in memory is the picture's top row (origin 0), else 0.
std::uint32_t flip(std::int32_t origin);

}  // namespace arvo::vulkan
