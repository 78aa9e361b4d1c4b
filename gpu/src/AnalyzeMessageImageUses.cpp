// Giving back uses of the process-wide message compositor. Apart from the compositor itself, so
// that code which only gives uses back does not carry the embedded bitmaps.
#include "kv/KvCommon.h"
#include "arvo/vulkan/AnalyzeMessageImage.h"
#include "arvo/vulkan/Shared.h"

namespace arvo::vulkan {

void releaseAnalyzeMessageImage(std::shared_ptr<AnalyzeMessageImage>& image) {
  Shared<AnalyzeMessageImage>::release(image);
}

std::int64_t analyzeMessageImageUseCount() { return Shared<AnalyzeMessageImage>::count_; }

}  // namespace arvo::vulkan
