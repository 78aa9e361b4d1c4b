/*
 * Resamples a picture by walking the output pixels and mapping each one back to a position in the
 * input, so no output pixel is left unwritten. warpFrame checks both views and the transform, then
 * picks the channel type for the pixel kind; the warp template blends in float through that type's
 * load and store. The half conversions at the end work directly on bit patterns. No state is kept
 * between calls.
 */
#include "Warp.h"

#include "velm/VelmLib.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace velm_engine {
namespace {

struct Unorm8 {
  using T = std::uint8_t;
  static float load(T v) { return v; }
  // Adding 0.5 before the truncating cast rounds to nearest: 99.6 becomes 100.1 and is stored as
  // 100. The clamp must come before the cast, since converting an out-of-range float to an integer
  // is undefined.
  static T store(float v) { return static_cast<T>(std::clamp(v + 0.5f, 0.0f, 255.0f)); }
};
struct Unorm16 {
  using T = std::uint16_t;
  static float load(T v) { return v; }
  static T store(float v) { return static_cast<T>(std::clamp(v + 0.5f, 0.0f, 65535.0f)); }
};
struct Half {
  using T = std::uint16_t;
  static float load(T v) { return halfToFloat(v); }
  static T store(float v) { return floatToHalf(v); }
};
struct Float32 {
  using T = float;
  static float load(T v) { return v; }
  static T store(float v) { return v; }
};

template <typename Channel>
void warp(const FrameView& in, const FrameView& out, const WarpTransform& t) {
  using T = typename Channel::T;
  const std::uint32_t w = in.width, h = in.height;
  const double a = t.angleDegrees * std::numbers::pi / 180.0;
  // Dividing by the scale here makes c and s the input step per output pixel: at scale 2 the steps
  // halve and the picture appears twice as large.
  const double c = std::cos(a) / t.scale, s = std::sin(a) / t.scale;
  const double cx = w / 2.0, cy = h / 2.0;
  auto inRow = [&](std::int64_t y) {
    std::size_t row = static_cast<std::size_t>(in.bottomUp ? h - 1 - y : y);
    return reinterpret_cast<const T*>(in.data + row * in.rowBytes);
  };
  for (std::uint32_t oy = 0; oy < h; ++oy) {
    std::size_t memRow = out.bottomUp ? h - 1 - oy : oy;
    T* dst = reinterpret_cast<T*>(out.data + memRow * out.rowBytes);
    const double py = oy + 0.5 - cy - t.ty;
    const double px0 = 0.5 - cx - t.tx;
    // R(-angle) (p - c - t) / scale + c, stepped along the row.
    double qx = c * px0 + s * py + cx;
    double qy = -s * px0 + c * py + cy;
    for (std::uint32_t ox = 0; ox < w; ++ox, dst += 4, qx += c, qy -= s) {
      // Written as a negated test so that a NaN position also gives a zero pixel instead of
      // reaching the integer casts below.
      if (!(qx >= 0 && qx < w && qy >= 0 && qy < h)) {
        std::memset(dst, 0, 4 * sizeof(T));
        continue;
      }
      // qx - 0.5 >= -0.5, so truncating qx + 0.5 and stepping back gives the floor.
      const double fx = qx - 0.5, fy = qy - 0.5;
      // With qx = 0.2, fx is -0.3, ix is -1 and wx is 0.7; x0 and x1 then both become column 0,
      // which repeats the edge.
      const std::int64_t ix = static_cast<std::int64_t>(qx + 0.5) - 1;
      const std::int64_t iy = static_cast<std::int64_t>(qy + 0.5) - 1;
      const float wx = static_cast<float>(fx - double(ix)), wy = static_cast<float>(fy - double(iy));
      const std::int64_t x0 = ix < 0 ? 0 : ix, x1 = ix + 1 >= w ? w - 1 : ix + 1;
      const std::int64_t y0 = iy < 0 ? 0 : iy, y1 = iy + 1 >= h ? h - 1 : iy + 1;
      const T* r0 = inRow(y0);
      const T* r1 = inRow(y1);
      const float w00 = (1 - wx) * (1 - wy), w10 = wx * (1 - wy), w01 = (1 - wx) * wy, w11 = wx * wy;
      for (int ch = 0; ch < 4; ++ch) {
        dst[ch] = Channel::store(Channel::load(r0[x0 * 4 + ch]) * w00 + Channel::load(r0[x1 * 4 + ch]) * w10 +
                                 Channel::load(r1[x0 * 4 + ch]) * w01 + Channel::load(r1[x1 * 4 + ch]) * w11);
      }
    }
  }
}

}  // namespace

std::uint32_t bytesPerPixel(std::uint32_t format) {
  switch (format) {
    case velm::kPixelRgba8: return 4;
    case velm::kPixelRgba16: return 8;
    case velm::kPixelRgba16F: return 8;
    case velm::kPixelRgba32F: return 16;
    default: return 0;
  }
}

bool warpFrame(const FrameView& input, const FrameView& output, const WarpTransform& transform) {
  const std::uint32_t bpp = bytesPerPixel(input.format);
  // The row size is computed in 64 bits so that a huge width can't wrap and pass the check. Rows
  // may be longer than the pixels need.
  if (bpp == 0 || input.format != output.format || input.width != output.width || input.height != output.height ||
      input.width == 0 || input.height == 0 || !input.data || !output.data ||
      input.rowBytes < std::uint64_t(input.width) * bpp || output.rowBytes < std::uint64_t(output.width) * bpp ||
      !std::isfinite(transform.angleDegrees) || !std::isfinite(transform.tx) || !std::isfinite(transform.ty) ||
      !std::isfinite(transform.scale) || transform.scale <= 0) {
    return false;
  }
  switch (input.format) {
    case velm::kPixelRgba8: warp<Unorm8>(input, output, transform); break;
    case velm::kPixelRgba16: warp<Unorm16>(input, output, transform); break;
    case velm::kPixelRgba16F: warp<Half>(input, output, transform); break;
    case velm::kPixelRgba32F: warp<Float32>(input, output, transform); break;
  }
  return true;
}

float halfToFloat(std::uint16_t half) {
  const std::uint32_t sign = std::uint32_t(half & 0x8000) << 16;
  const std::uint32_t exponent = (half >> 10) & 0x1f;
  const std::uint32_t mantissa = half & 0x3ff;
  std::uint32_t bits;
  if (exponent == 0) {
    if (mantissa == 0) {
      bits = sign;
    } else {  // subnormal: value = mantissa * 2^-24
      float v = std::ldexp(static_cast<float>(mantissa), -24);
      std::memcpy(&bits, &v, 4);
      bits |= sign;
    }
  } else if (exponent == 31) {
    bits = sign | 0x7f800000u | (mantissa << 13);
  } else {
    // Rebiases the exponent from 15 to 127, hence 112: 1.0 is 0x3c00 with exponent 15, which
    // becomes 127 and gives 0x3f800000.
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  }
  float result;
  std::memcpy(&result, &bits, 4);
  return result;
}

std::uint16_t floatToHalf(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, 4);
  const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000);
  const std::uint32_t absBits = bits & 0x7fffffffu;
  if (absBits >= 0x7f800000u) {  // infinity or NaN
    // The payload of a NaN is dropped, but one mantissa bit is set so that it doesn't turn into
    // infinity.
    return static_cast<std::uint16_t>(sign | 0x7c00 | (absBits > 0x7f800000u ? 0x200 : 0));
  }
  // This bound is 65520, halfway between the largest half, 65504, and 65536; the tie goes to
  // infinity.
  if (absBits >= 0x477ff000u) {  // rounds to a value beyond the largest half
    return static_cast<std::uint16_t>(sign | 0x7c00);
  }
  if (absBits < 0x38800000u) {  // below the smallest normal half: round to a multiple of 2^-24
    float magnitude;
    std::memcpy(&magnitude, &absBits, 4);
    float scaled = std::nearbyint(magnitude * 16777216.0f);  // current rounding mode: to nearest even
    // A value that rounds up to 1024 gives 0x400, which is exactly the smallest normal half.
    return static_cast<std::uint16_t>(sign | static_cast<std::uint16_t>(scaled));
  }
  // Normal: drop 13 mantissa bits with round to nearest even.
  std::uint32_t rebased = absBits - (112u << 23);
  // Dropped bits of exactly 0x1000 are a tie: they carry only when the lowest kept bit is 1. A
  // carry out of the mantissa correctly raises the exponent.
  std::uint32_t rounded = rebased + 0x0fffu + ((rebased >> 13) & 1u);
  return static_cast<std::uint16_t>(sign | (rounded >> 13));
}

}  // namespace velm_engine
