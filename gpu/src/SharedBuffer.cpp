// Shared buffers: growth, staging buffer, and the host-memory and host-image kinds.
#include "arvo/vulkan/SharedBuffer.h"

#include <atomic>
#include <cstring>

#include "arvo/vulkan/ObjectCount.h"

namespace arvo::vulkan {

using zenoth::core::FrameData;

namespace {
std::atomic<std::uint64_t> g_objectsCreated{0};
// Gives each memory allocation its own running number, stored in the memory records. A driver may
// hand out a freed handle value again, so the number tells two allocations apart where the handle
// cannot.
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace

std::uint64_t vulkanObjectsCreated() { return g_objectsCreated.load(std::memory_order_relaxed); }

void countVulkanObject(std::uint64_t n) { g_objectsCreated.fetch_add(n, std::memory_order_relaxed); }

// Returns the lowest type index that the resource accepts and that has every wanted flag; extra
// flags do not matter. With memoryTypeBits 10 (binary 1010) only types 1 and 3 are candidates, and
// if type 1 lacks a wanted flag, type 3 is tried next.
std::optional<std::uint32_t> findMemoryTypeIndex(vk::PhysicalDevice physicalDevice,
                                                 const vk::MemoryRequirements& requirements,
                                                 vk::MemoryPropertyFlags wanted) {
  const auto properties = physicalDevice.getMemoryProperties();
  for (std::uint32_t i = 0; i < properties.memoryTypeCount; ++i) {
    if ((requirements.memoryTypeBits & (1u << i)) != 0 &&
        (properties.memoryTypes[i].propertyFlags & wanted) == wanted) {
      return i;
    }
  }
  return std::nullopt;
}

SharedBuffer::SharedBuffer(vk::Device device, vk::PhysicalDevice physicalDevice, zenoth::core::MEMORY_TYPE memoryType)
    : memoryType_(memoryType), device_(device), physicalDevice_(physicalDevice) {}

// By now the derived part is gone and its overrides can no longer be reached, so each derived
// class here calls its destroySharedBuffer from its own destructor.
SharedBuffer::~SharedBuffer() {
  releaseExternalHandle(externalHandle_);
  externalHandle_ = nullptr;
  hostMemory_.reset();
  hostBuffer_.reset();
  memory_.reset();
  buffer_.reset();
}

bool SharedBuffer::copyToVulkan(const FrameData&) { return false; }

bool SharedBuffer::copyFromVulkan(const FrameData&) { return false; }

bool SharedBuffer::createSharedBuffer(void*, std::uint64_t, void*) { return false; }

void SharedBuffer::destroySharedBuffer() {}

vk::ExternalMemoryBufferCreateInfo SharedBuffer::getExternalMemoryBufferCreateInfo() const {
  return vk::ExternalMemoryBufferCreateInfo(vk::ExternalMemoryHandleTypeFlagBits::eOpaqueFd);
}

vk::UniqueDeviceMemory SharedBuffer::getExportMemoryAllocateInfo(const vk::MemoryRequirements& requirements,
                                                                 std::uint32_t memoryTypeIndex) {
  vk::MemoryAllocateInfo info(requirements.size, memoryTypeIndex);
#ifdef __APPLE__
  // Lets the implementation hand out the Metal buffer beneath the memory.
  vk::ExportMetalObjectCreateInfoEXT metal(vk::ExportMetalObjectTypeFlagBitsEXT::eMetalBuffer);
  info.pNext = &metal;
#endif
  vk::UniqueDeviceMemory memory = device_.allocateMemoryUnique(info);
  countVulkanObject();
  return memory;
}

void* SharedBuffer::getExternalHandle([[maybe_unused]] vk::DeviceMemory memory) {
#ifdef __APPLE__
  vk::ExportMetalBufferInfoEXT buffer(memory);
  vk::ExportMetalObjectsInfoEXT objects(&buffer);
  // The driver fills the chained record, so the Metal buffer is read from it after this call.
  device_.exportMetalObjectsEXT(&objects);
  return buffer.mtlBuffer;
#else
  return nullptr;
#endif
}

void SharedBuffer::releaseExternalHandle(void*) {}

// Frame buffers are copied and, by the overlay compositor, blended in place as storage buffers.
constexpr vk::BufferUsageFlags kFrameBufferUsage = vk::BufferUsageFlagBits::eTransferSrc |
                                                   vk::BufferUsageFlagBits::eTransferDst |
                                                   vk::BufferUsageFlagBits::eStorageBuffer;

// Capacity only grows: after a request for 100 bytes, one for 60 keeps the buffer and changes just
// the size in use. When it grows, the old contents are not carried over and the old buffer is
// destroyed, so the GPU must have finished with it.
bool SharedBuffer::createBuffers(void* commandQueue, std::uint64_t size) {
  if (size <= capacity_) {
    size_ = size;
    // copyHostRows takes hostSize_ as the packed frame length, so it has to follow the new size.
    if (hostFlag_) {
      hostSize_ = size;
    }
    return true;
  }

  vk::BufferCreateInfo info({}, size, kFrameBufferUsage, vk::SharingMode::eExclusive);
#ifdef __APPLE__
  const vk::ExternalMemoryBufferCreateInfo external = getExternalMemoryBufferCreateInfo();
  info.pNext = &external;
#endif
  vk::UniqueBuffer buffer = device_.createBufferUnique(info);
  countVulkanObject();
  const vk::MemoryRequirements requirements = device_.getBufferMemoryRequirements(buffer.get());
  const auto type = findMemoryTypeIndex(physicalDevice_, requirements, vk::MemoryPropertyFlagBits::eDeviceLocal);
  if (!type) {
    return false;
  }
  vk::UniqueDeviceMemory memory = getExportMemoryAllocateInfo(requirements, *type);
  if (!memory) {
    return false;
  }
  // Bound before anything is taken over, so that a failure leaves the held buffer as it was.
  device_.bindBufferMemory(buffer.get(), memory.get(), 0);

  // The kind's own object on the old memory is dropped only after the new memory is bound, and
  // before createSharedBuffer makes its successor.
  destroySharedBuffer();
  void* external = getExternalHandle(memory.get());
  // A kind that cannot share the memory with the host answers false and gets a staging buffer
  // instead. BufferHost always does so; BufferVulkanImage answers true and gets none.
  if (!createSharedBuffer(commandQueue, size, external)) {
    hostFlag_ = true;
    if (!createHostBuffer(size)) {
      releaseExternalHandle(external);
      return false;
    }
  }
  releaseExternalHandle(externalHandle_);
  externalHandle_ = external;

  buffer_ = std::move(buffer);
  memory_ = std::move(memory);
  memoryRecord_ = {memory_.get(), *type, requirements.size, ++g_allocations};
  capacity_ = size;
  size_ = size;
  return true;
}

bool SharedBuffer::createHostBuffer(std::uint64_t size) {
  // The staging buffer has a capacity of its own and likewise only grows.
  if (size <= hostCapacity_) {
    hostSize_ = size;
    return true;
  }
  vk::UniqueBuffer buffer =
      device_.createBufferUnique(vk::BufferCreateInfo({}, size, kFrameBufferUsage, vk::SharingMode::eExclusive));
  countVulkanObject();
  const vk::MemoryRequirements requirements = device_.getBufferMemoryRequirements(buffer.get());
  // Host-visible memory that is device-local as well, where the device has it: the GPU then
  // works on this buffer directly.
  const vk::MemoryPropertyFlags visible =
      vk::MemoryPropertyFlagBits::eHostVisible | vk::MemoryPropertyFlagBits::eHostCoherent;
  // Both searches ask for coherent memory, which lets copyHostRows write and read the mapping
  // without flush or invalidate calls.
  auto type = findMemoryTypeIndex(physicalDevice_, requirements, visible | vk::MemoryPropertyFlagBits::eDeviceLocal);
  const bool deviceLocal = type.has_value();
  if (!type) {
    type = findMemoryTypeIndex(physicalDevice_, requirements, visible);
  }
  if (!type) {
    return false;
  }
  vk::UniqueDeviceMemory memory = device_.allocateMemoryUnique(vk::MemoryAllocateInfo(requirements.size, *type));
  countVulkanObject();
  if (!memory) {
    return false;
  }
  device_.bindBufferMemory(buffer.get(), memory.get(), 0);

  hostBuffer_ = std::move(buffer);
  hostMemory_ = std::move(memory);
  hostMemoryRecord_ = {hostMemory_.get(), *type, requirements.size, ++g_allocations};
  hostIsDeviceLocal_ = deviceLocal;
  hostCapacity_ = size;
  hostSize_ = size;
  return true;
}

// Decides how a frame and a tightly packed buffer map onto each other. Equal sizes mean one block
// copy, whatever the height and pitch say. Otherwise, with packed 800, height 4 and rowBytes 256,
// each row has 800 / 4 = 200 bytes and the frame must hold 3 * 256 + 200 = 968 bytes. A plan
// returned without ok means that the layouts do not fit.
RowPlan planRows(const FrameData& frame, std::uint64_t packed) {
  RowPlan plan;
  if (frame.size == packed) {
    plan.ok = true;
    plan.block = true;
    return plan;
  }
  if (frame.height == 0) {
    plan.ok = true;  // no rows: nothing to move
    return plan;
  }
  if (frame.height < 0 || frame.rowBytes < 0) {
    return plan;
  }
  const std::uint64_t rows = static_cast<std::uint64_t>(frame.height);
  const std::uint64_t pitch = static_cast<std::uint64_t>(frame.rowBytes);
  // The first test also catches a packed size of 0, which the remainder test alone would let
  // through.
  if (packed < rows || packed % rows != 0) {
    return plan;  // the buffer does not hold whole rows of this frame
  }
  const std::uint64_t rowLength = packed / rows;
  if (pitch < rowLength) {
    return plan;  // rows would overlap
  }
  // The last row counts without its padding, since a frame may end right after its pixels.
  if ((rows - 1) * pitch + rowLength > frame.size) {
    return plan;  // the frame ends before its last row
  }
  plan.ok = true;
  plan.rows = rows;
  plan.rowLength = rowLength;
  plan.pitch = pitch;
  return plan;
}

// Copies between the frame and the mapped staging memory, in the direction given by the flag. It
// touches only the staging side, not buffer_.
bool SharedBuffer::copyHostRows(const FrameData& frame, bool toVulkan) {
  if (frame.data == nullptr || !hostMemory_ || hostSize_ == 0) {
    return false;
  }
  const RowPlan plan = planRows(frame, hostSize_);
  if (!plan.ok) {
    return false;
  }
  // An empty frame is a success and needs no mapping.
  if (!plan.block && plan.rows == 0) {
    return true;
  }
  void* mapped = device_.mapMemory(hostMemory_.get(), 0, hostSize_, {});
  if (mapped == nullptr) {
    return false;
  }
  auto* host = static_cast<std::uint8_t*>(frame.data);
  auto* staging = static_cast<std::uint8_t*>(mapped);
  if (plan.block) {
    if (toVulkan) {
      std::memcpy(staging, host, hostSize_);
    } else {
      std::memcpy(host, staging, hostSize_);
    }
  } else {
    for (std::uint64_t r = 0; r < plan.rows; ++r) {
      std::uint8_t* row = host + r * plan.pitch;
      std::uint8_t* packed = staging + r * plan.rowLength;
      if (toVulkan) {
        std::memcpy(packed, row, plan.rowLength);
      } else {
        std::memcpy(row, packed, plan.rowLength);
      }
    }
  }
  device_.unmapMemory(hostMemory_.get());
  return true;
}

// Host memory.

BufferHost::BufferHost(vk::Device device, vk::PhysicalDevice physicalDevice)
    : SharedBuffer(device, physicalDevice, zenoth::core::MEMORY_TYPE_HOST) {}

BufferHost::~BufferHost() { destroySharedBuffer(); }

bool BufferHost::copyToVulkan(const FrameData& frame) { return copyHostRows(frame, true); }

bool BufferHost::copyFromVulkan(const FrameData& frame) { return copyHostRows(frame, false); }

// Answering false makes createBuffers set up the staging buffer on which both copies rely.
bool BufferHost::createSharedBuffer(void*, std::uint64_t, void*) { return false; }

void BufferHost::destroySharedBuffer() {}

// The host's Vulkan images.

BufferVulkanImage::BufferVulkanImage(vk::Device device, vk::PhysicalDevice physicalDevice)
    : SharedBuffer(device, physicalDevice, zenoth::core::MEMORY_TYPE_VULKAN_IMAGE) {}

BufferVulkanImage::~BufferVulkanImage() { destroySharedBuffer(); }

// Reports success without moving bytes: this kind has no staging buffer, as its createSharedBuffer
// answers true.
bool BufferVulkanImage::copyToVulkan(const FrameData&) { return true; }

bool BufferVulkanImage::copyFromVulkan(const FrameData&) { return true; }

bool BufferVulkanImage::createSharedBuffer(void*, std::uint64_t, void*) { return true; }

void BufferVulkanImage::destroySharedBuffer() {}

}  // namespace arvo::vulkan
