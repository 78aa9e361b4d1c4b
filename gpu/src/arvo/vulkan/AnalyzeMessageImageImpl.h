// The message compositor's bitmaps and their choice for an output frame.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "arvo/vulkan/AnalyzeMessageImage.h"
#include "arvo/vulkan/Blending.h"

namespace arvo::vulkan {

class AnalyzeMessageImageImpl final : public AnalyzeMessageImage {
 public:
  AnalyzeMessageImageImpl();
  ~AnalyzeMessageImageImpl() override;

  bool setDevice(std::shared_ptr<IBufferManager> manager) override;
  bool not_analyze_render(std::shared_ptr<zenoth::core::FrameData> output) override;
  bool not_analyze_select_render(std::shared_ptr<zenoth::core::FrameData> output) override;
  bool re_analyze_render(std::shared_ptr<zenoth::core::FrameData> output) override;

  bool resource();
  // The bitmap as a host frame over the embedded bytes (bottom row first); the empty frame when
  // the name is unknown or the file fails the checks.
  static zenoth::core::FrameData loadBmp(const std::string& name);
  // The entry for the output frame and the scale it is drawn at. `entries` ascend in height.
  static std::shared_ptr<zenoth::core::FrameData> selectImage(float& scale,
                                                              const std::shared_ptr<zenoth::core::FrameData>& output,
                                                              const std::vector<zenoth::core::FrameData>& entries,
                                                              float widthFactor);

  const std::shared_ptr<Blending>& blending() const { return blending_; }
  const std::vector<zenoth::core::FrameData>& notAnalyzed() const { return notAnalyzed_; }
  const std::vector<zenoth::core::FrameData>& select() const { return select_; }
  const std::vector<zenoth::core::FrameData>& reAnalyzed() const { return reAnalyzed_; }

 private:
  bool render(const std::vector<zenoth::core::FrameData>& entries, float widthFactor, Blending::BufferID tag,
              const std::shared_ptr<zenoth::core::FrameData>& output);

  std::shared_ptr<Blending> blending_;
  std::vector<zenoth::core::FrameData> notAnalyzed_;
  std::vector<zenoth::core::FrameData> select_;
  std::vector<zenoth::core::FrameData> reAnalyzed_;
};

}  // namespace arvo::vulkan
