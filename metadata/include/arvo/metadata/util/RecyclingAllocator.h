// An allocator whose blocks, once let go, are kept by the thread that let them go and handed to
// its next allocation of the same size class. A reader that parses frame after frame and drops each
// frame's set objects before the next asks the heap for none of them: the objects (made with
// std::allocate_shared) and their small arrays use this. Blocks of up to 2 KiB are kept, 16 of a
// size class on each thread; larger ones, and those beyond what is kept, go back to the heap, as do
// a thread's blocks when it ends (and the program's, when it or the library that holds this ends).
#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace util {

namespace recycling {
inline constexpr std::size_t kLargest = 2048;
// Size classes of 32, 64, ... kLargest bytes; up to kKept blocks of each kept per thread.
inline constexpr std::size_t kClasses = 7;
inline constexpr std::size_t kKept = 16;
static_assert(std::size_t{32} << (kClasses - 1) == kLargest);

inline std::size_t classOf(std::size_t bytes) {
  return bytes <= 32 ? 0 : static_cast<std::size_t>(64 - __builtin_clzll(bytes - 1)) - 5;
}

struct Cache {
  void* blocks[kClasses][kKept];
  unsigned char count[kClasses] = {};
};
// This thread's cache while it keeps blocks: null before its first block is let go, once the
// thread (or the program) has ended it, and when blocks are not kept (under AddressSanitizer).
extern __thread Cache* t_cache;

// take and give when this thread's cache cannot answer.
void* takeFromHeap(std::size_t bytes);
void giveBack(void* block, std::size_t bytes) noexcept;

// A block of at least `bytes` (at most kLargest), kept by this thread or new.
inline void* take(std::size_t bytes) {
  if (Cache* cache = t_cache; cache != nullptr) {
    const std::size_t c = classOf(bytes);
    if (cache->count[c] != 0) return cache->blocks[c][--cache->count[c]];
  }
  return takeFromHeap(bytes);
}
// Lets go of a block that take(bytes) gave.
inline void give(void* block, std::size_t bytes) noexcept {
  if (Cache* cache = t_cache; cache != nullptr) {
    const std::size_t c = classOf(bytes);
    if (cache->count[c] < kKept) {
      cache->blocks[c][cache->count[c]++] = block;
      return;
    }
  }
  giveBack(block, bytes);
}
}  // namespace recycling

template <class T>
class RecyclingAllocator {
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "blocks have the heap's alignment");

 public:
  using value_type = T;

  RecyclingAllocator() noexcept = default;
  template <class U>
  RecyclingAllocator(const RecyclingAllocator<U>&) noexcept {}  // NOLINT: converting, as allocators are

  T* allocate(std::size_t n) {
    if (n > recycling::kLargest / sizeof(T)) return std::allocator<T>{}.allocate(n);
    return static_cast<T*>(recycling::take(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n > recycling::kLargest / sizeof(T)) return std::allocator<T>{}.deallocate(p, n);
    recycling::give(p, n * sizeof(T));
  }

  template <class U>
  friend bool operator==(const RecyclingAllocator&, const RecyclingAllocator<U>&) noexcept {
    return true;  // any instance frees what another allocated
  }
};

}  // namespace util
