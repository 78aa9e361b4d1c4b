/*
 * Finds the turn, scale and shift that lay one grey picture onto another of the same size.
 * measure() halves both pictures into a pyramid, tries a grid of motions on the smallest level,
 * then refines the best one level by level down to full size. One Params value is carried through
 * these stages, its shift counted in pixels of the current level. The order matters: refinement
 * follows local gradients, so it needs a start that is already close.
 */
#include "FrameMotion.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "vop/host/Image.h"

namespace vop::steadiness {

// Other formats are converted first because the loop reads one byte per channel in B, G, R order.
// The weights sum to 1, so values stay in 0..255; alpha is ignored.
Gray toGray(const vop::host::Image& image) {
  const vop::host::Image bgra =
      image.format == vop::host::PixelFormat::Bgra8 ? image : image.converted(vop::host::PixelFormat::Bgra8);
  Gray g;
  g.width = bgra.width;
  g.height = bgra.height;
  g.values.resize(static_cast<std::size_t>(g.width) * static_cast<std::size_t>(g.height));
  for (int y = 0; y < g.height; ++y) {
    const std::uint8_t* row = bgra.row(y);
    for (int x = 0; x < g.width; ++x) {
      const std::uint8_t* px = row + x * 4;
      g.values[static_cast<std::size_t>(y) * static_cast<std::size_t>(g.width) + x] =
          0.114f * px[0] + 0.587f * px[1] + 0.299f * px[2];
    }
  }
  return g;
}

namespace {

// The similarity about the picture centre: p -> c + [[1 + a, -b], [b, 1 + a]] (p - c) + t.
struct Params {
  // With scale s and turn r, a = s cos(r) - 1 and b = s sin(r), so all zeros means no motion and
  // positions are linear in the four values.
  double a = 0, b = 0, tx = 0, ty = 0;
};

// Averages 2 x 2 blocks; an odd last column or row is dropped, so 135 rows become 67.
Gray half(const Gray& g) {
  Gray h;
  h.width = g.width / 2;
  h.height = g.height / 2;
  h.values.resize(static_cast<std::size_t>(h.width) * static_cast<std::size_t>(h.height));
  for (int y = 0; y < h.height; ++y)
    for (int x = 0; x < h.width; ++x)
      h.values[static_cast<std::size_t>(y) * static_cast<std::size_t>(h.width) + x] =
          0.25f * (g.at(2 * x, 2 * y) + g.at(2 * x + 1, 2 * y) + g.at(2 * x, 2 * y + 1) + g.at(2 * x + 1, 2 * y + 1));
  return h;
}

// A [1 2 1] / 4 blur across and down, edges repeated: gradients that reach a little further.
Gray blurred(const Gray& g) {
  // Each pass reads one buffer and writes another, so no pixel is blurred from values already
  // changed in that pass.
  Gray across = g, out = g;
  for (int y = 0; y < g.height; ++y)
    for (int x = 0; x < g.width; ++x)
      across.values[static_cast<std::size_t>(y) * g.width + x] =
          0.25f * (g.at(std::max(x - 1, 0), y) + 2 * g.at(x, y) + g.at(std::min(x + 1, g.width - 1), y));
  for (int y = 0; y < g.height; ++y)
    for (int x = 0; x < g.width; ++x)
      out.values[static_cast<std::size_t>(y) * g.width + x] =
          0.25f *
          (across.at(x, std::max(y - 1, 0)) + 2 * across.at(x, y) + across.at(x, std::min(y + 1, g.height - 1)));
  return out;
}

// A level of the pyramid: the blurred picture and its gradients.
struct Level {
  Gray image, gx, gy;
};

Level levelOf(const Gray& g) {
  Level l;
  l.image = blurred(g);
  l.gx = l.image;
  l.gy = l.image;
  const int w = g.width, h = g.height;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int x0 = std::max(x - 1, 0), x1 = std::min(x + 1, w - 1);
      const int y0 = std::max(y - 1, 0), y1 = std::min(y + 1, h - 1);
      const std::size_t i = static_cast<std::size_t>(y) * w + x;
      // Inside the picture this is a central difference over 2 pixels, at the edges a one-sided
      // one over 1, hence the division by the actual distance.
      l.gx.values[i] = (l.image.at(x1, y) - l.image.at(x0, y)) / float(x1 - x0);
      l.gy.values[i] = (l.image.at(x, y1) - l.image.at(x, y0)) / float(y1 - y0);
    }
  return l;
}

// Bilinear weights at (x, y); false outside the picture's pixel centres.
struct Tap {
  std::size_t i00 = 0, i10 = 0, i01 = 0, i11 = 0;
  float w00 = 0, w10 = 0, w01 = 0, w11 = 0;
  // The picture must have the size tapAt() was given; refine() uses one tap for a level's image
  // and both its gradients.
  float of(const Gray& g) const {
    return g.values[i00] * w00 + g.values[i10] * w10 + g.values[i01] * w01 + g.values[i11] * w11;
  }
};

bool tapAt(const Gray& g, double x, double y, Tap& t) {
  // Written as a negation so that NaN coordinates are refused too.
  if (!(x >= 0 && y >= 0 && x <= g.width - 1 && y <= g.height - 1)) return false;
  // Keeps the right and lower neighbours inside the picture: at width 64, x = 63 gives ix = 62 and
  // fx = 1, all weight on column 63. Needs at least 2 x 2 pixels.
  const int ix = std::min(static_cast<int>(x), g.width - 2), iy = std::min(static_cast<int>(y), g.height - 2);
  const float fx = static_cast<float>(x - ix), fy = static_cast<float>(y - iy);
  t.i00 = static_cast<std::size_t>(iy) * g.width + ix;
  t.i10 = t.i00 + 1;
  t.i01 = t.i00 + g.width;
  t.i11 = t.i01 + 1;
  t.w00 = (1 - fx) * (1 - fy);
  t.w10 = fx * (1 - fy);
  t.w01 = (1 - fx) * fy;
  t.w11 = fx * fy;
  return true;
}

// Whole-pixel shifts for each turn (and scale) on the coarsest level, every second pixel compared:
// the start that the alignment refines.
Params coarseSearch(const Gray& from, const Gray& to, bool searchScale) {
  const double cx = (from.width - 1) / 2.0, cy = (from.height - 1) / 2.0;
  std::vector<double> scales{1.0};
  if (searchScale) {
    scales.clear();
    // Gives 20 scales from 0.625 to about 1.58; the one nearest to 1 is about 1.018, and refine()
    // closes the gap.
    for (double s = 1 / 1.6; s <= 1.6 * 1.001; s *= 1.05) scales.push_back(s);
  }
  const int rangeX = from.width / 4, rangeY = from.height / 4;
  struct Point {
    double x, y;
    float value;
  };
  std::vector<Point> points;
  Params best;
  double bestScore = std::numeric_limits<double>::infinity();
  for (double scale : scales) {
    for (int degrees = -10; degrees <= 10; degrees += 2) {
      const double angle = degrees * std::numbers::pi / 180.0;
      const double m00 = scale * std::cos(angle), m10 = scale * std::sin(angle);
      points.clear();
      for (int y = 0; y < from.height; y += 2)
        for (int x = 0; x < from.width; x += 2) {
          const double ux = x - cx, uy = y - cy;
          // Turned and scaled positions are worked out once here; the shift loops below only add
          // tx and ty.
          points.push_back({cx + m00 * ux - m10 * uy, cy + m10 * ux + m00 * uy, from.at(x, y)});
        }
      // At least two fifths of the points must land inside the second picture, or a sliver of
      // overlap could win by chance.
      const std::size_t needed = points.size() * 2 / 5;
      for (int ty = -rangeY; ty <= rangeY; ++ty)
        for (int tx = -rangeX; tx <= rangeX; ++tx) {
          double sum = 0;
          std::size_t n = 0;
          Tap tap;
          for (const Point& p : points) {
            if (!tapAt(to, p.x + tx, p.y + ty, tap)) continue;
            const double e = tap.of(to) - p.value;
            sum += e * e;
            ++n;
          }
          if (n < needed || n == 0) continue;
          // A mean, not a sum, so that shifts with different overlaps can be compared.
          const double score = sum / double(n);
          if (score < bestScore) {
            bestScore = score;
            best = {m00 - 1, m10, double(tx), double(ty)};
          }
        }
    }
  }
  return best;
}

// Solves the 4 x 4 system h d = g by elimination with partial pivoting; false when singular.
bool solve(std::array<std::array<double, 5>, 4> m, std::array<double, 4>& d) {
  for (int col = 0; col < 4; ++col) {
    int pivot = col;
    for (int r = col + 1; r < 4; ++r)
      if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) pivot = r;
    if (!(std::fabs(m[pivot][col]) > 1e-12)) return false;
    std::swap(m[col], m[pivot]);
    for (int r = col + 1; r < 4; ++r) {
      const double f = m[r][col] / m[col][col];
      for (int k = col; k < 5; ++k) m[r][k] -= f * m[col][k];
    }
  }
  for (int r = 3; r >= 0; --r) {
    double v = m[r][4];
    for (int k = r + 1; k < 4; ++k) v -= m[r][k] * d[k];
    d[r] = v / m[r][r];
  }
  return std::all_of(d.begin(), d.end(), [](double v) { return std::isfinite(v); });
}

// Gauss-Newton on the similarity, every `step`-th pixel of the first frame, each weighted by
// Tukey's biweight of its difference (a part of the picture that changed between the frames, such
// as a counter, drops out). False when too little of the picture overlaps or the system is singular.
bool refine(const Level& from, const Level& to, int step, int iterations, Params& p, double& coverage) {
  const int w = from.image.width, h = from.image.height;
  const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
  std::vector<std::array<float, 5>> rows;
  std::vector<float> magnitudes;
  for (int it = 0; it < iterations; ++it) {
    rows.clear();
    std::size_t total = 0;
    for (int y = 1; y < h - 1; y += step)
      for (int x = 1; x < w - 1; x += step) {
        ++total;
        const double ux = x - cx, uy = y - cy;
        Tap tap;
        if (!tapAt(to.image, cx + (1 + p.a) * ux - p.b * uy + p.tx, cy + p.b * ux + (1 + p.a) * uy + p.ty, tap))
          continue;
        const float gx = tap.of(to.gx), gy = tap.of(to.gy);
        const float e = tap.of(to.image) - from.image.at(x, y);
        // How the difference changes with a, b, tx and ty, from the gradient and the offset to the
        // centre, then the difference itself.
        rows.push_back({static_cast<float>(gx * ux + gy * uy), static_cast<float>(gy * ux - gx * uy), gx, gy, e});
      }
    if (total == 0 || rows.size() < std::max<std::size_t>(16, total / 5)) return false;
    coverage = double(rows.size()) / double(total);
    magnitudes.resize(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) magnitudes[i] = std::fabs(rows[i][4]);
    auto middle = magnitudes.begin() + static_cast<std::ptrdiff_t>(magnitudes.size() / 2);
    std::nth_element(magnitudes.begin(), middle, magnitudes.end());
    // The median difference scaled to a standard deviation sets the cut-off: a median of 2 gives
    // about 13.9 grey levels. The floor of 0.5 keeps k above zero when the frames are nearly
    // identical.
    const double k = 4.685 * std::max(1.4826 * double(*middle), 0.5);
    std::array<std::array<double, 5>, 4> m{};
    for (const auto& r : rows) {
      const double e = r[4];
      if (std::fabs(e) >= k) continue;
      // The weight falls smoothly from 1 at no difference to 0 at k; at half of k it is 0.75
      // squared, about 0.56.
      const double q = 1 - (e / k) * (e / k), weight = q * q;
      for (int i = 0; i < 4; ++i) {
        for (int j = i; j < 4; ++j) m[i][j] += weight * r[i] * r[j];
        // The minus sign makes the solved step reduce the difference rather than increase it.
        m[i][4] -= weight * r[i] * e;
      }
    }
    // Only the upper triangle was summed; solve() needs the full symmetric matrix.
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < i; ++j) m[i][j] = m[j][i];
    std::array<double, 4> d{};
    if (!solve(m, d)) return false;
    p.a += d[0];
    p.b += d[1];
    p.tx += d[2];
    p.ty += d[3];
    if (std::fabs(d[0]) < 1e-6 && std::fabs(d[1]) < 1e-6 && std::fabs(d[2]) < 1e-3 && std::fabs(d[3]) < 1e-3) break;
  }
  // Running out of iterations is not a failure. Requiring 1 + a > 0 keeps the turn within 90
  // degrees either way.
  return std::isfinite(p.a) && std::isfinite(p.b) && std::isfinite(p.tx) && std::isfinite(p.ty) && 1 + p.a > 0;
}

}  // namespace

// On an early return the result keeps its defaults, with found false.
Motion measure(const Gray& from, const Gray& to, const Options& options) {
  Motion result;
  if (from.width != to.width || from.height != to.height || from.width < 16 || from.height < 16) return result;
  // Levels from the picture down to about 64 x 32 pixels.
  std::vector<Gray> fromLevels{from}, toLevels{to};
  // Example: 1920 x 1080 is halved four times to 120 x 67, where the search's 30 pixels sideways
  // stand for 480 at full size.
  while (fromLevels.back().width / 2 >= 64 && fromLevels.back().height / 2 >= 32) {
    fromLevels.push_back(half(fromLevels.back()));
    toLevels.push_back(half(toLevels.back()));
  }
  const std::size_t top = fromLevels.size() - 1;
  Params p = coarseSearch(blurred(fromLevels[top]), blurred(toLevels[top]), options.searchScale);
  double coverage = 0;
  // Counts from top down to 0; the test comes before the decrement, so the unsigned index never
  // wraps inside the body.
  for (std::size_t level = top + 1; level-- > 0;) {
    const Level f = levelOf(fromLevels[level]), t = levelOf(toLevels[level]);
    const bool finest = level == 0;
    // On wide pictures the finest level uses every second pixel each way, a quarter of the work.
    const int step = finest && from.width >= 320 ? 2 : 1;
    if (!refine(f, t, step, finest ? 15 : 40, p, coverage)) return result;
    if (!finest) {
      // One pixel here is two on the next finer level; a and b have no unit and carry over
      // unchanged.
      p.tx *= 2;
      p.ty *= 2;
    }
  }
  result.dx = p.tx;
  result.dy = p.ty;
  // Undoes the form in Params: a = 0, b = 0.1 gives scale 1.005 and roll 5.71 degrees.
  result.scale = std::hypot(1 + p.a, p.b);
  result.roll = std::atan2(p.b, 1 + p.a) * 180.0 / std::numbers::pi;
  result.coverage = coverage;
  // Stricter than the one fifth refine() accepts; the motion is filled in either way, so callers
  // must check found.
  result.found = coverage >= 0.3;
  return result;
}

}  // namespace vop::steadiness
