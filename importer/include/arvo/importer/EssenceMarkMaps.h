// Maps of essence marks keyed by frame. Their nodes come from a pool the map's allocator owns:
// taken in order from 64 KiB blocks (a small map's first block sized for the marks expected), a
// freed node kept for the next one, the blocks given back at once when the last owner goes (a
// thread keeps up to 1 MiB of them for its next maps). A copied map gets a pool
// of its own; a map moved from hands its pool over with its nodes and makes a new one when it is
// filled again, so each pool serves one map.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "arvo/importer/EssenceMark.h"

class EssenceMarkPool {
 public:
  // expected: the allocations the first block holds (a small block when 0).
  explicit EssenceMarkPool(std::size_t expected) : expected_(expected) {}
  ~EssenceMarkPool();
  EssenceMarkPool(const EssenceMarkPool&) = delete;
  EssenceMarkPool& operator=(const EssenceMarkPool&) = delete;

  void* allocate(std::size_t bytes) {
    // A node's size (the usual case) taken here; anything else checked out of line.
    if (bytes - 1 >= kQuickBytes) return allocateOther(bytes);
    return take(rounded(bytes));
  }
  // Keeps the bytes for the next allocation of the same size (freed with the pool otherwise).
  void deallocate(void* p, std::size_t bytes) noexcept {
    if (p == nullptr) return;
    bytes = rounded(bytes == 0 ? 1 : bytes);
    if (free_ != nullptr && bytes != freeBytes_) return;  // another size: kept until the pool goes
    auto* node = static_cast<FreeNode*>(p);
    node->next = free_;
    free_ = node;
    freeBytes_ = bytes;
  }

 private:
  struct Block;
  struct FreeNode {
    FreeNode* next;
  };
  static constexpr std::size_t kAlign = alignof(std::max_align_t);
  static constexpr std::size_t kQuickBytes = 1024;  // sizes from 1 to this are allocated inline
  // Sizes below half the address space (as allocate takes them) rounded up to the alignment.
  static constexpr std::size_t rounded(std::size_t bytes) { return (bytes + kAlign - 1) / kAlign * kAlign; }
  // bytes (rounded) from the nodes given back, else from the current block, else a new one.
  void* take(std::size_t bytes) {
    if (free_ != nullptr && bytes == freeBytes_) {
      FreeNode* node = free_;
      free_ = node->next;
      return node;
    }
    if (static_cast<std::size_t>(end_ - next_) < bytes) return allocateFromNewBlock(bytes);
    void* p = next_;
    next_ += bytes;
    return p;
  }
  void* allocateOther(std::size_t bytes);
  void* allocateFromNewBlock(std::size_t bytes);

  Block* blocks_ = nullptr;
  char* next_ = nullptr;
  char* end_ = nullptr;
  FreeNode* free_ = nullptr;
  std::size_t freeBytes_ = 0;  // the size of the nodes in free_
  std::size_t expected_;
};

template <class T>
class EssenceMarkAllocator {
 public:
  using value_type = T;
  using propagate_on_container_copy_assignment = std::false_type;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::false_type;

  // The pool is made at the first allocation.
  EssenceMarkAllocator() noexcept = default;
  // A pool whose first block holds expected nodes.
  explicit EssenceMarkAllocator(std::size_t expected) : pool_(std::make_shared<EssenceMarkPool>(expected)) {}
  template <class U>
  EssenceMarkAllocator(const EssenceMarkAllocator<U>& other) noexcept : pool_(other.pool_) {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    if (!pool_) pool_ = std::make_shared<EssenceMarkPool>(0);
    return static_cast<T*>(pool_->allocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { pool_->deallocate(p, n * sizeof(T)); }

  EssenceMarkAllocator select_on_container_copy_construction() const noexcept { return EssenceMarkAllocator(); }

  template <class U>
  bool operator==(const EssenceMarkAllocator<U>& other) const noexcept {
    return pool_ == other.pool_;
  }

 private:
  template <class U>
  friend class EssenceMarkAllocator;
  std::shared_ptr<EssenceMarkPool> pool_;
};

using EssenceMarkMapAllocator = EssenceMarkAllocator<std::pair<const long long, EssenceMark>>;
// Every mark by frame, in the order read where frames repeat.
using EssenceMarkMap = std::multimap<long long, EssenceMark, std::less<long long>, EssenceMarkMapAllocator>;
// One mark per frame.
using ShotMarkMap = std::map<long long, EssenceMark, std::less<long long>, EssenceMarkMapAllocator>;
