// One frame-sized device-local Vulkan buffer with the copies of one kind of frame memory. A kind
// that cannot reach the buffer's memory from its own API refuses the shared object; the frame then
// travels through a host-visible staging buffer ("host buffer") of the same size, which the buffer
// manager copies to and from the device-local buffer on the GPU.
#pragma once

#include <vulkan/vulkan.hpp>

#include <cstdint>
#include <optional>

#include "zenoth/core/FrameData.h"

namespace arvo::vulkan {

// Lowest memory type index allowed by the requirements whose flags contain every wanted flag.
std::optional<std::uint32_t> findMemoryTypeIndex(vk::PhysicalDevice physicalDevice,
                                                 const vk::MemoryRequirements& requirements,
                                                 vk::MemoryPropertyFlags wanted);

// How a frame's rows sit against a packed buffer of `packed` bytes: one block copy when the byte
// lengths match, else one copy of `packed / height` bytes per row; not ok when the buffer does not
// hold whole rows, the rows would overlap, or the frame ends before its last row.
struct RowPlan {
  bool ok = false;
  bool block = false;  // one copy of `packed` bytes
  std::uint64_t rows = 0;
  std::uint64_t rowLength = 0;  // packed bytes per row
  std::uint64_t pitch = 0;      // the frame's row bytes
};
RowPlan planRows(const zenoth::core::FrameData& frame, std::uint64_t packed);

class SharedBuffer {
 public:
  virtual ~SharedBuffer();
  SharedBuffer(const SharedBuffer&) = delete;
  SharedBuffer& operator=(const SharedBuffer&) = delete;

  virtual bool copyToVulkan(const zenoth::core::FrameData& frame);
  virtual bool copyFromVulkan(const zenoth::core::FrameData& frame);
  virtual bool createSharedBuffer(void* commandQueue, std::uint64_t size, void* externalHandle);
  virtual void destroySharedBuffer();

  // Makes the buffer hold at least `size` bytes; buffers only grow.
  bool createBuffers(void* commandQueue, std::uint64_t size);
  bool createHostBuffer(std::uint64_t size);

  vk::ExternalMemoryBufferCreateInfo getExternalMemoryBufferCreateInfo() const;
  vk::UniqueDeviceMemory getExportMemoryAllocateInfo(const vk::MemoryRequirements& requirements,
                                                     std::uint32_t memoryTypeIndex);
  // The platform object beneath the memory; null where the platform exports none.
  void* getExternalHandle(vk::DeviceMemory memory);
  void releaseExternalHandle(void* handle);

  zenoth::core::MEMORY_TYPE memoryType() const { return memoryType_; }
  vk::Buffer buffer() const { return buffer_.get(); }
  vk::Buffer hostBuffer() const { return hostBuffer_.get(); }
  std::uint64_t size() const { return size_; }
  std::uint64_t capacity() const { return capacity_; }
  std::uint64_t hostSize() const { return hostSize_; }
  std::uint64_t hostCapacity() const { return hostCapacity_; }
  bool hostFlag() const { return hostFlag_; }
  // The host buffer's memory is also device-local (a device whose memory the host sees, such as
  // lavapipe's): the GPU work reads and writes the host buffer itself, with no staging copies.
  bool hostBufferIsDeviceLocal() const { return hostFlag_ && hostIsDeviceLocal_; }
  // The buffer the GPU work uses.
  vk::Buffer gpuBuffer() const { return hostBufferIsDeviceLocal() ? hostBuffer_.get() : buffer_.get(); }
  // The memory bound (at offset 0) to the buffer the GPU work uses: what other resources may
  // alias. Each allocation has a number of its own, never reused in the process.
  struct Memory {
    vk::DeviceMemory memory;
    std::uint32_t typeIndex = 0;
    std::uint64_t size = 0;
    std::uint64_t serial = 0;
  };
  Memory gpuMemory() const { return hostBufferIsDeviceLocal() ? hostMemoryRecord_ : memoryRecord_; }
  void* externalHandle() const { return externalHandle_; }

 protected:
  SharedBuffer(vk::Device device, vk::PhysicalDevice physicalDevice, zenoth::core::MEMORY_TYPE memoryType);

  // Moves whole rows between a host frame and the mapped host buffer; refuses frames whose rows
  // do not fit the buffer or that do not hold every row they claim.
  bool copyHostRows(const zenoth::core::FrameData& frame, bool toVulkan);

  // Maps the host memory, runs `transfer` on it and unmaps on every path (also when the flush
  // throws). `toVulkan`: the host side writes the memory (flushed after); else it reads what the
  // GPU wrote (invalidated before). False without host memory or when `transfer` fails.
  template <class Transfer>
  bool withMappedHost(bool toVulkan, Transfer&& transfer) {
    if (!hostMemory_ || hostSize_ == 0) {
      return false;
    }
    void* mapped = device_.mapMemory(hostMemory_.get(), 0, hostSize_, {});
    if (mapped == nullptr) {
      return false;
    }
    struct Unmap {
      vk::Device device;
      vk::DeviceMemory memory;
      ~Unmap() { device.unmapMemory(memory); }
    } unmap{device_, hostMemory_.get()};
    const vk::MappedMemoryRange range(hostMemory_.get(), 0, VK_WHOLE_SIZE);
    if (!toVulkan) {
      device_.invalidateMappedMemoryRanges(range);
    }
    const bool ok = transfer(mapped);
    if (toVulkan) {
      device_.flushMappedMemoryRanges(range);
    }
    return ok;
  }

  zenoth::core::MEMORY_TYPE memoryType_;
  vk::Device device_;
  vk::PhysicalDevice physicalDevice_;
  vk::UniqueBuffer buffer_;
  vk::UniqueDeviceMemory memory_;
  std::uint64_t size_ = 0;
  std::uint64_t capacity_ = 0;
  vk::UniqueBuffer hostBuffer_;
  vk::UniqueDeviceMemory hostMemory_;
  std::uint64_t hostSize_ = 0;
  std::uint64_t hostCapacity_ = 0;
  void* externalHandle_ = nullptr;
  bool hostFlag_ = false;
  bool hostIsDeviceLocal_ = false;
  Memory memoryRecord_;
  Memory hostMemoryRecord_;
};

// Frames in host memory: always through the host buffer.
class BufferHost final : public SharedBuffer {
 public:
  BufferHost(vk::Device device, vk::PhysicalDevice physicalDevice);
  ~BufferHost() override;
  bool copyToVulkan(const zenoth::core::FrameData& frame) override;
  bool copyFromVulkan(const zenoth::core::FrameData& frame) override;
  bool createSharedBuffer(void* commandQueue, std::uint64_t size, void* externalHandle) override;
  void destroySharedBuffer() override;
};

// The host's own Vulkan images: used in place, nothing to copy, never grown.
class BufferVulkanImage final : public SharedBuffer {
 public:
  BufferVulkanImage(vk::Device device, vk::PhysicalDevice physicalDevice);
  ~BufferVulkanImage() override;
  bool copyToVulkan(const zenoth::core::FrameData& frame) override;
  bool copyFromVulkan(const zenoth::core::FrameData& frame) override;
  bool createSharedBuffer(void* commandQueue, std::uint64_t size, void* externalHandle) override;
  void destroySharedBuffer() override;
};

}  // namespace arvo::vulkan
