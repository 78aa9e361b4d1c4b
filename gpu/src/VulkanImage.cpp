// 2-D images of the compute helpers: device-local with a view, or host-visible and linear.
#include <cstring>

#include "kv/KvCommon.h"
#include "vireon_plugin/VulkanCompute.h"

namespace vireon_plugin {

// Creates 2-D images with their memory, moves them to the general layout and copies rows between
// host memory and the linear ones. createGPUImage and createCPUImage both build on createImage,
// but just the CPU path records a row pitch, which copyRows demands before it maps anything. set
// takes handles made elsewhere instead. owned_ tells clearImage whether to destroy the handles or
// merely forget them; creating and adopting both clear first, so an object holds one image at a
// time.
VulkanImage::VulkanImage(const VulkanObject& owner) { initObject(owner); }

VulkanImage::~VulkanImage() { clearImage(); }

bool VulkanImage::createImage(std::uint32_t w, std::uint32_t h, VkFormat format, VkImageTiling tiling,
                              VkImageUsageFlags usage, VkMemoryPropertyFlags memoryFlags) {
  clearImage();
  if (device_ == VK_NULL_HANDLE ||
      !createImageWithMemory(device_, physicalDevice_, w, h, format, tiling, usage, memoryFlags, image, memory_)) {
    return false;
  }
  // Set before the layout change, because clearImage on the failure paths below destroys the image
  // and memory only when this is true.
  owned_ = true;
  width = w;
  height = h;

  // Undefined to general, once.
  VkCommandBuffer commands = createCommandBuffer();
  if (commands == VK_NULL_HANDLE) {
    clearImage();
    return false;
  }
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(commands, &begin);
  setImageLayout(commands, image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL,
                 {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                 VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
  // A recording that fails to end is not submitted. The command buffer is freed on either outcome,
  // before the image is given up.
  const bool done = vkEndCommandBuffer(commands) == VK_SUCCESS && submitAndWait(commands);
  vkFreeCommandBuffers(device_, commandPool_, 1, &commands);
  if (!done) {
    clearImage();
  }
  return done;
}

// An image whose view cannot be made is released again, so success means that both handles exist.
bool VulkanImage::createGPUImage(std::uint32_t w, std::uint32_t h, VkFormat format) {
  const VkImageUsageFlags usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                  VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT |
                                  VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  if (!createImage(w, h, format, VK_IMAGE_TILING_OPTIMAL, usage, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT)) {
    return false;
  }
  view = createImageView2D(device_, image, format);
  if (view == VK_NULL_HANDLE) {
    clearImage();
    return false;
  }
  return true;
}

// Returns the bytes from one row to the next, or -1 on failure. The driver chooses this pitch and
// may pad rows, so it can exceed width * 4.
std::int64_t VulkanImage::createCPUImage(std::uint32_t w, std::uint32_t h) {
  // Host-visible memory that is also coherent: the row copies need no flush.
  if (!createImage(w, h, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TILING_LINEAR,
                   VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                   VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT)) {
    return -1;
  }
  const VkImageSubresource subresource{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
  VkSubresourceLayout layout{};
  vkGetImageSubresourceLayout(device_, image, &subresource, &layout);
  rowPitch_ = static_cast<std::int64_t>(layout.rowPitch);
  return rowPitch_;
}

bool VulkanImage::copyRows(void* host, std::size_t rowBytes, std::uint32_t rows, bool toImage) {
  // The sign test must precede the cast: a pitch of -1, as on GPU and adopted images, would turn
  // into a huge unsigned limit that lets every rowBytes pass.
  if (memory_ == VK_NULL_HANDLE || rowPitch_ < 0 || rows > height || rowBytes > static_cast<std::uint64_t>(rowPitch_) ||
      (host == nullptr && rows > 0)) {
    return false;
  }
  void* mapped = nullptr;
  const VkResult result = vkMapMemory(
      device_, memory_, 0, static_cast<VkDeviceSize>(rows) * static_cast<VkDeviceSize>(rowPitch_), 0, &mapped);
  CheckVkState(result, L"vkMapMemory", __FILE__, __LINE__);
  if (result != VK_SUCCESS) {
    return false;
  }
  for (std::uint32_t r = 0; r < rows; ++r) {
    // Host rows are packed while image rows lie a pitch apart. With rowBytes 400 and a pitch of
    // 512, row 2 starts at host byte 800 and image byte 1024; the padding is left alone.
    std::uint8_t* imageRow = static_cast<std::uint8_t*>(mapped) + r * static_cast<std::size_t>(rowPitch_);
    std::uint8_t* hostRow = static_cast<std::uint8_t*>(host) + r * rowBytes;
    std::memcpy(toImage ? imageRow : hostRow, toImage ? hostRow : imageRow, rowBytes);
  }
  vkUnmapMemory(device_, memory_);
  return true;
}

bool VulkanImage::upload(const void* source, std::size_t rowBytes, std::uint32_t rows) {
  return copyRows(const_cast<void*>(source), rowBytes, rows, true);  // only read from
}

bool VulkanImage::download(void* destination, std::size_t rowBytes, std::uint32_t rows) {
  return copyRows(destination, rowBytes, rows, false);
}

// The caller keeps ownership of both handles. Size and pitch stay at their cleared values, so
// upload and download refuse an adopted image.
void VulkanImage::set(VkImage adopted, VkImageView adoptedView) {
  clearImage();
  image = adopted;
  view = adoptedView;
  owned_ = false;
}

// Access masks follow from the two layouts, while the caller supplies the stages, which must
// support those accesses. Layouts without a case, such as undefined and general, keep the masks
// from imageBarrier.
void VulkanImage::setImageLayout(VkCommandBuffer commands, VkImage target, VkImageLayout oldLayout,
                                 VkImageLayout newLayout, const VkImageSubresourceRange& range,
                                 VkPipelineStageFlags sourceStages, VkPipelineStageFlags destinationStages) {
  VkImageMemoryBarrier barrier = imageBarrier(target, oldLayout, newLayout, 0, 0);
  barrier.subresourceRange = range;
  switch (oldLayout) {
    case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL: barrier.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT; break;
    case VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL:
      barrier.srcAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
      break;
    case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL: barrier.srcAccessMask = VK_ACCESS_SHADER_READ_BIT; break;
    case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL: barrier.srcAccessMask = VK_ACCESS_TRANSFER_READ_BIT; break;
    case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL: barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT; break;
    case VK_IMAGE_LAYOUT_PREINITIALIZED: barrier.srcAccessMask = VK_ACCESS_HOST_WRITE_BIT; break;
    default: break;
  }
  switch (newLayout) {
    case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL: barrier.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT; break;
    case VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL:
      barrier.dstAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
      break;
    case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL:
      barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
      // The old layout named no earlier access, so host and transfer writes are both made visible
      // to the shader. Coming from the transfer destination layout, the mask is already set and
      // stays.
      if (barrier.srcAccessMask == 0) {
        barrier.srcAccessMask = VK_ACCESS_HOST_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
      }
      break;
    case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL: barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT; break;
    case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL: barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT; break;
    default: break;
  }
  vkCmdPipelineBarrier(commands, sourceStages, destinationStages, 0, 0, nullptr, 0, nullptr, 1, &barrier);
}

// Vulkan ignores null handles here, so a half-built image without a view can be released too. The
// view goes before its image, and the image before its memory. Resetting the fields makes a second
// call harmless.
void VulkanImage::clearImage() {
  if (device_ != VK_NULL_HANDLE && owned_) {
    vkDestroyImageView(device_, view, nullptr);
    vkDestroyImage(device_, image, nullptr);
    vkFreeMemory(device_, memory_, nullptr);
  }
  image = VK_NULL_HANDLE;
  view = VK_NULL_HANDLE;
  memory_ = VK_NULL_HANDLE;
  width = 0;
  height = 0;
  rowPitch_ = -1;
  owned_ = false;
}

}  // namespace vireon_plugin
