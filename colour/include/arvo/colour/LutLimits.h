// Limits of the embedded look table, checked by its parser and its compute pass.
#pragma once

#include <cstddef>
#include <cstdint>

namespace arvo::colour::limits {

// Points per axis of a look table: the parser refuses more, the pass needs at least 2.
inline constexpr std::uint32_t kMaxLatticePoints = 65;
inline constexpr std::uint32_t kMinLatticePoints = 2;
// Points per axis of a table of N x N x N RGB triples with N from kMinLatticePoints to
// kMaxLatticePoints; 0 for any other count of floats (a table the pass refuses).
constexpr std::uint32_t latticeOf(std::size_t floats) {
  for (std::uint64_t n = kMinLatticePoints; n <= kMaxLatticePoints; ++n) {
    if (n * n * n * 3 == floats) return static_cast<std::uint32_t>(n);
  }
  return 0;
}
static_assert(latticeOf(107811) == 33 && latticeOf(107810) == 0 && latticeOf(0) == 0);

// The look-table block starts with a header of this size.
inline constexpr std::uint64_t kBlockHeaderBytes = 256;

}  // namespace arvo::colour::limits
