// The overlay compositor's Vulkan objects and kernel set-up (BlendingImpl) and the compositor that
// scales the fore picture about both centres (BlendingAll).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "arvo/vulkan/Blending.h"
#include "arvo/vulkan/Shader.h"
#include "kv/KvMutex.h"
#include "vireon_plugin/ImageObjects.h"

namespace arvo::vulkan {

class BlendingDraw;
struct DrawPlan;

// The kernel's parameter block. A range is 0 for a picture in its format's own range, 1 for one
// in the host's 16-bit range (white at 32768).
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
  std::uint32_t fore_range;
  std::uint32_t back_range;
  std::uint32_t output_range;
};
static_assert(sizeof(BlendingParameters) == 64);

class BlendingImpl : public Blending, public Shader {
 public:
  // Workgroup size given to the kernel's specialisation constants 0 and 1: one invocation per
  // output pixel, 16 x 16 pixels per group.
  static constexpr std::uint32_t kGroupSize = 16;
  // The frame kernel's workgroup and the pixels of a row that one of its invocations blends.
  static constexpr std::uint32_t kFrameGroupWidth = 8;
  static constexpr std::uint32_t kFrameGroupHeight = 8;
  static constexpr std::uint32_t kFrameRun = 16;

  explicit BlendingImpl(std::string entryPoint);
  ~BlendingImpl() override;

  bool setDevice(std::shared_ptr<IBufferManager> manager) override;

  bool createDescriptorSets();
  // Uploads the fore picture unless the same tag and byte length are on the GPU already.
  bool createForeImage(const zenoth::core::FrameData& fore, BufferID tag);
  bool execute(VkImageView foreView, VkImageView backView, VkImage outputImage, VkImageView outputView,
               std::uint32_t width, std::uint32_t height);
  // Records the blend of the fore image into a frame held in `frame` (packed rows of the pixel
  // layout `layout`, 0 to 3 as the frame kernel numbers them), in place; the parameters are those
  // of the image kernel. False when the kernel for that layout cannot be made.
  bool executeInBuffer(VkBuffer frame, VkDeviceSize bytes, std::uint32_t layout, const BlendingParameters& parameters);
  // Whether frames in buffers are blended in their buffers (the default) or copied through images,
  // and whether frames of four 8-bit channels there are drawn over (the default) or go through the
  // frame kernel.
  void setBlendInBuffers(bool enabled) { blendInBuffers_ = enabled; }
  void setDrawInBuffers(bool enabled) { drawInBuffers_ = enabled; }

  std::uint64_t foreUploads() const { return foreUploads_; }
  std::uint64_t frameCopies() const { return frameCopies_; }
  std::uint64_t frameDraws() const { return frameDraws_; }
  // The rectangles of the last draw over a frame buffer; null without a draw.
  const DrawPlan* drawPlan() const;

 protected:
  // The frame kernel of one pixel layout: its pipeline and parameter buffers, its specialisation.
  struct FrameKernel {
    vireon_plugin::VulkanShader shader;
    std::uint32_t constants[5] = {};
    VkSpecializationMapEntry entries[5] = {{0, 0, 4}, {1, 4, 4}, {2, 8, 4}, {3, 12, 4}, {4, 16, 4}};
  };
  FrameKernel* frameKernel(std::uint32_t layout);
  void releaseFrameKernels();

  std::unique_ptr<FrameKernel> frameKernels_[4];
  VkDeviceSize maxStorageBufferRange_ = 0;
  bool blendInBuffers_ = true;
  bool drawInBuffers_ = true;
  std::unique_ptr<BlendingDraw> draw_;
  std::weak_ptr<IBufferManager> manager_;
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
  std::uint64_t frameDraws_ = 0;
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
// The same blend over a frame in a storage buffer, in place.
extern const vireon_plugin::SpirV blending_frame_Kernels;
// The frame kernel's number for a pixel layout; 4 for layouts it does not handle.
std::uint32_t frameLayout(std::int32_t colorType);
// The range of a pixel layout's channels as the kernels take it: 1 for 16-bit channels, which
// carry the host's range (white at 32768), else 0.
std::uint32_t channelRange(std::int32_t colorType);

}  // namespace arvo::vulkan
