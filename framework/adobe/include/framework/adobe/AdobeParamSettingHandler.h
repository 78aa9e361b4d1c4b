// The parameter handler of one host call: the core's IParamSettingHandler over the call's
// parameter array, the magnification arithmetic, the clip's analysis object and apply settings,
// and the instance's GPU objects.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "framework/adobe/AdobeParams.h"
#include "vop/host/FxSuites.h"
#include "zenoth/core/IParamSettingHandler.h"

namespace zenoth::framework::adobe {

class AdobePtrData;

// Host indices of the parameter list.
namespace ParamIndex {
enum : std::int32_t {
  NOTE = 1,
  ANALYZE_BUTTON = 2,
  ANALYZE_STATUS = 3,
  LENS_DISTORTION_GROUP = 4,
  LENS_DISTORTION_APPLY = 5,
  LENS_DISTORTION_GROUP_END = 6,
  BREATHING_GROUP = 7,
  BREATHING_APPLY = 8,
  BREATHING_MODE = 9,
  BREATHING_AUTO = 10,
  BREATHING_MANUAL = 11,
  BREATHING_GROUP_END = 12,
  ROLLING_SHUTTER_GROUP = 13,
  ROLLING_SHUTTER_APPLY = 14,
  ROLLING_SHUTTER_HINT = 15,
  ROLLING_SHUTTER_GROUP_END = 16,
  STABILIZE_GROUP = 17,
  STABILIZE_APPLY = 18,
  STABILIZE_MODE = 19,
  STABILIZE_AUTO = 20,
  STABILIZE_MANUAL = 21,
  STABILIZE_STRENGTH = 22,
  HORIZON_LOCK_APPLY = 23,
  HORIZON_LOCK_NOTE = 24,
  MANUAL_ROLL_ANGLE = 25,
  CAMERAWORK_APPLY = 26,
  ALLOW_BLACK_AREA_APPLY = 27,
  ALLOW_BLACK_AREA_HINT = 28,
  STABILIZE_GROUP_END = 29,
  OUTPUT_SUMMARY = 30,
  HIDE_NOTE = 32,
  CLIP_DURATION = 47,
  SOURCE_WIDTH = 48,
  SOURCE_HEIGHT = 49,
  ROTATE = 50,
  PRE_CHECK_META_STATUS = 51,
  QVRN = 52,
  ENABLE_ANALYZE = 53,
  ANALYZED = 54,
  NEVER_ANALYZED = 55,
  NONGUARANTEED_METADATA = 56,
  CANCELED = 57,
  STABILIZATION_METADATA = 58,
  BREATHING_METADATA = 59,
  STABILIZATION_ENABLE = 60,
  BREATHING_ENABLE = 61,
  HORIZON_LOCK_ENABLE = 62,
  LENS_DISTORTION_ENABLE = 63,
  ROLLING_SHUTTER_ENABLE = 64,
  CAMERAWORK_ENABLE = 65,
  ANALYZE_RESULT = 66,
  STABILIZE_META_STATUS = 67,
  BREATHING_META_STATUS = 68,
  HORIZON_LOCK_META_STATUS = 69,
  ROLLING_SHUTTER_META_STATUS = 70,
  LENS_DISTORTION_META_STATUS = 71,
  CAMERAWORK_META_STATUS = 72,
  STABILIZE_MIN_CROPPING = 73,
  STABILIZE_MAX_CROPPING = 74,
  BREATHING_AUTO_B = 75,
  BREATHING_AUTO_SB = 76,
  BREATHING_MIN_B = 77,
  BREATHING_MIN_SB = 78,
  BREATHING_MIN = 79,
  BREATHING_MAX = 80,
  MAJOR = 81,
  MINOR = 82,
  REVISION = 83,
  BUILD = 84,
  CLIP_PATH = 85,
  ANALYZED_CLIP_PATH = 86,
  FPS_RATIO = 87,
  DATA_FROM_OLD_VER = 88,
  SET_DEFAULTS = 89,
  MIGRATED = 90,
  STABILIZE_AUTO_OLD = 91,
  STABILIZE_MANUAL_OLD = 92,
  BREATHING_AUTO_OLD = 93,
  BREATHING_MANUAL_OLD = 94
};
}  // namespace ParamIndex

// The analysis objects of the process, one per clip path, held weakly (an object lives while an
// instance record holds it); and the factory that makes them (set by the analysis code; without
// one no object is made). Every access is locked.
class AnalysisObjects {
 public:
  using Factory = std::function<std::shared_ptr<tamsa_ofx::KvTamsaPlugin>(const std::string& path)>;
  static Factory setFactory(Factory factory);
  // Sets the factory only when none is set; true when it was set.
  static bool setFactoryUnlessSet(Factory factory);
  // The live object of the key, or a new one from the factory (empty without a factory). A live
  // object that holds another clip than the one at the path now (a clip copied over it) is not
  // handed out: a new one takes its place for the key.
  static std::shared_ptr<tamsa_ofx::KvTamsaPlugin> find(const std::string& key, const std::string& path);
};

// The clip whose analysis object serves an instance: the clip the instance has now (its clip
// path), never a clip it had before; the analysed clip's path only while it has no clip path.
std::string analysisClipPath(zenoth::core::IParamSettingHandler& handler);

// The apply settings of each clip path; a path not yet known has all off and strength 50. Locked.
class ApplySettingManager {
 public:
  static tamsa_ofx::ApplySetting get(const std::string& path);
  static void set(const std::string& path, const tamsa_ofx::ApplySetting& setting);
};

// The strength levels of the five strength items.
inline constexpr std::int32_t kStrengthLevels[5] = {0, 20, 50, 70, 100};

class AdobeParamSettingHandler : public zenoth::core::IParamSettingHandler {
 public:
  // Acquires the parameter utility suite; without it the host's message is set and 13 thrown.
  AdobeParamSettingHandler(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], AdobePtrData* record);
  ~AdobeParamSettingHandler() override;
  AdobeParamSettingHandler(const AdobeParamSettingHandler&) = delete;
  AdobeParamSettingHandler& operator=(const AdobeParamSettingHandler&) = delete;

  Text clipPath() override;
  Text clipName() override;
  String analyzedClipPath() override;
  Bool isQRVN() override;
  Bool isClipPathSetByHost() override;
  bool hasExistingClipPath() override;
  Int preCheckMetaStatus() override;
  Int clipDuration() override;
  Int rotate() override;
  Button analyzeButton() override;
  Bool analyzeButtonEnable() override;
  Button browseButton() override;
  Text analyzeStatusMessage() override;
  Bool isAnalyzed() override;
  Bool isNeverAnalyzed() override;
  Bool analyzeResult() override;
  Bool isCanceled() override;
  Bool isNonGuaranteedMeta() override;
  Bool displayErrorDialogMessage() override;
  Bool isExportingProcess() override;
  Group lensDistortionGroup() override;
  Check lensDistortionApply() override;
  Bool lensDistortionEnable() override;
  Int lensDistortionMetaStatus() override;
  Group rollingShutterGroup() override;
  Check rollingShutterApply() override;
  Bool rollingShutterEnable() override;
  Int rollingShutterMetaStatus() override;
  Group stabilizeGroup() override;
  Bool hasStabilizeMetadata() override;
  Check stabilizeApply() override;
  Bool stabilizeEnable() override;
  Select stabilizeMode() override;
  Double stabilizeMinCropping() override;
  Slider stabilizeMaxCropping() override;
  Slider stabilizeAutoCropping() override;
  Slider stabilizeManualCropping() override;
  bool updateAutoCroppingAmount(const tamsa_ofx::Magnifications& magnifications) override;
  double getStabilizeMagnification() override;
  Int stabilizeMetaStatus() override;
  Select stabStrength() override;
  Check horizonLockApply() override;
  Bool horizonLockEnable() override;
  Int horizonLockMetaStatus() override;
  Check cameraworkOptimizationApply() override;
  Bool cameraworkOptimizationEnable() override;
  Int cameraworkOptimizationMetaStatus() override;
  Check allowBlackAreaApply() override;
  Text rollingShutterHint() override;
  Text allowBlackAreaHint() override;
  Slider manualRollAngle() override;
  Group breathingGroup() override;
  Bool hasBreathingMetadata() override;
  Int breathingMetaStatus() override;
  Check breathingApply() override;
  Bool breathingEnable() override;
  Select breathingMode() override;
  Double breathingMinCropping__B() override;
  Double breathingMinCropping_SB() override;
  Double breathingMinCropping() override;
  Double breathingAutoCropping__B() override;
  Double breathingAutoCropping_SB() override;
  Slider breathingMaxCropping() override;
  Slider breathingAutoCropping() override;
  Slider breathingManualCropping() override;
  double getBreathingMagnification() override;
  Group outputSummeryGroup() override;
  Int sourceResolutionWidth() override;
  Int sourceResolutionHeight() override;
  Text sourceResolutionString() override;
  Text correctedResolutionString() override;
  bool updateResolution(double scale) override;
  String stabilizeGraphData() override;
  Int markpointsStartFrame() override;
  Int markpointsDuration() override;
  Bool isNewerThanV2_0_0() override;
  Bool isPostUpgradeAnalysisPending() override;
  String versionString() override;
  void disableAllUIParameter() override;
  std::shared_ptr<tamsa_ofx::KvTamsaPlugin> getKvTamsaPlugin() override;
  void getApplySetting(tamsa_ofx::ApplySetting& out) override;
  void setApplySetting() override;
  std::shared_ptr<arvo::vulkan::IBufferManager> getVulkanBufferManagerPtr() override;
  std::shared_ptr<arvo::vulkan::AnalyzeMessageImage> getAnalyzeMessageImagePtr() override;

  // ---- for the host layer's command handlers ----
  bool isUseDefault();
  Bool isDataFromOldVer();
  Bool isSetDefaults();
  Bool isMigrated();
  Text note();
  Text horizonLockNote();
  Check hideNote();
  Int majorVer();
  Int minorVer();
  Int revisionVer();
  Int buildVer();
  Double clipToTimelineFpsRatio();
  Double stabilizeAutoCroppingOld();
  Double stabilizeManualCroppingOld();
  Double breathingAutoCroppingOld();
  Double breathingManualCroppingOld();
  double getMagnification();
  void getAnalyzeResultAndMessage(bool& success, std::wstring& message);
  void updateClipPath(bool& changed);

 private:
  // Where a view of this handler works: with the use-default flag for UD views.
  ParamAccess access(std::int32_t index, bool useDefault);
  std::string keyText();

  AdobePtrData* m_record;
  FxInData* m_in;
  FxOutData* m_out;
  FxParamDef** m_params;
  const FxParamUtilsSuite* m_suite = nullptr;
  std::mutex m_wrapperMutex;
  std::mutex m_useDefaultMutex;
};

}  // namespace zenoth::framework::adobe
