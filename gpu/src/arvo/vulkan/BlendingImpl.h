// The overlay compositor's Vulkan objects and kernel set-up (BlendingImpl) and the compositor that
// scales the fore picture about both centres (BlendingAll).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "arvo/vulkan/Blending.h"
#include "arvo/vulkan/Shader.h"
#include "kv/KvMutex.h"

namespace vireon_plugin {

// A 2-D image of the compositor, made here or borrowed from the host.
class ImageObject : public VulkanObject {
public:
    ~ImageObject() override;
    // Keeps an image of the same format and size; otherwise makes a new one (with a view) in memory
    // with every required flag. False when the image, its memory or its view cannot be made.
    bool create(std::uint32_t width, std::uint32_t height, VkFormat format, VkImageUsageFlags usage,
                VkMemoryPropertyFlags required);
    // Refers to an outside image through a view of its own; the image is never destroyed here.
    bool wrap(VkImage image, VkFormat format);
    void release();

    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    bool borrowed = false;
    VkFormat format = VK_FORMAT_UNDEFINED;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 0;
    // The layout the image was left in by the last recorded work.
    VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
};

// A buffer of the compositor (the fore picture's staging bytes).
class BufferObject : public VulkanObject {
public:
    ~BufferObject() override;
    // Keeps a buffer of the same size; otherwise makes a new one. False on any failure.
    bool create(VkDeviceSize size, VkBufferUsageFlags usage, VkMemoryPropertyFlags required);
    void release();

    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize size = 0;
};

}  // namespace vireon_plugin

namespace arvo::vulkan {

// Records a whole command buffer: buffer rows (packed when rowBytes is 0) into the whole image
// (its earlier contents are dropped), which ends in the general layout ready for the compute stage.
void copyBufferToImage(VkCommandBuffer commands, VkImage image, VkBuffer buffer, std::uint32_t width,
                       std::uint32_t height, std::uint32_t depth, std::uint32_t rowBytes, VkDeviceSize offset);
// Records a whole command buffer: the image (general layout, written by the compute stage) into
// buffer rows; later work of any stage and the host see the bytes.
void copyImageToBuffer(VkCommandBuffer commands, VkBuffer buffer, VkImage image, std::uint32_t width,
                       std::uint32_t height, std::uint32_t rowBytes, VkDeviceSize offset);

// The kernel's parameter block.
struct BlendingParameters {
    float scale;
    float angle_sin;
    float angle_cos;
    std::uint32_t fore_size_x;
    std::uint32_t fore_size_y;
    float fore_center_x;
    float fore_center_y;
    std::uint32_t back_size_x;
    std::uint32_t back_size_y;
    float back_center_x;
    float back_center_y;
    std::uint32_t fore_flip;
    std::uint32_t back_flip;
};
static_assert(sizeof(BlendingParameters) == 52);

class BlendingImpl : public Blending, public Shader {
public:
    // Workgroup size given to the kernel's specialisation constants 0 and 1: one invocation per
    // output pixel, 16 x 16 pixels per group.
    static constexpr std::uint32_t kGroupSize = 16;

    explicit BlendingImpl(std::string entryPoint);
    ~BlendingImpl() override;

    bool setDevice(std::shared_ptr<IBufferManager> manager) override;

    bool createDescriptorSets();
    // Uploads the fore picture unless the same tag and byte length are on the GPU already.
    bool createForeImage(const zenoth::core::FrameData& fore, BufferID tag);
    bool execute(VkImageView foreView, VkImageView backView, VkImage outputImage, VkImageView outputView,
                 std::uint32_t width, std::uint32_t height);

    std::uint64_t foreUploads() const { return foreUploads_; }
    std::uint64_t frameCopies() const { return frameCopies_; }

protected:
    vireon_plugin::ImageObject fore_;
    vireon_plugin::ImageObject back_;
    vireon_plugin::ImageObject output_;
    vireon_plugin::BufferObject staging_;
    BufferID foreTag_ = BufferID_None;
    std::uint64_t foreLength_ = 0;
    KvCriticalSection queueLock_;
    std::string entryPoint_;
    std::uint32_t groupSize_[3] = {kGroupSize, kGroupSize, 1};
    VkSpecializationMapEntry groupEntries_[3] = {{0, 0, 4}, {1, 4, 4}, {2, 8, 4}};
    VkSpecializationInfo specialization_{3, groupEntries_, sizeof groupSize_, groupSize_};
    std::uint64_t foreUploads_ = 0;
    std::uint64_t frameCopies_ = 0;
};

class BlendingAll final : public BlendingImpl {
public:
    BlendingAll();
    bool render(std::shared_ptr<zenoth::core::FrameData> fore, BufferID tag,
                std::shared_ptr<zenoth::core::FrameData> back, std::shared_ptr<zenoth::core::FrameData> output,
                float scale) override;
};

// The compositing kernel, compiled into the plug-in.
extern const vireon_plugin::SpirV blending_Kernels;

}  // namespace arvo::vulkan
