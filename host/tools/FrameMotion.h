// How a picture moved between two frames, measured from the pictures alone: the turn, scale and
// shift that lay the first frame onto the second (coarse search, then Gauss-Newton image alignment
// over a pyramid with robust weights, so a small changing part of the picture does not pull it).
#pragma once

#include <vector>

namespace vop::host {
struct Image;
}

namespace vop::steadiness {

// A grey picture (luma 0..255), row by row, pixel centres at whole coordinates.
struct Gray {
  int width = 0;
  int height = 0;
  std::vector<float> values;

  float at(int x, int y) const { return values[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x]; }
};

Gray toGray(const vop::host::Image& image);

// About the picture centre c, with x to the right and y down: what the first frame shows at p, the
// second shows at c + scale R(roll) (p - c) + (dx, dy); R turns clockwise on screen for a positive
// roll (degrees). So dx > 0 is picture content moving right.
struct Motion {
  double dx = 0;
  double dy = 0;
  double roll = 0;
  double scale = 1;
  double coverage = 0;  // share of the first frame's picture found inside the second
  bool found = false;   // false: the frames could not be laid onto each other
};

struct Options {
  bool searchScale = false;  // the frames may differ in scale by up to 1.6x (else they start at 1)
};

// Both pictures have the same size, at least 16 x 16 pixels.
Motion measure(const Gray& from, const Gray& to, const Options& options = {});

}  // namespace vop::steadiness
