// The colour effect's main translation unit: its logger, the process-wide object, the per-instance
// records and the frame helpers of render.
#include "colour/effect/AdobePluginMain2.h"

#include <algorithm>
#include <cstring>

#include <cstdint>

#include "kv/KvCommon.h"
#include "SuiteScoper.h"
#include "framework/adobe/NleLogger.h"
#include "framework/adobe/OpaqueData.h"
#include "framework/adobe/PluginInfo.h"
#include "zenoth/core/FrameData.h"

namespace zenoth::module::utils {
NleLogger __nle_logger(L"quon", L"nle_plugin", zenoth::framework::adobe::PLUGIN_INFO::MAJOR_VERSION,
                       zenoth::framework::adobe::PLUGIN_INFO::MINOR_VERSION);
}  // namespace zenoth::module::utils

namespace zenoth::framework::adobe {

namespace quon {
std::unique_ptr<OpaqueDataManager> g_opaqueDataManager;
}  // namespace quon

// Owns the process-wide object; destroys it when the plug-in unloads.
struct AdobePluginMain2Holder {
  std::unique_ptr<AdobePluginMain2> instance{new AdobePluginMain2};
};

namespace {
std::mutex g_creationMutex;
}  // namespace

AdobePluginMain2& AdobePluginMain2::getInstance() {
  std::lock_guard lock(g_creationMutex);
  // Made on first use, after everything set up at load: destroyed at unload before the GPU frame
  // path's process-wide objects to which its records give their uses back.
  static AdobePluginMain2Holder holder;
  return *holder.instance;
}

AdobePluginMain2::~AdobePluginMain2() {
  std::lock_guard lock(m_recordsMutex);
  instances.clear();
}

std::int32_t AdobePluginMain2::getFilterInstanceID(const FxInData* in_data, FxOutData*) {
  OptionalSuite<FxUtilitySuite> utility(in_data, FX_UTILITY_SUITE, FX_UTILITY_SUITE_VERSION);
  if (!utility || utility->get_filter_instance_id == nullptr) return 0;
  std::int32_t id = 0;
  if (utility->get_filter_instance_id(in_data->effect_ref, &id) != FX_ERR_NONE) return 0;
  return id;
}

AdobePtrData& AdobePluginMain2::getPtrData(const FxInData* in_data, FxOutData* out_data) {
  return getPtrData(getFilterInstanceID(in_data, out_data));
}

AdobePtrData& AdobePluginMain2::getPtrData(std::int32_t filterInstanceId) {
  std::lock_guard lock(m_recordsMutex);
  return instances.try_emplace(filterInstanceId).first->second;
}

std::size_t AdobePluginMain2::recordCount() const {
  std::lock_guard lock(m_recordsMutex);
  return instances.size();
}

std::shared_ptr<zenoth::core::FrameData> describeFrame(const FxLayer& layer, const FxPixelFormatSuite& pixelFormats) {
  using namespace zenoth::core;
  auto frame = std::make_shared<FrameData>();
  std::uint32_t format = 0;
  const bool known =
      pixelFormats.get_pixel_format != nullptr && pixelFormats.get_pixel_format(&layer, &format) == FX_ERR_NONE;
  frame->colorType = !known                               ? COLOR_TYPE_UNKNOWN
                     : format == FX_PIXEL_FORMAT_BGRA_8U  ? COLOR_TYPE_BGRA_8U
                     : format == FX_PIXEL_FORMAT_BGRA_16U ? COLOR_TYPE_BGRA_16U
                     : format == FX_PIXEL_FORMAT_BGRA_32F ? COLOR_TYPE_BGRA_32F
                                                          : COLOR_TYPE_UNKNOWN;
  frame->memoryType = MEMORY_TYPE_HOST;
  frame->width = layer.width;
  frame->height = layer.height;
  frame->isBottomUp = layer.rowbytes < 0 ? 1 : 0;
  frame->rowBytes = layer.rowbytes < 0 ? -layer.rowbytes : layer.rowbytes;
  frame->size = static_cast<std::uint32_t>(frame->rowBytes) * static_cast<std::uint32_t>(std::max(layer.height, 0));
  auto* data = static_cast<std::uint8_t*>(layer.data);
  if (data != nullptr && layer.rowbytes < 0 && layer.height > 0) {
    data -= static_cast<std::ptrdiff_t>(frame->rowBytes) * (layer.height - 1);
  }
  frame->data = data;
  return frame;
}

bool copyOverlap(const zenoth::core::FrameData& from, const zenoth::core::FrameData& to) {
  using zenoth::core::bytesPerPixel;
  if (from.colorType != to.colorType || bytesPerPixel(from.colorType) == 0) return false;
  if (from.data == nullptr || to.data == nullptr || from.width < 1 || from.height < 1 || to.width < 1 ||
      to.height < 1) {
    return true;  // nothing overlaps
  }
  const std::size_t pixel = bytesPerPixel(from.colorType);
  // Each row as far as both frames hold it, never past either frame's stride.
  const std::size_t bytes = std::min({static_cast<std::size_t>(std::min(from.width, to.width)) * pixel,
                                      static_cast<std::size_t>(from.rowBytes), static_cast<std::size_t>(to.rowBytes)});
  const std::int32_t rows = std::min(from.height, to.height);
  auto row = [](const zenoth::core::FrameData& f, std::int32_t y) {
    const std::int32_t memoryRow = f.isBottomUp ? f.height - 1 - y : y;
    return static_cast<std::uint8_t*>(f.data) + static_cast<std::ptrdiff_t>(memoryRow) * f.rowBytes;
  };
  for (std::int32_t y = 0; y < rows; ++y) std::memmove(row(to, y), row(from, y), bytes);
  return true;
}

std::optional<OldSequenceRecord> readOldSequenceRecord(const std::uint8_t* bytes, std::size_t size) {
  constexpr std::size_t kVersion = 2, kHasEI = 24, kHasLUT = 25, kEI = 60, kISO = 64, kPath = 332;
  if (bytes == nullptr || size < kOldSequenceRecordMinSize || bytes[kVersion] != 2) return std::nullopt;
  OldSequenceRecord record;
  record.hasEI = bytes[kHasEI] != 0;
  record.hasLUT = bytes[kHasLUT] != 0;
  std::memcpy(&record.ei, bytes + kEI, sizeof record.ei);
  std::memcpy(&record.iso, bytes + kISO, sizeof record.iso);
  if (size > kPath) {
    const auto* begin = reinterpret_cast<const char*>(bytes + kPath);
    record.clipPath.assign(begin, strnlen(begin, size - kPath));
  }
  return record;
}

}  // namespace zenoth::framework::adobe
