// Helpers of the tests that drive the stabilisation effect's bundle through the host library.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "vop/host/Host.h"

namespace vop_test {

// An opaque 8-bit picture with a gradient in each colour channel.
inline vop::host::Image gradientPicture(std::int32_t w, std::int32_t h) {
  vop::host::Image image;
  image.allocate(w, h, vop::host::PixelFormat::Bgra8);
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      std::uint8_t* px = image.row(y) + x * 4;
      px[0] = static_cast<std::uint8_t>(x * 4);
      px[1] = static_cast<std::uint8_t>(y * 7);
      px[2] = static_cast<std::uint8_t>(x * y + 3);
      px[3] = 255;
    }
  }
  return image;
}

// A new instance on the clip, set up as the editor does when the effect is applied.
inline std::int32_t applyEffect(vop::host::Host& host, const std::string& clip, std::int32_t frames = 12) {
  vop::host::ClipInfo info;
  info.path = clip;
  info.durationFrames = frames;
  const std::int32_t id = host.newInstance(info);
  EXPECT_EQ(host.sequenceSetup(id).err, 0);
  EXPECT_EQ(host.updateParamsUI(id).err, 0);
  return id;
}

}  // namespace vop_test
