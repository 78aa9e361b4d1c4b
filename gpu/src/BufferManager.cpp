// Buffer manager: device state, frame buffers and the copies of one frame.
#include "arvo/vulkan/BufferManager.h"
#include "arvo/vulkan/BufferMetal.h"
#include "arvo/vulkan/BufferOpenCL.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <utility>

#include "arvo/vulkan/ObjectCount.h"
#include "arvo/vulkan/Shared.h"

namespace arvo::vulkan {

using zenoth::core::FrameData;
using zenoth::core::MEMORY_TYPE;

// Vulkan buffer handles are 64 bits wide even on 32-bit targets, where createBufferSlot could not
// put one into a void* without losing half of it. Such a build stops here.
static_assert(sizeof(VkBuffer) == sizeof(void*), "a device-side frame carries its VkBuffer in its data pointer");

// Keeps the path and touches no device; one is adopted or created through setDevice.
BufferManager::BufferManager(std::string libraryPath) : libraryPath_(std::move(libraryPath)) {}

BufferManager::~BufferManager() {
  // Buffers and command objects first: they belong to the device.
  releaseDeviceObjects();
  // Adopted handles belong to the host. release() gives them up without destroying them, so the
  // resets below then find empty handles.
  if (adopted_) {
    (void)instance_.release();
    (void)device_.release();
    adopted_ = false;
  }
  // A device of our own has to be destroyed before the instance it was created from.
  device_.reset();
  instance_.reset();
}

void BufferManager::releaseDeviceObjects() {
  output_.reset();
  input_.reset();
  // The command buffer is freed into its pool, so it has to go while the pool still exists.
  copyCommands_.reset();
  copyPool_.reset();
}

// Lets go of an adopted device and leaves the manager without one. A device of our own is not
// touched, which is why setDevice can call this before createVulkan without a check.
void BufferManager::resetDevice() {
  if (!adopted_) {
    return;
  }
  releaseDeviceObjects();
  // The import function was looked up for the device now leaving and must not be called with
  // another.
  enableHostImport(false);
  (void)instance_.release();
  (void)device_.release();
  physicalDevice_ = nullptr;
  queue_ = nullptr;
  // getDevice and submitCopy read this through value(), so they need a new device to be set first.
  queueFamilyIndex_.reset();
  adopted_ = false;
}

// Adopts the host's device, or with null falls back to one of our own. For an adopted device, true
// means that the device changed and objects built on the former one are gone; with null it means
// that our own device is ready.
bool BufferManager::setDevice(const Device* device) {
  if (device != nullptr) {
    // The device is recognised by instance and device handle alone. Nothing is released then, and
    // buffers and command objects stay usable.
    if (device->instance == static_cast<VkInstance>(instance_.get()) &&
        device->device == static_cast<VkDevice>(device_.get())) {
      return false;
    }
    releaseDeviceObjects();
    enableHostImport(false);
    // Resetting a unique handle destroys what it holds. Releasing first keeps the resets below
    // from destroying a device that belongs to the previous host.
    if (adopted_) {
      (void)instance_.release();
      (void)device_.release();
    }
    physicalDevice_ = device->physicalDevice;
    queue_ = device->queue;
    queueFamilyIndex_ = device->queueFamilyIndex;
    // A device of our own goes before its instance.
    if (static_cast<VkDevice>(device_.get()) != device->device) {
      device_.reset(vk::Device(device->device));
    }
    if (static_cast<VkInstance>(instance_.get()) != device->instance) {
      instance_.reset(vk::Instance(device->instance));
    }
    // From here on the destructor, resetDevice and the next setDevice give the two handles up
    // instead of destroying them.
    adopted_ = true;
    return true;
  }
  // Our own device is kept across repeated calls with null, so it is not rebuilt each time.
  if (!adopted_ && instance_ && device_) {
    return true;
  }
  resetDevice();
  return createVulkan();
}

// The record holds plain copies of the handles. Ownership stays here, so they are valid until the
// device is replaced or the manager goes. A device must have been set.
Device BufferManager::getDevice() {
  Device record;
  record.queueFamilyIndex = queueFamilyIndex_.value();
  record.instance = instance_.get();
  record.physicalDevice = physicalDevice_;
  record.device = device_.get();
  record.queue = queue_;
  return record;
}

// The queue reaches a slot through createBuffers, so slots made with the former queue are dropped
// and the next createBufferInput or createBufferOutput builds them anew. The same queue again
// keeps them.
void BufferManager::setCommandQueuee(void* queue) {
  if (queue == commandQueue_) {
    return;
  }
  commandQueue_ = queue;
  output_.reset();
  input_.reset();
}

PFN_vkGetInstanceProcAddr BufferManager::getVkGetInstanceProcAddr() { return getInstanceProcAddr_; }

// Picks the slot class by the frame's memory type; the class decides how pixels move between frame
// and buffer. Null means no device or a kind without a class, which createBufferSlot answers with
// an empty frame.
std::unique_ptr<SharedBuffer> BufferManager::createBuffer(const FrameData& frame) {
  if (!device_ || !physicalDevice_) {
    return nullptr;
  }
  switch (frame.memoryType) {
    case zenoth::core::MEMORY_TYPE_HOST: return std::make_unique<BufferHost>(device_.get(), physicalDevice_);
    case zenoth::core::MEMORY_TYPE_VULKAN_IMAGE:
      return std::make_unique<BufferVulkanImage>(device_.get(), physicalDevice_);
    case zenoth::core::MEMORY_TYPE_METAL_BUFFER: return std::make_unique<BufferMetal>(device_.get(), physicalDevice_);
    case zenoth::core::MEMORY_TYPE_OPENCL_BUFFER: return std::make_unique<BufferOpenCL>(device_.get(), physicalDevice_);
    case zenoth::core::MEMORY_TYPE_OPENCL_IMAGE:
      return std::make_unique<BufferOpenCLImage>(device_.get(), physicalDevice_);
    default:
      // 3, 6 and unknown kinds have none.
      return nullptr;
  }
}

// Bytes in one packed row, whatever padding the frame's own rowBytes has: 1920 pixels of 4 bytes
// give 7680. A negative width yields 0, since the cast to unsigned would turn it into a huge
// number.
std::uint64_t BufferManager::getEffectiveLineSize(const FrameData& frame) {
  if (frame.width < 0) {
    return 0;
  }
  return std::uint64_t{zenoth::core::bytesPerPixel(frame.colorType)} * static_cast<std::uint64_t>(frame.width);
}

// Prepares one side of the frame work. The caller gets a device-side frame for the GPU, while the
// host's frame is kept in recorded for copyToVulkan, copyFromVulkan and passThrough.
FrameData BufferManager::createBufferSlot(const FrameData& host, std::unique_ptr<SharedBuffer>& slot,
                                          FrameData& recorded) {
  // On any failure the recorded frame is forgotten, so that no later copy reaches a frame the
  // host may have let go.
  recorded = FrameData{};
  // A slot is kept from frame to frame while the memory type stays the same; a new size is left to
  // createBuffers below.
  if (!slot || slot->memoryType() != host.memoryType) {
    slot.reset();
    slot = createBuffer(host);
  }
  if (!slot) {
    return {};
  }
  // The GPU can use an image directly, so it is handed back unchanged and no buffer is made for
  // it.
  if (host.memoryType == zenoth::core::MEMORY_TYPE_VULKAN_IMAGE) {
    if (host.data == nullptr) {
      return {};
    }
    recorded = host;
    return host;
  }

  const std::uint64_t line = getEffectiveLineSize(host);
  if (line == 0 || host.height <= 0) {
    return {};  // unknown colour type or an empty picture: nothing the GPU work could use
  }
  const std::uint64_t size = line * static_cast<std::uint64_t>(host.height);
  // The frame's size field has 32 bits and rowBytes is a signed 32-bit number. 32768 x 32768
  // pixels of 4 bytes make 4294967296 bytes, one more than fits. The product above cannot wrap
  // unnoticed: with a line that passes the second test it stays below 2^62.
  if (size > std::numeric_limits<std::uint32_t>::max() ||
      line > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    return {};  // the device-side frame could not describe itself
  }
  if (!slot->createBuffers(commandQueue_, size)) {
    return {};
  }
  // Recorded once the buffers exist, so a frame that is recorded has a slot able to carry it.
  recorded = host;

  FrameData device;
  // This is a buffer handle, not an address, and must not be dereferenced.
  device.data = reinterpret_cast<void*>(static_cast<VkBuffer>(slot->gpuBuffer()));
  device.memoryType = zenoth::core::MEMORY_TYPE_VULKAN_BUFFER;
  device.colorType = host.colorType;
  device.size = static_cast<std::uint32_t>(size);
  device.width = host.width;
  device.height = host.height;
  // The device side is packed even when the host's rows are padded: 100 pixels of 4 bytes in host
  // rows of 512 bytes become rows of 400.
  device.rowBytes = static_cast<std::int32_t>(line);
  device.isBottomUp = host.isBottomUp;
  return device;
}

FrameData BufferManager::createBufferInput(const FrameData& frame) {
  return createBufferSlot(frame, input_, inputFrame_);
}

FrameData BufferManager::createBufferOutput(const FrameData& frame) {
  return createBufferSlot(frame, output_, outputFrame_);
}

// Brings the recorded input frame to the GPU in up to two steps: the slot fills its shared or host
// buffer, then a GPU copy moves the host buffer into the device buffer.
bool BufferManager::copyToVulkan() {
  if (!input_ || !input_->copyToVulkan(inputFrame_)) {
    return false;
  }
  // Without a host buffer, or with one in device-local memory, the first step was enough.
  if (input_->hostFlag() && !input_->hostBufferIsDeviceLocal()) {
    return copyVulkan(input_->hostBuffer(), input_->buffer(), input_->size());
  }
  return true;
}

bool BufferManager::copyFromVulkan() {
  if (!output_) {
    return false;
  }
  // The reverse order of copyToVulkan: the GPU copy has to fill the host buffer before the slot
  // reads it into the host's frame.
  if (output_->hostFlag() && !output_->hostBufferIsDeviceLocal() &&
      !copyVulkan(output_->buffer(), output_->hostBuffer(), output_->size())) {
    return false;
  }
  return output_->copyFromVulkan(outputFrame_);
}

// Finds the memory behind a buffer handed out by createBufferSlot, looking at the input slot
// first. The null test matters because a slot without a buffer would otherwise match a null
// handle. On false, memory may still have been overwritten.
bool BufferManager::frameMemory(VkBuffer buffer, SharedBuffer::Memory& memory) const {
  for (const SharedBuffer* slot : {input_.get(), output_.get()}) {
    if (slot != nullptr && buffer != VK_NULL_HANDLE && static_cast<VkBuffer>(slot->gpuBuffer()) == buffer) {
      memory = slot->gpuMemory();
      return static_cast<bool>(memory.memory);
    }
  }
  return false;
}

// Copies input to output on the GPU. The output's kind decides the path: an image output needs an
// image input, while other outputs are served from the slots' buffers.
bool BufferManager::copyVulkan() {
  if (outputFrame_.memoryType == zenoth::core::MEMORY_TYPE_VULKAN_IMAGE) {
    if (inputFrame_.memoryType != zenoth::core::MEMORY_TYPE_VULKAN_IMAGE || !inputFrame_.data || !outputFrame_.data ||
        outputFrame_.width <= 0 || outputFrame_.height <= 0) {
      return false;
    }
    const VkExtent3D extent{static_cast<std::uint32_t>(outputFrame_.width),
                            static_cast<std::uint32_t>(outputFrame_.height), 1};
    return copyVulkanImage(static_cast<VkImage>(inputFrame_.data), static_cast<VkImage>(outputFrame_.data), extent);
  }
  if (!input_ || !output_ || inputFrame_.empty() || outputFrame_.empty()) {
    return false;
  }
  // The smaller size keeps the copy inside both buffers: 8294400 bytes in and 3686400 out copy
  // 3686400.
  return copyVulkan(input_->gpuBuffer(), output_->gpuBuffer(), std::min(input_->size(), output_->size()));
}

// Runs one copy synchronously: record adds its commands between two barriers, then the queue is
// drained. Pool and command buffer are made on first use and reused until releaseDeviceObjects.
template <class Record>
bool BufferManager::submitCopy(Record&& record) {
  const std::uint32_t family = queueFamilyIndex_.value();
  if (!device_ || !queue_) {
    return false;
  }
  // Resetting the single command buffer below is allowed only if its pool has the
  // eResetCommandBuffer flag.
  if (!copyPool_) {
    copyPool_ = device_->createCommandPoolUnique(vk::CommandPoolCreateInfo(
        vk::CommandPoolCreateFlagBits::eTransient | vk::CommandPoolCreateFlagBits::eResetCommandBuffer, family));
    countVulkanObject();
    if (!copyPool_) {
      return false;
    }
  }
  if (!copyCommands_) {
    auto allocated = device_->allocateCommandBuffersUnique(
        vk::CommandBufferAllocateInfo(copyPool_.get(), vk::CommandBufferLevel::ePrimary, 1));
    countVulkanObject();
    if (allocated.empty() || !allocated.front()) {
      return false;
    }
    copyCommands_ = std::move(allocated.front());
  }

  const vk::CommandBuffer commands = copyCommands_.get();
  // The previous submission has finished, as each one is waited for, so the buffer is not pending
  // and may be reset.
  commands.reset();
  commands.begin(vk::CommandBufferBeginInfo(vk::CommandBufferUsageFlagBits::eOneTimeSubmit));
  // Earlier GPU work on these resources (engine, compositors) finishes before the copy ...
  const vk::MemoryBarrier before(vk::AccessFlagBits::eMemoryWrite,
                                 vk::AccessFlagBits::eTransferRead | vk::AccessFlagBits::eTransferWrite);
  commands.pipelineBarrier(vk::PipelineStageFlagBits::eAllCommands, vk::PipelineStageFlagBits::eTransfer, {}, before,
                           {}, {});
  record(commands);
  // ... and what it wrote is visible to later GPU work and to the host.
  const vk::MemoryBarrier after(vk::AccessFlagBits::eTransferWrite, vk::AccessFlagBits::eMemoryRead |
                                                                        vk::AccessFlagBits::eMemoryWrite |
                                                                        vk::AccessFlagBits::eHostRead);
  commands.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer,
                           vk::PipelineStageFlagBits::eAllCommands | vk::PipelineStageFlagBits::eHost, {}, after, {},
                           {});
  commands.end();
  queue_.submit(vk::SubmitInfo({}, {}, commands), nullptr);
  // After this wait callers may read the result, reuse the command buffer and destroy what the
  // copy used. passThroughImported relies on it for its imported memory.
  queue_.waitIdle();
  return true;
}

// Vulkan does not permit a copy region of zero bytes, so an empty size is refused before
// recording.
bool BufferManager::copyVulkan(VkBuffer source, VkBuffer destination, std::uint64_t size) {
  if (source == VK_NULL_HANDLE || destination == VK_NULL_HANDLE || size == 0) {
    return false;
  }
  return submitCopy(
      [&](vk::CommandBuffer commands) { commands.copyBuffer(source, destination, vk::BufferCopy(0, 0, size)); });
}

bool BufferManager::copyVulkanImage(VkImage source, VkImage destination, VkExtent3D extent) {
  if (source == VK_NULL_HANDLE || destination == VK_NULL_HANDLE) {
    return false;
  }
  // No layout transition is recorded: both images must already be in kHostImageLayout. The copy
  // covers the colour data of mip level 0 and array layer 0.
  return submitCopy([&](vk::CommandBuffer commands) {
    const vk::ImageSubresourceLayers layer(vk::ImageAspectFlagBits::eColor, 0, 0, 1);
    const vk::ImageCopy region(layer, {0, 0, 0}, layer, {0, 0, 0}, extent);
    commands.copyImage(source, kHostImageLayout, destination, kHostImageLayout, region);
  });
}

// Switches the direct import of host frames on or off. Both fields are cleared first and set
// together at the end, so a nonzero alignment implies a usable function pointer.
void BufferManager::enableHostImport(bool extensionEnabled) {
  hostImportAlignment_ = 0;
  hostPointerProperties_ = nullptr;
  if (!extensionEnabled || !device_ || !physicalDevice_) {
    return;
  }
  const auto properties =
      physicalDevice_
          .getProperties2<vk::PhysicalDeviceProperties2, vk::PhysicalDeviceExternalMemoryHostPropertiesEXT>();
  const vk::DeviceSize alignment =
      properties.get<vk::PhysicalDeviceExternalMemoryHostPropertiesEXT>().minImportedHostPointerAlignment;
  const auto lookup = reinterpret_cast<PFN_vkGetMemoryHostPointerPropertiesEXT>(
      vkGetDeviceProcAddr(device_.get(), "vkGetMemoryHostPointerPropertiesEXT"));
  // importHost rounds with bit masks, which works for powers of two alone: 4096 & 4095 is 0, while
  // 6144 & 6143 leaves 4096 and is refused.
  if (alignment == 0 || (alignment & (alignment - 1)) != 0 || lookup == nullptr) {
    return;
  }
  hostImportAlignment_ = alignment;
  hostPointerProperties_ = lookup;
}

// Wraps host memory in a buffer without copying it. Imports must start and end on the alignment,
// so the range is widened. With alignment 4096, address 0x10234 and 10000 bytes, base is 0x10000,
// the span 10564, the length 12288 and the offset 564. The alignment must not be 0.
bool BufferManager::importHost(const void* data, std::uint64_t size, HostImport& imported) {
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t base = address & ~static_cast<std::uintptr_t>(hostImportAlignment_ - 1);
  const std::uint64_t span = address - base + size;
  const std::uint64_t length = (span + hostImportAlignment_ - 1) & ~(hostImportAlignment_ - 1);
  // Only the frame's own bytes are read or written; the pages around them are merely imported.
  void* pages = reinterpret_cast<void*>(base);
  const auto handleType = vk::ExternalMemoryHandleTypeFlagBits::eHostAllocationEXT;
  VkMemoryHostPointerPropertiesEXT pointer{VK_STRUCTURE_TYPE_MEMORY_HOST_POINTER_PROPERTIES_EXT, nullptr, 0};
  // Asks which memory types can take these pages; the answer narrows the buffer's own choice
  // below.
  if (hostPointerProperties_(device_.get(), static_cast<VkExternalMemoryHandleTypeFlagBits>(handleType), pages,
                             &pointer) != VK_SUCCESS) {
    return false;
  }
  try {
    const vk::ExternalMemoryBufferCreateInfo external(handleType);
    const vk::BufferCreateInfo info({}, length,
                                    vk::BufferUsageFlagBits::eTransferSrc | vk::BufferUsageFlagBits::eTransferDst,
                                    vk::SharingMode::eExclusive, {}, &external);
    imported.buffer = device_->createBufferUnique(info);
    countVulkanObject();
    vk::MemoryRequirements requirements = device_->getBufferMemoryRequirements(imported.buffer.get());
    requirements.memoryTypeBits &= pointer.memoryTypeBits;
    const auto type = findMemoryTypeIndex(physicalDevice_, requirements, {});
    // The allocation is exactly the imported range and cannot grow, so a buffer that needs more is
    // refused.
    if (!type || requirements.size > length) {
      return false;
    }
    const vk::ImportMemoryHostPointerInfoEXT import(handleType, pages);
    imported.memory = device_->allocateMemoryUnique(vk::MemoryAllocateInfo(length, *type, &import));
    countVulkanObject();
    device_->bindBufferMemory(imported.buffer.get(), imported.memory.get(), 0);
  } catch (const vk::SystemError&) {
    return false;  // memory the device does not take: the frame goes through the frame buffers
  }
  imported.offset = address - base;
  return true;
}

// Copies straight between the two host frames, without the frame buffers. False means that nothing
// was copied here and passThrough should take the longer way.
bool BufferManager::passThroughImported() {
  if (hostImportAlignment_ == 0 || !input_ || !output_ || inputFrame_.memoryType != zenoth::core::MEMORY_TYPE_HOST ||
      outputFrame_.memoryType != zenoth::core::MEMORY_TYPE_HOST || inputFrame_.data == nullptr ||
      outputFrame_.data == nullptr) {
    return false;
  }
  // Packed frames of one size only: others are copied row by row through the frame buffers.
  const std::uint64_t size = input_->size();
  if (size == 0 || output_->size() != size || inputFrame_.size != size || outputFrame_.size != size) {
    return false;
  }
  const auto* in = static_cast<const std::uint8_t*>(inputFrame_.data);
  const auto* out = static_cast<const std::uint8_t*>(outputFrame_.data);
  if (in == out) {
    return true;  // the frame already is its own output
  }
  // Two ranges overlap when each begins before the other ends. With 100 bytes at 1000, an output
  // at 1050 overlaps and one at 1100 does not.
  if (in < out + size && out < in + size) {
    return false;  // overlapping frames: through the frame buffers
  }
  HostImport source, destination;
  if (!importHost(in, size, source) || !importHost(out, size, destination)) {
    return false;
  }
  // The imports go after the copy has finished (the copy waits for the queue).
  return submitCopy([&](vk::CommandBuffer commands) {
    commands.copyBuffer(source.buffer.get(), destination.buffer.get(),
                        vk::BufferCopy(source.offset, destination.offset, size));
  });
}

// Hands the input on as the output, by direct import if possible. lastPassThroughImported_ keeps
// which way was taken.
bool BufferManager::passThrough() {
  lastPassThroughImported_ = passThroughImported();
  if (lastPassThroughImported_) {
    return true;
  }
  const bool in = copyToVulkan();
  const bool within = copyVulkan();
  // copyFromVulkan stands first so that && cannot skip it: the output is attempted even after an
  // earlier step failed, and the result is still false then.
  return copyFromVulkan() && in && within;
}

// Process-wide manager.

std::string getLibraryName() { return "libvulkan.1.dylib"; }

// An empty folder leaves the bare library name to the loader's search; "/opt/lib" gives
// "/opt/lib/libvulkan.1.dylib".
std::shared_ptr<IBufferManager> createBufferManager(const std::string& folder) {
  std::string path = folder.empty() ? getLibraryName() : (std::filesystem::path(folder) / getLibraryName()).string();
  return std::make_shared<BufferManager>(std::move(path));
}

std::shared_ptr<IBufferManager> getBufferManager(const std::string& folder) {
  // The folder is used inside the factory alone, so it has no effect on a call for which Shared
  // does not run it.
  return Shared<IBufferManager>::get([&folder] { return createBufferManager(folder); });
}

void releaseBufferManager(std::shared_ptr<IBufferManager>& manager) { Shared<IBufferManager>::release(manager); }

}  // namespace arvo::vulkan
