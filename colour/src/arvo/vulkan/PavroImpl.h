// The exposure pass's Vulkan objects: pipeline, input and output images, look-table buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "arvo/vulkan/Pavro.h"
#include "kv/KvMutex.h"
#include "vireon_plugin/ImageObjects.h"
#include "vireon_plugin/VulkanCompute.h"

namespace arvo::vulkan {

// The kernel's uniform block. Ranges: 0 the image format's own, 1 the host's 16-bit range
// (channels 0..32768 in a 16-bit UNORM image).
struct PavroParameters {
  std::uint32_t width;
  std::uint32_t height;
  float exposure;
  std::uint32_t apply_lut;
  std::uint32_t lattice;
  std::uint32_t src_component;
  std::uint32_t dst_component;
  std::uint32_t src_range;
  std::uint32_t dst_range;
};
static_assert(sizeof(PavroParameters) == 36);
static_assert(offsetof(PavroParameters, exposure) == 8);
static_assert(offsetof(PavroParameters, apply_lut) == 12);
static_assert(offsetof(PavroParameters, lattice) == 16);
static_assert(offsetof(PavroParameters, src_component) == 20);
static_assert(offsetof(PavroParameters, dst_component) == 24);
static_assert(offsetof(PavroParameters, src_range) == 28);
static_assert(offsetof(PavroParameters, dst_range) == 32);

class PavroImpl final : public Pavro, public vireon_plugin::VulkanOFXInstance {
 public:
  static constexpr std::uint32_t kGroupSize = 16;

  PavroImpl();
  ~PavroImpl() override;

  bool importLut(const std::vector<float>& table) override;
  bool setDevice(std::shared_ptr<IBufferManager> manager) override;
  bool render(std::shared_ptr<zenoth::core::FrameData> input, std::shared_ptr<zenoth::core::FrameData> output,
              std::uint32_t exposureIndex, std::uint32_t iso, bool applyLut) override;

  // The uniform block a render with these frames and values uploads.
  PavroParameters parameters(const zenoth::core::FrameData& input, const zenoth::core::FrameData& output,
                             std::uint32_t exposureIndex, std::uint32_t iso, bool applyLut) const;
  std::int64_t lattice() const { return lattice_; }
  std::uint64_t tableUploads() const { return tableUploads_; }

 private:
  bool createDescriptorSets();
  bool uploadTable();
  void releaseObjects();

  vireon_plugin::ImageObject input_;
  vireon_plugin::ImageObject output_;
  vireon_plugin::BufferObject lut_;
  vireon_plugin::BufferObject staging_;
  std::vector<float> table_;
  std::int64_t lattice_ = 0;
  bool tableOnDevice_ = false;  // the buffer holds table_
  std::uint64_t tableUploads_ = 0;
  KvCriticalSection queueLock_;
  std::uint32_t groupSize_[3] = {kGroupSize, kGroupSize, 1};
  VkSpecializationMapEntry groupEntries_[3] = {{0, 0, 4}, {1, 4, 4}, {2, 8, 4}};
  VkSpecializationInfo specialization_{3, groupEntries_, sizeof groupSize_, groupSize_};
};

// The exposure kernel, compiled into the plug-in.
extern const vireon_plugin::VulkanShader::Source pavro_Kernels;

}  // namespace arvo::vulkan
