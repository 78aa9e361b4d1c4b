// Compute helpers: parameter buffers, pipelines, dispatches and their batched execution.
#include "vireon_plugin/VulkanCompute.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "kv/KvCommon.h"
#include "kv/KvMutex.h"
#include "kv/KvPlatform.h"
#include "kv/KvSystem.h"

namespace vireon_plugin {

bool initializeVulkan(PFN_vkGetInstanceProcAddr, VkInstance) { return true; }

void finalizeVulkan() {}

// Only reports: a failure becomes text such as "ERROR: vkMapMemory status:-5" on stderr and the
// debug output, and the caller still has to test the result and back out. The file name and line
// number passed in are not used.
void CheckVkState(VkResult result, const _KvString<wchar_t>& call, const char*, int) {
  if (result == VK_SUCCESS) {
    return;
  }
  _KvString<wchar_t> text;
  KvSprintf(text, L"ERROR: %ls status:%d", call.c_str(), static_cast<int>(result));
  std::setlocale(LC_CTYPE, KvPlatform::kCtypeLocaleName);
  std::fprintf(stderr, "%ls", text.c_str());
  std::fflush(stderr);
  OutputDebugMessageToConsoleW(text.c_str());
}

// Sets index only on success, to the lowest type that is allowed by typeBits and has every wanted
// flag. With typeBits 6 (binary 110) type 0 is not considered, even if its flags fit.
bool findMemoryType(VkPhysicalDevice physicalDevice, std::uint32_t typeBits, VkMemoryPropertyFlags wanted,
                    std::uint32_t& index) {
  VkPhysicalDeviceMemoryProperties properties;
  vkGetPhysicalDeviceMemoryProperties(physicalDevice, &properties);
  for (std::uint32_t i = 0; i < properties.memoryTypeCount; ++i) {
    if ((typeBits & (1u << i)) != 0 && (properties.memoryTypes[i].propertyFlags & wanted) == wanted) {
      index = i;
      return true;
    }
  }
  return false;
}

bool allocateMemory(VkDevice device, VkPhysicalDevice physicalDevice, const VkMemoryRequirements& requirements,
                    VkMemoryPropertyFlags wanted, VkDeviceMemory& memory) {
  VkMemoryAllocateInfo allocation{};
  allocation.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  allocation.allocationSize = requirements.size;
  if (!findMemoryType(physicalDevice, requirements.memoryTypeBits, wanted, allocation.memoryTypeIndex) ||
      vkAllocateMemory(device, &allocation, nullptr, &memory) != VK_SUCCESS) {
    memory = VK_NULL_HANDLE;
    return false;
  }
  return true;
}

// All or nothing: the caller gets a bound buffer with its memory, or two null handles. The caller
// owns both and gives them back through destroyBufferWithMemory.
bool createBufferWithMemory(VkDevice device, VkPhysicalDevice physicalDevice, VkDeviceSize size,
                            VkBufferUsageFlags usage, VkMemoryPropertyFlags wanted, VkBuffer& buffer,
                            VkDeviceMemory& memory) {
  buffer = VK_NULL_HANDLE;
  memory = VK_NULL_HANDLE;
  VkBufferCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  info.size = size;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (size == 0 || vkCreateBuffer(device, &info, nullptr, &buffer) != VK_SUCCESS) {
    buffer = VK_NULL_HANDLE;
    return false;
  }
  VkMemoryRequirements requirements;
  vkGetBufferMemoryRequirements(device, buffer, &requirements);
  if (!allocateMemory(device, physicalDevice, requirements, wanted, memory) ||
      vkBindBufferMemory(device, buffer, memory, 0) != VK_SUCCESS) {
    destroyBufferWithMemory(device, buffer, memory);
    return false;
  }
  return true;
}

// Works on half-made pairs, since Vulkan ignores null handles, and nulls both so that a second
// call does nothing. Without a device the handles are only forgotten. The GPU must have finished
// with the buffer.
void destroyBufferWithMemory(VkDevice device, VkBuffer& buffer, VkDeviceMemory& memory) {
  if (device != VK_NULL_HANDLE) {
    vkDestroyBuffer(device, buffer, nullptr);
    vkFreeMemory(device, memory, nullptr);
  }
  buffer = VK_NULL_HANDLE;
  memory = VK_NULL_HANDLE;
}

// Makes a 2D image with one mip level, one layer and one sample, under the same all-or-nothing
// rule as createBufferWithMemory. The new image is in the undefined layout, while the descriptors
// and copies in this file expect the general one, so the caller must move it there before such a
// use.
bool createImageWithMemory(VkDevice device, VkPhysicalDevice physicalDevice, std::uint32_t width, std::uint32_t height,
                           VkFormat format, VkImageTiling tiling, VkImageUsageFlags usage, VkMemoryPropertyFlags wanted,
                           VkImage& image, VkDeviceMemory& memory) {
  image = VK_NULL_HANDLE;
  memory = VK_NULL_HANDLE;
  VkImageCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = format;
  info.extent = {width, height, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = tiling;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (width == 0 || height == 0 || vkCreateImage(device, &info, nullptr, &image) != VK_SUCCESS) {
    image = VK_NULL_HANDLE;
    return false;
  }
  VkMemoryRequirements requirements;
  vkGetImageMemoryRequirements(device, image, &requirements);
  if (!allocateMemory(device, physicalDevice, requirements, wanted, memory) ||
      vkBindImageMemory(device, image, memory, 0) != VK_SUCCESS) {
    vkDestroyImage(device, image, nullptr);
    vkFreeMemory(device, memory, nullptr);
    image = VK_NULL_HANDLE;
    memory = VK_NULL_HANDLE;
    return false;
  }
  return true;
}

VkImageView createImageView2D(VkDevice device, VkImage image, VkFormat format) {
  VkImageViewCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  info.image = image;
  info.viewType = VK_IMAGE_VIEW_TYPE_2D;
  info.format = format;
  info.components = {VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_G, VK_COMPONENT_SWIZZLE_B, VK_COMPONENT_SWIZZLE_A};
  info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  VkImageView view = VK_NULL_HANDLE;
  if (vkCreateImageView(device, &info, nullptr, &view) != VK_SUCCESS) {
    return VK_NULL_HANDLE;
  }
  return view;
}

// Fills the record without recording anything. Both family fields are set to the ignored value, so
// the barrier moves no ownership between queue families, and its range is the one level and layer
// of the images made above.
VkImageMemoryBarrier imageBarrier(VkImage image, VkImageLayout oldLayout, VkImageLayout newLayout,
                                  VkAccessFlags sourceAccess, VkAccessFlags destinationAccess) {
  VkImageMemoryBarrier barrier{};
  barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  barrier.srcAccessMask = sourceAccess;
  barrier.dstAccessMask = destinationAccess;
  barrier.oldLayout = oldLayout;
  barrier.newLayout = newLayout;
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image;
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  return barrier;
}

// Updates all bindings in one call, one descriptor each. The records point into the passed list,
// which lives until the call is over. The sets must not be in use by work that is still running.
void writeDescriptors(VkDevice device, std::initializer_list<DescriptorWrite> writes) {
  std::vector<VkWriteDescriptorSet> records;
  records.reserve(writes.size());
  for (const DescriptorWrite& w : writes) {
    VkWriteDescriptorSet record{};
    record.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    record.dstSet = w.set;
    record.dstBinding = w.binding;
    record.descriptorCount = 1;
    record.descriptorType = w.type;
    const bool buffer = w.type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER || w.type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    // Uniform and storage buffers read the buffer half of the entry; other types, samplers
    // included, read the image half.
    record.pImageInfo = buffer ? nullptr : &w.image;
    record.pBufferInfo = buffer ? &w.buffer : nullptr;
    records.push_back(record);
  }
  vkUpdateDescriptorSets(device, static_cast<std::uint32_t>(records.size()), records.data(), 0, nullptr);
}

// ---- VulkanObject ----

void VulkanObject::initObject(VkDevice device, VkPhysicalDevice physicalDevice, VkQueue queue,
                              KvCriticalSection* queueLock, VkCommandPool commandPool) {
  // The handles are borrowed: this class destroys none of them, and clearObject merely forgets
  // them. The owner of the device, queue, lock and pool must keep them alive for as long as this
  // object uses them.
  device_ = device;
  physicalDevice_ = physicalDevice;
  queue_ = queue;
  queueLock_ = queueLock;
  commandPool_ = commandPool;
}

void VulkanObject::initObject(const VulkanObject& other) {
  initObject(other.device_, other.physicalDevice_, other.queue_, other.queueLock_, other.commandPool_);
}

void VulkanObject::clearObject() {
  initObject(VK_NULL_HANDLE, VK_NULL_HANDLE, VK_NULL_HANDLE, nullptr, VK_NULL_HANDLE);
}

// Allocates from the shared pool. The caller must record it and then either free it to the same
// pool or hand it to appendCommandBuffer, which takes it over. Before initObject or after
// clearObject the result is null.
VkCommandBuffer VulkanObject::createCommandBuffer() {
  if (device_ == VK_NULL_HANDLE || commandPool_ == VK_NULL_HANDLE) {
    return VK_NULL_HANDLE;
  }
  VkCommandBufferAllocateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  info.commandPool = commandPool_;
  info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  info.commandBufferCount = 1;
  VkCommandBuffer commands = VK_NULL_HANDLE;
  if (vkAllocateCommandBuffers(device_, &info, &commands) != VK_SUCCESS) {
    return VK_NULL_HANDLE;
  }
  return commands;
}

// Uses a fence of its own, apart from the batch in VulkanOFXInstance, and blocks without a time
// limit. The command buffer stays with the caller, who frees it afterwards.
bool VulkanObject::submitAndWait(VkCommandBuffer commands) {
  VkFenceCreateInfo fenceInfo{};
  fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  VkFence fence = VK_NULL_HANDLE;
  if (vkCreateFence(device_, &fenceInfo, nullptr, &fence) != VK_SUCCESS) {
    return false;
  }
  VkSubmitInfo submit{};
  submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &commands;
  VkResult result;
  {
    // Vulkan wants queue access to be serialised, so the submit is under the shared lock. The wait
    // is left outside so that other threads can submit meanwhile.
    std::lock_guard lock(*queueLock_);
    result = vkQueueSubmit(queue_, 1, &submit, fence);
  }
  if (result == VK_SUCCESS) {
    result = vkWaitForFences(device_, 1, &fence, VK_TRUE, UINT64_MAX);
  }
  vkDestroyFence(device_, fence, nullptr);
  return result == VK_SUCCESS;
}

// ---- VulkanBuffer ----

VulkanBuffer::~VulkanBuffer() { clearBuffer(); }

// Makes a pool that holds exactly one set per layout, so poolSizes must count the descriptors of
// all layouts together, as incrementPoolSize does. If the sets cannot be allocated, the pool stays
// in the member and clearBuffer destroys it.
bool VulkanBuffer::createDescriptorSets(const std::vector<VkDescriptorPoolSize>& poolSizes,
                                        const std::vector<VkDescriptorSetLayout>& setLayouts) {
  VkDescriptorPoolCreateInfo poolInfo{};
  poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  poolInfo.maxSets = static_cast<std::uint32_t>(setLayouts.size());
  poolInfo.poolSizeCount = static_cast<std::uint32_t>(poolSizes.size());
  poolInfo.pPoolSizes = poolSizes.data();
  VkResult result = vkCreateDescriptorPool(device_, &poolInfo, nullptr, &descriptorPool_);
  CheckVkState(result, L"vkCreateDescriptorPool", __FILE__, __LINE__);
  if (result != VK_SUCCESS) {
    descriptorPool_ = VK_NULL_HANDLE;
    return false;
  }
  descriptorSets_.assign(setLayouts.size(), VK_NULL_HANDLE);
  if (setLayouts.empty()) {
    return true;
  }
  VkDescriptorSetAllocateInfo setInfo{};
  setInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  setInfo.descriptorPool = descriptorPool_;
  setInfo.descriptorSetCount = static_cast<std::uint32_t>(setLayouts.size());
  setInfo.pSetLayouts = setLayouts.data();
  result = vkAllocateDescriptorSets(device_, &setInfo, descriptorSets_.data());
  CheckVkState(result, L"vkAllocateDescriptorSets", __FILE__, __LINE__);
  return result == VK_SUCCESS;
}

bool VulkanBuffer::createUniformBuffer(VkDeviceSize size) {
  if (!createBufferWithMemory(device_, physicalDevice_, size, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT,
                              VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, buffer_,
                              memory_)) {
    return false;
  }
  size_ = size;
  return true;
}

void VulkanBuffer::destroyUniformBuffer() {
  destroyBufferWithMemory(device_, buffer_, memory_);
  size_ = 0;
}

// The buffer is kept between uploads and replaced only when it is too small: 64 bytes followed by
// 48 reuse it, while 80 make a new one. An empty or null source gives false.
bool VulkanBuffer::uploadBuffer(const void* bytes, std::size_t count) {
  if (device_ == VK_NULL_HANDLE || count == 0 || bytes == nullptr) {
    return false;
  }
  if (buffer_ != VK_NULL_HANDLE && count > size_) {
    // Its last use finished with the previous batch; its descriptor is written per dispatch.
    destroyUniformBuffer();
  }
  if (buffer_ == VK_NULL_HANDLE && !createUniformBuffer(count)) {
    return false;
  }
  void* mapped = nullptr;
  const VkResult result = vkMapMemory(device_, memory_, 0, VK_WHOLE_SIZE, 0, &mapped);
  CheckVkState(result, L"vkMapMemory", __FILE__, __LINE__);
  if (result != VK_SUCCESS || mapped == nullptr) {
    return false;
  }
  std::memcpy(mapped, bytes, count);
  // The memory is coherent, so the bytes need no flush, and a later queue submit makes them
  // visible to the shader.
  vkUnmapMemory(device_, memory_);
  return true;
}

// The buffer and the pool need device_ to be destroyed, so clearObject comes last. The object can
// be initialised again afterwards, and another call finds only null handles.
void VulkanBuffer::clearBuffer() {
  destroyUniformBuffer();
  if (device_ != VK_NULL_HANDLE && descriptorPool_ != VK_NULL_HANDLE) {
    vkDestroyDescriptorPool(device_, descriptorPool_, nullptr);  // frees its sets
  }
  descriptorPool_ = VK_NULL_HANDLE;
  descriptorSets_.clear();
  clearObject();
}

// ---- VulkanImageSummary ----

void VulkanImageSummary::insertImageMemoryBarrier(VkCommandBuffer commands, VkAccessFlags sourceAccess,
                                                  VkAccessFlags destinationAccess, VkImageLayout oldLayout,
                                                  VkImageLayout newLayout, VkPipelineStageFlags sourceStages,
                                                  VkPipelineStageFlags destinationStages) const {
  // imageBarrier takes the layouts before the access masks, the other way round from this method.
  const VkImageMemoryBarrier barrier = imageBarrier(image, oldLayout, newLayout, sourceAccess, destinationAccess);
  vkCmdPipelineBarrier(commands, sourceStages, destinationStages, 0, 0, nullptr, 0, nullptr, 1, &barrier);
}

// ---- VulkanShader ----

VulkanShader::~VulkanShader() { clearShader(); }

// Passing an instance registers the shader there, and the instance calls resetShader on it after
// each batch. The instance keeps a bare pointer, so the shader must stay alive while batches are
// run or discarded on it.
void VulkanShader::initShader(VulkanOFXInstance* instance, VkDevice device, VkPhysicalDevice physicalDevice,
                              VkQueue queue, KvCriticalSection* queueLock, VkCommandPool commandPool,
                              VkPipelineCache pipelineCache) {
  initObject(device, physicalDevice, queue, queueLock, commandPool);
  pipelineCache_ = pipelineCache;
  if (instance != nullptr) {
    instance->addShader(this);
  }
}

// Counts descriptors per type for the pool sizes. Two sampled images, one storage image and one
// uniform buffer give three entries with the counts 2, 1 and 1.
void VulkanShader::incrementPoolSize(VkDescriptorType type) {
  for (auto& size : poolSizes_) {
    if (size.type == type) {
      ++size.descriptorCount;
      return;
    }
  }
  poolSizes_.push_back({type, 1});
}

// SPIR-V is made of 32-bit words, so a byte size that is not a multiple of 4 cannot be a module.
// The stage record keeps the entry point and specialization pointers, which must stay valid until
// createDescriptorSets has made the pipeline from it.
bool VulkanShader::createShader(const SpirV& source, const char* entryPoint,
                                const VkSpecializationInfo* specialization) {
  if (source.code == nullptr || source.size == 0 || source.size % 4 != 0) {
    return false;
  }
  VkShaderModuleCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
  info.codeSize = source.size;
  info.pCode = source.code;
  if (vkCreateShaderModule(device_, &info, nullptr, &module_) != VK_SUCCESS) {
    module_ = VK_NULL_HANDLE;
    return false;
  }
  stage_ = VkPipelineShaderStageCreateInfo{};
  stage_.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  stage_.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  stage_.module = module_;
  stage_.pName = entryPoint;
  stage_.pSpecializationInfo = specialization;
  return true;
}

// Builds the set layouts, the pipeline layout, the shader module and last the pipeline, which
// needs the two before it. The position in sets is the set number in the shader. No descriptor set
// is allocated yet; uploadBuffer has that done from the layouts and pool sizes gathered here.
// After a failure the parts already made stay in the members until clearShader.
bool VulkanShader::createDescriptorSets(const SpirV& source, const char* entryPoint,
                                        const std::vector<SetBindings>& sets,
                                        const VkSpecializationInfo* specialization) {
  for (const auto& bindings : sets) {
    VkDescriptorSetLayoutCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    info.bindingCount = static_cast<std::uint32_t>(bindings.size());
    info.pBindings = bindings.data();
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    if (vkCreateDescriptorSetLayout(device_, &info, nullptr, &layout) != VK_SUCCESS) {
      return false;
    }
    setLayouts_.push_back(layout);
    for (const auto& binding : bindings) {
      // Adds one per binding, so the tables must keep descriptorCount at 1, as those built in this
      // file do.
      incrementPoolSize(binding.descriptorType);
    }
  }
  VkPipelineLayoutCreateInfo layoutInfo{};
  layoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  layoutInfo.setLayoutCount = static_cast<std::uint32_t>(setLayouts_.size());
  layoutInfo.pSetLayouts = setLayouts_.data();
  if (vkCreatePipelineLayout(device_, &layoutInfo, nullptr, &pipelineLayout_) != VK_SUCCESS) {
    pipelineLayout_ = VK_NULL_HANDLE;
    return false;
  }
  if (!createShader(source, entryPoint, specialization)) {
    return false;
  }
  VkComputePipelineCreateInfo pipelineInfo{};
  pipelineInfo.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
  pipelineInfo.stage = stage_;
  pipelineInfo.layout = pipelineLayout_;
  if (vkCreateComputePipelines(device_, pipelineCache_, 1, &pipelineInfo, nullptr, &pipeline_) != VK_SUCCESS) {
    pipeline_ = VK_NULL_HANDLE;
    return false;
  }
  return true;
}

// Set 0 holds the samplers, set 1 the inputs, then the outputs, then the uniform buffer. With 2
// inputs and 1 output the inputs are bindings 0 and 1, the output 2 and the uniform buffer 3. The
// shader source and the image version of createCommandBuffer must use the same numbers.
bool VulkanShader::createInputOutputDescriptorSets(std::uint32_t inputs, std::uint32_t outputs, const SpirV& source,
                                                   const char* entryPoint, const std::vector<VkSampler>& samplers) {
  std::vector<SetBindings> sets(2);
  for (std::uint32_t i = 0; i < samplers.size(); ++i) {
    sets[0].push_back({i, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr});
  }
  std::uint32_t binding = 0;
  for (std::uint32_t i = 0; i < inputs; ++i) {
    sets[1].push_back({binding++, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr});
  }
  for (std::uint32_t i = 0; i < outputs; ++i) {
    sets[1].push_back({binding++, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr});
  }
  sets[1].push_back({binding, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr});
  if (!createDescriptorSets(source, entryPoint, sets, nullptr)) {
    return false;
  }
  samplers_ = samplers;
  // The samplers belong to the caller, who must keep them alive; the mark stops clearShader from
  // destroying them.
  samplersBorrowed_ = true;
  return true;
}

// Each upload moves on to the next buffer, because dispatches recorded into one batch run later
// and each needs its own parameters and descriptor sets. The index is -1 after clearShader, so the
// first upload then uses entry 0 and the second entry 1; entries are made on demand. Call it
// before createCommandBuffer, which works on the current entry.
bool VulkanShader::uploadBuffer(const void* bytes, std::size_t count) {
  ++currentBuffer_;
  if (static_cast<std::size_t>(currentBuffer_) >= buffers_.size()) {
    auto buffer = std::make_unique<VulkanBuffer>();
    buffer->initObject(*this);
    const bool made = buffer->createDescriptorSets(poolSizes_, setLayouts_);
    buffers_.push_back(std::move(buffer));
    if (!made) {
      // An entry without descriptor sets must not stay in the list, or the next upload at this
      // index would take it as ready.
      buffers_.pop_back();
      --currentBuffer_;
      return false;
    }
  }
  return buffers_[static_cast<std::size_t>(currentBuffer_)]->uploadBuffer(bytes, count);
}

VkBuffer VulkanShader::getBuffer() const {
  if (currentBuffer_ < 0 || static_cast<std::size_t>(currentBuffer_) >= buffers_.size()) {
    return VK_NULL_HANDLE;
  }
  return buffers_[static_cast<std::size_t>(currentBuffer_)]->buffer();
}

const std::vector<VkDescriptorSet>& VulkanShader::getDescriptorSets() const {
  static const std::vector<VkDescriptorSet> none;
  if (currentBuffer_ < 0 || static_cast<std::size_t>(currentBuffer_) >= buffers_.size()) {
    return none;
  }
  return buffers_[static_cast<std::size_t>(currentBuffer_)]->descriptorSets();
}

VkImageMemoryBarrier VulkanShader::createImageMemoryBarrier(VkImage image) {
  return imageBarrier(image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_WRITE_BIT,
                      VK_ACCESS_SHADER_READ_BIT);
}

// Records a single dispatch with the sets of the latest upload. The sizes are counts of
// workgroups, not pixels. The result is null without a pipeline or an upload, and it is only
// recorded: it runs once it is appended and executed.
VkCommandBuffer VulkanShader::createCommandBuffer(const std::vector<VkBufferMemoryBarrier>& bufferBarriers,
                                                  const std::vector<VkImageMemoryBarrier>& imageBarriers,
                                                  std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  const auto& sets = getDescriptorSets();
  if (pipeline_ == VK_NULL_HANDLE || sets.empty()) {
    return VK_NULL_HANDLE;
  }
  VkCommandBuffer commands = createCommandBuffer();
  if (commands == VK_NULL_HANDLE) {
    return VK_NULL_HANDLE;
  }
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  vkBeginCommandBuffer(commands, &begin);
  vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline_);
  vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipelineLayout_, 0,
                          static_cast<std::uint32_t>(sets.size()), sets.data(), 0, nullptr);
  vkCmdDispatch(commands, x, y, z);
  // The barriers come after the dispatch, so a later compute dispatch in the same batch waits for
  // these writes. They cover compute to compute only; copyImage brings its own for transfers.
  vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 0,
                       nullptr, static_cast<std::uint32_t>(bufferBarriers.size()), bufferBarriers.data(),
                       static_cast<std::uint32_t>(imageBarriers.size()), imageBarriers.data());
  if (vkEndCommandBuffer(commands) != VK_SUCCESS) {
    vkFreeCommandBuffers(device_, commandPool_, 1, &commands);
    return VK_NULL_HANDLE;
  }
  return commands;
}

// Writes the descriptors of the current entry and then records the dispatch, in this order because
// updating a set after it is bound would invalidate the command buffer.
VkCommandBuffer VulkanShader::createCommandBuffer(const std::vector<VulkanImageSummary>& inputs,
                                                  const std::vector<VulkanImageSummary>& outputs, std::uint32_t x,
                                                  std::uint32_t y, std::uint32_t z) {
  const auto& sets = getDescriptorSets();
  if (sets.size() < 2 || inputs.empty()) {
    return VK_NULL_HANDLE;
  }
  const std::size_t imageCount = samplers_.size() + inputs.size() + outputs.size();
  std::vector<VkDescriptorImageInfo> images;
  images.reserve(imageCount);  // the writes point into this list
  std::vector<VkWriteDescriptorSet> writes;
  // The returned reference is valid only until the next write is added, since the list may move;
  // each use fills in its pointer at once.
  auto write = [&](VkDescriptorSet set, std::uint32_t binding, VkDescriptorType type) -> VkWriteDescriptorSet& {
    VkWriteDescriptorSet w{};
    w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    w.dstSet = set;
    w.dstBinding = binding;
    w.descriptorCount = 1;
    w.descriptorType = type;
    return writes.emplace_back(w);
  };
  for (std::uint32_t i = 0; i < samplers_.size(); ++i) {
    // A combined image sampler needs a view too, so each sampler is paired with the first input;
    // this is why an empty input list is refused above.
    images.push_back({samplers_[i], inputs.front().view, VK_IMAGE_LAYOUT_GENERAL});
    write(sets[0], i, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER).pImageInfo = &images.back();
  }
  // One counter runs on from the inputs to the outputs and the uniform buffer, giving the numbers
  // laid out by createInputOutputDescriptorSets.
  std::uint32_t binding = 0;
  for (const auto& input : inputs) {
    images.push_back({VK_NULL_HANDLE, input.view, VK_IMAGE_LAYOUT_GENERAL});
    write(sets[1], binding++, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE).pImageInfo = &images.back();
  }
  std::vector<VkImageMemoryBarrier> barriers;
  for (const auto& output : outputs) {
    images.push_back({VK_NULL_HANDLE, output.view, VK_IMAGE_LAYOUT_GENERAL});
    write(sets[1], binding++, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE).pImageInfo = &images.back();
    barriers.push_back(createImageMemoryBarrier(output.image));
  }
  const VkDescriptorBufferInfo uniform{getBuffer(), 0, VK_WHOLE_SIZE};
  write(sets[1], binding, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER).pBufferInfo = &uniform;
  vkUpdateDescriptorSets(device_, static_cast<std::uint32_t>(writes.size()), writes.data(), 0, nullptr);
  return createCommandBuffer(std::vector<VkBufferMemoryBarrier>{}, barriers, x, y, z);
}

// Needs the GPU to be done with all recorded work of this shader. Everything is destroyed through
// device_, which clearObject then nulls, so a second call, such as the one from the destructor,
// destroys nothing again.
void VulkanShader::clearShader() {
  if (device_ != VK_NULL_HANDLE) {
    buffers_.clear();  // each releases its buffer, memory and pool
    vkDestroyShaderModule(device_, module_, nullptr);
    vkDestroyPipeline(device_, pipeline_, nullptr);
    vkDestroyPipelineLayout(device_, pipelineLayout_, nullptr);
    if (!samplersBorrowed_) {
      for (VkSampler sampler : samplers_) {
        vkDestroySampler(device_, sampler, nullptr);
      }
      samplers_.clear();
    }
    for (VkDescriptorSetLayout layout : setLayouts_) {
      vkDestroyDescriptorSetLayout(device_, layout, nullptr);
    }
    setLayouts_.clear();
    poolSizes_.clear();
    module_ = VK_NULL_HANDLE;
    pipeline_ = VK_NULL_HANDLE;
    pipelineLayout_ = VK_NULL_HANDLE;
    stage_ = VkPipelineShaderStageCreateInfo{};
    currentBuffer_ = -1;
  }
  clearObject();
}

// ---- VulkanOFXInstance ----

VulkanOFXInstance::~VulkanOFXInstance() { clearInstance(); }

// Also answers false when given the device it already runs on, and then leaves the instance as it
// is. For a different device the old state is cleared first. The instance owns the command pool
// and fence made here, but not the device, queue, cache or lock.
bool VulkanOFXInstance::init(VkDevice device, VkPhysicalDevice physicalDevice, std::uint32_t queueFamilyIndex,
                             VkPipelineCache pipelineCache, VkQueue queue, KvCriticalSection* queueLock) {
  if (device == VK_NULL_HANDLE || queueLock == nullptr || (device_ != VK_NULL_HANDLE && device == device_)) {
    return false;
  }
  clear();
  VkCommandPoolCreateInfo poolInfo{};
  poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  poolInfo.queueFamilyIndex = queueFamilyIndex;
  VkCommandPool pool = VK_NULL_HANDLE;
  if (vkCreateCommandPool(device, &poolInfo, nullptr, &pool) != VK_SUCCESS) {
    return false;
  }
  initShader(this, device, physicalDevice, queue, queueLock, pool, pipelineCache);
  VkFenceCreateInfo fenceInfo{};
  fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  fenceInfo.flags = VK_FENCE_CREATE_SIGNALED_BIT;
  if (vkCreateFence(device, &fenceInfo, nullptr, &fence_) != VK_SUCCESS) {
    fence_ = VK_NULL_HANDLE;
    clear();
    return false;
  }
  return true;
}

void VulkanOFXInstance::clear() { clearInstance(); }

// The pending buffers go before their pool, and clearShader runs last because it nulls device_.
// Registered shaders are only forgotten, not cleared. Submitted work must have finished, which
// executeCommandBuffers sees to by waiting.
void VulkanOFXInstance::clearInstance() {
  if (device_ != VK_NULL_HANDLE) {
    if (!pending_.empty()) {
      vkFreeCommandBuffers(device_, commandPool_, static_cast<std::uint32_t>(pending_.size()), pending_.data());
    }
    vkDestroyFence(device_, fence_, nullptr);
    vkDestroyCommandPool(device_, commandPool_, nullptr);
  }
  pending_.clear();
  fence_ = VK_NULL_HANDLE;
  shaders_.clear();
  clearShader();
}

void VulkanOFXInstance::addShader(VulkanShader* shader) {
  for (VulkanShader* known : shaders_) {
    if (known == shader) {
      return;
    }
  }
  shaders_.push_back(shader);
}

// Takes over the command buffer, which is freed after the batch or when it is discarded. Null is
// ignored, so a failed recording must be noticed by the caller before this.
void VulkanOFXInstance::appendCommandBuffer(VkCommandBuffer commands) {
  if (commands != VK_NULL_HANDLE) {
    pending_.push_back(commands);
  }
}

// Submits all pending buffers together in the order they were appended, waits, frees them and
// resets the registered shaders, as the GPU no longer uses their parameter buffers and sets. The
// list is emptied on failure too, so a failed batch is not retried. With nothing pending it
// returns true at once and resets no shader.
bool VulkanOFXInstance::executeCommandBuffers() {
  if (pending_.empty()) {
    return true;
  }
  VkResult result = vkResetFences(device_, 1, &fence_);
  if (result == VK_SUCCESS) {
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = static_cast<std::uint32_t>(pending_.size());
    submit.pCommandBuffers = pending_.data();
    std::lock_guard lock(*queueLock_);
    result = vkQueueSubmit(queue_, 1, &submit, fence_);
    ++submissions_;
  }
  if (result == VK_SUCCESS) {
    result = vkWaitForFences(device_, 1, &fence_, VK_TRUE, UINT64_MAX);
  }
  // After a lost device Vulkan treats the submitted work as ended, so the buffers can be freed
  // without another wait.
  if (result == VK_SUCCESS || result == VK_ERROR_DEVICE_LOST) {
    vkFreeCommandBuffers(device_, commandPool_, static_cast<std::uint32_t>(pending_.size()), pending_.data());
  } else {
    // Not known to have finished: wait for the whole device before the buffers go.
    vkDeviceWaitIdle(device_);
    vkFreeCommandBuffers(device_, commandPool_, static_cast<std::uint32_t>(pending_.size()), pending_.data());
  }
  pending_.clear();
  for (VulkanShader* shader : shaders_) {
    shader->resetShader();
  }
  return result == VK_SUCCESS;
}

// Nothing in the list was submitted, so it can be freed without a wait. The shaders are reset just
// as after a batch, because the dropped dispatches had taken parameter buffers.
void VulkanOFXInstance::discardCommandBuffers() {
  if (!pending_.empty()) {
    vkFreeCommandBuffers(device_, commandPool_, static_cast<std::uint32_t>(pending_.size()), pending_.data());
    pending_.clear();
  }
  for (VulkanShader* shader : shaders_) {
    shader->resetShader();
  }
}

// Runs the whole pending list, so dispatches and copies appended earlier go first in the same
// submission.
bool VulkanOFXInstance::executeCommandBuffer(const std::vector<VkBufferMemoryBarrier>& bufferBarriers,
                                             const std::vector<VkImageMemoryBarrier>& imageBarriers, std::uint32_t x,
                                             std::uint32_t y, std::uint32_t z) {
  VkCommandBuffer commands = createCommandBuffer(bufferBarriers, imageBarriers, x, y, z);
  if (commands == VK_NULL_HANDLE) {
    return false;
  }
  appendCommandBuffer(commands);
  return executeCommandBuffers();
}

// The sampler is appended to samplers_ in call order, and clearShader destroys it unless the
// samplers are marked as borrowed.
VkSampler VulkanOFXInstance::createSampler(const SpirV::Sampler& description) {
  VkSamplerCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
  info.magFilter = description.filter;
  info.minFilter = description.filter;
  info.addressModeU = description.addressMode;
  info.addressModeV = description.addressMode;
  info.addressModeW = description.addressMode;
  info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  info.maxAnisotropy = 1.0f;
  info.compareOp = VK_COMPARE_OP_NEVER;
  info.mipLodBias = 0.0f;
  info.minLod = 0.0f;
  // Unnormalised coordinates only go with nearest mipmaps and a zero LOD range; a description
  // without them gets normalised coordinates.
  info.unnormalizedCoordinates = description.unnormalizedCoordinates ? VK_TRUE : VK_FALSE;
  info.mipmapMode =
      description.unnormalizedCoordinates ? VK_SAMPLER_MIPMAP_MODE_NEAREST : VK_SAMPLER_MIPMAP_MODE_LINEAR;
  info.maxLod = description.unnormalizedCoordinates ? 0.0f : 1.0f;
  VkSampler sampler = VK_NULL_HANDLE;
  if (vkCreateSampler(device_, &info, nullptr, &sampler) != VK_SUCCESS) {
    return VK_NULL_HANDLE;
  }
  samplers_.push_back(sampler);
  return sampler;
}

// Set 0 gets one binding for each sampler described by the source, set 1 the frame bindings in the
// given order: sampled image, storage image, uniform buffer become 0, 1 and 2. samplerType must be
// the type the shader declares for set 0. Samplers made before a failure stay in samplers_ for
// clearShader.
bool VulkanOFXInstance::createPipeline(const SpirV& source, const char* entryPoint, VkDescriptorType samplerType,
                                       std::initializer_list<VkDescriptorType> frameBindings,
                                       const VkSpecializationInfo* specialization) {
  SetBindings samplers;
  for (std::uint32_t i = 0; i < source.samplers.size(); ++i) {
    if (createSampler(source.samplers[i]) == VK_NULL_HANDLE) {
      return false;
    }
    samplers.push_back({i, samplerType, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr});
  }
  SetBindings frames;
  for (VkDescriptorType type : frameBindings) {
    frames.push_back({static_cast<std::uint32_t>(frames.size()), type, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr});
  }
  return createDescriptorSets(source, entryPoint, {samplers, frames}, specialization);
}

// Returns the list size when nothing matches, so compare the result with it before indexing. For
// the list given to createPipeline, a match is also the binding number in set 0.
std::size_t VulkanOFXInstance::samplerIndex(const std::vector<SpirV::Sampler>& descriptions, VkFilter filter,
                                            VkSamplerAddressMode addressMode, bool unnormalizedCoordinates) {
  for (std::size_t i = 0; i < descriptions.size(); ++i) {
    const auto& d = descriptions[i];
    if (d.filter == filter && d.addressMode == addressMode && d.unnormalizedCoordinates == unnormalizedCoordinates) {
      return i;
    }
  }
  return descriptions.size();
}

// Records a copy of the width by height area at the origin between two images that must both be in
// the general layout, and brings both back to it. The area must fit in both images. The command
// buffer is only recorded; append it to run.
VkCommandBuffer VulkanOFXInstance::copyImage(const VulkanImageSummary& source, const VulkanImageSummary& destination,
                                             std::uint32_t width, std::uint32_t height) {
  VkCommandBuffer commands = createCommandBuffer();
  if (commands == VK_NULL_HANDLE) {
    return VK_NULL_HANDLE;
  }
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  vkBeginCommandBuffer(commands, &begin);
  // The source keeps its contents: it leaves the general layout, not the undefined one. Earlier
  // work of any stage on either image finishes first; later work of any stage waits for the copy.
  constexpr VkPipelineStageFlags kAll = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
  constexpr VkPipelineStageFlags kTransfer = VK_PIPELINE_STAGE_TRANSFER_BIT;
  source.insertImageMemoryBarrier(commands, VK_ACCESS_MEMORY_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                                  VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, kAll, kTransfer);
  // The destination leaves the general layout as well, so its pixels outside the copied area
  // survive.
  destination.insertImageMemoryBarrier(commands, VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT,
                                       VK_ACCESS_TRANSFER_WRITE_BIT, VK_IMAGE_LAYOUT_GENERAL,
                                       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, kAll, kTransfer);
  VkImageCopy region{};
  region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.extent = {width, height, 1};
  vkCmdCopyImage(commands, source.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, destination.image,
                 VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
  destination.insertImageMemoryBarrier(commands, VK_ACCESS_TRANSFER_WRITE_BIT,
                                       VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT,
                                       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL, kTransfer, kAll);
  // The source was only read, so there is no write to make visible; the barrier is here to return
  // the layout after the copy.
  source.insertImageMemoryBarrier(commands, VK_ACCESS_TRANSFER_READ_BIT, VK_ACCESS_MEMORY_WRITE_BIT,
                                  VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL, kTransfer, kAll);
  if (vkEndCommandBuffer(commands) != VK_SUCCESS) {
    vkFreeCommandBuffers(device_, commandPool_, 1, &commands);
    return VK_NULL_HANDLE;
  }
  return commands;
}

// The area comes from the source here and from the destination in copyToCPUCommandBuffer, so the
// other image must be at least that large.
VkCommandBuffer VulkanOFXInstance::copyToGPUCommandBuffer(const VulkanImageSummary& source,
                                                          const VulkanImageSummary& destination) {
  return copyImage(source, destination, source.width, source.height);
}

VkCommandBuffer VulkanOFXInstance::copyToCPUCommandBuffer(const VulkanImageSummary& source,
                                                          const VulkanImageSummary& destination) {
  return copyImage(source, destination, destination.width, destination.height);
}

}  // namespace vireon_plugin
