/*
 * Converts exposure ratios and stops into whole steps along kExposureIndexTable, with each
 * floating-point result passing through one saturating conversion to int32.
 */
#include "colour/effect/ExposureMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zenoth::core {

namespace {

template <class T>
std::int32_t toInt32(T value) {
  // NaN fails both comparisons below and casting it is undefined, so it is settled first.
  if (std::isnan(value)) return 0;
  if (value <= static_cast<T>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  // As a float the int32 maximum becomes 2147483648, which does not fit, hence >= and not >.
  if (value >= static_cast<T>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

}  // namespace

// The addend is the float just below 0.5; adding 0.5f itself would lift 0.49999997f to 1.
std::int32_t roundHalfAwayF(float x) { return toInt32(std::trunc(x + std::copysign(0.49999997f, x))); }

std::int32_t roundHalfAwayD(double x) { return toInt32(std::trunc(x + std::copysign(0.49999999999999994, x))); }

std::int32_t thirdsCount(std::uint32_t ei, std::uint32_t iso) {
  if (ei == 0 || iso == 0) return 0;
  // Doubling gives 10 * log10(2) = 3.01, hence 3 thirds.
  const double d = 10.0 * std::log10(static_cast<double>(ei) / static_cast<double>(iso));
  // Nearest integer, ties to even (the default rounding mode).
  return toInt32(std::nearbyint(d + 1.5e-8));
}

std::int32_t exposureToIndex(std::uint32_t iso) {
  const auto it = std::find(kExposureIndexTable.begin(), kExposureIndexTable.end(), iso);
  return it == kExposureIndexTable.end() ? -1 : static_cast<std::int32_t>(it - kExposureIndexTable.begin());
}

std::uint32_t calculateEI(std::uint32_t iso, float stops) {
  // One table entry is a third of a stop: 0.5 stops give 1.5, rounded to 2 entries.
  const std::int64_t n = roundHalfAwayF(stops * 3.0f);
  const std::int64_t i = std::clamp<std::int64_t>(exposureToIndex(iso) + n, 0, kExposureIndexLast);
  return kExposureIndexTable[static_cast<std::size_t>(i)];
}

double roundOffDecimal2(double x) { return roundHalfAwayD(x * 100.0) / 100.0; }

}  // namespace zenoth::core
