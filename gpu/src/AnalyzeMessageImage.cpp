// The message compositor: the bitmaps of its three messages, the choice of size and scale for an
// output frame, and the process-wide instance.
#include <algorithm>
#include <cstring>

#include "kv/KvCommon.h"
#include "arvo/vulkan/AnalyzeMessageImageImpl.h"
#include "arvo/vulkan/MessageBitmapList.h"
#include "arvo/vulkan/Shared.h"

namespace arvo::vulkan {

using zenoth::core::FrameData;

namespace {

// The value is built byte by byte because the header fields read here, such as the one at offset
// 10, need not be aligned. Bytes 00 05 00 00 give 1280.
std::uint32_t readLE32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
std::uint16_t readLE16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

}  // namespace

AnalyzeMessageImageImpl::AnalyzeMessageImageImpl() {
  resource();
  blending_ = createBlendingAll();
}

AnalyzeMessageImageImpl::~AnalyzeMessageImageImpl() {
  reAnalyzed_.clear();
  select_.clear();
  notAnalyzed_.clear();
  blending_.reset();
}

bool AnalyzeMessageImageImpl::resource() {
  // Each list runs from the smaller bitmap to the larger, an order selectImage relies on. A bitmap
  // that fails to load still takes its place as an empty entry.
  notAnalyzed_.push_back(loadBmp("PreviewNotAnalyzed1280x720.bmp"));
  notAnalyzed_.push_back(loadBmp("PreviewNotAnalyzed1920x1080.bmp"));
  select_.push_back(loadBmp("PreviewNotAnalyzedSelect1280x720.bmp"));
  select_.push_back(loadBmp("PreviewNotAnalyzedSelect1920x1080.bmp"));
  reAnalyzed_.push_back(loadBmp("ReAnalyzed1280x720.bmp"));
  reAnalyzed_.push_back(loadBmp("ReAnalyzed1920x1080.bmp"));
  return true;
}

FrameData AnalyzeMessageImageImpl::loadBmp(const std::string& name) {
  const auto [size, bytes] = get_analyze_bin_resource(name);
  // This test comes before any header field is read, since the reads below reach as far as byte
  // 33.
  if (bytes == nullptr || size < VOP_MESSAGE_BITMAP_HEADER_BYTES) {
    return {};
  }
  const std::uint32_t compression = readLE32(bytes + 30);
  if (bytes[0] != 'B' || bytes[1] != 'M' || readLE16(bytes + 26) != 1 || readLE16(bytes + 28) != 32 ||
      (compression != 0 && compression != 3)) {
    return {};
  }
  const std::uint32_t offset = readLE32(bytes + 10);
  const std::uint32_t width = readLE32(bytes + 18);
  const std::uint32_t height = readLE32(bytes + 22);
  // The pixels the header claims must lie inside the file.
  const std::uint64_t pixels = 4ull * width * height;
  // The width limit keeps 4 * width within the signed rowBytes. A top-down bitmap stores a
  // negative height, which reads as more than 0x7fffffff and is refused, so isBottomUp can be
  // fixed at 1 below. The offset is compared with the size first, so that size - offset cannot
  // wrap.
  if (width == 0 || height == 0 || width > 0x7fffffffu / 4 || height > 0x7fffffffu || offset > size ||
      pixels > size - offset || pixels > 0xffffffffull) {
    return {};
  }
  FrameData entry;
  entry.data = const_cast<std::uint8_t*>(bytes + offset);  // read only: the compositor copies it
  entry.memoryType = zenoth::core::MEMORY_TYPE_HOST;
  entry.colorType = zenoth::core::COLOR_TYPE_RGBA_8U;
  entry.size = static_cast<std::uint32_t>(pixels);
  entry.width = static_cast<std::int32_t>(width);
  entry.height = static_cast<std::int32_t>(height);
  entry.rowBytes = static_cast<std::int32_t>(4 * width);
  entry.isBottomUp = 1;
  return entry;
}

// The target height is the smaller of the output height and the factored output width. With
// bitmaps 720 and 1080 high and a factor of 1, a 3840x2160 frame has target 2160 and takes the
// 1080 one at scale 2. A 640x360 frame is too small for either and takes the front one at scale
// 0.5.
std::shared_ptr<FrameData> AnalyzeMessageImageImpl::selectImage(float& scale, const std::shared_ptr<FrameData>& output,
                                                                const std::vector<FrameData>& entries,
                                                                float widthFactor) {
  if (!output || entries.empty()) {
    return nullptr;
  }
  const float target = std::min(static_cast<float>(output->height), static_cast<float>(output->width) * widthFactor);
  const FrameData* chosen = &entries.front();
  if (static_cast<float>(chosen->height) <= target) {
    for (const auto& entry : entries) {
      if (static_cast<float>(entry.height) <= target) {
        chosen = &entry;  // ties go to the larger bitmap
      }
    }
  }
  // An entry that failed to load has height 0 and gets scale 0 instead of a division by zero;
  // render then refuses it.
  scale = chosen->height > 0 ? target / static_cast<float>(chosen->height) : 0.0f;
  return std::make_shared<FrameData>(*chosen);
}

bool AnalyzeMessageImageImpl::setDevice(std::shared_ptr<IBufferManager> manager) {
  if (!blending_) {
    return false;
  }
  blending_->setDevice(std::move(manager));
  return true;
}

// The output is passed as back frame too, so the message is blended over what the frame already
// holds. Each list has a tag of its own, under which the uploaded bitmap is kept between calls;
// the two sizes of a list are told apart by their byte length.
bool AnalyzeMessageImageImpl::render(const std::vector<FrameData>& entries, float widthFactor, Blending::BufferID tag,
                                     const std::shared_ptr<FrameData>& output) {
  if (!blending_) {
    return false;
  }
  float scale = 0.0f;
  std::shared_ptr<FrameData> fore = selectImage(scale, output, entries, widthFactor);
  if (!fore || fore->data == nullptr || !(scale > 0.0f)) {
    return false;  // a bitmap that failed to load, or an empty output frame
  }
  return blending_->render(fore, tag, output, output, scale);
}

bool AnalyzeMessageImageImpl::not_analyze_render(std::shared_ptr<FrameData> output) {
  return render(notAnalyzed_, 1.0f, Blending::BufferID_NotAnalyze, output);
}

bool AnalyzeMessageImageImpl::not_analyze_select_render(std::shared_ptr<FrameData> output) {
  // The factor 0.75 matters only for frames narrower than 4:3. At 1920x1080 the target stays 1080,
  // while at 1080x1920 it is 810 instead of 1080.
  return render(select_, 0.75f, Blending::BufferID_NotAnalyzeSelect, output);
}

bool AnalyzeMessageImageImpl::re_analyze_render(std::shared_ptr<FrameData> output) {
  return render(reAnalyzed_, 1.0f, Blending::BufferID_ReAnalyze, output);
}

std::shared_ptr<AnalyzeMessageImage> createAnalyzeMessageImage() { return std::make_shared<AnalyzeMessageImageImpl>(); }

std::shared_ptr<AnalyzeMessageImage> getAnalyzeMessageImage() {
  return Shared<AnalyzeMessageImage>::get(createAnalyzeMessageImage);
}

}  // namespace arvo::vulkan
