// The heap's use as a benchmark sees it: a program that links vop_heap_peak counts every block its
// operator new hands out, so that a benchmark can report the peak of one step above what was in
// use before it.
#pragma once

#include <cstddef>

namespace vop_bench {

// Starts a measurement: the peak becomes what is in use now, which is answered.
std::size_t startHeapPeak();
// The most that was in use at once since startHeapPeak.
std::size_t heapPeak();

}  // namespace vop_bench
