/*
 * Reads effect settings from a render node's parameters through the host's video segment suite and
 * hands them out as small view objects. An accessor looks up its view by name in a map, building
 * it on first use, and a view that asks the host goes through NodeParamAccess::query, whose typed
 * record the nodeParam functions turn into a plain number or flag. Magnifications are computed
 * from those views. Analysis, Vulkan and message objects come by way of the AdobePtrData record,
 * which may be null. One mutex guards the view map and another is held while the record is used.
 */
#include "framework/adobe/AdobeParamSettingHandlerGPU.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

#include "framework/adobe/AdobeParamSettingHandler.h"
#include "framework/adobe/AdobeParams.h"
#include "framework/adobe/AdobePtrData.h"
#include "tamsa_ofx/KvTamsaPlugin.h"
#include "velm_manager/VelmManager.h"
#include "zenoth/core/CorrectionState.h"

namespace zenoth::framework::adobe {

namespace P = ParamIndex;
using zenoth::core::IParamSettingHandler;

// ---- reading a render node's parameter ----

FxNodeParam NodeParamAccess::query(bool locked) const {
  // Value-initialised, so an unbound access returns a cleared record without calling the suite.
  FxNodeParam param{};
  if (!bound()) return param;
  std::unique_lock lock(*mutex, std::defer_lock);
  // A caller that already holds the mutex passes locked as true, as CachedSecretStringGPU::get
  // does, so that it is not taken a second time here.
  if (!locked && mutex != nullptr) lock.lock();
  // The query's own result is not looked at: a failed query leaves (or is reset to) a cleared record.
  if (suite->get_param(node, position, 0, &param) != FX_ERR_NONE) param = FxNodeParam{};
  return param;
}

// The type tag decides which union member may be read. Types with no numeric reading, such as a
// memory pointer, give 0, so a caller cannot tell them from a stored zero.
std::int32_t nodeParamInt32(const FxNodeParam& param) {
  switch (param.type) {
    case FX_NODE_PARAM_INT32: return param.value.int32_value;
    case FX_NODE_PARAM_FLOAT64: return toInt32(param.value.float64_value);
    case FX_NODE_PARAM_BOOL: return param.value.bool_value != 0 ? 1 : 0;
    default: return 0;
  }
}

double nodeParamDouble(const FxNodeParam& param) {
  switch (param.type) {
    case FX_NODE_PARAM_INT32: return param.value.int32_value;
    case FX_NODE_PARAM_FLOAT64: return param.value.float64_value;
    case FX_NODE_PARAM_BOOL: return param.value.bool_value != 0 ? 1.0 : 0.0;
    default: return 0.0;
  }
}

// A float is compared with zero directly, without passing through an integer, so 0.25 counts as
// set.
bool nodeParamFlag(const FxNodeParam& param) {
  switch (param.type) {
    case FX_NODE_PARAM_INT32: return param.value.int32_value != 0;
    case FX_NODE_PARAM_FLOAT64: return param.value.float64_value != 0.0;
    case FX_NODE_PARAM_BOOL: return param.value.bool_value != 0;
    default: return false;
  }
}

// Asks the host until a non-empty text arrives, then returns that text for the life of the view.
// An empty result is not remembered as final, so the next call queries again. With no mutex there
// is no host read at all, and only text stored by set comes back.
std::string CachedSecretStringGPU::get() {
  if (m_a.mutex == nullptr) return m_text;
  std::lock_guard lock(*m_a.mutex);
  if (!m_text.empty()) return m_text;
  // The lock taken above is still held, hence true.
  const FxNodeParam param = m_a.query(true);
  // The tag must be checked first, because memory_ptr means something only for a memory parameter.
  if (param.type != FX_NODE_PARAM_MEMORY_PTR || param.value.memory_ptr == nullptr) return m_text;
  std::uint32_t count = 0;
  // The block starts with a 32-bit count and the characters follow directly. Copying the bytes
  // avoids relying on the alignment of a char pointer.
  std::memcpy(&count, param.value.memory_ptr, sizeof count);
  // Without this exit, count - 1 below would wrap round to the largest 32-bit value and the scan
  // would have no useful bound.
  if (count == 0) return m_text;
  // The text ends at its terminating zero even where the count claims more.
  const char* text = param.value.memory_ptr + sizeof count;
  // The count includes the terminating zero, so a count of 6 allows at most 5 characters.
  m_text.assign(text, ::strnlen(text, count - 1));
  return m_text;
}

// Changes only the view's own copy; nothing is sent to the host. On a view with a mutex, storing
// an empty text makes the next get query the host again.
bool CachedSecretStringGPU::set(const std::string& text) {
  if (m_a.mutex == nullptr) {
    m_text = text;
    return true;
  }
  std::lock_guard lock(*m_a.mutex);
  m_text = text;
  return true;
}

// ---- shared with the parameter-array handler ----

// Cropping amount c and magnification m: m = 3c + 1.
namespace {
// Cropping 0 gives 1.0 (no enlargement), 0.2 gives 1.6 and 1.0 gives 4.0.
double toMagnification(double cropping) { return 3.0 * cropping + 1.0; }
}  // namespace

// A non-zero mode selects the manual amount, which no limit touches. Otherwise the automatic
// amount is capped: at 4.0 when black areas are allowed, else at the minimum cropping's
// magnification if that is larger. With automatic 1.1 (4.3) and minimum 1.2 (4.6), the result is
// 4.3 without black areas and 4.0 with them.
double stabilizeMagnificationOf(IParamSettingHandler& h) {
  if (h.stabilizeMode()->get() != 0) return toMagnification(h.stabilizeManualCropping()->getVal());
  const double limit =
      h.allowBlackAreaApply()->get() ? 4.0 : std::max(toMagnification(h.stabilizeMinCropping()->get()), 4.0);
  return std::min(limit, toMagnification(h.stabilizeAutoCropping()->getVal()));
}

// Same choice by mode as for stabilisation, but the cap comes from the maximum cropping parameter
// instead of a fixed 4.0. With automatic 0.3 (1.9), maximum 0.2 (1.6) and minimum 0.25 (1.75), the
// result is 1.6 when black areas are allowed and 1.75 when they are not.
double breathingMagnificationOf(IParamSettingHandler& h) {
  if (h.breathingMode()->get() != 0) return toMagnification(h.breathingManualCropping()->getVal());
  double limit = toMagnification(h.breathingMaxCropping()->getVal());
  // The minimum raises the cap, not the result: an automatic amount below the minimum is returned
  // as it is.
  if (!h.allowBlackAreaApply()->get()) limit = std::max(limit, toMagnification(h.breathingMinCropping()->get()));
  return std::min(limit, toMagnification(h.breathingAutoCropping()->getVal()));
}

// ---- the handler ----

AdobeParamSettingHandlerGPU::AdobeParamSettingHandlerGPU(const FxVideoSegmentSuite* suite, FxNodeId node,
                                                         AdobePtrData* record)
    : AdobeParamSettingHandlerGPUBase(suite, node), m_record(record) {}

AdobeParamSettingHandlerGPU::~AdobeParamSettingHandlerGPU() {
  std::lock_guard lock(m_keptMutex);
  m_kept.clear();
}

// Slots are type-erased, so the cast back is valid only if a name is used with one View type
// throughout. The index matters only on the call that creates the view; later calls with the same
// name get the existing object whatever index they pass.
template <class View>
std::shared_ptr<View> AdobeParamSettingHandlerGPU::kept(const char* name, std::int32_t hostIndex) {
  std::lock_guard lock(m_keptMutex);
  std::shared_ptr<void>& slot = m_kept[name];
  if (!slot) slot = std::make_shared<View>(access(hostIndex));
  return std::static_pointer_cast<View>(slot);
}

// The accessor's own name becomes the map key, so two accessors that share an index, like the two
// markpoints ones, still get separate views.
#define VOP_GPU_VIEW(Result, accessor, View, index) \
  IParamSettingHandler::Result AdobeParamSettingHandlerGPU::accessor() { return kept<View>(#accessor, index); }

VOP_GPU_VIEW(Text, clipPath, CachedSecretStringGPU, P::CLIP_PATH)
VOP_GPU_VIEW(Bool, isQRVN, SecretBoolParamGPU, P::QVRN)
VOP_GPU_VIEW(Int, preCheckMetaStatus, SecretIntParamGPU, P::PRE_CHECK_META_STATUS)
VOP_GPU_VIEW(Int, clipDuration, SecretIntParamGPU, P::CLIP_DURATION)
VOP_GPU_VIEW(Int, rotate, SecretIntParamGPU, P::ROTATE)
VOP_GPU_VIEW(Bool, analyzeButtonEnable, SecretBoolParamGPU, P::ENABLE_ANALYZE)
VOP_GPU_VIEW(Bool, isAnalyzed, SecretBoolParamGPU, P::ANALYZED)
VOP_GPU_VIEW(Bool, isNeverAnalyzed, SecretBoolParamGPU, P::NEVER_ANALYZED)
VOP_GPU_VIEW(Bool, isCanceled, SecretBoolParamGPU, P::CANCELED)
VOP_GPU_VIEW(Bool, isNonGuaranteedMeta, SecretBoolParamGPU, P::NONGUARANTEED_METADATA)
VOP_GPU_VIEW(Check, lensDistortionApply, CheckBoxParamGPU, P::LENS_DISTORTION_APPLY)
VOP_GPU_VIEW(Bool, lensDistortionEnable, SecretBoolParamGPU, P::LENS_DISTORTION_ENABLE)
VOP_GPU_VIEW(Int, lensDistortionMetaStatus, SecretIntParamGPU, P::LENS_DISTORTION_META_STATUS)
VOP_GPU_VIEW(Check, rollingShutterApply, CheckBoxParamGPU, P::ROLLING_SHUTTER_APPLY)
VOP_GPU_VIEW(Bool, rollingShutterEnable, SecretBoolParamGPU, P::ROLLING_SHUTTER_ENABLE)
VOP_GPU_VIEW(Int, rollingShutterMetaStatus, SecretIntParamGPU, P::ROLLING_SHUTTER_META_STATUS)
VOP_GPU_VIEW(Bool, hasStabilizeMetadata, SecretBoolParamGPU, P::STABILIZATION_METADATA)
VOP_GPU_VIEW(Check, stabilizeApply, CheckBoxParamGPU, P::STABILIZE_APPLY)
VOP_GPU_VIEW(Bool, stabilizeEnable, SecretBoolParamGPU, P::STABILIZATION_ENABLE)
VOP_GPU_VIEW(Select, stabilizeMode, SelectBoxParamGPU, P::STABILIZE_MODE)
VOP_GPU_VIEW(Double, stabilizeMinCropping, SecretDoubleParamGPU, P::STABILIZE_MIN_CROPPING)
VOP_GPU_VIEW(Slider, stabilizeMaxCropping, DoubleSliderParamGPU, P::STABILIZE_MAX_CROPPING)
VOP_GPU_VIEW(Slider, stabilizeAutoCropping, DoubleSliderParamGPU, P::STABILIZE_AUTO)
VOP_GPU_VIEW(Slider, stabilizeManualCropping, DoubleSliderParamGPU, P::STABILIZE_MANUAL)
VOP_GPU_VIEW(Int, stabilizeMetaStatus, SecretIntParamGPU, P::STABILIZE_META_STATUS)
VOP_GPU_VIEW(Select, stabStrength, SelectBoxParamGPU, P::STABILIZE_STRENGTH)
VOP_GPU_VIEW(Check, horizonLockApply, CheckBoxParamGPU, P::HORIZON_LOCK_APPLY)
VOP_GPU_VIEW(Bool, horizonLockEnable, SecretBoolParamGPU, P::HORIZON_LOCK_ENABLE)
VOP_GPU_VIEW(Int, horizonLockMetaStatus, SecretIntParamGPU, P::HORIZON_LOCK_META_STATUS)
VOP_GPU_VIEW(Check, cameraworkOptimizationApply, CheckBoxParamGPU, P::CAMERAWORK_APPLY)
VOP_GPU_VIEW(Bool, cameraworkOptimizationEnable, SecretBoolParamGPU, P::CAMERAWORK_ENABLE)
VOP_GPU_VIEW(Int, cameraworkOptimizationMetaStatus, SecretIntParamGPU, P::CAMERAWORK_META_STATUS)
VOP_GPU_VIEW(Check, allowBlackAreaApply, CheckBoxParamGPU, P::ALLOW_BLACK_AREA_APPLY)
VOP_GPU_VIEW(Slider, manualRollAngle, DoubleSliderParamGPU, P::MANUAL_ROLL_ANGLE)
VOP_GPU_VIEW(Bool, hasBreathingMetadata, SecretBoolParamGPU, P::BREATHING_METADATA)
VOP_GPU_VIEW(Int, breathingMetaStatus, SecretIntParamGPU, P::BREATHING_META_STATUS)
VOP_GPU_VIEW(Check, breathingApply, CheckBoxParamGPU, P::BREATHING_APPLY)
VOP_GPU_VIEW(Bool, breathingEnable, SecretBoolParamGPU, P::BREATHING_ENABLE)
VOP_GPU_VIEW(Select, breathingMode, SelectBoxParamGPU, P::BREATHING_MODE)
VOP_GPU_VIEW(Double, breathingMinCropping__B, SecretDoubleParamGPU, P::BREATHING_MIN_B)
VOP_GPU_VIEW(Double, breathingMinCropping_SB, SecretDoubleParamGPU, P::BREATHING_MIN_SB)
VOP_GPU_VIEW(Double, breathingMinCropping, SecretDoubleParamGPU, P::BREATHING_MIN)
VOP_GPU_VIEW(Double, breathingAutoCropping__B, SecretDoubleParamGPU, P::BREATHING_AUTO_B)
VOP_GPU_VIEW(Double, breathingAutoCropping_SB, SecretDoubleParamGPU, P::BREATHING_AUTO_SB)
VOP_GPU_VIEW(Slider, breathingMaxCropping, SecretDoubleSliderParamGPU, P::BREATHING_MAX)
VOP_GPU_VIEW(Slider, breathingAutoCropping, SecretDoubleSliderParamGPU, P::BREATHING_AUTO)
VOP_GPU_VIEW(Slider, breathingManualCropping, DoubleSliderParamGPU, P::BREATHING_MANUAL)
// Hidden integers no parameter backs: unbound, they read 0.
VOP_GPU_VIEW(Int, markpointsStartFrame, SecretIntParamGPU, 0)
VOP_GPU_VIEW(Int, markpointsDuration, SecretIntParamGPU, 0)
VOP_GPU_VIEW(Int, majorVer, SecretIntParamGPU, P::MAJOR)
VOP_GPU_VIEW(Int, minorVer, SecretIntParamGPU, P::MINOR)
VOP_GPU_VIEW(Int, revisionVer, SecretIntParamGPU, P::REVISION)
VOP_GPU_VIEW(Int, buildVer, SecretIntParamGPU, P::BUILD)
VOP_GPU_VIEW(Double, clipToTimelineFpsRatio, SecretDoubleParamGPU, P::FPS_RATIO)
#undef VOP_GPU_VIEW

IParamSettingHandler::Text AdobeParamSettingHandlerGPU::clipName() {
  // Built on an empty ParamAccess, so this text box is tied to no node parameter. It shares the
  // map with the macro's views, so its key must differ from their accessor names.
  std::lock_guard lock(m_keptMutex);
  std::shared_ptr<void>& slot = m_kept["clipName"];
  if (!slot) slot = std::make_shared<TextBoxParam>(ParamAccess{});
  return std::static_pointer_cast<TextBoxParam>(slot);
}

// A CachedSecretStringGPU keeps its first non-empty text, so a kept view would go on returning an
// old path. A caller that holds on to a returned view still sees the text that view cached.
IParamSettingHandler::String AdobeParamSettingHandlerGPU::analyzedClipPath() {
  // A new view on every call (it replaces the kept one): every call reads the host afresh.
  auto view = std::make_shared<CachedSecretStringGPU>(access(P::ANALYZED_CLIP_PATH));
  std::lock_guard lock(m_keptMutex);
  m_kept["analyzedClipPath"] = view;
  return view;
}

// Made without any parameter access, so the flag does not come from the node. Callers of one
// handler share the same object.
IParamSettingHandler::Bool AdobeParamSettingHandlerGPU::isExportingProcess() {
  std::lock_guard lock(m_keptMutex);
  std::shared_ptr<void>& slot = m_kept["isExportingProcess"];
  if (!slot) slot = std::make_shared<SecretBool>();
  return std::static_pointer_cast<SecretBool>(slot);
}

// clipPath is a kept view, so once it has read a non-empty path this test goes on using that path.
bool AdobeParamSettingHandlerGPU::hasExistingClipPath() { return isExistingClipPath(clipPath()->get()); }

double AdobeParamSettingHandlerGPU::getStabilizeMagnification() { return stabilizeMagnificationOf(*this); }
double AdobeParamSettingHandlerGPU::getBreathingMagnification() { return breathingMagnificationOf(*this); }
double AdobeParamSettingHandlerGPU::getMagnification() { return zenoth::core::outputMagnification(*this); }

// Gives null when there is no analysis path. The settings are read before the lock is taken; the
// lock then covers checking, looking up and storing as one step, so concurrent callers cannot
// interleave between them.
std::shared_ptr<tamsa_ofx::KvTamsaPlugin> AdobeParamSettingHandlerGPU::getKvTamsaPlugin() {
  const std::string path = analysisClipPath(*this);
  if (path.empty()) return {};
  // Whether the analysis is to be loaded: the clip has stabilisation or lens-breathing metadata.
  // (The factory of this process makes its objects from the path alone.)
  const bool load = hasStabilizeMetadata()->get() || hasBreathingMetadata()->get();
  (void)load;
  std::lock_guard lock(m_mutex);
  // With no record there is nowhere to remember the object, so each call looks it up.
  if (m_record == nullptr) return AnalysisObjects::find(path, path);
  // The record's object while it is the one of the instance's clip now; else looked up again.
  if (auto held = m_record->getAnalysisPlugin(); held && held->clipPath() == path && !held->holdsAnotherClip()) {
    return held;
  }
  std::shared_ptr<tamsa_ofx::KvTamsaPlugin> found = AnalysisObjects::find(path, path);
  // Stored whatever the lookup returned, so an object belonging to a former clip does not stay in
  // the record.
  m_record->setAnalysisPlugin(found);
  return found;
}

// Returns null without a record. The manager belongs to the record and is requested under the same
// lock as the analysis object.
std::shared_ptr<arvo::vulkan::IBufferManager> AdobeParamSettingHandlerGPU::getVulkanBufferManagerPtr() {
  std::lock_guard lock(m_mutex);
  if (m_record == nullptr) return {};
  return m_record->ensureBufferManager(velm_manager::VelmManager::getVulkanLibraryFolder());
}

// Only fetches what the record has and creates nothing, so callers must be ready for null.
std::shared_ptr<arvo::vulkan::AnalyzeMessageImage> AdobeParamSettingHandlerGPU::getAnalyzeMessageImagePtr() {
  std::lock_guard lock(m_mutex);
  // The message compositor is made by the GPU frame path; until it is there, none.
  return m_record != nullptr ? m_record->getMessageImage() : nullptr;
}

}  // namespace zenoth::framework::adobe
