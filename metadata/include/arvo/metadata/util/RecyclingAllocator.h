// An allocator whose blocks, once let go, are kept by the thread that let them go and handed to
// its next allocation of the same type and size class. A reader that parses frame after frame and
// drops each frame's set objects before the next asks the heap for none of them: the objects (made
// with std::allocate_shared) and their small arrays use this. Blocks of up to 16 elements are kept,
// 16 a class and thread; larger ones, and those beyond what is kept, go back to the heap, as does
// every block when its thread ends.
#pragma once

#include <cstddef>
#include <memory>

namespace util {

template <class T>
class RecyclingAllocator {
 public:
  using value_type = T;

  RecyclingAllocator() noexcept = default;
  template <class U>
  RecyclingAllocator(const RecyclingAllocator<U>&) noexcept {}  // NOLINT: converting, as allocators are

  T* allocate(std::size_t n) {
    const std::size_t c = sizeClass(n);
    if (c == kClasses) return std::allocator<T>{}.allocate(n);
    if (Cache* cache = threadCache(); cache != nullptr && cache->count[c] != 0)
      return cache->blocks[c][--cache->count[c]];
    return std::allocator<T>{}.allocate(capacityOf(c));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t c = sizeClass(n);
    if (c == kClasses) return std::allocator<T>{}.deallocate(p, n);
    if (Cache* cache = threadCache(); cache != nullptr && cache->count[c] < kKept) {
      cache->blocks[c][cache->count[c]++] = p;
      return;
    }
    std::allocator<T>{}.deallocate(p, capacityOf(c));
  }

  template <class U>
  friend bool operator==(const RecyclingAllocator&, const RecyclingAllocator<U>&) noexcept {
    return true;  // any instance frees what another allocated
  }

 private:
  // Classes by element count: 1, 2 to 4, 5 to 16; kClasses for larger blocks.
  static constexpr std::size_t kClasses = 3;
  static constexpr std::size_t kKept = 16;
  static constexpr std::size_t sizeClass(std::size_t n) { return n <= 1 ? 0 : n <= 4 ? 1 : n <= 16 ? 2 : kClasses; }
  static constexpr std::size_t capacityOf(std::size_t c) { return c == 0 ? 1 : c == 1 ? 4 : 16; }

  struct Cache {
    T* blocks[kClasses][kKept];
    std::size_t count[kClasses] = {};
  };
  struct Holder {
    Cache cache;
    bool* gone;
    ~Holder() {
      for (std::size_t c = 0; c < kClasses; ++c) {
        while (cache.count[c] != 0) std::allocator<T>{}.deallocate(cache.blocks[c][--cache.count[c]], capacityOf(c));
      }
      *gone = true;  // blocks let go later on this thread go to the heap
    }
  };
  // This thread's cache; null once the thread's cache is gone (while the thread ends).
  static Cache* threadCache() noexcept {
    thread_local bool gone = false;
    if (gone) return nullptr;
    thread_local Holder holder{{}, &gone};
    return &holder.cache;
  }
};

}  // namespace util
