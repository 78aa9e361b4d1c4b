/*
 * Runs buffer-to-buffer copies on the CPU through a command queue, command buffer and blit
 * encoder. An encoder only appends copies to its command buffer; the first commit() logs the list
 * in the queue, checks it and performs it before returning. The command buffer owns its encoders,
 * and its queue must still exist at commit().
 */
#include "vop/platform/Metal.h"

#include <cstring>

namespace vop::platform::metal {

Buffer::Buffer(std::uint64_t length) : owned_(length), bytes_(owned_.data()), length_(length) {}

// Keeps the caller's pointer, so that memory must outlive the buffer's use.
Buffer::Buffer(void* bytes, std::uint64_t length) : bytes_(bytes), length_(length) {}

void BlitCommandEncoder::copyFromBuffer(Buffer* source, std::uint64_t sourceOffset, Buffer* destination,
                                        std::uint64_t destinationOffset, std::uint64_t size) {
  if (!ended_) {
    owner_.copies_.push_back({source, sourceOffset, destination, destinationOffset, size});
  }
}

void BlitCommandEncoder::endEncoding() { ended_ = true; }

BlitCommandEncoder* CommandBuffer::blitCommandEncoder() {
  encoders_.push_back(std::unique_ptr<BlitCommandEncoder>(new BlitCommandEncoder(*this)));
  return encoders_.back().get();
}

namespace {
bool inside(const Buffer* buffer, std::uint64_t offset, std::uint64_t size) {
  // Subtracts because offset + size could wrap round. With length 16, offset 8 admits size 8 but
  // not 9.
  return buffer != nullptr && offset <= buffer->length() && size <= buffer->length() - offset;
}
}  // namespace

void CommandBuffer::commit() {
  if (status_ != CommandBufferStatus::NotEnqueued) {
    return;
  }
  status_ = CommandBufferStatus::Committed;
  {
    std::lock_guard lock(queue_.mutex_);
    queue_.committed_.push_back(copies_);
  }
  // The ranges are all checked before the first byte moves, so one bad copy prevents the whole
  // list.
  for (const BlitCopy& c : copies_) {
    if (!inside(c.source, c.sourceOffset, c.size) || !inside(c.destination, c.destinationOffset, c.size)) {
      status_ = CommandBufferStatus::Error;
      return;
    }
  }
  for (const BlitCopy& c : copies_) {
    // Source and destination may overlap in one buffer, which memcpy does not allow.
    std::memmove(static_cast<std::uint8_t*>(c.destination->contents()) + c.destinationOffset,
                 static_cast<std::uint8_t*>(c.source->contents()) + c.sourceOffset, c.size);
  }
  status_ = CommandBufferStatus::Completed;
}

std::shared_ptr<CommandBuffer> CommandQueue::commandBuffer() {
  return std::shared_ptr<CommandBuffer>(new CommandBuffer(*this));
}

std::vector<std::vector<BlitCopy>> CommandQueue::committed() const {
  std::lock_guard lock(mutex_);
  return committed_;
}

void CommandQueue::clearCommitted() {
  std::lock_guard lock(mutex_);
  committed_.clear();
}

}  // namespace vop::platform::metal
