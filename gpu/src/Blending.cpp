// The overlay compositor: its images and staging buffer, the copies around the kernel, and the
// blend of a fore picture over a device-side frame.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "kv/KvCommon.h"
#include "arvo/vulkan/BlendingDraw.h"
#include "arvo/vulkan/BlendingImpl.h"
#include "arvo/vulkan/BufferManager.h"
#include "arvo/vulkan/IBufferManager.h"

namespace vireon_plugin {
namespace {

// The format features an image needs for its usage.
VkFormatFeatureFlags featuresFor(VkImageUsageFlags usage) {
  VkFormatFeatureFlags features = 0;
  if (usage & VK_IMAGE_USAGE_SAMPLED_BIT) features |= VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;
  if (usage & VK_IMAGE_USAGE_STORAGE_BIT) features |= VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT;
  if (usage & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) features |= VK_FORMAT_FEATURE_TRANSFER_SRC_BIT;
  if (usage & VK_IMAGE_USAGE_TRANSFER_DST_BIT) features |= VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
  return features;
}

}  // namespace

ImageObject::~ImageObject() { release(); }

// The view goes before the image it looks at. A borrowed image belongs to the host, so only the
// view made here is destroyed. The fields are reset so that a second release does nothing and a
// later create starts from an undefined layout. No pending GPU work may still use the image.
void ImageObject::release() {
  if (device_ != VK_NULL_HANDLE) {
    vkDestroyImageView(device_, view, nullptr);
    if (!borrowed) {
      vkDestroyImage(device_, image, nullptr);
      vkFreeMemory(device_, memory, nullptr);
    }
  }
  image = VK_NULL_HANDLE;
  memory = VK_NULL_HANDLE;
  view = VK_NULL_HANDLE;
  borrowed = false;
  format = VK_FORMAT_UNDEFINED;
  width = height = depth = 0;
  usage = 0;
  layout = VK_IMAGE_LAYOUT_UNDEFINED;
}

// An owned image is kept when format and size match and its usage covers the wanted one, so an
// image made for copying in, sampling, storage and copying out also serves a later request for
// storage and copying out alone. Its layout and contents stay as they were. In any other case the
// old image is released first, so a failure leaves the object empty. The memory properties are not
// part of the comparison.
bool ImageObject::create(std::uint32_t w, std::uint32_t h, VkFormat f, VkImageUsageFlags wanted,
                         VkMemoryPropertyFlags required) {
  if (image != VK_NULL_HANDLE && !borrowed && format == f && width == w && height == h && (usage & wanted) == wanted) {
    return true;
  }
  release();
  if (device_ == VK_NULL_HANDLE || f == VK_FORMAT_UNDEFINED || w == 0 || h == 0) {
    return false;
  }
  VkFormatProperties properties;
  vkGetPhysicalDeviceFormatProperties(physicalDevice_, f, &properties);
  const VkFormatFeatureFlags needed = featuresFor(wanted);
  // The features are those of optimal tiling, the tiling the image is created with. A format
  // without them is refused here, before Vulkan is asked for an image it does not support.
  if ((properties.optimalTilingFeatures & needed) != needed) {
    return false;
  }
  if (!createImageWithMemory(device_, physicalDevice_, w, h, f, VK_IMAGE_TILING_OPTIMAL, wanted, required, image,
                             memory)) {
    return false;
  }
  view = createImageView2D(device_, image, f);
  if (view == VK_NULL_HANDLE) {
    // The image and its memory already sit in the members and borrowed is false, so release frees
    // both.
    release();
    return false;
  }
  format = f;
  width = w;
  height = h;
  depth = 1;
  usage = wanted;
  return true;
}

// Only a view is made; the image stays the host's. Width, height and usage are left at zero for a
// wrapped image, so callers must take the size from the frame. The same image and format again
// keep the view already made.
bool ImageObject::wrap(VkImage outside, VkFormat f) {
  if (borrowed && image == outside && format == f) {
    return true;
  }
  release();
  if (device_ == VK_NULL_HANDLE || outside == VK_NULL_HANDLE || f == VK_FORMAT_UNDEFINED) {
    return false;
  }
  view = createImageView2D(device_, outside, f);
  if (view == VK_NULL_HANDLE) {
    return false;
  }
  image = outside;
  borrowed = true;
  format = f;
  layout = VK_IMAGE_LAYOUT_GENERAL;  // the layout in which the host hands its images over
  return true;
}

BufferObject::~BufferObject() { release(); }

void BufferObject::release() {
  destroyBufferWithMemory(device_, buffer, memory);
  size = 0;
}

// A buffer is reused only when its size is exactly the wanted one. Usage and memory properties are
// not compared, so one object must be asked for the same kind of buffer each time, as staging_ is.
bool BufferObject::create(VkDeviceSize wanted, VkBufferUsageFlags usage, VkMemoryPropertyFlags required) {
  if (buffer != VK_NULL_HANDLE && size == wanted) {
    return true;
  }
  release();
  if (device_ == VK_NULL_HANDLE || wanted == 0) {
    return false;
  }
  if (!createBufferWithMemory(device_, physicalDevice_, wanted, usage, required, buffer, memory)) {
    return false;
  }
  size = wanted;
  return true;
}

}  // namespace vireon_plugin

namespace arvo::vulkan {
namespace {
// Declared ahead because prepareForStorage, in the other namespace, calls both before their
// definitions further down.
bool beginCommands(VkCommandBuffer commands);
void recordBarrier(VkCommandBuffer commands, VkImage image, VkImageLayout from, VkImageLayout to,
                   VkAccessFlags sourceAccess, VkAccessFlags destinationAccess, VkPipelineStageFlags sourceStages,
                   VkPipelineStageFlags destinationStages);
}  // namespace
}  // namespace arvo::vulkan

namespace vireon_plugin {

// The barrier starts from the undefined layout and so discards the contents. That is why an image
// already in the general layout is left alone: it may hold a frame copied in earlier in the same
// batch. The layout field is set when the barrier is recorded, not when it runs, so whoever drops
// the batch must set it back.
bool prepareForStorage(VulkanOFXInstance& instance, ImageObject& image) {
  if (image.layout == VK_IMAGE_LAYOUT_GENERAL) {
    return true;
  }
  VkCommandBuffer prepare = instance.VulkanObject::createCommandBuffer();
  if (prepare == VK_NULL_HANDLE || !arvo::vulkan::beginCommands(prepare)) {
    return false;
  }
  arvo::vulkan::recordBarrier(prepare, image.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, 0,
                              VK_ACCESS_SHADER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                              VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
  vkEndCommandBuffer(prepare);
  instance.appendCommandBuffer(prepare);
  image.layout = VK_IMAGE_LAYOUT_GENERAL;
  return true;
}

}  // namespace vireon_plugin

namespace arvo::vulkan {

using vireon_plugin::ImageObject;
using zenoth::core::FrameData;

namespace {

void recordBarrier(VkCommandBuffer commands, VkImage image, VkImageLayout from, VkImageLayout to,
                   VkAccessFlags sourceAccess, VkAccessFlags destinationAccess, VkPipelineStageFlags sourceStages,
                   VkPipelineStageFlags destinationStages) {
  const VkImageMemoryBarrier barrier = vireon_plugin::imageBarrier(image, from, to, sourceAccess, destinationAccess);
  vkCmdPipelineBarrier(commands, sourceStages, destinationStages, 0, 0, nullptr, 0, nullptr, 1, &barrier);
}

// Regions of a copy between buffer rows and a whole image.
std::vector<VkBufferImageCopy> copyRegions(std::uint32_t width, std::uint32_t height, std::uint32_t depth,
                                           std::uint32_t rowBytes, VkDeviceSize offset) {
  std::vector<VkBufferImageCopy> regions;
  if (height == 0 || width == 0) {
    return regions;
  }
  const VkImageSubresourceLayers layer{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  // Zero row bytes stand for packed rows, which one region can describe. The copies made in this
  // file all use this form, having checked their frames with packedRows.
  if (rowBytes == 0) {
    regions.push_back({offset, 0, 0, layer, {0, 0, 0}, {width, height, depth}});
    return regions;
  }
  regions.reserve(height);
  // A region gives its buffer row length in texels, so a stride in bytes is expressed by one
  // region per row instead. With 5200 bytes a row, row 2 starts at offset + 10400. Depth plays no
  // part in this form.
  for (std::uint32_t r = 0; r < height; ++r) {
    regions.push_back(
        {offset + VkDeviceSize{r} * rowBytes, 0, 0, layer, {0, static_cast<std::int32_t>(r), 0}, {width, 1, 1}});
  }
  return regions;
}

bool beginCommands(VkCommandBuffer commands) {
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  return vkBeginCommandBuffer(commands, &begin) == VK_SUCCESS;
}

// A row of a frame is packed when its row bytes are exactly width x pixel size.
bool packedRows(const FrameData& frame) {
  const std::uint64_t pixel = zenoth::core::bytesPerPixel(frame.colorType);
  // A colour type without a pixel size is refused, and a negative rowBytes turns into a huge
  // number that cannot match. An 8-bit RGBA row of 1920 pixels must have 7680 bytes; a stride of
  // 7936 fails. Frames that pass can be copied as one block of height * rowBytes.
  return pixel != 0 && frame.width > 0 && frame.height > 0 &&
         static_cast<std::uint64_t>(frame.rowBytes) == pixel * static_cast<std::uint64_t>(frame.width);
}

// Records a whole command buffer that copies `bytes` from the start of one buffer to another.
bool copyBuffer(VkCommandBuffer commands, VkBuffer source, VkBuffer destination, VkDeviceSize bytes) {
  if (!beginCommands(commands)) {
    return false;
  }
  // Earlier work on either buffer finishes first; the kernel's own barrier waits for the copy.
  VkMemoryBarrier before{};
  before.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
  before.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  before.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
  vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &before, 0,
                       nullptr, 0, nullptr);
  const VkBufferCopy region{0, 0, bytes};
  vkCmdCopyBuffer(commands, source, destination, 1, &region);
  return vkEndCommandBuffer(commands) == VK_SUCCESS;
}

}  // namespace

// Records a complete command buffer, from begin to end. Starting from the undefined layout throws
// the old texels away, which is fine as the copy is meant to cover the whole image. The image ends
// in the general layout, readable by compute shaders; the function sees only the Vulkan handle, so
// the caller must update ImageObject::layout itself.
void copyBufferToImage(VkCommandBuffer commands, VkImage image, VkBuffer buffer, std::uint32_t width,
                       std::uint32_t height, std::uint32_t depth, std::uint32_t rowBytes, VkDeviceSize offset) {
  beginCommands(commands);
  // Whatever still reads the image (an earlier dispatch) finishes before it is overwritten.
  recordBarrier(commands, image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
  const auto regions = copyRegions(width, height, depth, rowBytes, offset);
  if (!regions.empty()) {
    vkCmdCopyBufferToImage(commands, buffer, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                           static_cast<std::uint32_t>(regions.size()), regions.data());
  }
  recordBarrier(commands, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL,
                VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
  vkEndCommandBuffer(commands);
}

// The image must be in the general layout on entry and is back in it at the end, so the layout
// kept in its ImageObject stays right. An empty size records the barriers without a copy.
void copyImageToBuffer(VkCommandBuffer commands, VkBuffer buffer, VkImage image, std::uint32_t width,
                       std::uint32_t height, std::uint32_t rowBytes, VkDeviceSize offset) {
  beginCommands(commands);
  recordBarrier(commands, image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_MEMORY_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
  const auto regions = copyRegions(width, height, 1, rowBytes, offset);
  if (!regions.empty()) {
    vkCmdCopyImageToBuffer(commands, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer,
                           static_cast<std::uint32_t>(regions.size()), regions.data());
  }
  // The bytes are complete for later work of any stage and for the host.
  VkBufferMemoryBarrier written{};
  written.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
  written.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  written.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT | VK_ACCESS_HOST_READ_BIT;
  written.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  written.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  written.buffer = buffer;
  written.offset = 0;
  written.size = VK_WHOLE_SIZE;
  // The copy has only read the image, so there are no writes to make visible and the destination
  // access is 0; this barrier just changes the layout back.
  const VkImageMemoryBarrier back = vireon_plugin::imageBarrier(
      image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_TRANSFER_READ_BIT, 0);
  vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT,
                       VK_PIPELINE_STAGE_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1, &written, 1,
                       &back);
  vkEndCommandBuffer(commands);
}

// RGBA and BGRA types share a format, so channels travel in the order in which they are stored.
// Any other colour type gives the undefined format, which ImageObject::create and wrap refuse.
VkFormat format_blending(std::int32_t colorType) {
  switch (colorType) {
    case zenoth::core::COLOR_TYPE_RGBA_8U:
    case zenoth::core::COLOR_TYPE_BGRA_8U: return VK_FORMAT_R8G8B8A8_UNORM;
    case zenoth::core::COLOR_TYPE_RGBA_16U:
    case zenoth::core::COLOR_TYPE_BGRA_16U: return VK_FORMAT_R16G16B16A16_UNORM;
    case zenoth::core::COLOR_TYPE_RGBA_16F:
    case zenoth::core::COLOR_TYPE_BGRA_16F: return VK_FORMAT_R16G16B16A16_SFLOAT;
    case zenoth::core::COLOR_TYPE_RGBA_32F:
    case zenoth::core::COLOR_TYPE_BGRA_32F: return VK_FORMAT_R32G32B32A32_SFLOAT;
    default: return VK_FORMAT_UNDEFINED;
  }
}

// The argument is a frame's isBottomUp: a top-down frame (0) gives 1, a bottom-up one such as the
// message bitmaps gives 0.
std::uint32_t flip(std::int32_t origin) { return origin == 0 ? 1u : 0u; }

// Only the 16-bit integer types give 1; 8-bit, floating-point and unknown types give 0.
std::uint32_t channelRange(std::int32_t colorType) {
  return format_blending(colorType) == VK_FORMAT_R16G16B16A16_UNORM ? 1u : 0u;
}

// ---- BlendingImpl ----

BlendingImpl::BlendingImpl(std::string entryPoint) : queueLock_(nullptr), entryPoint_(std::move(entryPoint)) {}

BlendingImpl::~BlendingImpl() {
  // Members are destroyed only after this body has run, which would be after clearInstance.
  // Whatever holds objects of the device is therefore released by hand first.
  draw_.reset();
  releaseFrameKernels();
  fore_.release();
  back_.release();
  output_.release();
  staging_.release();
  clearInstance();
}

// The same device again changes nothing and keeps the uploaded picture and the pipelines. For a
// new device the order matters: the functions are loaded, the old objects released, the device
// taken over, the images and staging buffer attached to it, and the pipeline made last.
bool BlendingImpl::setDevice(std::shared_ptr<IBufferManager> manager) {
  if (!manager) {
    return false;
  }
  const Device device = manager->getDevice();
  if (device.device != VK_NULL_HANDLE && device.device == device_) {
    return true;
  }
  if (!initializeVulkan(manager->getVkGetInstanceProcAddr(), device.instance)) {
    return false;
  }
  // Objects of the previous device go before that device's command pool.
  draw_.reset();
  releaseFrameKernels();
  fore_.release();
  back_.release();
  output_.release();
  staging_.release();
  // The uploaded picture went with fore_, so its tag is forgotten and the next render uploads it
  // again.
  foreTag_ = BufferID_None;
  foreLength_ = 0;
  if (!init(device.device, device.physicalDevice, device.queueFamilyIndex, VK_NULL_HANDLE, device.queue, &queueLock_)) {
    return false;
  }
  // Releasing the objects did not change the device they work on, so they are set up again from
  // this one before any create or wrap.
  for (vireon_plugin::VulkanObject* object :
       std::initializer_list<vireon_plugin::VulkanObject*>{&fore_, &back_, &output_, &staging_}) {
    object->initObject(*this);
  }
  if (!createDescriptorSets()) {
    clear();
    return false;
  }
  VkPhysicalDeviceProperties properties;
  vkGetPhysicalDeviceProperties(physicalDevice_, &properties);
  maxStorageBufferRange_ = properties.limits.maxStorageBufferRange;
  // Frames of the buffer manager are drawn over where its queue draws.
  std::uint32_t familyCount = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice_, &familyCount, nullptr);
  std::vector<VkQueueFamilyProperties> families(familyCount);
  vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice_, &familyCount, families.data());
  // Drawing needs a queue with graphics support, and it needs BufferManager itself, since render
  // asks that class for the memory behind a frame. Without either, draw_ stays empty and frames
  // take the other paths. The index is checked against the count before it is used on the list.
  if (device.queueFamilyIndex < familyCount &&
      (families[device.queueFamilyIndex].queueFlags & VK_QUEUE_GRAPHICS_BIT) != 0 &&
      dynamic_cast<BufferManager*>(manager.get()) != nullptr) {
    draw_ = std::make_unique<BlendingDraw>(device_, physicalDevice_, samplers_.front());
    manager_ = manager;
  }
  return true;
}

// The plan belongs to draw_, so the pointer must not be kept across a setDevice that changes the
// device. It is null when nothing can be drawn.
const DrawPlan* BlendingImpl::drawPlan() const { return draw_ ? &draw_->plan() : nullptr; }

// The number is used both as index into frameKernels_ and as a constant given to the frame kernel,
// so the order here must agree with the kernel. Both 8-bit types give 0, the only layout render
// tries to draw.
std::uint32_t frameLayout(std::int32_t colorType) {
  switch (format_blending(colorType)) {
    case VK_FORMAT_R8G8B8A8_UNORM: return 0;
    case VK_FORMAT_R16G16B16A16_UNORM: return 1;
    case VK_FORMAT_R16G16B16A16_SFLOAT: return 2;
    case VK_FORMAT_R32G32B32A32_SFLOAT: return 3;
    default: return 4;
  }
}

void BlendingImpl::releaseFrameKernels() {
  for (auto& kernel : frameKernels_) {
    if (kernel) {
      // shaders_ keeps plain pointers to the shaders. The entry is removed before the kernel is
      // destroyed, or the list would point to freed memory.
      shaders_.erase(std::remove(shaders_.begin(), shaders_.end(), &kernel->shader), shaders_.end());
      kernel.reset();
    }
  }
}

// Returns null when the layout has no slot, when no device or sampler is there yet, or when the
// kernel could not be made. The kernel is built on first use, so the first frame of a layout pays
// for its pipeline.
BlendingImpl::FrameKernel* BlendingImpl::frameKernel(std::uint32_t layout) {
  if (layout >= std::size(frameKernels_) || device_ == VK_NULL_HANDLE || samplers_.empty()) {
    return nullptr;
  }
  auto& kernel = frameKernels_[layout];
  if (kernel) {
    return kernel->shader.pipeline() != VK_NULL_HANDLE ? kernel.get() : nullptr;
  }
  // Made once per layout; a kernel that could not be made stays, without a pipeline, so that the
  // attempt is not repeated every frame.
  kernel = std::make_unique<FrameKernel>();
  kernel->constants[0] = kFrameGroupWidth;
  kernel->constants[1] = kFrameGroupHeight;
  kernel->constants[2] = 1;
  kernel->constants[3] = layout;
  kernel->constants[4] = kFrameRun;
  const VkSpecializationInfo specialization{5, kernel->entries, sizeof kernel->constants, kernel->constants};
  kernel->shader.initShader(this, device_, physicalDevice_, queue_, &queueLock_, commandPool_, pipelineCache_);
  using Bindings = vireon_plugin::VulkanShader::SetBindings;
  // Set 0 holds the sampler; set 1 holds the fore image, the frame buffer and the parameters at
  // bindings 0 to 2. executeInBuffer writes its descriptors by the same numbers, so both places
  // must change together.
  const Bindings samplers{{0, VK_DESCRIPTOR_TYPE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}};
  const Bindings frame{{0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
                       {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
                       {2, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}};
  if (!kernel->shader.createDescriptorSets(blending_frame_Kernels, "BlendingFrame", {samplers, frame},
                                           &specialization)) {
    // The cleared kernel keeps its slot, and the pipeline test near the top then answers null for
    // it on later calls.
    kernel->shader.clearShader();
    return nullptr;
  }
  return kernel.get();
}

// The types listed for set 1 become its bindings in order: fore image, back image, output image,
// parameters. execute fills bindings 0 to 3 in that same order.
bool BlendingImpl::createDescriptorSets() {
  // The kernel's sampler is a plain sampler: set 0 is typed to match it.
  return createPipeline(blending_Kernels, entryPoint_.c_str(), VK_DESCRIPTOR_TYPE_SAMPLER,
                        {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
                         VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER},
                        &specialization_);
}

// An upload is skipped when tag and byte length match the picture already there. The length tells
// the sizes of one message apart: 1280x720 has 3686400 bytes, 1920x1080 has 8294400. The pixels
// themselves are not compared, so a caller with new pixels of the same length must use another
// tag.
bool BlendingImpl::createForeImage(const FrameData& fore, BufferID tag) {
  const std::uint64_t length = static_cast<std::uint64_t>(fore.height) * static_cast<std::uint64_t>(fore.rowBytes);
  if (tag == foreTag_ && length == foreLength_ && fore_.image != VK_NULL_HANDLE) {
    return true;
  }
  // The old picture is forgotten before anything is changed. If a step below fails, fore_ may be a
  // new image without contents, and a kept tag would pass it off as uploaded.
  foreTag_ = BufferID_None;
  foreLength_ = 0;
  if (fore.memoryType != zenoth::core::MEMORY_TYPE_HOST || fore.data == nullptr || !packedRows(fore)) {
    return false;
  }
  // The staging memory is host coherent, so the bytes written below need no flush before the GPU
  // reads them.
  if (!fore_.create(static_cast<std::uint32_t>(fore.width), static_cast<std::uint32_t>(fore.height),
                    format_blending(fore.colorType), VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                    VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) ||
      !staging_.create(length, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                       VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT)) {
    return false;
  }
  void* mapped = nullptr;
  const VkResult mappedResult = vkMapMemory(device_, staging_.memory, 0, length, 0, &mapped);
  vireon_plugin::CheckVkState(mappedResult, L"vkMapMemory", __FILE__, __LINE__);
  if (mappedResult != VK_SUCCESS) {
    return false;
  }
  std::memcpy(mapped, fore.data, length);
  vkUnmapMemory(device_, staging_.memory);

  VkCommandBuffer commands = createCommandBuffer();
  if (commands == VK_NULL_HANDLE) {
    return false;
  }
  // The copy is only recorded here and runs when render submits the batch. The staging buffer must
  // therefore stay unchanged until then.
  copyBufferToImage(commands, fore_.image, staging_.buffer, fore_.width, fore_.height, 1, 0, 0);
  appendCommandBuffer(commands);
  fore_.layout = VK_IMAGE_LAYOUT_GENERAL;
  if (draw_) {
    // The draw plans its blocks from the texels uploaded here, when they are 8-bit ones; any other
    // picture is shaded whole. A later call under the same tag keeps this picture and its plan.
    const bool eightBit = format_blending(fore.colorType) == VK_FORMAT_R8G8B8A8_UNORM;
    draw_->pictureUploaded(eightBit ? static_cast<const std::uint8_t*>(fore.data) : nullptr, fore.width, fore.height);
  }
  // The tag is set only once every step has been recorded. If render drops the batch afterwards,
  // it clears the tag again, because the upload then never ran.
  foreTag_ = tag;
  foreLength_ = length;
  // render compares this count before and after the call to tell the draw whether the picture is
  // new.
  ++foreUploads_;
  return true;
}

// Blends through images: the kernel samples the fore and back views and writes the output view.
// The sets are rewritten on each call, so no pending GPU work may still use them. The parameters
// must already be in the uniform buffer, which render sees to just before.
bool BlendingImpl::execute(VkImageView foreView, VkImageView backView, VkImage outputImage, VkImageView outputView,
                           std::uint32_t width, std::uint32_t height) {
  const auto& sets = getDescriptorSets();
  if (sets.size() < 2 || samplers_.empty()) {
    return false;
  }
  constexpr VkImageLayout kGeneral = VK_IMAGE_LAYOUT_GENERAL;
  // The descriptors name the general layout, so all images must be in it by the time the kernel
  // runs. copyBufferToImage and prepareForStorage bring them there, and a wrapped host image is
  // expected in it.
  vireon_plugin::writeDescriptors(
      device_, {{sets[0], 0, VK_DESCRIPTOR_TYPE_SAMPLER, {samplers_.front(), VK_NULL_HANDLE, kGeneral}, {}},
                {sets[1], 0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, {VK_NULL_HANDLE, foreView, kGeneral}, {}},
                {sets[1], 1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, {VK_NULL_HANDLE, backView, kGeneral}, {}},
                {sets[1], 2, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, {VK_NULL_HANDLE, outputView, kGeneral}, {}},
                {sets[1], 3, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, {}, {getBuffer(), 0, VK_WHOLE_SIZE}}});

  const std::vector<VkBufferMemoryBarrier> bufferBarriers;
  const std::vector<VkImageMemoryBarrier> imageBarriers{createImageMemoryBarrier(outputImage)};
  // Group counts are rounded up so that the right and bottom edges are covered. If a group were 8
  // wide, 1081 pixels would need (1081 + 7) / 8 = 136 groups.
  VkCommandBuffer commands = createCommandBuffer(bufferBarriers, imageBarriers, (width + kGroupSize - 1) / kGroupSize,
                                                 (height + kGroupSize - 1) / kGroupSize, 1);
  if (commands == VK_NULL_HANDLE) {
    return false;
  }
  appendCommandBuffer(commands);
  return true;
}

// The frame is bound once as a storage buffer, which the kernel both reads as the back picture and
// writes as the result. Each frame kernel has its own uniform buffer and descriptor sets, apart
// from those of the image path. The caller must have checked that the bytes fit
// maxStorageBufferRange_ and that fore_ is uploaded.
bool BlendingImpl::executeInBuffer(VkBuffer frame, VkDeviceSize bytes, std::uint32_t layout,
                                   const BlendingParameters& parameters) {
  FrameKernel* kernel = frameKernel(layout);
  if (kernel == nullptr || !kernel->shader.uploadBuffer(&parameters, sizeof parameters)) {
    return false;
  }
  vireon_plugin::VulkanShader& shader = kernel->shader;
  const auto& sets = shader.getDescriptorSets();
  if (sets.size() < 2) {
    return false;
  }
  constexpr VkImageLayout kGeneral = VK_IMAGE_LAYOUT_GENERAL;
  vireon_plugin::writeDescriptors(
      device_, {{sets[0], 0, VK_DESCRIPTOR_TYPE_SAMPLER, {samplers_.front(), VK_NULL_HANDLE, kGeneral}, {}},
                {sets[1], 0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, {VK_NULL_HANDLE, fore_.view, kGeneral}, {}},
                {sets[1], 1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, {}, {frame, 0, bytes}},
                {sets[1], 2, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, {}, {shader.getBuffer(), 0, VK_WHOLE_SIZE}}});

  VkCommandBuffer commands = createCommandBuffer();
  if (commands == VK_NULL_HANDLE) {
    return false;
  }
  if (!beginCommands(commands)) {
    // This buffer has not joined the batch yet, so dropping the batch would not free it; the same
    // holds for the failure at the end of recording.
    vkFreeCommandBuffers(device_, commandPool_, 1, &commands);
    return false;
  }
  // Earlier writes of the frame (the copies of the buffer manager, a copy from the back frame)
  // finish before the kernel reads it; its writes are complete for later work and for the host.
  VkBufferMemoryBarrier barrier{};
  barrier.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
  barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.buffer = frame;
  barrier.offset = 0;
  barrier.size = bytes;
  vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 0,
                       nullptr, 1, &barrier, 0, nullptr);
  vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, shader.pipeline());
  vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, shader.pipelineLayout(), 0,
                          static_cast<std::uint32_t>(sets.size()), sets.data(), 0, nullptr);
  // One group covers kFrameGroupWidth * kFrameRun pixels across and kFrameGroupHeight rows. If the
  // first product were 64, a width of 1920 would take 30 groups and a width of 1930 would take 31,
  // the last one partly outside the frame.
  constexpr std::uint32_t kGroupPixels = kFrameGroupWidth * kFrameRun;
  vkCmdDispatch(commands, (parameters.back_size_x + kGroupPixels - 1) / kGroupPixels,
                (parameters.back_size_y + kFrameGroupHeight - 1) / kFrameGroupHeight, 1);
  barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
  barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT | VK_ACCESS_HOST_READ_BIT;
  vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                       VK_PIPELINE_STAGE_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1, &barrier, 0,
                       nullptr);
  if (vkEndCommandBuffer(commands) != VK_SUCCESS) {
    vkFreeCommandBuffers(device_, commandPool_, 1, &commands);
    return false;
  }
  appendCommandBuffer(commands);
  return true;
}

// ---- BlendingAll ----

BlendingAll::BlendingAll() : BlendingImpl("BlendingAll") {}

// Everything is recorded into one batch in the order in which it must run: back frame in, fore
// picture up, blend, result out. It is submitted at the end. A frame in buffers is drawn over or
// blended by a frame kernel where possible; otherwise it goes through images, and a host image is
// blended where it is. The scale test is written as a negation so that it also refuses NaN.
bool BlendingAll::render(std::shared_ptr<FrameData> fore, BufferID tag, std::shared_ptr<FrameData> back,
                         std::shared_ptr<FrameData> output, float scale) {
  if (!fore || !back || !output || device_ == VK_NULL_HANDLE || output->width <= 0 || output->height <= 0 ||
      back->width <= 0 || back->height <= 0 || !(scale > 0.0f) || !std::isfinite(scale)) {
    return false;
  }
  // Anything recorded before a failure below is dropped with this batch, and with it what the
  // batch would have done: the fore upload and the output image's first layout change.
  struct DropPending {
    BlendingAll& self;
    bool keep = false;
    ~DropPending() {
      if (keep) return;
      self.discardCommandBuffers();
      self.foreTag_ = BufferID_None;
      self.foreLength_ = 0;
      // An owned output image goes back to undefined because its layout change may have been in
      // the dropped batch. A borrowed one stays in the host's general layout. back_ needs no
      // reset, since copyBufferToImage starts from the undefined layout each time.
      if (!self.output_.borrowed) self.output_.layout = VK_IMAGE_LAYOUT_UNDEFINED;
    }
  } dropOnFailure{*this};

  const auto width = static_cast<std::uint32_t>(output->width);
  const auto height = static_cast<std::uint32_t>(output->height);
  const bool inPlace = output->memoryType == zenoth::core::MEMORY_TYPE_VULKAN_IMAGE;

  BlendingParameters parameters{};
  parameters.scale = scale;
  parameters.angle_sin = 0.0f;  // sin(0 x pi)
  parameters.angle_cos = 1.0f;  // cos(0 x pi)
  parameters.fore_size_x = static_cast<std::uint32_t>(fore->width);
  parameters.fore_size_y = static_cast<std::uint32_t>(fore->height);
  parameters.fore_center_x = static_cast<float>(fore->width) * 0.5f;
  parameters.fore_center_y = static_cast<float>(fore->height) * 0.5f;
  parameters.back_size_x = static_cast<std::uint32_t>(back->width);
  parameters.back_size_y = static_cast<std::uint32_t>(back->height);
  parameters.back_center_x = static_cast<float>(back->width) * 0.5f;
  parameters.back_center_y = static_cast<float>(back->height) * 0.5f;
  parameters.fore_flip = flip(fore->isBottomUp);
  parameters.back_flip = flip(back->isBottomUp);
  parameters.fore_range = channelRange(fore->colorType);
  parameters.back_range = channelRange(back->colorType);
  parameters.output_range = channelRange(output->colorType);

  // Frames in buffers of one pixel layout and size: the output buffer gets the back frame (unless
  // it is the back frame, the message compositor's case) and is blended in place, no image of the
  // frame copied in or out. Frames of four 8-bit channels are drawn over through an image on the
  // buffer's own memory where the device lays that image out as the rows lie; other frames go
  // through the frame kernel of their layout.
  const std::uint32_t layout = frameLayout(output->colorType);
  // The product is used only after packedRows has shown that rowBytes is positive and exact. An
  // 8-bit frame of 1920x1080 gives 8294400 bytes.
  const std::uint64_t frameBytes = std::uint64_t{height} * static_cast<std::uint64_t>(output->rowBytes);
  const auto frame = static_cast<VkBuffer>(output->data);
  // Size and colour type must agree because the back frame is moved as one block of bytes, with no
  // conversion. Frames that differ only in colour type can still take the image path below.
  const bool inBuffers = !inPlace && blendInBuffers_ && output->memoryType == zenoth::core::MEMORY_TYPE_VULKAN_BUFFER &&
                         back->memoryType == zenoth::core::MEMORY_TYPE_VULKAN_BUFFER && output->data != nullptr &&
                         back->data != nullptr && packedRows(*output) && packedRows(*back) &&
                         back->width == output->width && back->height == output->height &&
                         back->colorType == output->colorType && layout < std::size(frameKernels_);
  bool drawn = false;
  if (inBuffers && drawInBuffers_ && layout == 0 && draw_) {
    SharedBuffer::Memory memory;
    // The manager is held weakly and may be gone by now. That, a buffer it does not know, or
    // memory the draw cannot use just leaves drawn false, and the frame kernel is tried next.
    const auto manager = std::dynamic_pointer_cast<BufferManager>(manager_.lock());
    drawn = manager && manager->frameMemory(frame, memory) &&
            draw_->prepare({memory.memory, memory.typeIndex, memory.size, memory.serial}, width, height,
                           static_cast<std::uint64_t>(output->rowBytes));
  }
  // The storage buffer limit applies to the kernel alone, so a drawn frame is not held to it and
  // makes no frame kernel. With a limit of 134217728 bytes, a 3840x2160 frame of 32-bit floats
  // (132710400 bytes) still fits, while a 7680x4320 one (530841600) goes through images.
  if (drawn || (inBuffers && frameBytes <= maxStorageBufferRange_ && frameKernel(layout) != nullptr)) {
    if (back->data != output->data) {
      VkCommandBuffer copy = createCommandBuffer();
      if (copy == VK_NULL_HANDLE) {
        return false;
      }
      appendCommandBuffer(copy);  // freed with the batch, also when recording fails
      if (!copyBuffer(copy, static_cast<VkBuffer>(back->data), frame, frameBytes)) {
        return false;
      }
      ++frameCopies_;
    }
    const std::uint64_t uploads = foreUploads_;
    if (!createForeImage(*fore, tag)) {
      return false;
    }
    if (drawn) {
      VkCommandBuffer commands = createCommandBuffer();
      if (commands == VK_NULL_HANDLE) {
        return false;
      }
      appendCommandBuffer(commands);
      // The fourth argument says whether createForeImage has uploaded a new picture in this batch
      // or kept the earlier one.
      if (!draw_->record(commands, fore_.image, fore_.view, foreUploads_ != uploads, parameters)) {
        return false;
      }
      ++frameDraws_;
    } else if (!executeInBuffer(frame, frameBytes, layout, parameters)) {
      return false;
    }
    // Set before returning, because the guard's destructor runs after the submission and would
    // otherwise discard the batch's state and forget the uploaded picture.
    dropOnFailure.keep = true;
    return executeCommandBuffers();
  }

  VkImageView backView = VK_NULL_HANDLE;
  // The host's image is sampled and written through the same view. The back frame adds only its
  // size, direction and range here; its data is not read, so it should be the output frame itself,
  // as in the message compositor.
  if (inPlace) {
    if (!output_.wrap(static_cast<VkImage>(output->data), format_blending(output->colorType))) {
      return false;
    }
    backView = output_.view;
  } else {
    if (output->memoryType != zenoth::core::MEMORY_TYPE_VULKAN_BUFFER ||
        back->memoryType != zenoth::core::MEMORY_TYPE_VULKAN_BUFFER || output->data == nullptr ||
        back->data == nullptr || !packedRows(*output) || !packedRows(*back) || back->width != output->width ||
        back->height != output->height) {
      return false;
    }
    // The wrapped host image is let go, of which only the view is destroyed, so that create can
    // make an image of our own.
    if (output_.borrowed) {
      output_.release();
      output_.initObject(*this);
    }
    // Blended over itself (the message compositor's case): the frame is copied once into the
    // output image, which the kernel samples and writes in place, and once out; no back image.
    const bool overItself = back->data == output->data && back->colorType == output->colorType;
    const VkFormat outputFormat = format_blending(output->colorType);
    constexpr VkImageUsageFlags kOutputUsage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
    constexpr VkImageUsageFlags kBackUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    ImageObject* copiedInto = &back_;
    // One image must allow sampling, storage and copies both ways. If the format does not support
    // all of these together, create fails and the branch below spreads them over two images, each
    // needing fewer features.
    if (overItself &&
        output_.create(width, height, outputFormat, kOutputUsage | kBackUsage, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT)) {
      // The separate back image is not needed on this path, so its memory is given back; for
      // 1920x1080 in 32-bit floats that is at least 33177600 bytes.
      back_.release();
      back_.initObject(*this);
      copiedInto = &output_;
    } else if (!back_.create(static_cast<std::uint32_t>(back->width), static_cast<std::uint32_t>(back->height),
                             format_blending(back->colorType), kBackUsage, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) ||
               !output_.create(width, height, outputFormat, kOutputUsage, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT)) {
      return false;
    }
    VkCommandBuffer copyIn = createCommandBuffer();
    if (copyIn == VK_NULL_HANDLE) {
      return false;
    }
    // Rows are packed (checked above): one region for the whole frame.
    copyBufferToImage(copyIn, copiedInto->image, static_cast<VkBuffer>(back->data), copiedInto->width,
                      copiedInto->height, 1, 0, 0);
    appendCommandBuffer(copyIn);
    // When the frame was copied into output_ itself, this makes prepareForStorage below do
    // nothing. Its barrier from the undefined layout would otherwise discard the frame just copied
    // in.
    copiedInto->layout = VK_IMAGE_LAYOUT_GENERAL;
    backView = copiedInto->view;
    if (!vireon_plugin::prepareForStorage(*this, output_)) {
      return false;
    }
  }

  // Recorded after the frame's copy in and before the blend, which samples fore_. With the tag
  // already uploaded nothing is recorded, and the picture of an earlier batch is used.
  if (!createForeImage(*fore, tag)) {
    return false;
  }

  if (!uploadBuffer(&parameters, sizeof parameters)) {
    return false;
  }
  if (!execute(fore_.view, backView, output_.image, output_.view, width, height)) {
    return false;
  }
  // A host image already holds the result. For buffers the output image is copied back as packed
  // rows, which was checked above, hence the row bytes of 0.
  if (!inPlace) {
    VkCommandBuffer copyOut = createCommandBuffer();
    if (copyOut == VK_NULL_HANDLE) {
      return false;
    }
    copyImageToBuffer(copyOut, static_cast<VkBuffer>(output->data), output_.image, width, height, 0, 0);
    appendCommandBuffer(copyOut);
    ++frameCopies_;
  }
  dropOnFailure.keep = true;
  return executeCommandBuffers();
}

std::shared_ptr<Blending> createBlendingAll() { return std::make_shared<BlendingAll>(); }

}  // namespace arvo::vulkan
