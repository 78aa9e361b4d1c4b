// What the compositing kernel computes, on the CPU, for frames of four 8-bit channels.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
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

// Largest difference of one channel between two pictures of the same size.
inline int maxDifference(const std::vector<std::uint8_t>& a, const std::uint8_t* b) {
  int worst = 0;
  for (std::size_t k = 0; k < a.size(); ++k) {
    worst = std::max(worst, std::abs(int{a[k]} - int{b[k]}));
  }
  return worst;
}

}  // namespace gputest
