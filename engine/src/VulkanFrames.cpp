/*
 * Copies frames between the caller's Vulkan buffers and host memory through two mapped staging
 * buffers, one for each direction. create sets up a queue, one command buffer and one fence on the
 * caller's device. A frame then goes through download, which yields readable bytes, outputStaging,
 * which yields memory to fill, and upload, which sends that memory to the target buffer. Each copy
 * waits for its fence, so the single command buffer serves them all, and calls on one object must
 * not overlap.
 */
#include "VulkanFrames.h"

#include <atomic>

#include <vulkan/vulkan.h>

#include <optional>
#include <vector>

namespace velm_engine {
namespace {

// Ten seconds, in the nanoseconds vkWaitForFences takes.
constexpr std::uint64_t kFenceTimeoutNs = 10ull * 1000 * 1000 * 1000;

// Answers the lowest family index with graphics support. Such a family can also run transfer
// commands, which is all the copies need.
std::optional<std::uint32_t> graphicsFamily(VkPhysicalDevice physical) {
  std::uint32_t count = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(physical, &count, nullptr);
  std::vector<VkQueueFamilyProperties> families(count);
  vkGetPhysicalDeviceQueueFamilyProperties(physical, &count, families.data());
  for (std::uint32_t i = 0; i < count; ++i) {
    if (families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) return i;
  }
  return std::nullopt;
}

}  // namespace

// Owns the pool, fence and staging buffers, but not the device, which stays the caller's and must
// outlive this object.
struct VulkanFrames::Impl {
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer commands = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
  // Set from a successful submit until its wait succeeds. After a timeout it stays true, so the
  // next copy or the destructor waits again before touching the command buffer.
  bool pending = false;  // a submission whose fence has not been seen signalled

  struct Staging {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    std::uint8_t* mapped = nullptr;
    VkDeviceSize capacity = 0;
  };
  // Kept apart so that filling the output leaves the downloaded frame intact.
  Staging input, output;

  // Copes with a half-built staging, as ensure calls it after a failed step. The reset sets the
  // capacity to 0, so the next ensure starts afresh.
  void release(Staging& s) {
    if (s.mapped) vkUnmapMemory(device, s.memory);
    if (s.buffer) vkDestroyBuffer(device, s.buffer, nullptr);
    if (s.memory) vkFreeMemory(device, s.memory, nullptr);
    s = Staging();
  }

  // Only ever grows: with 8 MB in place a request for 6 MB reuses it, and one for 10 MB replaces
  // it. Replacing loses the contents and ends the old mapped pointer.
  bool ensure(Staging& s, VkDeviceSize size) {
    if (s.capacity >= size) return true;
    release(s);
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = size;
    info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (vkCreateBuffer(device, &info, nullptr, &s.buffer) != VK_SUCCESS) return false;
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(device, s.buffer, &req);
    VkPhysicalDeviceMemoryProperties props;
    vkGetPhysicalDeviceMemoryProperties(physical, &props);
    // Coherent memory needs no flush or invalidate calls around the host's reads and writes; the
    // barriers in copy are enough.
    const VkMemoryPropertyFlags wanted = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    std::optional<std::uint32_t> type;
    for (std::uint32_t i = 0; i < props.memoryTypeCount && !type; ++i) {
      // Bit i of memoryTypeBits says whether the buffer may live in type i: with 0b110, type 0 is
      // passed over. The first type with both properties ends the loop.
      if ((req.memoryTypeBits & (1u << i)) && (props.memoryTypes[i].propertyFlags & wanted) == wanted) type = i;
    }
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.allocationSize = req.size;
    // The 0 is only a filler: without a matching type the test below stops before allocating.
    alloc.memoryTypeIndex = type.value_or(0);
    void* mapped = nullptr;
    if (!type || vkAllocateMemory(device, &alloc, nullptr, &s.memory) != VK_SUCCESS ||
        vkBindBufferMemory(device, s.buffer, s.memory, 0) != VK_SUCCESS ||
        vkMapMemory(device, s.memory, 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS) {
      release(s);
      return false;
    }
    s.mapped = static_cast<std::uint8_t*>(mapped);
    s.capacity = size;
    return true;
  }

  // Records one buffer copy with the barriers around it and waits for it.
  bool copy(VkBuffer from, VkBuffer to, VkDeviceSize size, VkPipelineStageFlags dstStage, VkAccessFlags dstAccess) {
    // A command buffer may not be reset while the device still runs it, so a copy that timed out
    // earlier has to finish first.
    if (pending && vkWaitForFences(device, 1, &fence, VK_TRUE, kFenceTimeoutNs) != VK_SUCCESS) return false;
    pending = false;
    if (vkResetCommandBuffer(commands, 0) != VK_SUCCESS) return false;
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (vkBeginCommandBuffer(commands, &begin) != VK_SUCCESS) return false;
    VkMemoryBarrier before{};
    before.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    // Makes earlier writes visible to the copy, whether by the device to the caller's buffer or by
    // the host to the staging memory.
    before.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT | VK_ACCESS_HOST_WRITE_BIT;
    before.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_HOST_BIT,
                         VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &before, 0, nullptr, 0, nullptr);
    VkBufferCopy region{0, 0, size};
    vkCmdCopyBuffer(commands, from, to, 1, &region);
    VkMemoryBarrier after{};
    after.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    // Without this barrier the reader named by dstStage and dstAccess could miss the copied bytes;
    // the fence alone does not make them visible to the host.
    after.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    after.dstAccessMask = dstAccess;
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, dstStage, 0, 1, &after, 0, nullptr, 0, nullptr);
    if (vkEndCommandBuffer(commands) != VK_SUCCESS) return false;
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commands;
    // A fence must be unsignalled when submitted. The reset comes after the recording, so a
    // failure there leaves the fence as it was.
    if (vkResetFences(device, 1, &fence) != VK_SUCCESS) return false;
    if (vkQueueSubmit(queue, 1, &submit, fence) != VK_SUCCESS) return false;
    // Set only once the submit has succeeded: after a failed one nothing would signal the fence,
    // and a later wait would run into the timeout.
    pending = true;
    if (vkWaitForFences(device, 1, &fence, VK_TRUE, kFenceTimeoutNs) != VK_SUCCESS) return false;
    pending = false;
    return true;
  }

  // The caller's buffer must be at least `size` bytes; its memory requirements tell an upper bound.
  bool largeEnough(VkBuffer buffer, VkDeviceSize size) {
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(device, buffer, &req);
    return req.size >= size;
  }

  // Also cleans up after a create that stopped half-way, hence the null tests. The wait comes
  // first because the device may still be using the buffers.
  ~Impl() {
    if (!device) return;
    if (pending) vkWaitForFences(device, 1, &fence, VK_TRUE, kFenceTimeoutNs);
    release(input);
    release(output);
    if (fence) vkDestroyFence(device, fence, nullptr);
    if (pool) vkDestroyCommandPool(device, pool, nullptr);  // frees the command buffer too
  }
};

namespace {
// Atomic, so objects may be made and destroyed on different threads.
std::atomic<std::uint32_t> g_liveFrames{0};
}  // namespace

VulkanFrames::VulkanFrames(const velm::DeviceRecord& record) : m_record(record), m_impl(std::make_unique<Impl>()) {
  ++g_liveFrames;
}
VulkanFrames::~VulkanFrames() { --g_liveFrames; }

std::uint32_t VulkanFrames::liveCount() { return g_liveFrames.load(); }

// Tests the same condition by which create picks its queue family, without needing a device.
bool VulkanFrames::isUsable(void* physicalDevice) {
  return physicalDevice && graphicsFamily(static_cast<VkPhysicalDevice>(physicalDevice)).has_value();
}

// Answers null on any failure. The caller's device must have been created with queue 0 of the
// first graphics family, since that is the queue fetched here.
std::unique_ptr<VulkanFrames> VulkanFrames::create(const velm::DeviceRecord& record) {
  if (!record.instance || !record.physicalDevice || !record.device) return nullptr;
  auto physical = static_cast<VkPhysicalDevice>(record.physicalDevice);
  auto family = graphicsFamily(physical);
  if (!family) return nullptr;
  // Held by the smart pointer from here on, so each early return below destroys what has been made
  // so far.
  std::unique_ptr<VulkanFrames> frames(new VulkanFrames(record));
  Impl& impl = *frames->m_impl;
  impl.physical = physical;
  impl.device = static_cast<VkDevice>(record.device);
  vkGetDeviceQueue(impl.device, *family, 0, &impl.queue);
  if (!impl.queue) return nullptr;
  VkCommandPoolCreateInfo poolInfo{};
  poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  // The reset flag is required because copy resets its command buffer on its own instead of the
  // whole pool.
  poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT | VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  poolInfo.queueFamilyIndex = *family;
  if (vkCreateCommandPool(impl.device, &poolInfo, nullptr, &impl.pool) != VK_SUCCESS) return nullptr;
  VkCommandBufferAllocateInfo alloc{};
  alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  alloc.commandPool = impl.pool;
  alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  alloc.commandBufferCount = 1;
  if (vkAllocateCommandBuffers(impl.device, &alloc, &impl.commands) != VK_SUCCESS) return nullptr;
  // Made unsignalled, which fits pending starting as false: the first copy does not wait on it.
  VkFenceCreateInfo fenceInfo{};
  fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  if (vkCreateFence(impl.device, &fenceInfo, nullptr, &impl.fence) != VK_SUCCESS) return nullptr;
  return frames;
}

// The bytes belong to this object and last until the next download, which overwrites them or, for
// a larger size, replaces the memory.
std::uint8_t* VulkanFrames::download(void* buffer, std::size_t size) {
  auto vkBuffer = static_cast<VkBuffer>(buffer);
  if (!vkBuffer || !m_impl->largeEnough(vkBuffer, size) || !m_impl->ensure(m_impl->input, size) ||
      !m_impl->copy(vkBuffer, m_impl->input.buffer, size, VK_PIPELINE_STAGE_HOST_BIT, VK_ACCESS_HOST_READ_BIT)) {
    return nullptr;
  }
  return m_impl->input.mapped;
}

// Must be called, and the memory filled, before upload. A later call for a larger size drops what
// was written.
std::uint8_t* VulkanFrames::outputStaging(std::size_t size) {
  return m_impl->ensure(m_impl->output, size) ? m_impl->output.mapped : nullptr;
}

bool VulkanFrames::upload(void* buffer, std::size_t size) {
  auto vkBuffer = static_cast<VkBuffer>(buffer);
  // The capacity test refuses an upload larger than the memory prepared by outputStaging. The
  // destination stage and access are the widest ones, because the caller's next use of the buffer
  // is not known here.
  return vkBuffer && m_impl->output.capacity >= size && m_impl->largeEnough(vkBuffer, size) &&
         m_impl->copy(m_impl->output.buffer, vkBuffer, size, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                      VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT);
}

}  // namespace velm_engine
