// A small layer in place of the Metal framework: buffers live in host memory, a blit encoder
// records copies, and committing a command buffer carries them out as memory copies. Every
// committed command buffer's copy list is kept on its queue, so the frame path's copies can be
// checked. A command buffer whose copies reach outside a buffer ends in the error state with
// nothing copied.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace vop::platform::metal {

class Buffer {
 public:
  // New zeroed memory of `length` bytes.
  explicit Buffer(std::uint64_t length);
  // Over memory the caller keeps alive (no copy).
  Buffer(void* bytes, std::uint64_t length);
  void* contents() { return bytes_; }
  std::uint64_t length() const { return length_; }

 private:
  std::vector<std::uint8_t> owned_;
  void* bytes_;
  std::uint64_t length_;
};

struct BlitCopy {
  Buffer* source = nullptr;
  std::uint64_t sourceOffset = 0;
  Buffer* destination = nullptr;
  std::uint64_t destinationOffset = 0;
  std::uint64_t size = 0;
  friend bool operator==(const BlitCopy&, const BlitCopy&) = default;
};

enum class CommandBufferStatus { NotEnqueued, Committed, Completed, Error };

class CommandBuffer;

class BlitCommandEncoder {
 public:
  void copyFromBuffer(Buffer* source, std::uint64_t sourceOffset, Buffer* destination, std::uint64_t destinationOffset,
                      std::uint64_t size);
  void endEncoding();

 private:
  friend class CommandBuffer;
  explicit BlitCommandEncoder(CommandBuffer& owner) : owner_(owner) {}
  CommandBuffer& owner_;
  bool ended_ = false;
};

class CommandQueue;

class CommandBuffer {
 public:
  // The encoder stays owned by the command buffer.
  BlitCommandEncoder* blitCommandEncoder();
  void commit();
  void waitUntilCompleted() {}  // copies are done by commit
  CommandBufferStatus status() const { return status_; }
  const std::vector<BlitCopy>& copies() const { return copies_; }

 private:
  friend class CommandQueue;
  friend class BlitCommandEncoder;
  explicit CommandBuffer(CommandQueue& queue) : queue_(queue) {}
  CommandQueue& queue_;
  std::vector<std::unique_ptr<BlitCommandEncoder>> encoders_;
  std::vector<BlitCopy> copies_;
  CommandBufferStatus status_ = CommandBufferStatus::NotEnqueued;
};

class CommandQueue {
 public:
  std::shared_ptr<CommandBuffer> commandBuffer();
  // The copy lists of the committed command buffers, oldest first.
  std::vector<std::vector<BlitCopy>> committed() const;
  void clearCommitted();

 private:
  friend class CommandBuffer;
  mutable std::mutex mutex_;
  std::vector<std::vector<BlitCopy>> committed_;
};

}  // namespace vop::platform::metal
