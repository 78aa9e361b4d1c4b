// The per-thread block caches of RecyclingAllocator. A thread's cache is found through a pthread
// key, whose destructor gives the blocks back to the heap when the thread ends; the key is deleted
// when the program (or the library this is linked into) ends, so no thread-exit hook is left
// pointing into code that is gone.
#include "arvo/metadata/util/RecyclingAllocator.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace util::recycling {

// A plain pointer, so no exit hook is left behind; the key's destructor clears it.
__thread Cache* t_cache = nullptr;

namespace {

std::size_t bytesOf(std::size_t c) { return std::size_t{32} << c; }

// Back to the heap; sized where the compiler has sized deallocation (clang leaves it off).
void release(void* block, std::size_t bytes) noexcept {
#if defined(__cpp_sized_deallocation)
  ::operator delete(block, bytes);
#else
  static_cast<void>(bytes);
  ::operator delete(block);
#endif
}

void freeCache(void* kept) {
  auto* cache = static_cast<Cache*>(kept);
  if (cache == nullptr) return;
  if (t_cache == cache) t_cache = nullptr;  // the thread's own (at its end, or at the library's)
  for (std::size_t c = 0; c < kClasses; ++c) {
    while (cache->count[c] != 0) release(cache->blocks[c][--cache->count[c]], bytesOf(c));
  }
  delete cache;
}

std::atomic<bool> g_ended{false};  // the key is gone: blocks go straight to the heap

struct Key {
  pthread_key_t key{};
  bool made = pthread_key_create(&key, freeCache) == 0;
  ~Key() {
    g_ended.store(true, std::memory_order_relaxed);
    if (!made) return;
    freeCache(pthread_getspecific(key));  // this thread's (threads still running keep theirs)
    pthread_setspecific(key, nullptr);
    pthread_key_delete(key);
  }
};

Key& key() {
  static Key k;
  return k;
}

// This thread's cache, made on first use; null once the key is gone or when none can be had.
Cache* threadCache(bool make) noexcept {
  if (g_ended.load(std::memory_order_relaxed)) return nullptr;
  if (t_cache != nullptr || !make) return t_cache;
  Key& k = key();
  if (!k.made) return nullptr;
  auto* cache = static_cast<Cache*>(pthread_getspecific(k.key));
  if (cache != nullptr || !make) return cache;
  cache = new (std::nothrow) Cache;
  if (cache != nullptr && pthread_setspecific(k.key, cache) != 0) {
    delete cache;
    cache = nullptr;
  }
  t_cache = cache;
  return cache;
}

// Under AddressSanitizer every block goes back to the heap, so a use after free is still caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kRecycle = false;
#else
constexpr bool kRecycle = true;
#endif

}  // namespace

void* takeFromHeap(std::size_t bytes) {
  const std::size_t c = classOf(bytes);
  if (!kRecycle) return ::operator new(bytesOf(c));
  if (Cache* cache = threadCache(false); cache != nullptr && cache->count[c] != 0) {
    return cache->blocks[c][--cache->count[c]];
  }
  return ::operator new(bytesOf(c));
}

void giveBack(void* block, std::size_t bytes) noexcept {
  const std::size_t c = classOf(bytes);
  if (!kRecycle) {
    release(block, bytesOf(c));
    return;
  }
  if (Cache* cache = threadCache(true); cache != nullptr && cache->count[c] < kKept) {
    cache->blocks[c][cache->count[c]++] = block;
    return;
  }
  release(block, bytesOf(c));
}

}  // namespace util::recycling
