// One frame as the host layer, the core and the GPU path see it. The descriptor does not own the
// pixels; a descriptor with every field zero stands for no frame at all.
#pragma once

#include <cstdint>

namespace zenoth::core {

// Where a frame's pixels live.
enum MEMORY_TYPE : std::uint32_t {
  MEMORY_TYPE_NONE = 0,
  MEMORY_TYPE_METAL_BUFFER = 1,   // data: the Metal buffer object
  MEMORY_TYPE_HOST = 2,           // data: address of the lowest-addressed row
  MEMORY_TYPE_OPENCL_BUFFER = 4,  // data: the OpenCL memory object
  MEMORY_TYPE_OPENCL_IMAGE = 5,   // data: the OpenCL memory object
  MEMORY_TYPE_VULKAN_BUFFER = 6,  // data: a VkBuffer of the buffer manager, rows packed
  MEMORY_TYPE_VULKAN_IMAGE = 7,   // data: the host's VkImage
};

// Pixel layout: four channels, RGBA order (1 to 4) or BGRA order (5 to 8).
enum COLOR_TYPE : std::int32_t {
  COLOR_TYPE_NONE = 0,
  COLOR_TYPE_RGBA_8U = 1,
  COLOR_TYPE_RGBA_16U = 2,
  COLOR_TYPE_RGBA_16F = 3,
  COLOR_TYPE_RGBA_32F = 4,
  COLOR_TYPE_BGRA_8U = 5,
  COLOR_TYPE_BGRA_16U = 6,
  COLOR_TYPE_BGRA_16F = 7,
  COLOR_TYPE_BGRA_32F = 8,
  COLOR_TYPE_UNKNOWN = 9,  // a host format the system does not handle
};

// Bytes per pixel of a layout; 0 for any value outside 1 to 8.
constexpr std::uint32_t bytesPerPixel(std::int32_t colorType) {
  switch (colorType) {
    case COLOR_TYPE_RGBA_8U:
    case COLOR_TYPE_BGRA_8U: return 4;
    case COLOR_TYPE_RGBA_16U:
    case COLOR_TYPE_RGBA_16F:
    case COLOR_TYPE_BGRA_16U:
    case COLOR_TYPE_BGRA_16F: return 8;
    case COLOR_TYPE_RGBA_32F:
    case COLOR_TYPE_BGRA_32F: return 16;
    default: return 0;
  }
}

struct FrameData {
  void* data = nullptr;  // lowest-addressed row (host memory) or the object handle
  MEMORY_TYPE memoryType = MEMORY_TYPE_NONE;
  COLOR_TYPE colorType = COLOR_TYPE_NONE;
  std::uint32_t size = 0;       // bytes of the frame: rowBytes x height
  std::int32_t width = 0;       // pixels per row
  std::int32_t height = 0;      // rows
  std::int32_t rowBytes = 0;    // distance between the starts of two rows, never negative
  std::int32_t isBottomUp = 0;  // 1 when the picture's top row is the highest-addressed row

  bool empty() const {
    return data == nullptr && memoryType == 0 && colorType == 0 && size == 0 && width == 0 && height == 0 &&
           rowBytes == 0 && isBottomUp == 0;
  }
  friend bool operator==(const FrameData&, const FrameData&) = default;
};

}  // namespace zenoth::core
