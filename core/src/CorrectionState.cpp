/*
 * Translates between the host's parameters and the correction state, settings and results of the
 * plug-in. Before and between analyses, parseInternalStatus and parseUiSettings gather the
 * parameters into one state, and setParam hands the current values to the engine. After an
 * analysis, setAnalyzeResult goes the other way and writes what was found into the parameters.
 * Parameters hold croppings while the engine works in magnifications; the two are tied by
 * magnification = 3 * cropping + 1 throughout.
 */
#include "zenoth/core/CorrectionState.h"

#include <algorithm>
#include <sstream>

#include "kv/KvCommon.h"
#include "tamsa_ofx/KvTamsaPlugin.h"
#include "tamsa_ofx/status/Status.h"

namespace zenoth::core {

namespace {

// Indexed by menu position, so its order has to follow the strength items of
// EffectParamUiLabel.cpp.
constexpr std::int32_t kStrengths[5] = {0, 20, 50, 70, 100};

// The inverse of 3 * cropping + 1: a magnification of 1.3 gives 0.1, and 1.0 gives 0.
double toCropping(double magnification) { return (magnification - 1.0) / 3.0; }

}  // namespace

// Out-of-range positions take the nearest end: 2 gives 50, -1 gives 0 and 7 gives 100.
std::int32_t strengthOfItem(int item) { return kStrengths[std::clamp(item, 0, 4)]; }

// setAnalyzeResult reads these by index, as value and minimum in pairs: 0 and 1 for stabilisation,
// 2 and 3 for breathingSB, 4 and 5 for breathingB. Keep the order the same in both places.
tamsa_ofx::Magnifications magnificationsOf(tamsa_ofx::KvTamsaPlugin& plugin) {
  const tamsa_ofx::KvTamsaPlugin::Magnificatoins m = plugin.getMagnifications();
  return tamsa_ofx::Magnifications{
      {m.stabilize.val, m.stabilize.min, m.breathingSB.val, m.breathingSB.min, m.breathingB.val, m.breathingB.min}};
}

// Fills the enable flags and metadata statuses only, in the given state or in a new one when it is
// null. The apply flags and the strength are left to parseUiSettings, so a full state takes both
// calls.
CorrectionState parseInternalStatus(const Params& params, CorrectionState state) {
  if (!state) state = std::make_shared<tamsa_ofx::status::CorrectionParamState>();
  auto& s = *state;
  s.stabilizeEnable = params->stabilizeEnable()->get();
  s.breathingEnable = params->breathingEnable()->get();
  s.lensDistortionEnable = params->lensDistortionEnable()->get();
  s.horizonLockEnable = params->horizonLockEnable()->get();
  s.rollingShutterEnable = params->rollingShutterEnable()->get();
  s.cameraworkOptimizationEnable = params->cameraworkOptimizationEnable()->get();
  s.stabilizeMetaStatus = params->stabilizeMetaStatus()->get();
  s.breathingMetaStatus = params->breathingMetaStatus()->get();
  s.lensDistortionMetaStatus = params->lensDistortionMetaStatus()->get();
  s.horizonLockMetaStatus = params->horizonLockMetaStatus()->get();
  s.rollingShutterMetaStatus = params->rollingShutterMetaStatus()->get();
  s.cameraworkOptimizationMetaStatus = params->cameraworkOptimizationMetaStatus()->get();
  return state;
}

// Settles the parameters that depend on one another before it copies them, so it has side effects
// on the host's parameters. The values read at the top are those from before the changes.
CorrectionState parseUiSettings(const Params& params, CorrectionState state) {
  const bool horizonLock = params->horizonLockApply()->get();
  const bool stabilize = params->stabilizeApply()->get();
  const bool breathing = params->breathingApply()->get();
  const bool rollingShutter = params->rollingShutterApply()->get();
  const bool allowBlackArea = params->allowBlackAreaApply()->get();
  const bool camerawork = params->cameraworkOptimizationApply()->get();
  const bool hasStabilize = params->hasStabilizeMetadata()->get();
  const bool raw = params->isQRVN()->get();

  // Options of stabilisation are off without it.
  if (horizonLock && !stabilize) params->horizonLockApply()->set(false);
  if (camerawork && !stabilize) params->cameraworkOptimizationApply()->set(false);
  // Lens distortion exists for raw-format clips only, and is forced on under any other correction.
  if (hasStabilize && raw) {
    if (breathing || stabilize || rollingShutter) {
      params->lensDistortionEnable()->set(false);
      params->lensDistortionApply()->set(true);
    } else {
      // Only the control is released here. An apply flag that was forced on earlier stays on until
      // something else changes it.
      params->lensDistortionEnable()->set(true);
    }
  } else {
    params->lensDistortionEnable()->set(false);
    params->lensDistortionApply()->set(false);
  }
  if (allowBlackArea && !stabilize) params->allowBlackAreaApply()->set(false);

  if (!state) state = std::make_shared<tamsa_ofx::status::CorrectionParamState>();
  auto& s = *state;
  // Read again from the parameters, not from the locals above, because the rules may have changed
  // them: with stabilisation off and horizon lock on, the state gets horizon lock off.
  s.stabilizeApply = params->stabilizeApply()->get();
  s.breathingApply = params->breathingApply()->get();
  s.horizonLockApply = params->horizonLockApply()->get();
  s.lensDistortionApply = params->lensDistortionApply()->get();
  s.rollingShutterApply = params->rollingShutterApply()->get();
  s.cameraworkOptimizationApply = params->cameraworkOptimizationApply()->get();
  s.stabStrength = strengthOfItem(params->stabStrength()->get());
  return state;
}

// Breathing is set only after the stabilisation settings were accepted, so false can mean that
// either was refused or that there is no plug-in. The manual roll angle counts only under horizon
// lock and is 0 otherwise. A minimum cropping of 0.1 reaches the engine as a magnification of 1.3.
bool setParam(const Plugin& plugin, const Params& params) {
  if (!plugin) return false;
  const double stabilizeMagnification = params->getStabilizeMagnification();
  const double breathingMagnification = params->getBreathingMagnification();
  const bool horizonLock = params->horizonLockApply()->get();
  const double roll = horizonLock ? params->manualRollAngle()->getVal() : 0.0;
  const std::int32_t strength = strengthOfItem(params->stabStrength()->get());
  const std::int32_t start = params->markpointsStartFrame()->get();
  const std::int32_t duration = params->markpointsDuration()->get();
  const bool accepted = plugin->setParamStabilize(
      params->stabilizeApply()->get(), static_cast<float>(stabilizeMagnification),
      static_cast<float>(3.0 * params->stabilizeMinCropping()->get() + 1.0), strength, static_cast<float>(roll),
      params->horizonLockApply()->get(), params->lensDistortionApply()->get(), params->rollingShutterApply()->get(),
      params->cameraworkOptimizationApply()->get(), params->allowBlackAreaApply()->get(), start, duration);
  if (!accepted) return false;
  return plugin->setParamBreathing(params->breathingApply()->get(), static_cast<float>(breathingMagnification));
}

// The product of the corrections in use. With stabilisation at 1.2, no horizon lock and breathing
// at 1.05 it is 1.26. While the Analyze button is enabled the answer is 1.0, whatever the
// settings.
double outputMagnification(IParamSettingHandler& params) {
  if (params.analyzeButtonEnable()->get()) return 1.0;
  const bool stabilize = params.stabilizeApply()->get();
  const bool breathing = params.breathingApply()->get();
  const bool horizonLock = params.horizonLockApply()->get();
  const bool rollingShutter = params.rollingShutterApply()->get();
  const bool lensDistortion = params.lensDistortionApply()->get();
  const double stabilizeMagnification = params.getStabilizeMagnification();
  const double breathingMagnification = params.getBreathingMagnification();
  const double minimum = params.stabilizeMinCropping()->get();
  // Stays at 1 without horizon lock or without a plug-in, and so leaves the product unchanged.
  float roll = 1.0f;
  if (horizonLock) {
    if (const auto plugin = params.getKvTamsaPlugin()) plugin->getManualRollMagnification(roll);
  }
  // Used only when stabilisation is off: lens distortion or rolling shutter correction still needs
  // the minimum cropping, so 0.05 gives 1.15.
  const double cropping = (lensDistortion || rollingShutter) ? std::max(0.0, 3.0 * minimum + 1.0) : 1.0;
  return (stabilize ? stabilizeMagnification : cropping) * roll * (breathing ? breathingMagnification : 1.0);
}

bool isCompleted(const Plugin& plugin) { return plugin && plugin->isCompleted(); }

// Converts the caller's series in place as well, so it must not be passed through twice. Entries
// of zero or less become 1: the magnifications 1.6, 0, 1 give "0.2,1,0". An empty series gives an
// empty text.
std::string convertToStringStabilizeData(std::vector<double>& series) {
  std::ostringstream text;
  for (std::size_t i = 0; i < series.size(); ++i) {
    double& x = series[i];
    x = x > 0 ? (x - 1.0) / 3.0 : 1.0;
    if (i > 0) text << ',';
    text << x;
  }
  return text.str();
}

// Without a plug-in or a metadata status it returns before any parameter is touched, and
// isAnalyzed keeps its value.
void setAnalyzeResult(const Plugin& plugin, const Params& params, bool) {
  if (!plugin) return;
  const CorrectionState found = plugin->metadataStatus();
  if (!found) return;
  // A copy, so later changes to the shared state cannot mix two results in the writes below.
  const tamsa_ofx::status::CorrectionParamState m = *found;
  const bool raw = params->isQRVN()->get();

  params->stabilizeApply()->set(m.stabilizeEnable && m.stabilizeApply);
  params->breathingApply()->set(m.breathingEnable && m.breathingApply);
  params->stabilizeEnable()->set(m.stabilizeEnable);
  params->breathingEnable()->set(m.breathingEnable);
  params->horizonLockApply()->set(m.stabilizeEnable && m.horizonLockApply);
  params->cameraworkOptimizationApply()->set(m.stabilizeEnable && m.cameraworkOptimizationApply);
  params->lensDistortionApply()->set(raw && m.lensDistortionApply);
  params->rollingShutterApply()->set(m.stabilizeEnable && m.rollingShutterApply);
  params->horizonLockEnable()->set(m.stabilizeEnable);
  params->cameraworkOptimizationEnable()->set(m.stabilizeEnable);
  params->rollingShutterEnable()->set(m.stabilizeEnable);

  // Status 2 counts as stabilisation metadata too, but also sets isNonGuaranteedMeta further down.
  // For breathing only status 1 counts.
  params->hasStabilizeMetadata()->set(m.stabilizeMetaStatus == 1 || m.stabilizeMetaStatus == 2);
  params->hasBreathingMetadata()->set(m.breathingMetaStatus == 1);

  params->horizonLockMetaStatus()->set(m.horizonLockMetaStatus);
  params->cameraworkOptimizationMetaStatus()->set(m.cameraworkOptimizationMetaStatus);
  params->rollingShutterMetaStatus()->set(m.rollingShutterMetaStatus);
  params->lensDistortionMetaStatus()->set(raw ? m.lensDistortionMetaStatus : -2);
  params->stabilizeMetaStatus()->set(m.stabilizeMetaStatus);
  params->breathingMetaStatus()->set(m.breathingMetaStatus);

  params->isNewerThanV2_0_0()->set(true);
  if (params->isPostUpgradeAnalysisPending()->get()) params->isPostUpgradeAnalysisPending()->set(false);

  const tamsa_ofx::Magnifications g = magnificationsOf(*plugin);
  const float* v = g.values;
  params->updateAutoCroppingAmount(g);
  // A magnification of 0 means there is no value, and the stored croppings are kept. With 1.3 and
  // a minimum of 1.15 the automatic cropping becomes 0.1 and its minimum 0.05.
  if (v[0] != 0.0f) {
    const double amount = toCropping(v[0]);
    params->stabilizeMinCropping()->set(toCropping(v[1]));
    params->stabilizeAutoCropping()->setVal(amount);
    // In mode 0 the manual value follows the automatic one; in another mode the user's own value
    // is kept.
    if (params->stabilizeMode()->get() == 0) params->stabilizeManualCropping()->setVal(amount);
  }
  if (v[2] != 0.0f) {
    params->breathingMinCropping_SB()->set(toCropping(v[3]));
    params->breathingAutoCropping_SB()->set(toCropping(v[2]));
  }
  if (v[4] != 0.0f) {
    params->breathingMinCropping__B()->set(toCropping(v[5]));
    params->breathingAutoCropping__B()->set(toCropping(v[4]));
  }
  if (v[2] != 0.0f || v[4] != 0.0f) {
    // Reads the flag written at the start of this function, so the choice follows the new result:
    // the SB pair with stabilisation, the B pair without it.
    const bool withStabilize = params->stabilizeApply()->get();
    const double minimum =
        withStabilize ? params->breathingMinCropping_SB()->get() : params->breathingMinCropping__B()->get();
    const double amount =
        withStabilize ? params->breathingAutoCropping_SB()->get() : params->breathingAutoCropping__B()->get();
    params->breathingMinCropping()->set(minimum);
    // Never below the minimum: an automatic cropping of 0.04 with a minimum of 0.06 is stored as
    // 0.06.
    params->breathingAutoCropping()->setVal(std::max(amount, minimum));
  }
  if (m.stabilizeMetaStatus == 2) params->isNonGuaranteedMeta()->set(true);
  if (params->breathingMode()->get() == 0) {
    params->breathingManualCropping()->setVal(params->breathingAutoCropping()->getVal());
  }

  // Has to come after the writes above, since setParam reads the parameters, and before getData,
  // so that the engine holds the new settings when the series is read.
  setParam(plugin, params);
  std::vector<double> series;
  plugin->getData(0, 0, static_cast<std::uint32_t>(std::max(params->clipDuration()->get(), 0)), series);
  // Stored even when empty, unlike in setStabilizeGraph, so that no graph of an earlier analysis
  // stays behind.
  params->stabilizeGraphData()->set(convertToStringStabilizeData(series));

  // Set last, when the other results are in place: applyChange and setStabilizeGraph act on this
  // flag.
  params->isAnalyzed()->set(true);
}

}  // namespace zenoth::core
