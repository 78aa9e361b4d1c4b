/*
 * Gives the core access to an effect instance's settings through the host's parameters, and keeps
 * two process-wide tables, of analysis objects and of apply settings. A handler is made around the
 * host's current pointers; its accessors build a small wrapper on request, which takes a
 * ParamAccess with the parameter's index and the handler's shared pointers. The clip path, read
 * through the same wrappers, is the key into both tables, so instances on one clip meet there.
 * What has to outlast the handler is stored in the instance's record, if one was passed.
 */
#include "framework/adobe/AdobeParamSettingHandler.h"

#include <algorithm>

#include "kv/KvCommon.h"
#include "SuiteScoper.h"
#include "framework/adobe/AdobeEffectParamUiHandler.h"
#include "framework/adobe/AdobeEffectUtil.h"
#include "framework/adobe/AdobeParamSettingHandlerGPU.h"
#include "framework/adobe/AdobeParams.h"
#include "framework/adobe/AdobePluginMain2.h"
#include "framework/adobe/AdobePtrData.h"
#include "tamsa_ofx/KvTamsaPlugin.h"
#include "velm_manager/VelmManager.h"
#include "zenoth/core/CorrectionState.h"
#include "zenoth/core/EffectParamUiLabel.h"
#include "zenoth/core/FileAnalyzeUsecases.h"

namespace zenoth::framework::adobe {

namespace P = ParamIndex;
using zenoth::core::IParamSettingHandler;

// ---- process-wide tables ----

namespace {

// The table holds weak references and so keeps no analysis object alive; an object lasts as long
// as a record or another user holds it. The mutex guards the factory as well as the map.
struct AnalysisTable {
  std::mutex mutex;
  AnalysisObjects::Factory factory;
  std::map<std::string, std::weak_ptr<tamsa_ofx::KvTamsaPlugin>> objects;
};

AnalysisTable& analysisTable() {
  // A local static is built on first use, and the language makes that safe when several threads
  // arrive together.
  static AnalysisTable table;
  return table;
}

struct ApplyTable {
  std::mutex mutex;
  std::map<std::string, tamsa_ofx::ApplySetting> settings;
};

ApplyTable& applyTable() {
  static ApplyTable table;
  return table;
}

// Shortens the accessors below: the new wrapper converts to the interface pointer the accessor
// returns.
template <class T, class... A>
std::shared_ptr<T> make(A&&... args) {
  return std::make_shared<T>(std::forward<A>(args)...);
}

}  // namespace

// Hands back the factory that was in place, so a caller can restore it later. Objects already made
// are not affected.
AnalysisObjects::Factory AnalysisObjects::setFactory(Factory factory) {
  AnalysisTable& t = analysisTable();
  std::lock_guard lock(t.mutex);
  Factory previous = std::move(t.factory);
  t.factory = std::move(factory);
  return previous;
}

// Test and assignment happen under one lock, so of several callers exactly one installs its
// factory and gets true.
bool AnalysisObjects::setFactoryUnlessSet(Factory factory) {
  AnalysisTable& t = analysisTable();
  std::lock_guard lock(t.mutex);
  if (t.factory) return false;
  t.factory = std::move(factory);
  return true;
}

// Returns the living object for the key or makes one for the path. The lock is held while the
// factory runs, so two threads asking for one key get the same object; for that reason the factory
// must not call back into AnalysisObjects, whose mutex is not recursive.
std::shared_ptr<tamsa_ofx::KvTamsaPlugin> AnalysisObjects::find(const std::string& key, const std::string& path) {
  AnalysisTable& t = analysisTable();
  std::lock_guard lock(t.mutex);
  std::weak_ptr<tamsa_ofx::KvTamsaPlugin>& slot = t.objects[key];
  // An object that has gone over to another clip is not reused. The slot is pointed at a new one,
  // while present holders of the old object keep it.
  if (auto live = slot.lock(); live && !live->holdsAnotherClip()) return live;
  if (!t.factory) return {};
  std::shared_ptr<tamsa_ofx::KvTamsaPlugin> made = t.factory(path);
  // Only the weak reference stays here; the caller must hold the returned pointer or the object
  // ends with it.
  slot = made;
  return made;
}

// The path under which a clip's analysis and settings are filed: the instance's clip path, or the
// path of the analysed clip while the first is empty. The result is empty when both are, and
// callers then skip the tables.
std::string analysisClipPath(zenoth::core::IParamSettingHandler& handler) {
  std::string path = handler.clipPath()->get();
  if (path.empty()) path = handler.analyzedClipPath()->get();
  return path;
}

tamsa_ofx::ApplySetting ApplySettingManager::get(const std::string& path) {
  ApplyTable& t = applyTable();
  std::lock_guard lock(t.mutex);
  // A path not seen before gets a default setting stored on the spot. The caller receives a copy,
  // so later changes to the table do not reach it.
  return t.settings[path];
}

void ApplySettingManager::set(const std::string& path, const tamsa_ofx::ApplySetting& setting) {
  ApplyTable& t = applyTable();
  std::lock_guard lock(t.mutex);
  t.settings[path] = setting;
}

// ---- the handler ----

std::shared_ptr<AdobeParamSettingHandler> AdobeUsecases2::getParamSetting(FxInData* in_data, FxOutData* out_data,
                                                                          FxParamDef* params[], AdobePtrData* record) {
  return std::make_shared<AdobeParamSettingHandler>(in_data, out_data, params, record);
}

// record may be null; the methods that need it test for that. The host pointers are only borrowed,
// and in_data has to stay valid until the destructor has released the suite.
AdobeParamSettingHandler::AdobeParamSettingHandler(FxInData* in_data, FxOutData* out_data, FxParamDef* params[],
                                                   AdobePtrData* record)
    : m_record(record), m_in(in_data), m_out(out_data), m_params(params) {
  m_suite = acquireSuite<FxParamUtilsSuite>(in_data, out_data, FX_PARAM_UTILS_SUITE, FX_PARAM_UTILS_SUITE_VERSION);
}

AdobeParamSettingHandler::~AdobeParamSettingHandler() {
  if (m_suite != nullptr) releaseSuite(m_in, FX_PARAM_UTILS_SUITE, FX_PARAM_UTILS_SUITE_VERSION);
}

// Collects what a wrapper needs to reach one host parameter. The wrapper receives the address of
// this handler's mutex, so it must not outlive the handler. An index of -1 stands for no host
// parameter.
ParamAccess AdobeParamSettingHandler::access(std::int32_t index, bool useDefault) {
  ParamAccess a;
  a.index = index;
  a.in = m_in;
  a.params = m_params;
  a.suite = m_suite;
  a.mutex = &m_wrapperMutex;
  a.useDefault = useDefault;
  return a;
}

// Tells whether values are to be taken from the parameters' defaults, which migration of older
// sequence data switches on through the default of this flag. The flag itself is accessed with a
// fixed true; asking isUseDefault here would recurse without end.
bool AdobeParamSettingHandler::isUseDefault() {
  std::lock_guard lock(m_useDefaultMutex);
  return SecretBoolParam(access(P::DATA_FROM_OLD_VER, true)).getDefault();
}

// The flag is read anew each time an accessor runs and is then fixed in the wrapper. A wrapper
// obtained before migration keeps the earlier choice, so fetch a new one afterwards.
#define VOP_UD isUseDefault()
IParamSettingHandler::Text AdobeParamSettingHandler::clipPath() {
  return make<SecretStringParam>(access(P::CLIP_PATH, VOP_UD));
}
// No row of the host's list belongs to this text, hence the index -1.
IParamSettingHandler::Text AdobeParamSettingHandler::clipName() { return make<TextBoxParam>(access(-1, false)); }
IParamSettingHandler::String AdobeParamSettingHandler::analyzedClipPath() {
  return make<SecretStringParam>(access(P::ANALYZED_CLIP_PATH, VOP_UD));
}
IParamSettingHandler::Bool AdobeParamSettingHandler::isQRVN() { return make<SecretBoolParam>(access(P::QVRN, VOP_UD)); }
// Built without a ParamAccess, so it is tied to no host parameter; every call makes a new object.
// The other accessors that pass no arguments work the same way.
IParamSettingHandler::Bool AdobeParamSettingHandler::isClipPathSetByHost() { return make<SecretBool>(); }
IParamSettingHandler::Int AdobeParamSettingHandler::preCheckMetaStatus() {
  return make<SecretIntParam>(access(P::PRE_CHECK_META_STATUS, VOP_UD));
}
IParamSettingHandler::Int AdobeParamSettingHandler::clipDuration() {
  return make<SecretIntParam>(access(P::CLIP_DURATION, VOP_UD));
}
IParamSettingHandler::Int AdobeParamSettingHandler::rotate() { return make<SecretIntParam>(access(P::ROTATE, VOP_UD)); }
IParamSettingHandler::Button AdobeParamSettingHandler::analyzeButton() {
  return make<ButtonParam>(access(P::ANALYZE_BUTTON, false));
}
IParamSettingHandler::Bool AdobeParamSettingHandler::analyzeButtonEnable() {
  return make<SecretBoolParam>(access(P::ENABLE_ANALYZE, VOP_UD));
}
IParamSettingHandler::Button AdobeParamSettingHandler::browseButton() { return make<ButtonParam>(access(-1, false)); }
IParamSettingHandler::Text AdobeParamSettingHandler::analyzeStatusMessage() {
  return make<TextBoxParam>(access(P::ANALYZE_STATUS, false));
}
IParamSettingHandler::Bool AdobeParamSettingHandler::isAnalyzed() {
  return make<SecretBoolParam>(access(P::ANALYZED, VOP_UD));
}
IParamSettingHandler::Bool AdobeParamSettingHandler::isNeverAnalyzed() {
  return make<SecretBoolParam>(access(P::NEVER_ANALYZED, VOP_UD));
}
IParamSettingHandler::Bool AdobeParamSettingHandler::analyzeResult() {
  return make<SecretBoolParam>(access(P::ANALYZE_RESULT, VOP_UD));
}
IParamSettingHandler::Bool AdobeParamSettingHandler::isCanceled() {
  return make<SecretBoolParam>(access(P::CANCELED, VOP_UD));
}
IParamSettingHandler::Bool AdobeParamSettingHandler::isNonGuaranteedMeta() {
  return make<SecretBoolParam>(access(P::NONGUARANTEED_METADATA, VOP_UD));
}
IParamSettingHandler::Bool AdobeParamSettingHandler::displayErrorDialogMessage() { return make<SecretBool>(); }
IParamSettingHandler::Bool AdobeParamSettingHandler::isExportingProcess() { return make<SecretBool>(); }
// A group is described by the indices of its two ends; its ParamAccess has index -1 because it
// stands for no single parameter.
IParamSettingHandler::Group AdobeParamSettingHandler::lensDistortionGroup() {
  return make<GroupBase>(P::LENS_DISTORTION_GROUP, P::LENS_DISTORTION_GROUP_END, access(-1, false));
}
IParamSettingHandler::Check AdobeParamSettingHandler::lensDistortionApply() {
  return make<CheckBoxParam>(access(P::LENS_DISTORTION_APPLY, VOP_UD));
}
IParamSettingHandler::Bool AdobeParamSettingHandler::lensDistortionEnable() {
  return make<SecretBoolParam>(access(P::LENS_DISTORTION_ENABLE, VOP_UD));
}
IParamSettingHandler::Int AdobeParamSettingHandler::lensDistortionMetaStatus() {
  return make<SecretIntParam>(access(P::LENS_DISTORTION_META_STATUS, VOP_UD));
}
IParamSettingHandler::Group AdobeParamSettingHandler::rollingShutterGroup() {
  return make<GroupBase>(P::ROLLING_SHUTTER_GROUP, P::ROLLING_SHUTTER_GROUP_END, access(-1, false));
}
IParamSettingHandler::Check AdobeParamSettingHandler::rollingShutterApply() {
  return make<CheckBoxParam>(access(P::ROLLING_SHUTTER_APPLY, VOP_UD));
}
IParamSettingHandler::Bool AdobeParamSettingHandler::rollingShutterEnable() {
  return make<SecretBoolParam>(access(P::ROLLING_SHUTTER_ENABLE, VOP_UD));
}
IParamSettingHandler::Int AdobeParamSettingHandler::rollingShutterMetaStatus() {
  return make<SecretIntParam>(access(P::ROLLING_SHUTTER_META_STATUS, VOP_UD));
}
IParamSettingHandler::Group AdobeParamSettingHandler::stabilizeGroup() {
  return make<GroupBase>(P::STABILIZE_GROUP, P::STABILIZE_GROUP_END, access(-1, false));
}
IParamSettingHandler::Bool AdobeParamSettingHandler::hasStabilizeMetadata() {
  return make<SecretBoolParam>(access(P::STABILIZATION_METADATA, VOP_UD));
}
IParamSettingHandler::Check AdobeParamSettingHandler::stabilizeApply() {
  return make<CheckBoxParam>(access(P::STABILIZE_APPLY, VOP_UD));
}
IParamSettingHandler::Bool AdobeParamSettingHandler::stabilizeEnable() {
  return make<SecretBoolParam>(access(P::STABILIZATION_ENABLE, VOP_UD));
}
// The pop-ups pass false here and so do not follow the migration flag, unlike the check boxes for
// the corrections.
IParamSettingHandler::Select AdobeParamSettingHandler::stabilizeMode() {
  return make<SelectBoxParam>(access(P::STABILIZE_MODE, false));
}
IParamSettingHandler::Double AdobeParamSettingHandler::stabilizeMinCropping() {
  return make<SecretDoubleParam>(access(P::STABILIZE_MIN_CROPPING, VOP_UD));
}
// Offered through the slider interface but kept in a hidden number, whereas the automatic and
// manual amounts below are visible sliders.
IParamSettingHandler::Slider AdobeParamSettingHandler::stabilizeMaxCropping() {
  return make<SecretDoubleParam>(access(P::STABILIZE_MAX_CROPPING, VOP_UD));
}
IParamSettingHandler::Slider AdobeParamSettingHandler::stabilizeAutoCropping() {
  return make<DoubleSliderParam>(access(P::STABILIZE_AUTO, VOP_UD));
}
IParamSettingHandler::Slider AdobeParamSettingHandler::stabilizeManualCropping() {
  return make<DoubleSliderParam>(access(P::STABILIZE_MANUAL, VOP_UD));
}
IParamSettingHandler::Int AdobeParamSettingHandler::stabilizeMetaStatus() {
  return make<SecretIntParam>(access(P::STABILIZE_META_STATUS, VOP_UD));
}
IParamSettingHandler::Select AdobeParamSettingHandler::stabStrength() {
  return make<SelectBoxParam>(access(P::STABILIZE_STRENGTH, false));
}
IParamSettingHandler::Check AdobeParamSettingHandler::horizonLockApply() {
  return make<CheckBoxParam>(access(P::HORIZON_LOCK_APPLY, VOP_UD));
}
IParamSettingHandler::Bool AdobeParamSettingHandler::horizonLockEnable() {
  return make<SecretBoolParam>(access(P::HORIZON_LOCK_ENABLE, VOP_UD));
}
IParamSettingHandler::Int AdobeParamSettingHandler::horizonLockMetaStatus() {
  return make<SecretIntParam>(access(P::HORIZON_LOCK_META_STATUS, VOP_UD));
}
IParamSettingHandler::Check AdobeParamSettingHandler::cameraworkOptimizationApply() {
  return make<CheckBoxParam>(access(P::CAMERAWORK_APPLY, VOP_UD));
}
IParamSettingHandler::Bool AdobeParamSettingHandler::cameraworkOptimizationEnable() {
  return make<SecretBoolParam>(access(P::CAMERAWORK_ENABLE, VOP_UD));
}
IParamSettingHandler::Int AdobeParamSettingHandler::cameraworkOptimizationMetaStatus() {
  return make<SecretIntParam>(access(P::CAMERAWORK_META_STATUS, VOP_UD));
}
IParamSettingHandler::Check AdobeParamSettingHandler::allowBlackAreaApply() {
  return make<CheckBoxParam>(access(P::ALLOW_BLACK_AREA_APPLY, VOP_UD));
}
IParamSettingHandler::Text AdobeParamSettingHandler::rollingShutterHint() {
  return make<TextBoxParam>(access(P::ROLLING_SHUTTER_HINT, false));
}
IParamSettingHandler::Text AdobeParamSettingHandler::allowBlackAreaHint() {
  return make<TextBoxParam>(access(P::ALLOW_BLACK_AREA_HINT, false));
}
IParamSettingHandler::Slider AdobeParamSettingHandler::manualRollAngle() {
  return make<DoubleSliderParam>(access(P::MANUAL_ROLL_ANGLE, false));
}
IParamSettingHandler::Group AdobeParamSettingHandler::breathingGroup() {
  return make<GroupBase>(P::BREATHING_GROUP, P::BREATHING_GROUP_END, access(-1, false));
}
IParamSettingHandler::Bool AdobeParamSettingHandler::hasBreathingMetadata() {
  return make<SecretBoolParam>(access(P::BREATHING_METADATA, VOP_UD));
}
IParamSettingHandler::Int AdobeParamSettingHandler::breathingMetaStatus() {
  return make<SecretIntParam>(access(P::BREATHING_META_STATUS, VOP_UD));
}
IParamSettingHandler::Check AdobeParamSettingHandler::breathingApply() {
  return make<CheckBoxParam>(access(P::BREATHING_APPLY, VOP_UD));
}
IParamSettingHandler::Bool AdobeParamSettingHandler::breathingEnable() {
  return make<SecretBoolParam>(access(P::BREATHING_ENABLE, VOP_UD));
}
IParamSettingHandler::Select AdobeParamSettingHandler::breathingMode() {
  return make<SelectBoxParam>(access(P::BREATHING_MODE, false));
}
IParamSettingHandler::Double AdobeParamSettingHandler::breathingMinCropping__B() {
  return make<SecretDoubleParam>(access(P::BREATHING_MIN_B, VOP_UD));
}
IParamSettingHandler::Double AdobeParamSettingHandler::breathingMinCropping_SB() {
  return make<SecretDoubleParam>(access(P::BREATHING_MIN_SB, VOP_UD));
}
IParamSettingHandler::Double AdobeParamSettingHandler::breathingMinCropping() {
  return make<SecretDoubleParam>(access(P::BREATHING_MIN, VOP_UD));
}
IParamSettingHandler::Double AdobeParamSettingHandler::breathingAutoCropping__B() {
  return make<SecretDoubleParam>(access(P::BREATHING_AUTO_B, VOP_UD));
}
IParamSettingHandler::Double AdobeParamSettingHandler::breathingAutoCropping_SB() {
  return make<SecretDoubleParam>(access(P::BREATHING_AUTO_SB, VOP_UD));
}
IParamSettingHandler::Slider AdobeParamSettingHandler::breathingMaxCropping() {
  return make<SecretDoubleParam>(access(P::BREATHING_MAX, VOP_UD));
}
IParamSettingHandler::Slider AdobeParamSettingHandler::breathingAutoCropping() {
  return make<DoubleSliderParam>(access(P::BREATHING_AUTO, VOP_UD));
}
IParamSettingHandler::Slider AdobeParamSettingHandler::breathingManualCropping() {
  return make<DoubleSliderParam>(access(P::BREATHING_MANUAL, VOP_UD));
}
// The summary is a single row, so the same index serves as both start and end.
IParamSettingHandler::Group AdobeParamSettingHandler::outputSummeryGroup() {
  return make<GroupBase>(P::OUTPUT_SUMMARY, P::OUTPUT_SUMMARY, access(-1, false));
}
IParamSettingHandler::Int AdobeParamSettingHandler::sourceResolutionWidth() {
  return make<SecretIntParam>(access(P::SOURCE_WIDTH, VOP_UD));
}
IParamSettingHandler::Int AdobeParamSettingHandler::sourceResolutionHeight() {
  return make<SecretIntParam>(access(P::SOURCE_HEIGHT, VOP_UD));
}
IParamSettingHandler::Text AdobeParamSettingHandler::sourceResolutionString() {
  return make<TextBoxParam>(access(-1, false));
}
IParamSettingHandler::Text AdobeParamSettingHandler::correctedResolutionString() {
  return make<TextBoxParam>(access(-1, false));
}
IParamSettingHandler::String AdobeParamSettingHandler::stabilizeGraphData() { return make<SecretString>(); }
IParamSettingHandler::Int AdobeParamSettingHandler::markpointsStartFrame() { return make<SecretInt>(); }
IParamSettingHandler::Int AdobeParamSettingHandler::markpointsDuration() { return make<SecretInt>(); }
IParamSettingHandler::Bool AdobeParamSettingHandler::isNewerThanV2_0_0() { return make<SecretBool>(); }
IParamSettingHandler::Bool AdobeParamSettingHandler::isPostUpgradeAnalysisPending() { return make<SecretBool>(); }
IParamSettingHandler::String AdobeParamSettingHandler::versionString() { return make<SecretString>(); }

// Fixed to the default, the same place isUseDefault looks at; the flag would otherwise decide how
// it is itself read.
IParamSettingHandler::Bool AdobeParamSettingHandler::isDataFromOldVer() {
  return make<SecretBoolParam>(access(P::DATA_FROM_OLD_VER, true));
}
IParamSettingHandler::Bool AdobeParamSettingHandler::isSetDefaults() {
  return make<SecretBoolParam>(access(P::SET_DEFAULTS, true));
}
// Does not follow the migration flag, so whether an instance was migrated is read the same way
// before and after migration.
IParamSettingHandler::Bool AdobeParamSettingHandler::isMigrated() {
  return make<SecretBoolParam>(access(P::MIGRATED, false));
}
IParamSettingHandler::Text AdobeParamSettingHandler::note() { return make<TextBoxParam>(access(P::NOTE, false)); }
IParamSettingHandler::Text AdobeParamSettingHandler::horizonLockNote() {
  return make<TextBoxParam>(access(P::HORIZON_LOCK_NOTE, false));
}
IParamSettingHandler::Check AdobeParamSettingHandler::hideNote() {
  return make<CheckBoxParam>(access(P::HIDE_NOTE, false));
}
IParamSettingHandler::Int AdobeParamSettingHandler::majorVer() {
  return make<SecretIntParam>(access(P::MAJOR, VOP_UD));
}
IParamSettingHandler::Int AdobeParamSettingHandler::minorVer() {
  return make<SecretIntParam>(access(P::MINOR, VOP_UD));
}
IParamSettingHandler::Int AdobeParamSettingHandler::revisionVer() {
  return make<SecretIntParam>(access(P::REVISION, VOP_UD));
}
IParamSettingHandler::Int AdobeParamSettingHandler::buildVer() {
  return make<SecretIntParam>(access(P::BUILD, VOP_UD));
}
IParamSettingHandler::Double AdobeParamSettingHandler::clipToTimelineFpsRatio() {
  return make<SecretDoubleParam>(access(P::FPS_RATIO, VOP_UD));
}
IParamSettingHandler::Double AdobeParamSettingHandler::stabilizeAutoCroppingOld() {
  return make<SecretDoubleParam>(access(P::STABILIZE_AUTO_OLD, VOP_UD));
}
IParamSettingHandler::Double AdobeParamSettingHandler::stabilizeManualCroppingOld() {
  return make<SecretDoubleParam>(access(P::STABILIZE_MANUAL_OLD, VOP_UD));
}
IParamSettingHandler::Double AdobeParamSettingHandler::breathingAutoCroppingOld() {
  return make<SecretDoubleParam>(access(P::BREATHING_AUTO_OLD, VOP_UD));
}
IParamSettingHandler::Double AdobeParamSettingHandler::breathingManualCroppingOld() {
  return make<SecretDoubleParam>(access(P::BREATHING_MANUAL_OLD, VOP_UD));
}
#undef VOP_UD

bool AdobeParamSettingHandler::hasExistingClipPath() { return isExistingClipPath(clipPath()->get()); }

// Cropping amount c and magnification m: m = 3c + 1.
namespace {
// Turns the relation round: a magnification of 1.3 gives a cropping of 0.1, and 1.0, no
// enlargement, gives 0.
double toCropping(double magnification) { return (magnification - 1.0) / 3.0; }
}  // namespace

// Spreads six magnifications over the cropping parameters. They come in pairs, the automatic value
// at the even position and the minimum after it: 0 and 1 for stabilisation, 2 and 3 for the SB
// values, 4 and 5 for the B values. The maximum croppings are left alone, and the result is true
// in every case.
bool AdobeParamSettingHandler::updateAutoCroppingAmount(const tamsa_ofx::Magnifications& magnifications) {
  const float* m = magnifications.values;
  // The minimum goes in first, the automatic amount second; the breathing slider below is filled
  // in the same order.
  stabilizeAutoCropping()->setVal(toCropping(m[1]), toCropping(m[0]));
  stabilizeMinCropping()->set(toCropping(m[1]));
  breathingAutoCropping__B()->set(toCropping(m[4]));
  breathingAutoCropping_SB()->set(toCropping(m[2]));
  breathingMinCropping__B()->set(toCropping(m[5]));
  breathingMinCropping_SB()->set(toCropping(m[3]));
  // Breathing takes the SB pair only when the clip has stabilisation metadata and stabilisation is
  // applied, otherwise the B pair. With m[3] at 1.15 and m[5] at 1.06 the minimum becomes 0.05 in
  // the first case and 0.02 in the second. Changing the stabilisation box therefore calls for a
  // new update.
  const bool with = hasStabilizeMetadata()->get() && stabilizeApply()->get();
  breathingMinCropping()->set(toCropping(with ? m[3] : m[5]));
  breathingAutoCropping()->setVal(toCropping(with ? m[3] : m[5]), toCropping(with ? m[2] : m[4]));
  return true;
}

// The three magnifications are computed by functions outside the class that read the parameters
// back through this handler.
double AdobeParamSettingHandler::getStabilizeMagnification() { return stabilizeMagnificationOf(*this); }
double AdobeParamSettingHandler::getBreathingMagnification() { return breathingMagnificationOf(*this); }
double AdobeParamSettingHandler::getMagnification() { return zenoth::core::outputMagnification(*this); }

// Chooses the status text by the first condition that fits, so the order of the tests matters.
// success turns false only for an unusable engine, an analysis that ended in an error, or an
// analysed clip that lacks stabilisation or breathing metadata. A missing clip or one still to be
// analysed keeps it true, with its own message.
void AdobeParamSettingHandler::getAnalyzeResultAndMessage(bool& success, std::wstring& message) {
  namespace U = zenoth::core::EFFECT_PARAM_UI_LABEL_UNTRANSLATED;
  success = true;
  message = U::MESSAGE_ANALYZED_CLIP;
  if (clipPath()->get().empty()) {
    message = U::MESSAGE_NOT_SELECTED_CLIP;
    return;
  }
  const bool stab = hasStabilizeMetadata()->get(), breathing = hasBreathingMetadata()->get();
  if (hasExistingClipPath()) {
    // No usable engine: an installation fault, whatever the clip carries.
    const std::shared_ptr<tamsa_ofx::KvTamsaPlugin> plugin = getKvTamsaPlugin();
    // No object, as when no factory is installed, is not treated as an engine fault; the later
    // tests then decide.
    if (plugin && !plugin->isEngineUsable()) {
      success = false;
      message = U::MESSAGE_ENGINE_UNAVAILABLE;
      return;
    }
  }
  // Analysed once, but its frames are not corrected until a new analysis.
  if (isAnalyzed()->get() && analyzeButtonEnable()->get() && (stab || breathing)) {
    message = U::MESSAGE_NOT_ANALYZED_CLIP;
    return;
  }
  if (isAnalyzed()->get()) {
    // Both kinds of metadata leave the success message set at the start. With one kind the result
    // is partial, with neither it is failed, and success is false for both.
    if (stab && breathing) return;
    success = false;
    message = stab || breathing ? U::MESSAGE_ANALYSIS_PARTIAL_SUCCESSED : U::MESSAGE_ANALYSIS_FAILED;
    return;
  }
  // The clip's analysis ended in an error: the row says it failed, or that the engine cannot be used.
  if (!analyzeResult()->get() && zenoth::core::FileAnalyzeUsecases::endedInError(*this)) {
    success = false;
    message = zenoth::core::FileAnalyzeUsecases::endedInEngineFault(*this) ? U::MESSAGE_ENGINE_UNAVAILABLE
                                                                           : U::MESSAGE_ANALYSIS_FAILED;
    return;
  }
  // Not analysed and no error: a clip with metadata is waiting for its analysis, one without gets
  // the other message. success is still true here.
  message = stab || breathing ? U::MESSAGE_NOT_ANALYZED_CLIP : U::ERROR_MESSAGE5;
}

// Brings the stored clip path in line with the host's. changed is true only when a new path was
// written; when the host names no media, or the same one, nothing is touched.
void AdobeParamSettingHandler::updateClipPath(bool& changed) {
  changed = false;
  // Read before the new path is written, since the test further down needs to know whether there
  // was one.
  const std::string current = clipPath()->get();
  const std::string media = AdobeEffectUtil::getMediaPath(m_in, m_out, nullptr);
  if (media.empty() || media == current) return;
  clipPath()->set(media);
  // A path set before names another clip than the one the host now gives the instance (the effect
  // was copied onto other footage): the instance takes the host's clip, and the analysis of the
  // other clip stays that clip's (the core starts this one over).
  if (current.empty()) analyzedClipPath()->set(media);
  changed = true;
}

// Switches the corrections off and makes the analyse button uneditable. The apply boxes the user
// sees and the hidden enable flags are separate parameters, so both sets are cleared; the
// black-area option has no enable flag and appears only in the first list.
void AdobeParamSettingHandler::disableAllUIParameter() {
  for (const Check& apply : {lensDistortionApply(), breathingApply(), rollingShutterApply(), stabilizeApply(),
                             horizonLockApply(), cameraworkOptimizationApply(), allowBlackAreaApply()}) {
    apply->set(false);
  }
  for (const Bool& enable : {lensDistortionEnable(), breathingEnable(), rollingShutterEnable(), stabilizeEnable(),
                             horizonLockEnable(), cameraworkOptimizationEnable()}) {
    enable->set(false);
  }
  analyzeButton()->setEditable(false);
}

// Nothing to recompute here: the argument is ignored and success reported.
bool AdobeParamSettingHandler::updateResolution(double) { return true; }

std::string AdobeParamSettingHandler::keyText() { return analysisClipPath(*this); }

// Finds or makes the analysis object for the instance's clip and leaves a reference in the record.
// Without a path there is no key, so the result is empty and the record keeps what it had.
std::shared_ptr<tamsa_ofx::KvTamsaPlugin> AdobeParamSettingHandler::getKvTamsaPlugin() {
  const std::string path = keyText();
  if (path.empty()) return {};
  // Media Encoder keeps one object per instance of a clip, the editor one per clip.
  const std::string key = AdobePluginMain2::isAME()
                              ? path + "\n" + std::to_string(AdobePluginMain2::getFilterInstanceID(m_in, m_out))
                              : path;
  std::shared_ptr<tamsa_ofx::KvTamsaPlugin> object = AnalysisObjects::find(key, path);
  // The table holds only a weak reference, so this one keeps the object alive after the handler is
  // gone. An empty result is stored too and replaces an earlier object.
  if (m_record != nullptr) m_record->setAnalysisPlugin(object);
  return object;
}

// Leaves out as the caller filled it when there is no path; otherwise the whole setting is
// replaced.
void AdobeParamSettingHandler::getApplySetting(tamsa_ofx::ApplySetting& out) {
  const std::string path = keyText();
  if (!path.empty()) out = ApplySettingManager::get(path);
}

// Publishes the current check boxes and strength under the clip's path, for getApplySetting to
// read. The key has no instance id, so instances on the same clip share one entry and the last
// call decides its content.
void AdobeParamSettingHandler::setApplySetting() {
  const std::string path = keyText();
  if (path.empty()) return;
  tamsa_ofx::ApplySetting setting;
  setting.stabilization = stabilizeApply()->get();
  setting.lensBreathing = breathingApply()->get();
  setting.horizonLock = horizonLockApply()->get();
  setting.rollingShutter = rollingShutterApply()->get();
  setting.lensDistortion = lensDistortionApply()->get();
  setting.cameraworkOptimization = cameraworkOptimizationApply()->get();
  // The choice is limited to 0 to 4 before it serves as an index, so a stored value of 7 uses
  // entry 4 and -1 uses entry 0. kStrengthLevels must keep at least five entries.
  setting.strength = kStrengthLevels[std::clamp(stabStrength()->get(), 0, 4)];
  ApplySettingManager::set(path, setting);
}

// Returns the record's buffer manager, taking the record's one use at the first call; without a
// record there is nowhere to keep a use, so the result is empty.
std::shared_ptr<arvo::vulkan::IBufferManager> AdobeParamSettingHandler::getVulkanBufferManagerPtr() {
  if (m_record == nullptr) return {};
  // Spares the folder lookup once the manager is there. Two threads may both get past this line,
  // but ensureBufferManager checks again and takes no second use.
  if (auto manager = m_record->getBufferManager()) return manager;
  return m_record->ensureBufferManager(velm_manager::VelmManager::getVulkanLibraryFolder());
}

std::shared_ptr<arvo::vulkan::AnalyzeMessageImage> AdobeParamSettingHandler::getAnalyzeMessageImagePtr() {
  // The record's one use of the process-wide message compositor, taken on first use.
  return m_record != nullptr ? m_record->ensureMessageImage() : nullptr;
}

}  // namespace zenoth::framework::adobe
