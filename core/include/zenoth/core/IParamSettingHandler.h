// The core's only way to an effect instance's parameters and to the objects of its clip: most
// operations hand out a fresh typed view (valid while the handler lives) bound to one parameter;
// a detached view is never null and reads false, 0 or empty.
#pragma once

#include <cstdint>
#include <memory>

#include "zenoth/core/ParamInterfaces.h"

namespace arvo::vulkan {
// Only pointers to these types cross this interface, so the forward declarations suffice; code
// that works on the objects includes their definitions itself.
class IBufferManager;
class AnalyzeMessageImage;
}  // namespace arvo::vulkan

namespace tamsa_ofx {
class KvTamsaPlugin;

// The corrections applied to one clip, and the stabilisation strength (0 to 100).
struct ApplySetting {
  // A default-constructed setting asks for no correction: the six switches are off, and the
  // strength of 50 is the middle of its range.
  bool stabilization = false;
  bool lensBreathing = false;
  bool horizonLock = false;
  bool rollingShutter = false;
  bool lensDistortion = false;
  bool cameraworkOptimization = false;
  // The type does not enforce the range of 0 to 100, so whoever fills the struct must keep to it.
  std::int32_t strength = 50;
  // Compares all seven members, and a member added later joins by itself. Two settings with
  // stabilization off but strengths 50 and 60 are therefore unequal, although neither asks for
  // stabilisation.
  friend bool operator==(const ApplySetting&, const ApplySetting&) = default;
};

// The engine's six magnifications: stabilisation value and minimum; lens breathing with
// stabilisation, value and minimum; lens breathing alone, value and minimum.
struct Magnifications {
  // Pairs of value and minimum: indices 0 and 1 for stabilisation, 2 and 3 for lens breathing with
  // stabilisation, 4 and 5 for lens breathing alone. The six ones are written out because an
  // initialiser of a single 1 would leave the other five at 0.
  float values[6] = {1, 1, 1, 1, 1, 1};
};
}  // namespace tamsa_ofx

namespace zenoth::core {

// A returned shared pointer keeps the view alive but not this handler, so code that stores a view
// must hold the handler as well.
class IParamSettingHandler {
 public:
  using Text = std::shared_ptr<ITextBoxParam>;
  using Bool = std::shared_ptr<ISecretBool>;
  using Int = std::shared_ptr<ISecretInt>;
  using Double = std::shared_ptr<ISecretDouble>;
  using String = std::shared_ptr<ISecretString>;
  using Button = std::shared_ptr<IButtonParam>;
  using Check = std::shared_ptr<ICheckBoxParam>;
  using Select = std::shared_ptr<ISelectBoxParam>;
  using Slider = std::shared_ptr<IDoubleSliderParam>;
  using Group = std::shared_ptr<IGroupBase>;

  virtual ~IParamSettingHandler() = default;

  // ---- clip identity ----
  virtual Text clipPath() = 0;
  virtual Text clipName() = 0;
  virtual String analyzedClipPath() = 0;
  virtual Bool isQRVN() = 0;
  virtual Bool isClipPathSetByHost() = 0;
  virtual bool hasExistingClipPath() = 0;
  // A detached view reads 0 too, so a 0 read here does not prove that a status was stored.
  virtual Int preCheckMetaStatus() = 0;
  virtual Int clipDuration() = 0;
  virtual Int rotate() = 0;
  // ---- analysis state ----
  virtual Button analyzeButton() = 0;
  // A stored flag apart from the editable state of analyzeButton(); nothing in this interface ties
  // the two, so a change that concerns both has to write both.
  virtual Bool analyzeButtonEnable() = 0;
  virtual Button browseButton() = 0;
  virtual Text analyzeStatusMessage() = 0;
  virtual Bool isAnalyzed() = 0;
  // Kept separately from isAnalyzed(), not derived as its opposite: both can read false, as two
  // detached views do.
  virtual Bool isNeverAnalyzed() = 0;
  virtual Bool analyzeResult() = 0;
  virtual Bool isCanceled() = 0;
  virtual Bool isNonGuaranteedMeta() = 0;
  virtual Bool displayErrorDialogMessage() = 0;
  virtual Bool isExportingProcess() = 0;
  // ---- lens distortion ----
  virtual Group lensDistortionGroup() = 0;
  virtual Check lensDistortionApply() = 0;
  virtual Bool lensDistortionEnable() = 0;
  virtual Int lensDistortionMetaStatus() = 0;
  // ---- rolling shutter ----
  virtual Group rollingShutterGroup() = 0;
  virtual Check rollingShutterApply() = 0;
  virtual Bool rollingShutterEnable() = 0;
  virtual Int rollingShutterMetaStatus() = 0;
  // ---- stabilisation ----
  virtual Group stabilizeGroup() = 0;
  virtual Bool hasStabilizeMetadata() = 0;
  virtual Check stabilizeApply() = 0;
  virtual Bool stabilizeEnable() = 0;
  virtual Select stabilizeMode() = 0;
  virtual Double stabilizeMinCropping() = 0;
  virtual Slider stabilizeMaxCropping() = 0;
  virtual Slider stabilizeAutoCropping() = 0;
  virtual Slider stabilizeManualCropping() = 0;
  // Takes the whole set of six magnifications, so the index order in Magnifications must hold on
  // both sides of this call.
  virtual bool updateAutoCroppingAmount(const tamsa_ofx::Magnifications& magnifications) = 0;
  virtual double getStabilizeMagnification() = 0;
  virtual Int stabilizeMetaStatus() = 0;
  // The view yields an item index from 0, not the 0 to 100 strength of ApplySetting, so the index
  // needs converting before it can serve as one.
  virtual Select stabStrength() = 0;
  virtual Check horizonLockApply() = 0;
  virtual Bool horizonLockEnable() = 0;
  virtual Int horizonLockMetaStatus() = 0;
  virtual Check cameraworkOptimizationApply() = 0;
  virtual Bool cameraworkOptimizationEnable() = 0;
  virtual Int cameraworkOptimizationMetaStatus() = 0;
  virtual Check allowBlackAreaApply() = 0;
  virtual Text rollingShutterHint() = 0;
  virtual Text allowBlackAreaHint() = 0;
  virtual Slider manualRollAngle() = 0;
  // ---- lens breathing ----
  virtual Group breathingGroup() = 0;
  virtual Bool hasBreathingMetadata() = 0;
  virtual Int breathingMetaStatus() = 0;
  virtual Check breathingApply() = 0;
  virtual Bool breathingEnable() = 0;
  virtual Select breathingMode() = 0;
  // This view and the next two share one type and differ only in the name's suffix, so the
  // compiler does not catch a mix-up.
  virtual Double breathingMinCropping__B() = 0;
  virtual Double breathingMinCropping_SB() = 0;
  virtual Double breathingMinCropping() = 0;
  virtual Double breathingAutoCropping__B() = 0;
  virtual Double breathingAutoCropping_SB() = 0;
  virtual Slider breathingMaxCropping() = 0;
  // A slider with limits of its own, whereas the two suffixed auto values above are plain hidden
  // doubles.
  virtual Slider breathingAutoCropping() = 0;
  virtual Slider breathingManualCropping() = 0;
  virtual double getBreathingMagnification() = 0;
  // ---- output summary ----
  virtual Group outputSummeryGroup() = 0;
  virtual Int sourceResolutionWidth() = 0;
  virtual Int sourceResolutionHeight() = 0;
  virtual Text sourceResolutionString() = 0;
  virtual Text correctedResolutionString() = 0;
  virtual bool updateResolution(double scale) = 0;
  // ---- values answered detached ----
  virtual String stabilizeGraphData() = 0;
  virtual Int markpointsStartFrame() = 0;
  virtual Int markpointsDuration() = 0;
  // Being detached, this reads false whatever the project, so a condition on it takes its false
  // branch.
  virtual Bool isNewerThanV2_0_0() = 0;
  virtual Bool isPostUpgradeAnalysisPending() = 0;
  virtual String versionString() = 0;
  // ---- instance objects ----
  virtual void disableAllUIParameter() = 0;
  virtual std::shared_ptr<tamsa_ofx::KvTamsaPlugin> getKvTamsaPlugin() = 0;
  // Fills the caller's struct and reports no failure; passing a freshly constructed one means that
  // anything left unwritten reads as the defaults.
  virtual void getApplySetting(tamsa_ofx::ApplySetting& out) = 0;
  // Takes no argument, so changes made to a struct obtained from getApplySetting() do not travel
  // back through this call.
  virtual void setApplySetting() = 0;
  virtual std::shared_ptr<arvo::vulkan::IBufferManager> getVulkanBufferManagerPtr() = 0;
  virtual std::shared_ptr<arvo::vulkan::AnalyzeMessageImage> getAnalyzeMessageImagePtr() = 0;
};

}  // namespace zenoth::core
