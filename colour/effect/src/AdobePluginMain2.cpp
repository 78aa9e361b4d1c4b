// The colour effect's main translation unit: its logger, the process-wide object, the per-instance
// records and the frame helpers of render.
#include "colour/effect/AdobePluginMain2.h"

#include <algorithm>
#include <cstring>

#include <cstdint>

#include "kv/KvCommon.h"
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

AdobePluginMain2::~AdobePluginMain2() { instances.clear(); }

std::int32_t AdobePluginMain2::getFilterInstanceID(const FxInData* in_data, FxOutData*) {
  return filterInstanceId(in_data);
}

AdobePtrData& AdobePluginMain2::getPtrData(const FxInData* in_data, FxOutData* out_data) {
  return getPtrData(getFilterInstanceID(in_data, out_data));
}

AdobePtrData& AdobePluginMain2::getPtrData(std::int32_t filterInstanceId) { return instances.get(filterInstanceId); }

std::size_t AdobePluginMain2::recordCount() const { return instances.size(); }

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
