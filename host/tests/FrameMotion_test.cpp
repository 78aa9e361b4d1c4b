// The frame-to-frame motion measured from pictures: frames drawn from one scene with a known turn,
// scale and shift must give them back, in the direction the picture's content moved.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "FrameMotion.h"
#include "vop/host/Image.h"

namespace {

using vop::steadiness::Gray;
using vop::steadiness::measure;
using vop::steadiness::Motion;

// A scene with detail at several sizes, defined everywhere.
double scene(double x, double y) {
  double v = 128 + 40 * std::sin(0.11 * x + 0.05 * y) + 30 * std::sin(0.023 * x - 0.07 * y + 1) +
             20 * std::cos(0.31 * x + 0.17 * y) + 15 * std::sin(0.21 * x - 0.29 * y + 2);
  for (auto [bx, by] : {std::pair{30.0, 20.0}, {120.0, 60.0}, {70.0, 75.0}})
    v += 60 * std::exp(-((x - bx) * (x - bx) + (y - by) * (y - by)) / 50.0);
  return v;
}

// The frame that shows at c + s R(roll) (p - c) + t what the plain scene shows at p: each pixel q
// looks up p = c + R(-roll) (q - c - t) / s. Values are rounded as an 8-bit picture's are.
Gray frame(int w, int h, const Motion& m) {
  Gray g{w, h, std::vector<float>(std::size_t(w) * h)};
  const double a = m.roll * std::numbers::pi / 180.0, c = std::cos(a), s = std::sin(a);
  const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double ux = x - cx - m.dx, uy = y - cy - m.dy;
      const double px = cx + (c * ux + s * uy) / m.scale, py = cy + (-s * ux + c * uy) / m.scale;
      g.values[std::size_t(y) * w + x] = static_cast<float>(std::round(std::clamp(scene(px, py), 0.0, 255.0)));
    }
  return g;
}

TEST(FrameMotion, GivesBackTheTurnScaleAndShiftBetweenTwoFrames) {
  struct Case {
    const char* what;
    Motion motion;
    bool searchScale;
  };
  const Case cases[] = {
      {"still", {}, false},
      {"content moved right and up", {.dx = 12.3, .dy = -4.6}, false},
      {"moved left, turned clockwise", {.dx = -20, .dy = 7, .roll = 2.5}, false},
      {"turned anticlockwise", {.dx = 3, .dy = 2, .roll = -6}, false},
      {"enlarged", {.dx = 5, .dy = -3, .roll = 1.5, .scale = 1.23}, true},
      {"made smaller", {.dx = -2, .roll = -0.7, .scale = 0.85}, true},
  };
  const Gray first = frame(160, 90, {});
  for (const Case& c : cases) {
    const Motion m = measure(first, frame(160, 90, c.motion), {.searchScale = c.searchScale});
    ASSERT_TRUE(m.found) << c.what;
    EXPECT_NEAR(m.dx, c.motion.dx, 0.1) << c.what;
    EXPECT_NEAR(m.dy, c.motion.dy, 0.1) << c.what;
    EXPECT_NEAR(m.roll, c.motion.roll, 0.03) << c.what;
    EXPECT_NEAR(m.scale, c.motion.scale, 0.002) << c.what;
    EXPECT_GT(m.coverage, 0.5) << c.what;
  }
}

TEST(FrameMotion, APartOfThePictureThatChangedDoesNotPullTheMeasure) {
  // A larger picture (measured on every second pixel at full size) with a block that changes
  // between the frames, as a frame counter does.
  const Motion moved{.dx = -7.5, .dy = 3.25, .roll = 1.2};
  Gray a = frame(400, 224, {}), b = frame(400, 224, moved);
  for (int y = 20; y < 60; ++y)
    for (int x = 300; x < 380; ++x) {
      a.values[std::size_t(y) * 400 + x] = float((x / 8 + y / 8) % 2 ? 255 : 0);
      b.values[std::size_t(y) * 400 + x] = float((x / 8 + y / 8) % 2 ? 0 : 255);
    }
  const Motion m = measure(a, b);
  ASSERT_TRUE(m.found);
  EXPECT_NEAR(m.dx, moved.dx, 0.15);
  EXPECT_NEAR(m.dy, moved.dy, 0.15);
  EXPECT_NEAR(m.roll, moved.roll, 0.05);
}

TEST(FrameMotion, FramesThatCannotBeLaidOntoEachOther) {
  const Gray flat{64, 36, std::vector<float>(64 * 36, 100.0f)};
  EXPECT_FALSE(measure(flat, flat).found);
  EXPECT_FALSE(measure(frame(64, 36, {}), frame(64, 38, {})).found);
  EXPECT_FALSE(measure(frame(12, 12, {}), frame(12, 12, {})).found);
}

TEST(FrameMotion, GreyOfAnImage) {
  vop::host::Image image;
  image.allocate(2, 1, vop::host::PixelFormat::Bgra8);
  const std::uint8_t pixels[] = {255, 0, 0, 255, 0, 0, 255, 255};  // blue, red
  std::copy(std::begin(pixels), std::end(pixels), image.pixels.begin());
  const Gray g = vop::steadiness::toGray(image);
  ASSERT_EQ(g.values.size(), 2u);
  EXPECT_NEAR(g.values[0], 0.114 * 255, 0.01);
  EXPECT_NEAR(g.values[1], 0.299 * 255, 0.01);
  const Gray same = vop::steadiness::toGray(image.converted(vop::host::PixelFormat::Bgra16));
  EXPECT_NEAR(same.values[1], g.values[1], 0.5);
}

}  // namespace
