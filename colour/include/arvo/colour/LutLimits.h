// Limits of the embedded look table, checked by its parser and its compute pass.
#pragma once

#include <cstdint>

namespace arvo::colour::limits {

// Points per axis of a look table: the parser refuses more, the pass needs at least 2.
inline constexpr std::uint32_t kMaxLatticePoints = 65;
inline constexpr std::uint32_t kMinLatticePoints = 2;
// The look-table block starts with a header of this size.
inline constexpr std::uint64_t kBlockHeaderBytes = 256;

}  // namespace arvo::colour::limits
