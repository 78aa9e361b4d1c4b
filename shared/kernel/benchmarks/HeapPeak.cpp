/*
 * Replaces the global operator new and delete to keep a running total and its peak in two atomics.
 * Blocks count at their usable size when taken and when freed, so the total balances.
 */
#include "HeapPeak.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> g_inUse{0};
std::atomic<std::size_t> g_peak{0};

void noteAllocated(void* block) {
  if (block == nullptr) return;
  const std::size_t now = g_inUse.fetch_add(malloc_usable_size(block)) + malloc_usable_size(block);
  std::size_t peak = g_peak.load();
  // A failed exchange reloads peak, so the loop stops once another thread has stored at least now.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {}
}

}  // namespace

namespace vop_bench {

std::size_t startHeapPeak() {
  const std::size_t now = g_inUse.load();
  g_peak = now;
  return now;
}

std::size_t heapPeak() { return g_peak.load(); }

}  // namespace vop_bench

void* operator new(std::size_t size) {
  // malloc(0) may return null, which would throw here.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  noteAllocated(block);
  return block;
}
void operator delete(void* block) noexcept {
  if (block == nullptr) return;
  g_inUse.fetch_sub(malloc_usable_size(block));
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }
