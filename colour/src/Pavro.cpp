// The exposure pass: copy in, exposure and look table in the kernel, copy out, one submission.
#include <cmath>
#include <cstring>
#include <utility>

#include "kv/KvCommon.h"
#include "arvo/colour/LutLimits.h"
#include "arvo/vulkan/IBufferManager.h"
#include "arvo/vulkan/PavroImpl.h"

namespace arvo::vulkan {

using zenoth::core::FrameData;

namespace {

// Accepts a frame only when its rows follow each other without padding, because render() hands the
// copies a width and a height but no stride. A 1920 pixel wide 8-bit frame must have 1920 x 4 =
// 7680 bytes per row. The data pointer is cast to a VkBuffer later, so host memory is refused
// here, as are unknown colour types, whose pixel size is 0.
bool packed(const FrameData& frame) {
  const std::uint64_t pixel = zenoth::core::bytesPerPixel(frame.colorType);
  return pixel != 0 && frame.width > 0 && frame.height > 0 &&
         static_cast<std::uint64_t>(frame.rowBytes) == pixel * static_cast<std::uint64_t>(frame.width) &&
         frame.memoryType == zenoth::core::MEMORY_TYPE_VULKAN_BUFFER && frame.data != nullptr;
}

// 16-bit frames carry the host's range: white at 32768.
std::uint32_t rangeOf(std::int32_t colorType) {
  return colorType == zenoth::core::COLOR_TYPE_RGBA_16U || colorType == zenoth::core::COLOR_TYPE_BGRA_16U ? 1u : 0u;
}

}  // namespace

// Gives the image format and the channel order, 0 for RGBA and 1 for BGRA. Types 5 to 8 reuse the
// RGBA formats of 1 to 4, so the order must reach the kernel separately, as src_component and
// dst_component: type 6 gives the 16-bit UNORM format and 1. An unknown type gives
// VK_FORMAT_UNDEFINED, which render() refuses.
std::pair<VkFormat, std::uint32_t> format(std::int32_t colorType) {
  switch (colorType) {
    case 1: return {VK_FORMAT_R8G8B8A8_UNORM, 0};
    case 2: return {VK_FORMAT_R16G16B16A16_UNORM, 0};
    case 3: return {VK_FORMAT_R16G16B16A16_SFLOAT, 0};
    case 4: return {VK_FORMAT_R32G32B32A32_SFLOAT, 0};
    case 5: return {VK_FORMAT_R8G8B8A8_UNORM, 1};
    case 6: return {VK_FORMAT_R16G16B16A16_UNORM, 1};
    case 7: return {VK_FORMAT_R16G16B16A16_SFLOAT, 1};
    case 8: return {VK_FORMAT_R32G32B32A32_SFLOAT, 1};
    default: return {VK_FORMAT_UNDEFINED, 0};
  }
}

PavroImpl::PavroImpl() : queueLock_(nullptr) {}

// The images and buffers are released first, while the device they were made on is still set.
PavroImpl::~PavroImpl() {
  releaseObjects();
  clearInstance();
}

// Drops the device objects but keeps table_ and lattice_ in host memory. With the flag cleared,
// the next render uploads the table again, also to a new device.
void PavroImpl::releaseObjects() {
  input_.release();
  output_.release();
  lut_.release();
  staging_.release();
  tableOnDevice_ = false;
}

// Stores the table in host memory; the upload waits for the next render. The size alone decides:
// 33 x 33 x 33 x 3 = 107811 floats make a lattice of 33. A size that is no lattice, an empty table
// included, returns false and also drops the previous table, so later renders apply exposure only.
bool PavroImpl::importLut(const std::vector<float>& table) {
  const std::int64_t lattice = colour::limits::latticeOf(table.size());
  if (lattice == 0) {
    table_.clear();
    lattice_ = 0;
    tableOnDevice_ = false;
    return false;
  }
  if (&table != &table_) {
    table_ = table;
  }
  lattice_ = lattice;
  // The contents are not compared, so importing the same table again costs another upload.
  tableOnDevice_ = false;
  return true;
}

// Returns early for the device already in use, which keeps the pipeline and the uploaded table.
// For another device it releases the objects, initialises this instance, ties the four objects to
// it and builds the pipeline, in that order.
bool PavroImpl::setDevice(std::shared_ptr<IBufferManager> manager) {
  if (!manager) {
    return false;
  }
  const Device device = manager->getDevice();
  // A null handle would equal a device_ that was never set, so it must not count as the same
  // device.
  if (device.device != VK_NULL_HANDLE && device.device == device_) {
    return true;
  }
  releaseObjects();  // before the previous device's objects go
  if (!init(device.device, device.physicalDevice, device.queueFamilyIndex, VK_NULL_HANDLE, device.queue, &queueLock_)) {
    return false;
  }
  for (vireon_plugin::VulkanObject* object :
       std::initializer_list<vireon_plugin::VulkanObject*>{&input_, &output_, &lut_, &staging_}) {
    object->initObject(*this);
  }
  // The early return above looks at device_ alone, so a device without a pipeline must not stay
  // set.
  if (!createDescriptorSets()) {
    clear();
    return false;
  }
  return true;
}

bool PavroImpl::createDescriptorSets() {
  // The first type is set 0, the sampler; the list is set 1, bindings 0 to 3 in this order: input
  // image, output image, table, parameters. render() writes its descriptors by the same numbers,
  // so the two and the shader change together. The specialization constants carry the group size
  // of 16 x 16 x 1.
  return createPipeline(pavro_Kernels, "Exposure", VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
                        {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
                         VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER},
                        &specialization_);
}

PavroParameters PavroImpl::parameters(const FrameData& input, const FrameData& output, std::uint32_t exposureIndex,
                                      std::uint32_t iso, bool applyLut) const {
  PavroParameters p{};
  p.width = static_cast<std::uint32_t>(output.width);
  p.height = static_cast<std::uint32_t>(output.height);
  // A linear gain: 1600 on 800 gives 2.0 and 400 on 800 gives 0.5. If either value is 0, the gain
  // is 1.0 and the exposure stays as recorded.
  p.exposure = exposureIndex != 0 && iso != 0 ? static_cast<float>(exposureIndex) / static_cast<float>(iso) : 1.0f;
  // Without a table the buffer is only the placeholder from uploadTable(), so the kernel must be
  // told not to read it, whatever the caller asks.
  p.apply_lut = applyLut && lattice_ != 0 ? 1u : 0u;
  p.lattice = static_cast<std::uint32_t>(lattice_);
  p.src_component = format(input.colorType).second;
  p.dst_component = format(output.colorType).second;
  p.src_range = rangeOf(input.colorType);
  p.dst_range = rangeOf(output.colorType);
  return p;
}

// The table into the device-local buffer, only when it changed since the last upload.
bool PavroImpl::uploadTable() {
  if (table_.empty()) {
    // A small placeholder keeps the descriptor valid; the kernel does not read it.
    return lut_.create(16, VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                       VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  }
  if (tableOnDevice_) {
    return true;
  }
  const VkDeviceSize bytes = table_.size() * sizeof(float);
  // The staging memory is host-coherent, so the memcpy below needs no flush before the copy
  // command reads it.
  if (!staging_.create(bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                       VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) ||
      !lut_.create(bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                   VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT)) {
    return false;
  }
  void* mapped = nullptr;
  const VkResult result = vkMapMemory(device_, staging_.memory, 0, bytes, 0, &mapped);
  vireon_plugin::CheckVkState(result, L"vkMapMemory", __FILE__, __LINE__);
  if (result != VK_SUCCESS) {
    return false;
  }
  std::memcpy(mapped, table_.data(), bytes);
  vkUnmapMemory(device_, staging_.memory);

  VkCommandBuffer commands = VulkanObject::createCommandBuffer();
  if (commands == VK_NULL_HANDLE) {
    return false;
  }
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(commands, &begin);
  // Earlier dispatches that read the buffer finish before it is overwritten.
  VkMemoryBarrier before{};
  // The source access mask stays 0: a write after a read needs the earlier shader work to finish,
  // but there are no writes to make visible.
  before.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
  before.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &before, 0,
                       nullptr, 0, nullptr);
  const VkBufferCopy region{0, 0, bytes};
  vkCmdCopyBuffer(commands, staging_.buffer, lut_.buffer, 1, &region);
  // Makes the copied table visible to the dispatch that render() records later in the same batch.
  VkBufferMemoryBarrier written{};
  written.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
  written.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  written.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
  written.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  written.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  written.buffer = lut_.buffer;
  written.size = VK_WHOLE_SIZE;
  vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 0, nullptr, 1,
                       &written, 0, nullptr);
  vkEndCommandBuffer(commands);
  appendCommandBuffer(commands);
  // Set when the copy is recorded, not when it has run. If the batch is dropped or its submission
  // fails, render() clears the flag again; tableUploads_ is not taken back.
  tableOnDevice_ = true;
  ++tableUploads_;
  return true;
}

// Records four steps in the order they must run: input buffer to image, table upload if needed,
// dispatch, output image to buffer. Nothing is submitted until the end, so a failure before that
// leaves the output buffer as it was.
bool PavroImpl::render(std::shared_ptr<FrameData> input, std::shared_ptr<FrameData> output, std::uint32_t exposureIndex,
                       std::uint32_t iso, bool applyLut) {
  if (device_ == VK_NULL_HANDLE || !input || !output || !packed(*input) || !packed(*output)) {
    return false;
  }
  const auto [inFormat, inOrder] = format(input->colorType);
  const auto [outFormat, outOrder] = format(output->colorType);
  if (inFormat == VK_FORMAT_UNDEFINED || outFormat == VK_FORMAT_UNDEFINED) {
    return false;
  }
  // Whatever this batch recorded goes when a step fails, and with it what it would have done.
  struct DropOnFailure {
    PavroImpl& self;
    bool keep = false;
    ~DropOnFailure() {
      if (keep) return;
      self.discardCommandBuffers();
      self.tableOnDevice_ = false;
      // The discarded commands never move the image to the layout tracked for it. UNDEFINED is
      // valid as an old layout whatever the real state, at the price of the old contents, which
      // the next dispatch overwrites.
      self.output_.layout = VK_IMAGE_LAYOUT_UNDEFINED;
    }
  } drop{*this};

  // The output's size drives the dispatch and the copy out; the input image keeps its own size.
  const auto width = static_cast<std::uint32_t>(output->width);
  const auto height = static_cast<std::uint32_t>(output->height);
  if (!input_.create(static_cast<std::uint32_t>(input->width), static_cast<std::uint32_t>(input->height), inFormat,
                     VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                     VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) ||
      !output_.create(width, height, outFormat, VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_STORAGE_BIT,
                      VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT)) {
    return false;
  }
  VkCommandBuffer copyIn = VulkanObject::createCommandBuffer();
  if (copyIn == VK_NULL_HANDLE) {
    return false;
  }
  copyBufferToImage(copyIn, input_.image, static_cast<VkBuffer>(input->data), input_.width, input_.height, 1, 0, 0);
  appendCommandBuffer(copyIn);
  if (!uploadTable() || !vireon_plugin::prepareForStorage(*this, output_)) {
    return false;
  }
  const PavroParameters block = parameters(*input, *output, exposureIndex, iso, applyLut);
  if (!uploadBuffer(&block, sizeof block)) {
    return false;
  }

  const auto& sets = getDescriptorSets();
  if (sets.size() < 2 || samplers_.empty()) {
    return false;
  }
  // Must name the layout both images are in when the dispatch runs; a storage image is written in
  // GENERAL.
  constexpr VkImageLayout kGeneral = VK_IMAGE_LAYOUT_GENERAL;
  vireon_plugin::writeDescriptors(
      device_, {{sets[0], 0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, {samplers_.front(), input_.view, kGeneral}, {}},
                {sets[1], 0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, {VK_NULL_HANDLE, input_.view, kGeneral}, {}},
                {sets[1], 1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, {VK_NULL_HANDLE, output_.view, kGeneral}, {}},
                {sets[1], 2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, {}, {lut_.buffer, 0, VK_WHOLE_SIZE}},
                {sets[1], 3, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, {}, {getBuffer(), 0, VK_WHOLE_SIZE}}});

  const std::vector<VkBufferMemoryBarrier> bufferBarriers;
  const std::vector<VkImageMemoryBarrier> imageBarriers{createImageMemoryBarrier(output_.image)};
  // Rounds up so that partial groups cover the right and bottom edges: 1920 x 1080 gives 120 x 68
  // groups, which reach row 1088, past the last one.
  VkCommandBuffer dispatch = createCommandBuffer(bufferBarriers, imageBarriers, (width + kGroupSize - 1) / kGroupSize,
                                                 (height + kGroupSize - 1) / kGroupSize, 1);
  if (dispatch == VK_NULL_HANDLE) {
    return false;
  }
  appendCommandBuffer(dispatch);
  VkCommandBuffer copyOut = VulkanObject::createCommandBuffer();
  if (copyOut == VK_NULL_HANDLE) {
    return false;
  }
  copyImageToBuffer(copyOut, static_cast<VkBuffer>(output->data), output_.image, width, height, 0, 0);
  appendCommandBuffer(copyOut);
  // Set before the submission, so the guard discards only batches that were not handed over. If
  // the submission fails, the table counts as not uploaded and goes up again with the next render.
  drop.keep = true;
  if (!executeCommandBuffers()) {
    tableOnDevice_ = false;
    return false;
  }
  return true;
}

std::shared_ptr<Pavro> createPavro() { return std::make_shared<PavroImpl>(); }

}  // namespace arvo::vulkan
