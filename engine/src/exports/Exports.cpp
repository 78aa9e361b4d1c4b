// The library's entry points: the only symbols it exports.
#include "Engine.h"
#include "FrameMetadata.h"
#include "Limits.h"
#include "VulkanFrames.h"
#include "velm/VelmLib.h"

#include <cstring>
#include <new>
#include <string>

#define VELM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr const char* kVersionText = "VELMLib2 stand-in 1.0.0";

}  // namespace

// The stand-in always uses the Vulkan loader it is linked with; the two arguments are accepted and
// not used.
VELM_EXPORT velm::IVelmMgr* createVelmMgr(bool /*useVulkanDynamicLoad*/, const char* /*vulkanLibraryFolder*/) {
  try {
    velm_engine::TestSettings settings = velm_engine::testSettingsFromEnvironment();
    if (settings.fails(velm_engine::Step::Create)) return nullptr;
    return new velm_engine::Engine(std::move(settings));
  } catch (...) {
    return nullptr;
  }
}

VELM_EXPORT void destroyVelmMgr(velm::IVelmMgr* engine) { delete static_cast<velm_engine::Engine*>(engine); }

// Called with a null text to learn the length, then with a buffer of that length; the text is not
// terminated.
VELM_EXPORT velm::Result getVelmVersion(velm::VersionText* version) {
  if (!version) return velm::kErrInvalidArg;
  try {
    const velm_engine::TestSettings settings = velm_engine::testSettingsFromEnvironment();
    std::string text = settings.hasVersion ? settings.version : kVersionText;
    if (settings.fails(velm_engine::Step::Version)) text.clear();
    const auto length = static_cast<std::uint32_t>(text.size());
    if (!version->text) {
      version->length = length;
      return velm::kOk;
    }
    const std::uint32_t copied = version->length < length ? version->length : length;
    if (copied) std::memcpy(version->text, text.data(), copied);
    version->length = copied;
    return velm::kOk;
  } catch (...) {
    return velm::kErrFailed;
  }
}

// Support of the clip from its first frame's record, before any parse.
VELM_EXPORT velm::Result isSupported(velm::Correction correction, const velm::Config& config, velm::Data nrtXml,
                                     velm::Data nrtBinary, velm::Data firstFrame, velm::Flag* flag,
                                     velm::Capability* capability) {
  using namespace velm_engine;
  try {
    if (testSettingsFromEnvironment().fails(Step::IsSupported)) return velm::kErrFault;
    auto valid = [](const velm::Data& d, std::uint32_t limit) { return d.size <= limit && (d.size == 0 || d.data); };
    if (!flag || !capability || correction < velm::kCorrectionStabilize || correction > velm::kCorrectionBoth ||
        config.format > velm::kFormatOther || !valid(nrtXml, kMaxNrtXmlBytes) ||
        !valid(nrtBinary, kMaxNrtBinaryBytes) || !valid(firstFrame, kMaxFrameRecordBytes)) {
      return velm::kErrInvalidArg;
    }
    ParsedClip clip;
    clip.frames.resize(1);
    std::vector<std::uint8_t> scratch;
    if (!readFrameRecord(config.format, static_cast<const std::uint8_t*>(firstFrame.data), firstFrame.size,
                         clip.frames[0], scratch)) {
      return velm::kErrInvalidData;
    }
    clip.summarize();
    const Support support = supportOf(clip, correction);
    *flag = support.flag;
    *capability = support.capability;
    return velm::kOk;
  } catch (...) {
    return velm::kErrFailed;
  }
}

#ifndef VELM_WITHOUT_SET_DATA
// Reserved for settings handed to the engine; the stand-in takes none.
VELM_EXPORT velm::Result setData(velm::IVelmMgr* /*engine*/, std::uint32_t /*key*/, const velm::Data* /*data*/) {
  return velm::kErrNotImplemented;
}
#endif

// Whether the engine can render on the device: its physical device has a graphics queue family.
VELM_EXPORT velm::Result isDeviceSupported(const velm::Device* device, bool* supported) {
  if (!supported) return velm::kErrInvalidArg;
  try {
    *supported = device && device->record && velm_engine::VulkanFrames::isUsable(device->record->physicalDevice);
    return velm::kOk;
  } catch (...) {
    return velm::kErrFailed;
  }
}
