// Metal frames: one blit of the whole frame when its rows are packed, one per row otherwise, all
// in one command buffer with one commit and one wait.
#include "arvo/vulkan/BufferMetal.h"

#include "vop/platform/Metal.h"

namespace arvo::vulkan {

namespace metal = vop::platform::metal;
using zenoth::core::FrameData;

BufferMetal::BufferMetal(vk::Device device, vk::PhysicalDevice physicalDevice)
    : SharedBuffer(device, physicalDevice, zenoth::core::MEMORY_TYPE_METAL_BUFFER) {}

BufferMetal::~BufferMetal() { sharedBuffer_ = nullptr; }

bool BufferMetal::createSharedBuffer(void* commandQueue, std::uint64_t, void* externalHandle) {
  commandQueue_ = commandQueue;
  sharedBuffer_ = externalHandle;
  // Without an exported Metal buffer the base makes its host buffer.
  return externalHandle != nullptr;
}

void BufferMetal::destroySharedBuffer() { sharedBuffer_ = nullptr; }

bool BufferMetal::copyToVulkan(const FrameData& frame) { return blit(frame, true); }

bool BufferMetal::copyFromVulkan(const FrameData& frame) { return blit(frame, false); }

bool BufferMetal::blit(const FrameData& frame, bool toVulkan) {
  auto* queue = static_cast<metal::CommandQueue*>(commandQueue_);
  auto* frameBuffer = static_cast<metal::Buffer*>(frame.data);
  if (queue == nullptr || frameBuffer == nullptr || frameBuffer->length() < frame.size) {
    return false;
  }
  const std::uint64_t size = sharedBuffer_ != nullptr ? size_ : hostSize_;
  // A frame whose rows the buffer does not hold whole, or that ends before its last row, is
  // refused before anything is encoded.
  const RowPlan plan = planRows(frame, size);
  if (!plan.ok || size == 0) {
    return false;
  }

  auto run = [&](metal::Buffer* shared) {
    auto commandBuffer = queue->commandBuffer();
    metal::BlitCommandEncoder* encoder = commandBuffer->blitCommandEncoder();
    if (plan.block) {
      if (toVulkan) {
        encoder->copyFromBuffer(frameBuffer, 0, shared, 0, frame.size);
      } else {
        encoder->copyFromBuffer(shared, 0, frameBuffer, 0, frame.size);
      }
    } else {
      for (std::uint32_t r = 0; r < plan.rows; ++r) {
        const std::uint64_t framed = r * plan.pitch;
        const std::uint64_t packed = r * plan.rowLength;
        if (toVulkan) {
          encoder->copyFromBuffer(frameBuffer, framed, shared, packed, plan.rowLength);
        } else {
          encoder->copyFromBuffer(shared, packed, frameBuffer, framed, plan.rowLength);
        }
      }
    }
    encoder->endEncoding();
    commandBuffer->commit();
    commandBuffer->waitUntilCompleted();
    return commandBuffer->status() == metal::CommandBufferStatus::Completed;
  };
  if (sharedBuffer_ != nullptr) {
    return run(static_cast<metal::Buffer*>(sharedBuffer_));
  }
  // Nothing exported: the host buffer, wrapped for this copy.
  if (!hostFlag_) {
    return false;
  }
  return withMappedHost(toVulkan, [&](void* mapped) {
    metal::Buffer wrapped(mapped, hostSize_);
    return run(&wrapped);
  });
}

}  // namespace arvo::vulkan
