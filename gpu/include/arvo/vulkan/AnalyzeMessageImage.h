// The message compositor: blends the message that suits a frame's size (the clip has not been
// analysed, select its path, analyse again) over a device-side output frame. One process-wide
// instance, one use per effect instance.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>

#include "zenoth/core/FrameData.h"

namespace arvo::vulkan {

class IBufferManager;

class AnalyzeMessageImage {
 public:
  virtual ~AnalyzeMessageImage() = default;
  // Hands the buffer manager's device to the compositor; false when there is no compositor.
  virtual bool setDevice(std::shared_ptr<IBufferManager> manager) = 0;
  // Each blends its message over the output frame (a frame of the buffer manager) in place.
  virtual bool not_analyze_render(std::shared_ptr<zenoth::core::FrameData> output) = 0;
  virtual bool not_analyze_select_render(std::shared_ptr<zenoth::core::FrameData> output) = 0;
  virtual bool re_analyze_render(std::shared_ptr<zenoth::core::FrameData> output) = 0;
};

std::shared_ptr<AnalyzeMessageImage> createAnalyzeMessageImage();
// Takes one use of the process-wide instance, made by the first use. Not thread-safe: callers
// serialise uses.
std::shared_ptr<AnalyzeMessageImage> getAnalyzeMessageImage();
// Gives one use back and empties the pointer; an empty pointer is ignored.
void releaseAnalyzeMessageImage(std::shared_ptr<AnalyzeMessageImage>& image);
// Uses of the process-wide instance now held.
std::int64_t analyzeMessageImageUseCount();

// The embedded bitmap files, found by file name in any letter case (a folder part is ignored).
// (byte size, first byte), or (0, null) for an unknown name.
std::pair<std::uint64_t, const std::uint8_t*> get_analyze_bin_resource(const std::string& name);
bool analyze_resource_exists(const std::string& name);
// A copy of the named file's bytes in a new stream; none for an unknown name.
std::unique_ptr<std::stringstream> get_analyze_resource(const std::string& name);
// The name in lower case.
std::string get_analyze_path(std::string name);

}  // namespace arvo::vulkan
