// What the compositing kernel computes, on the CPU: for frames of four 8-bit channels, and for every
// frame format in the host's ranges (8-bit 0..255, 16-bit 0..32768, half and float 0..1).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace gputest {

struct Picture {
  const std::uint8_t* pixels;  // rows packed, 4 bytes per pixel
  int width;
  int height;
  bool bottomUp;  // first row in memory is the picture's bottom row
};

// The back picture with the fore picture blended over it, scaled about both centres; same layout
// as the back picture.
inline std::vector<std::uint8_t> referenceBlend(const Picture& fore, const Picture& back, float scale) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(back.width) * back.height * 4);
  const float foreCentreX = fore.width * 0.5f;
  const float foreCentreY = fore.height * 0.5f;
  const float backCentreX = back.width * 0.5f;
  const float backCentreY = back.height * 0.5f;
  for (int y = 0; y < back.height; ++y) {  // rows from the bottom of the picture when flipped
    for (int x = 0; x < back.width; ++x) {
      int i = static_cast<int>(foreCentreX + (x + 0.5f - backCentreX) / scale);
      int j = static_cast<int>(foreCentreY + (y + 0.5f - backCentreY) / scale);
      if (!fore.bottomUp) j = fore.height - 1 - j;
      i = std::clamp(i, 0, fore.width - 1);
      j = std::clamp(j, 0, fore.height - 1);
      const int row = back.bottomUp ? y : back.height - 1 - y;
      const std::uint8_t* f = fore.pixels + (static_cast<std::size_t>(j) * fore.width + i) * 4;
      const std::uint8_t* b = back.pixels + (static_cast<std::size_t>(row) * back.width + x) * 4;
      std::uint8_t* o = out.data() + (static_cast<std::size_t>(row) * back.width + x) * 4;
      const float alpha = f[3] / 255.0f;
      for (int c = 0; c < 3; ++c) {
        const float v = b[c] / 255.0f * (1.0f - alpha) + f[c] / 255.0f * alpha;
        o[c] = static_cast<std::uint8_t>(std::lround(v * 255.0f));
      }
      o[3] = b[3];
    }
  }
  return out;
}

// The channel formats of frames, as the host's frames carry them.
enum class Channels { U8, U16, F16, F32 };

inline std::size_t channelBytes(Channels kind) { return kind == Channels::U8 ? 1 : kind == Channels::F32 ? 4 : 2; }

inline float halfToFloat(std::uint16_t h) {
  const int exponent = (h >> 10) & 0x1f;
  const int mantissa = h & 0x3ff;
  float v = exponent == 0 ? std::ldexp(static_cast<float>(mantissa), -24)
                          : std::ldexp(static_cast<float>(mantissa | 0x400), exponent - 25);
  return (h & 0x8000) != 0 ? -v : v;
}

inline std::uint16_t floatToHalf(float v) {  // for values in [0, 65504], to nearest
  if (!(v > 0.0f)) return 0;
  if (v < std::ldexp(1.0f, -14)) return static_cast<std::uint16_t>(std::lround(std::ldexp(v, 24)));
  int exponent = 0;
  const float fraction = std::frexp(v, &exponent);  // v = fraction x 2^exponent, fraction in [0.5, 1)
  long mantissa = std::lround((fraction * 2.0f - 1.0f) * 1024.0f);
  if (mantissa == 1024) {
    mantissa = 0;
    ++exponent;
  }
  return static_cast<std::uint16_t>((exponent - 1 + 15) << 10 | mantissa);
}

// Channel `index` of a picture in the host's range: 0..1 for white.
inline float readChannel(const std::uint8_t* pixels, Channels kind, std::size_t index) {
  switch (kind) {
    case Channels::U8: return pixels[index] / 255.0f;
    case Channels::U16: {
      std::uint16_t v;
      std::memcpy(&v, pixels + index * 2, 2);
      return v / 32768.0f;
    }
    case Channels::F16: {
      std::uint16_t v;
      std::memcpy(&v, pixels + index * 2, 2);
      return halfToFloat(v);
    }
    case Channels::F32: {
      float v;
      std::memcpy(&v, pixels + index * 4, 4);
      return v;
    }
  }
  return 0;
}

inline void writeChannel(std::uint8_t* pixels, Channels kind, std::size_t index, float v) {
  switch (kind) {
    case Channels::U8:
      pixels[index] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
      return;
    case Channels::U16: {
      const auto c = static_cast<std::uint16_t>(std::lround(std::clamp(v * 32768.0f, 0.0f, 65535.0f)));
      std::memcpy(pixels + index * 2, &c, 2);
      return;
    }
    case Channels::F16: {
      const std::uint16_t h = floatToHalf(v);
      std::memcpy(pixels + index * 2, &h, 2);
      return;
    }
    case Channels::F32: std::memcpy(pixels + index * 4, &v, 4); return;
  }
}

// A picture of any channel format, rows packed.
struct AnyPicture {
  const std::uint8_t* pixels;
  Channels kind;
  int width;
  int height;
  bool bottomUp;
};

// The back picture's channels in the host's range with the fore picture blended over it, scaled
// about both centres (four values a pixel, in the back picture's row order).
inline std::vector<float> referenceBlendChannels(const AnyPicture& fore, const AnyPicture& back, float scale) {
  std::vector<float> out(static_cast<std::size_t>(back.width) * back.height * 4);
  for (int y = 0; y < back.height; ++y) {
    for (int x = 0; x < back.width; ++x) {
      int i = static_cast<int>(fore.width * 0.5f + (x + 0.5f - back.width * 0.5f) / scale);
      int j = static_cast<int>(fore.height * 0.5f + (y + 0.5f - back.height * 0.5f) / scale);
      if (!fore.bottomUp) j = fore.height - 1 - j;
      i = std::clamp(i, 0, fore.width - 1);
      j = std::clamp(j, 0, fore.height - 1);
      const int row = back.bottomUp ? y : back.height - 1 - y;
      const std::size_t f = (static_cast<std::size_t>(j) * fore.width + i) * 4;
      const std::size_t b = (static_cast<std::size_t>(row) * back.width + x) * 4;
      const float alpha = std::min(readChannel(fore.pixels, fore.kind, f + 3), 1.0f);
      for (int c = 0; c < 3; ++c) {
        const float over = std::min(readChannel(fore.pixels, fore.kind, f + c), 1.0f);
        out[b + c] = readChannel(back.pixels, back.kind, b + c) * (1.0f - alpha) + over * alpha;
      }
      out[b + 3] = readChannel(back.pixels, back.kind, b + 3);
    }
  }
  return out;
}

// Largest difference of one channel between expected values and a picture, in the host's range.
inline float maxChannelDifference(const std::vector<float>& expected, const std::uint8_t* pixels, Channels kind) {
  float worst = 0;
  for (std::size_t k = 0; k < expected.size(); ++k) {
    worst = std::max(worst, std::fabs(expected[k] - readChannel(pixels, kind, k)));
  }
  return worst;
}

// Largest difference of one channel between two pictures of the same size.
inline int maxDifference(const std::vector<std::uint8_t>& a, const std::uint8_t* b) {
  int worst = 0;
  for (std::size_t k = 0; k < a.size(); ++k) {
    worst = std::max(worst, std::abs(int{a[k]} - int{b[k]}));
  }
  return worst;
}

}  // namespace gputest
