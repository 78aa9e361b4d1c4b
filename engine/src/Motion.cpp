#include "Motion.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velm_engine {

void GapFill::known(std::size_t i, float v) {
  m_values[i] = v;
  if (!m_any) {
    std::fill(m_values.begin(), m_values.begin() + static_cast<std::ptrdiff_t>(i), v);
  } else {
    const float from = m_values[m_previous];
    for (std::size_t k = m_previous + 1; k < i; ++k) {
      m_values[k] = from + (v - from) * (float(k - m_previous) / float(i - m_previous));
    }
  }
  m_previous = i;
  m_any = true;
}

bool GapFill::finish() {
  if (!m_any) return false;
  std::fill(m_values.begin() + static_cast<std::ptrdiff_t>(m_previous) + 1, m_values.end(), m_values[m_previous]);
  return true;
}

std::uint32_t smoothingHalfWidth(std::int32_t strength, bool cameraworkOptimization) {
  std::int32_t s = std::clamp(strength, 0, 100);
  auto h = static_cast<std::uint32_t>(1 + std::lround(s * 0.14));
  return cameraworkOptimization ? h * 2 : h;
}

void smooth(const std::vector<float>& in, std::uint32_t halfWidth, std::vector<float>& out) {
  const std::int64_t n = static_cast<std::int64_t>(in.size());
  out.resize(in.size());
  if (n == 0) return;
  if (halfWidth == 0) {
    std::copy(in.begin(), in.end(), out.begin());
    return;
  }
  // Each frame's window [start, start + length) is the centred one moved inward at the ends; the
  // sum slides with it.
  const std::int64_t length = std::min<std::int64_t>(2 * std::int64_t(halfWidth) + 1, n);
  double sum = 0;
  for (std::int64_t k = 0; k < length; ++k) sum += in[static_cast<std::size_t>(k)];
  std::int64_t start = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int64_t wanted = std::clamp<std::int64_t>(i - std::int64_t(halfWidth), 0, n - length);
    for (; start < wanted; ++start) {
      sum += double(in[static_cast<std::size_t>(start + length)]) - double(in[static_cast<std::size_t>(start)]);
    }
    out[static_cast<std::size_t>(i)] = static_cast<float>(sum / double(length));
  }
}

void computeStabilizeCorrection(const MotionPath& path, const MotionPath& smoothed, bool horizonLock, double aspect,
                                std::uint32_t begin, std::uint32_t end, StabilizeCorrection& out) {
  for (std::uint32_t i = begin; i < end; ++i) {
    const float angle = horizonLock ? -path.roll[i] : smoothed.roll[i] - path.roll[i];
    // u = R(angle) d - ds = (d - ds) + (R(angle) - 1) d, the turn worked out in picture heights (x
    // times the aspect ratio), given back as fractions of the width and height.
    const double a = double(angle) * std::numbers::pi / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    const double dx = double(path.x[i]) * aspect, dy = path.y[i];
    const double tx = (double(path.x[i]) - smoothed.x[i]) + ((c - 1) * dx - s * dy) / aspect;
    const double ty = (double(path.y[i]) - smoothed.y[i]) + (s * dx + (c - 1) * dy);
    out.angle[i] = angle;
    out.tx[i] = static_cast<float>(tx);
    out.ty[i] = static_cast<float>(ty);
    out.required[i] = static_cast<float>(coverScale(angle, tx * aspect, ty, aspect, 1.0));
  }
}

double coverScale(double angleDegrees, double ux, double uy, double width, double height) {
  // Output corner p (about the centre) shows the source point R(-angle) p / s - R(-angle) u: inside
  // the picture on both axes when |v| / s + |w| <= half, with v = R(-angle) p and w = R(-angle) u
  // (the corners come in opposite pairs).
  const double a = angleDegrees * std::numbers::pi / 180.0;
  const double c = std::cos(a), s = std::sin(a);
  const double hw = width / 2, hh = height / 2;
  const double wx = std::fabs(c * ux + s * uy), wy = std::fabs(-s * ux + c * uy);
  if (wx >= hw || wy >= hh) return kMaxCoverScale;
  double scale = 1.0;
  for (int corner = 0; corner < 2; ++corner) {
    const double dx = hw, dy = corner ? hh : -hh;
    const double vx = std::fabs(c * dx + s * dy), vy = std::fabs(-s * dx + c * dy);
    scale = std::max({scale, vx / (hw - wx), vy / (hh - wy)});
  }
  return std::min(scale, kMaxCoverScale);
}

}  // namespace velm_engine
