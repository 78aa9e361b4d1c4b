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
  auto h = static_cast<std::uint32_t>(std::lround(s * 0.15));
  return cameraworkOptimization ? h * 2 : h;
}

void smooth(const std::vector<float>& in, std::uint32_t halfWidth, std::vector<float>& out) {
  const std::int64_t n = static_cast<std::int64_t>(in.size());
  out.resize(in.size());
  if (n == 0) return;
  const std::int64_t h = halfWidth;
  // Sliding sum over clamped indices: each step adds in[clamp(i+h)] and drops in[clamp(i-h-1)].
  auto at = [&](std::int64_t k) { return double(in[static_cast<std::size_t>(std::clamp<std::int64_t>(k, 0, n - 1))]); };
  double sum = 0;
  for (std::int64_t k = -h; k <= h; ++k) sum += at(k);
  const double width = double(2 * h + 1);
  for (std::int64_t i = 0; i < n; ++i) {
    out[static_cast<std::size_t>(i)] = static_cast<float>(sum / width);
    sum += at(i + h + 1) - at(i - h);
  }
}

void computeStabilizeCorrection(const MotionPath& path, const MotionPath& smoothed, bool horizonLock, double aspect,
                                std::uint32_t begin, std::uint32_t end, StabilizeCorrection& out) {
  for (std::uint32_t i = begin; i < end; ++i) {
    float angle = horizonLock ? -path.roll[i] : smoothed.roll[i] - path.roll[i];
    float tx = smoothed.x[i] - path.x[i];
    float ty = smoothed.y[i] - path.y[i];
    out.angle[i] = angle;
    out.tx[i] = tx;
    out.ty[i] = ty;
    out.required[i] = static_cast<float>(coverScale(angle, tx * aspect, ty, aspect, 1.0));
  }
}

double coverScale(double angleDegrees, double tx, double ty, double width, double height) {
  const double a = angleDegrees * std::numbers::pi / 180.0;
  const double c = std::cos(a), s = std::sin(a);
  const double hw = width / 2, hh = height / 2;
  double scale = 1.0;
  for (int corner = 0; corner < 4; ++corner) {
    double dx = ((corner & 1) ? hw : -hw) - tx;
    double dy = ((corner & 2) ? hh : -hh) - ty;
    // R(-angle) (d - t)
    double ux = c * dx + s * dy;
    double uy = -s * dx + c * dy;
    scale = std::max({scale, std::fabs(ux) / hw, std::fabs(uy) / hh});
  }
  return scale;
}

}  // namespace velm_engine
