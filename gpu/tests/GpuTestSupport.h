// Helpers of the GPU frame path tests: a ready manager on the machine's Vulkan device and host
// frames with padded rows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "arvo/vulkan/BufferManager.h"
#include "zenoth/core/FrameData.h"

namespace gputest {

inline constexpr const char* kNoDevice =
    "no usable Vulkan device: the GPU frame path needs a Vulkan 1.2 implementation "
    "(on Debian: mesa-vulkan-drivers, which brings lavapipe)";

// A manager with its own instance and device; fails the test (never skips) without a device.
inline std::unique_ptr<arvo::vulkan::BufferManager> readyManager() {
  auto manager = std::make_unique<arvo::vulkan::BufferManager>("");
  bool ok = false;
  try {
    ok = manager->setDevice(nullptr);
  } catch (const vk::SystemError& e) {
    ADD_FAILURE() << kNoDevice << ": " << e.what();
    return nullptr;
  }
  EXPECT_TRUE(ok) << kNoDevice;
  if (!ok) {
    return nullptr;
  }
  return manager;
}

// A fixed pseudo-random pattern of bytes.
inline void fillPattern(std::vector<std::uint8_t>& bytes, std::uint32_t seed) {
  std::uint32_t state = seed | 1u;
  for (auto& b : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = static_cast<std::uint8_t>(state >> 24);
  }
}

// Host memory for one frame with `padding` bytes after every row, filled with a fixed pseudo-random
// pattern (padding included).
struct HostFrame {
  std::vector<std::uint8_t> bytes;
  zenoth::core::FrameData frame;

  HostFrame(zenoth::core::COLOR_TYPE colorType, int width, int height, int padding, std::uint32_t seed,
            bool bottomUp = false) {
    const int rowBytes = width * static_cast<int>(zenoth::core::bytesPerPixel(colorType)) + padding;
    bytes.resize(static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(height));
    fillPattern(bytes, seed);
    frame.data = bytes.data();
    frame.memoryType = zenoth::core::MEMORY_TYPE_HOST;
    frame.colorType = colorType;
    frame.size = static_cast<std::uint32_t>(bytes.size());
    frame.width = width;
    frame.height = height;
    frame.rowBytes = rowBytes;
    frame.isBottomUp = bottomUp ? 1 : 0;
  }

  const std::uint8_t* row(int r) const { return bytes.data() + static_cast<std::size_t>(r) * frame.rowBytes; }
  std::uint8_t* row(int r) { return bytes.data() + static_cast<std::size_t>(r) * frame.rowBytes; }
};

// Index of the first row whose pixels differ, -1 when all rows match.
inline int firstDifferentRow(const HostFrame& a, const HostFrame& b, std::size_t rowLength) {
  for (int r = 0; r < a.frame.height; ++r) {
    if (std::memcmp(a.row(r), b.row(r), rowLength) != 0) {
      return r;
    }
  }
  return -1;
}

}  // namespace gputest
