#include "arvo/importer/EssenceMarkMaps.h"

#include <algorithm>

namespace {

// Whole blocks, header included: below the size the heap maps on its own.
constexpr std::size_t kBlockBytes = (std::size_t{1} << 16) - 64;
constexpr std::size_t kFirstBlockNodes = 16;
// Whole blocks a thread keeps for its next pools (1 MiB).
constexpr std::size_t kSpareBlocks = 16;

// A thread's spare whole blocks. Plain data, so that it stays usable while the thread ends; the
// reaper gives the blocks back then.
struct SpareBlocks {
  void* head = nullptr;
  std::size_t count = 0;
  bool ending = false;
};
thread_local SpareBlocks spare;

struct SpareReaper {
  ~SpareReaper() {
    while (spare.head != nullptr) {
      void* next = *static_cast<void**>(spare.head);
      ::operator delete(spare.head);
      spare.head = next;
    }
    spare.count = 0;
    spare.ending = true;
  }
};

void* takeSpareBlock() {
  void* block = spare.head;
  if (block == nullptr) return ::operator new(kBlockBytes);
  spare.head = *static_cast<void**>(block);
  --spare.count;
  return block;
}

void keepSpareBlock(void* block) {
  thread_local SpareReaper reaper;
  static_cast<void>(reaper);
  if (spare.ending || spare.count == kSpareBlocks) {
    ::operator delete(block);
    return;
  }
  *static_cast<void**>(block) = spare.head;
  spare.head = block;
  ++spare.count;
}

}  // namespace

struct EssenceMarkPool::Block {
  Block* next;
  std::size_t bytes;  // header included
};

namespace {
constexpr std::size_t kAlign = alignof(std::max_align_t);
constexpr std::size_t kHeader = (sizeof(void*) + sizeof(std::size_t) + kAlign - 1) / kAlign * kAlign;
}  // namespace

EssenceMarkPool::~EssenceMarkPool() {
  while (blocks_ != nullptr) {
    Block* next = blocks_->next;
    if (blocks_->bytes == kBlockBytes)
      keepSpareBlock(blocks_);
    else
      ::operator delete(static_cast<void*>(blocks_));
    blocks_ = next;
  }
}

void* EssenceMarkPool::allocateOther(std::size_t bytes) {
  if (bytes > static_cast<std::size_t>(-1) / 2) throw std::bad_alloc();
  return take(rounded(bytes == 0 ? 1 : bytes));
}

void* EssenceMarkPool::allocateFromNewBlock(std::size_t bytes) {
  // A small map's first block holds the nodes expected; any other block is a whole one (a node
  // larger than that alone).
  std::size_t total = kBlockBytes;
  if (bytes > kBlockBytes - kHeader) {
    total = kHeader + bytes;
  } else if (blocks_ == nullptr) {
    const std::size_t nodes = std::max(expected_, kFirstBlockNodes);
    if (nodes < (kBlockBytes - kHeader) / bytes) total = kHeader + nodes * bytes;
  }
  auto* block = static_cast<Block*>(total == kBlockBytes ? takeSpareBlock() : ::operator new(total));
  block->next = blocks_;
  block->bytes = total;
  blocks_ = block;
  char* start = reinterpret_cast<char*>(block) + kHeader;
  next_ = start + bytes;
  end_ = reinterpret_cast<char*>(block) + total;
  return start;
}
