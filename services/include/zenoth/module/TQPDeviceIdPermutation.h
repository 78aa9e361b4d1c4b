// The fixed order in which the 16 characters of the system identifier are rearranged before the
// device identifier is hashed from them. Position i of the rearranged text holds the character at
// kDeviceIdPermutation[i] of the system identifier. The same on every build and every machine:
// changing it changes every device identifier already reported.
#pragma once

#include <array>

namespace zenoth::module {

inline constexpr std::array<int, 16> kDeviceIdPermutation = {11, 4, 14, 0, 9, 2, 15, 7, 12, 5, 1, 13, 8, 3, 10, 6};

}  // namespace zenoth::module
