// The exposure pass's arithmetic on the CPU, frames of every pixel layout, and a Vulkan device for
// the colour tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "arvo/vulkan/IBufferManager.h"
#include "zenoth/core/FrameData.h"

namespace colourtest {

using zenoth::core::FrameData;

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

// A buffer manager with its own instance and device; fails the test (never skips) without one.
inline std::shared_ptr<arvo::vulkan::IBufferManager> readyManager() {
  auto manager = arvo::vulkan::createBufferManager("");
  const bool ok = manager && manager->setDevice(nullptr);
  EXPECT_TRUE(ok) << "no usable Vulkan device: the exposure pass needs a Vulkan 1.2 implementation "
                     "(on Debian: mesa-vulkan-drivers, which brings lavapipe)";
  return ok ? manager : nullptr;
}

// IEEE half precision, round to nearest even (normal and subnormal values, no NaN in the tests).
inline std::uint16_t toHalf(float value) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  const std::uint32_t sign = (bits >> 16) & 0x8000u;
  const float magnitude = std::fabs(value);
  if (magnitude >= 65520.0f) return static_cast<std::uint16_t>(sign | 0x7C00u);
  if (magnitude < 6.103515625e-05f) {  // subnormal
    return static_cast<std::uint16_t>(sign | static_cast<std::uint32_t>(std::nearbyint(magnitude * 16777216.0f)));
  }
  std::uint32_t m = std::bit_cast<std::uint32_t>(magnitude);
  const std::uint32_t rounded = m + 0xFFFu + ((m >> 13) & 1u);
  return static_cast<std::uint16_t>(sign | (((rounded >> 13) - (112u << 10)) & 0x7FFFu));
}

inline float fromHalf(std::uint16_t h) {
  const std::uint32_t sign = (h & 0x8000u) << 16;
  const std::uint32_t exponent = (h >> 10) & 0x1Fu;
  const std::uint32_t mantissa = h & 0x3FFu;
  if (exponent == 0) return (sign ? -1.0f : 1.0f) * static_cast<float>(mantissa) / 16777216.0f;
  return std::bit_cast<float>(sign | ((exponent + 112u) << 23) | (mantissa << 13));
}

// The clip tool's table: identity with a slight warm tint.
inline std::vector<float> clipToolTable(int n) {
  std::vector<float> values;
  for (int b = 0; b < n; ++b)
    for (int g = 0; g < n; ++g)
      for (int r = 0; r < n; ++r) {
        values.push_back(std::min(1.0f, static_cast<float>(r) / (n - 1) * 1.05f));
        values.push_back(static_cast<float>(g) / (n - 1));
        values.push_back(static_cast<float>(b) / (n - 1) * 0.95f);
      }
  return values;
}

// The host's 16-bit white: 16-bit channels run from 0 to 32768.
inline constexpr float kHost16White = 32768.0f;

// One frame of a pixel layout: its bytes and each channel read as a float, in memory order, each
// kind in its own range (8-bit 0..255, 16-bit 0..32768, half and float 0..1).
struct Frame {
  int layout;
  int width;
  int height;
  std::vector<std::uint8_t> bytes;

  Frame(int l, int w, int h) : layout(l), width(w), height(h) {
    bytes.resize(static_cast<std::size_t>(w) * h * zenoth::core::bytesPerPixel(l));
  }
  std::size_t channels() const { return static_cast<std::size_t>(width) * height * 4; }
  int kind() const { return (layout - 1) % 4; }  // 0 8-bit, 1 16-bit, 2 half, 3 float
  float get(std::size_t i) const {
    switch (kind()) {
      case 0: return bytes[i] / 255.0f;
      case 1: {
        std::uint16_t v;
        std::memcpy(&v, &bytes[2 * i], 2);
        return static_cast<float>(v) / kHost16White;
      }
      case 2: {
        std::uint16_t v;
        std::memcpy(&v, &bytes[2 * i], 2);
        return fromHalf(v);
      }
      default: {
        float v;
        std::memcpy(&v, &bytes[4 * i], 4);
        return v;
      }
    }
  }
  void set(std::size_t i, float value) {
    switch (kind()) {
      case 0: bytes[i] = static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f)); break;
      case 1: {
        const auto v = static_cast<std::uint16_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * kHost16White));
        std::memcpy(&bytes[2 * i], &v, 2);
        break;
      }
      case 2: {
        const std::uint16_t v = toHalf(value);
        std::memcpy(&bytes[2 * i], &v, 2);
        break;
      }
      default: std::memcpy(&bytes[4 * i], &value, 4);
    }
  }
  // The difference the comparison allows: one step of the integer formats, half's precision, 1e-5.
  float tolerance(float expected) const {
    switch (kind()) {
      case 0: return 1.0f / 255.0f + 1e-6f;
      case 1: return 1.0f / kHost16White + 1e-6f;
      case 2: return std::max(1.0f, std::fabs(expected)) / 1024.0f;
      default: return 1e-5f;
    }
  }
  FrameData host() {
    FrameData f;
    f.data = bytes.data();
    f.memoryType = zenoth::core::MEMORY_TYPE_HOST;
    f.colorType = static_cast<zenoth::core::COLOR_TYPE>(layout);
    f.width = width;
    f.height = height;
    f.rowBytes = width * static_cast<int>(zenoth::core::bytesPerPixel(layout));
    f.size = static_cast<std::uint32_t>(bytes.size());
    return f;
  }
};

inline bool bgra(int layout) { return layout >= 5; }

inline std::array<float, 3> lookUp(const std::vector<float>& table, int n, std::array<float, 3> rgb) {
  std::array<float, 3> position{};
  std::array<int, 3> low{};
  std::array<float, 3> f{};
  for (int c = 0; c < 3; ++c) {
    position[c] = std::clamp(rgb[c], 0.0f, 1.0f) * static_cast<float>(n - 1);
    low[c] = std::min(static_cast<int>(position[c]), n - 2);
    f[c] = position[c] - static_cast<float>(low[c]);
  }
  std::array<float, 3> out{};
  for (int corner = 0; corner < 8; ++corner) {
    const int dr = corner & 1, dg = (corner >> 1) & 1, db = (corner >> 2) & 1;
    const float weight = (dr ? f[0] : 1 - f[0]) * (dg ? f[1] : 1 - f[1]) * (db ? f[2] : 1 - f[2]);
    const std::size_t index = 3 * (((low[2] + db) * n + (low[1] + dg)) * n + (low[0] + dr));
    for (int c = 0; c < 3; ++c) out[c] += weight * table[index + c];
  }
  return out;
}

// The pass's arithmetic on the CPU.
inline void reference(const Frame& in, Frame& out, float exposure, const std::vector<float>* table, int n) {
  for (std::size_t p = 0; p < in.channels() / 4; ++p) {
    float px[4];
    for (int c = 0; c < 4; ++c) px[c] = in.get(4 * p + c);
    std::array<float, 3> rgb =
        bgra(in.layout) ? std::array<float, 3>{px[2], px[1], px[0]} : std::array<float, 3>{px[0], px[1], px[2]};
    for (float& v : rgb) v *= exposure;
    if (table != nullptr) rgb = lookUp(*table, n, rgb);
    const float result[4] = {bgra(out.layout) ? rgb[2] : rgb[0], rgb[1], bgra(out.layout) ? rgb[0] : rgb[2], px[3]};
    for (int c = 0; c < 4; ++c) out.set(4 * p + c, result[c]);
  }
}

inline void fill(Frame& frame, std::uint32_t seed) {
  std::vector<std::uint8_t> noise(frame.channels());
  colourtest::fillPattern(noise, seed);
  for (std::size_t i = 0; i < frame.channels(); ++i) frame.set(i, noise[i] / 255.0f * 0.9f);
}

}  // namespace colourtest
