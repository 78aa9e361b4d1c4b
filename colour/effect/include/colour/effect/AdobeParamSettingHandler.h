// The colour effect's parameter list and its parameter handler over one host call's parameters.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "colour/effect/IParamSettingHandler.h"
#include "framework/adobe/AdobeEffectParamUiHandler.h"
#include "framework/adobe/AdobeParams.h"
#include "vop/host/FxSuites.h"

namespace zenoth::framework::adobe {

class AdobePtrData;

// Host indices of the parameter list (0 is the input layer).
namespace ParamIndex {
enum : std::int32_t {
  NOTE = 1,
  CLIP_STATUS = 2,
  EI_MODE = 3,
  LUT_GROUP = 4,
  LUT_APPLY = 5,
  LUT_GROUP_END = 6,
  EXPOSURE_GROUP = 7,
  EXPOSURE = 8,
  EXPOSURE_GROUP_END = 9,
  EXPOSURE_SUMMARY = 10,
  CONFIGURATION_GROUP = 11,
  HIDE_NOTE = 12,
  CONFIGURATION_GROUP_END = 13,
  ACCOUNT_GROUP = 14,
  SIGN_IN = 15,
  SIGN_OUT = 16,
  VIEW_ACCOUNT = 17,
  ACCOUNT_PRIVACY = 18,
  ACCOUNT_TERMS = 19,
  ACCOUNT_GROUP_END = 20,
  HELP_GROUP = 21,
  HELP = 22,
  CHECK_INFORMATION = 23,
  APP_EULA = 24,
  APP_PRIVACY = 25,
  HELP_GROUP_END = 26,
  EI = 27,
  ISO = 28,
  HAS_EI = 29,
  HAS_LUT = 30,
  DISPLAY_EI = 31,
  DISPLAY_ISO = 32,
  DISPLAY_EXPOSURE = 33,
  MAJOR = 34,
  MINOR = 35,
  REVISION = 36,
  BUILD = 37,
  CLIP_PATH = 38,
  FPS_RATIO = 39
};
}  // namespace ParamIndex

// EI modes (the select box's item positions).
enum EIModeItem : std::int32_t { EI_MODE_METADATA = 0, EI_MODE_MANUAL = 1, EI_MODE_OFF = 2 };

class AdobeUIManager {
 public:
  // The number of parameters, the input layer included.
  static constexpr std::int32_t kParamCount = 40;
  // Declares the whole list in host order; the results of all declarations or'ed together, and
  // when they are all 0 the result of registering the custom user interface.
  static FxErr setInitialUi(const std::shared_ptr<AdobeEffectParamUiHandler>& handler);
};

class AdobeParamSettingHandler final : public zenoth::core::IParamSettingHandler {
 public:
  using Double = std::shared_ptr<zenoth::core::ISecretDouble>;
  using Int = std::shared_ptr<zenoth::core::ISecretInt>;

  // Acquires the parameter utility suite; without it the host's message is set and 13 thrown.
  AdobeParamSettingHandler(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], AdobePtrData* record);
  ~AdobeParamSettingHandler() override;
  AdobeParamSettingHandler(const AdobeParamSettingHandler&) = delete;
  AdobeParamSettingHandler& operator=(const AdobeParamSettingHandler&) = delete;

  Bool isClipPathSetByHost() override;
  bool hasExistingClipPath() override;
  Text clipPath() override;
  Text clipName() override;
  Button browseButton() override;
  Text clipStatusMessage() override;
  Bool hasEIInfo() override;
  Bool hasLUTInfo() override;
  Group EIGroup() override;
  Select EIMode() override;
  Group LUTGroup() override;
  Check LUTApply() override;
  Text LUTName() override;
  Group exposureGroup() override;
  Slider manualExposure() override;
  UInt EI() override;
  UInt ISO() override;
  Group exposureSummaryGroup() override;
  Text exposureSummaryStops() override;
  Text exposureSummaryEI() override;
  Text exposureSummaryISO() override;
  bool setExposureSummary(std::uint32_t ei, std::uint32_t iso) override;
  bool setExposureSummary(float stops, std::uint32_t ei, std::uint32_t iso) override;
  void clearExposureSummary() override;
  std::shared_ptr<arvo::vulkan::IBufferManager> getVulkanBufferManagerPtr() override;
  std::shared_ptr<arvo::vulkan::Pavro> getPavroPtr() override;
  std::shared_ptr<arvo::vulkan::AnalyzeMessageImage> getAnalyzeMessageImagePtr() override;
  std::shared_ptr<arvo::metadata::PavroReader> getPavroReaderPtr(const std::string& clipPath) override;
  bool exchangeRenderedSummary(std::uint32_t ei, std::uint32_t iso) override;

  // ---- for the host layer's command handlers ----
  UInt displayEI();
  UInt displayISO();
  Double displayExposure();
  Int majorVer();
  Int minorVer();
  Int revisionVer();
  Int buildVer();
  Double clipToTimelineFpsRatio();
  Text note();
  Check hideNote();
  // Without a stored clip path, takes the host's media path for the instance (changed is then
  // true); a stored path is never replaced.
  void updateClipPath(bool& changed);

 private:
  enum Slot : std::size_t {
    kClipSetByHost,
    kClipPath,
    kClipName,
    kBrowse,
    kClipStatus,
    kHasEI,
    kHasLUT,
    kEIGroup,
    kEIMode,
    kLUTGroup,
    kLUTApply,
    kLUTName,
    kExposureGroup,
    kExposure,
    kEI,
    kISO,
    kSummaryGroup,
    kSummaryStops,
    kSummaryEI,
    kSummaryISO,
    kDisplayEI,
    kDisplayISO,
    kDisplayExposure,
    kMajor,
    kMinor,
    kRevision,
    kBuild,
    kFpsRatio,
    kNote,
    kHideNote,
    kSlotCount
  };
  ParamAccess access(std::int32_t index);
  // Keeps the newest wrapper of an accessor (the one built by its previous call is dropped).
  template <class T>
  std::shared_ptr<T> cached(Slot slot, std::shared_ptr<T> wrapper) {
    std::lock_guard lock(m_mutex);
    m_cache[slot] = wrapper;
    return wrapper;
  }

  AdobePtrData* m_record;
  FxInData* m_in;
  FxOutData* m_out;
  FxParamDef** m_params;
  const FxParamUtilsSuite* m_suite = nullptr;
  std::mutex m_mutex;
  bool m_clipPathSetByHost = false;
  std::array<std::shared_ptr<void>, kSlotCount> m_cache;
};

}  // namespace zenoth::framework::adobe
