// Exposure in thirds of a stop on the fixed exposure-index series: the table, its roundings and the
// conversions between ISO, an offset in stops and an exposure index.
#pragma once

#include <array>
#include <cstdint>

namespace zenoth::core {

// The one-third-stop series from 80 to 512000.
inline constexpr std::array<std::uint32_t, 39> kExposureIndexTable = {
    80,    100,   125,   160,   200,   250,    320,    400,    500,    640,    800,    1000,   1250,
    1600,  2000,  2500,  3200,  4000,  5000,   6400,   8000,   10000,  12800,  16000,  20000,  25600,
    32000, 40000, 51200, 64000, 80000, 102400, 128000, 160000, 204800, 256000, 320000, 409600, 512000};
inline constexpr std::int32_t kExposureIndexLast = 38;

// Half away from zero: trunc(x + copysign(0.49999997, x)) in single precision and
// trunc(x + copysign(0.49999999999999994, x)) in double precision, as 32-bit integers (values
// beyond that range clamp to it; NaN gives 0).
std::int32_t roundHalfAwayF(float x);
std::int32_t roundHalfAwayD(double x);
// The thirds count between an exposure index and an ISO: 10 log10(EI / ISO) to the nearest
// integer, ties to even; 0 when either is 0.
std::int32_t thirdsCount(std::uint32_t ei, std::uint32_t iso);

// The table index of a value equal to iso, else -1.
std::int32_t exposureToIndex(std::uint32_t iso);
// The table value stops (rounded to thirds) away from iso's index, clamped to the table.
std::uint32_t calculateEI(std::uint32_t iso, float stops);
// x rounded half away from zero to two decimals.
double roundOffDecimal2(double x);

}  // namespace zenoth::core
