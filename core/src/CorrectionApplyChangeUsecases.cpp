/*
 * Carries changed correction settings from the host's parameters to the plug-in and tells whether
 * new work is needed, without running an analysis itself. It builds on the helpers of
 * CorrectionState.cpp, and leaves the plug-in's engine settings and the graph alone while the
 * plug-in is working.
 */
#include "zenoth/core/CorrectionApplyChangeUsecases.h"

#include "kv/KvCommon.h"
#include "tamsa_ofx/KvTamsaPlugin.h"
#include "tamsa_ofx/status/Status.h"
#include "zenoth/core/CorrectionState.h"

namespace zenoth::core {

// True only when an idle plug-in with an analysed clip took the state. The caller must initialise
// needsWork, since without a plug-in it is not written. parseUiSettings may also change the
// parameters themselves.
bool CorrectionApplyChangeUsecases::applyChange(const Params& params, bool& needsWork) {
  const CorrectionState state = parseUiSettings(params, parseInternalStatus(params, nullptr));
  const bool analyzed = params->isAnalyzed()->get();
  const bool neverAnalyzed = params->isNeverAnalyzed()->get();
  const auto plugin = params->getKvTamsaPlugin();
  if (plugin && neverAnalyzed) {
    plugin->setParamState(state, analyzed);
    needsWork = true;
    if (analyzed) needsWork = plugin->needsWork();
  }
  if (plugin && !plugin->isWorking() && analyzed) {
    plugin->setParamState(state, true);
    needsWork = plugin->needsWork();
    if (params->isPostUpgradeAnalysisPending()->get()) needsWork = true;
    return true;
  }
  return false;
}

// The settings go in before the series is read. The graph is written only when the text is new and
// not empty, so an unchanged one causes no parameter write.
bool CorrectionApplyChangeUsecases::setStabilizeGraph(const Params& params) {
  if (!params->isAnalyzed()->get()) return false;
  const auto plugin = params->getKvTamsaPlugin();
  if (!plugin || plugin->isWorking()) return false;
  setParam(plugin, params);
  std::vector<double> series;
  plugin->getData(0, 0, static_cast<std::uint32_t>(std::max(params->clipDuration()->get(), 0)), series);
  const std::string text = convertToStringStabilizeData(series);
  const auto graph = params->stabilizeGraphData();
  if (!text.empty() && text != graph->get()) graph->set(text);
  return true;
}

// The strengths are compared as kStrengths values, not as menu positions.
bool CorrectionApplyChangeUsecases::isApplyChangedFromLastAnalyze(
    const Params& params, const tamsa_ofx::status::CorrectionParamState& state) {
  tamsa_ofx::ApplySetting stored;
  params->getApplySetting(stored);
  return state.stabilizeApply != stored.stabilization || state.breathingApply != stored.lensBreathing ||
         state.horizonLockApply != stored.horizonLock || state.lensDistortionApply != stored.lensDistortion ||
         state.rollingShutterApply != stored.rollingShutter ||
         state.cameraworkOptimizationApply != stored.cameraworkOptimization || state.stabStrength != stored.strength;
}

}  // namespace zenoth::core
