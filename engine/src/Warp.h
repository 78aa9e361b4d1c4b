// The corrected frame on the CPU: the input turned about the picture centre, scaled and shifted,
// sampled bilinearly.
//
// Output pixel (x, y) (centre at x + 0.5, y + 0.5, y counted from the top of the picture) shows the
// input at q = c + R(-angle) (p - c - t) / scale (see Motion.h). Outside the input picture the output
// is 0 in all four channels; inside, the four nearest input pixels are blended, neighbours beyond the
// edge taken from the edge. 8- and 16-bit channels are rounded to nearest, half floats to nearest even.
#pragma once

#include <cstdint>

namespace velm_engine {

struct WarpTransform {
  double angleDegrees = 0;
  double tx = 0, ty = 0;  // pixels
  double scale = 1;
};

struct FrameView {
  std::uint8_t* data = nullptr;
  std::uint32_t width = 0, height = 0, rowBytes = 0;
  std::uint32_t format = 0;  // velm::kPixel*
  bool bottomUp = false;     // first row in memory is the bottom row of the picture
};

// Bytes per pixel of a pixel kind, 0 for an unknown one.
std::uint32_t bytesPerPixel(std::uint32_t format);

// Writes the warped input into the output. Both have the same size and pixel kind and must not
// overlap; answers false (and writes nothing) when they don't match.
bool warpFrame(const FrameView& input, const FrameView& output, const WarpTransform& transform);

float halfToFloat(std::uint16_t half);
std::uint16_t floatToHalf(float value);

}  // namespace velm_engine
