/*
 * Turns the plug-in's user actions and start-up into changes of the instance's parameters. A
 * handler typically lets a use case do the work, then has EffectParamUiUsecases recompute the
 * status row, the cropping and last the panel, which shows what the earlier steps left. The
 * parameters are the state the handlers share: clip metadata is written first, and later steps
 * such as the lens distortion switch read it back. Analytics events are sent along the way and do
 * not decide a handler's result.
 */
#include "zenoth/core/PluginCoreMain.h"

#include "kv/KvCommon.h"
#include "tamsa_ofx/KvTamsaPlugin.h"
#include "zenoth/core/CorrectionApplyChangeUsecases.h"
#include "zenoth/core/CorrectionState.h"
#include "zenoth/core/EffectParamUiLabel.h"
#include "zenoth/core/EffectParamUiUsecases.h"
#include "zenoth/core/FileAnalyzeUsecases.h"
#include "zenoth/core/MetaDataParser.h"
#include "zenoth/core/ServiceHandleManager.h"
#include "zenoth/core/TQPController.h"

namespace zenoth::core {

using Ui = EffectParamUiUsecases;

// An instance without an existing clip is no failure: only its status row and panel are refreshed.
// With a clip, the metadata is read again before a saved analysis is judged, since
// checkAnalysisUsable reads isQRVN. Its result is not needed here, because it writes its finding
// into the parameters.
PluginStatus PluginCoreMain::initializeInstance(const Params& params) {
  if (!params->clipPath()->get().empty() && params->hasExistingClipPath()) {
    if (!onClipPathChanged(params)) return PLUGIN_STATUS_FAILURE;
    checkAnalysisUsable(params);
  }
  Ui::updateAnalyzeStatus(params);
  Ui::updateUiState(params);
  return PLUGIN_STATUS_SUCCESS;
}

// The metadata goes in first because updateLensDistortionInfo depends on isQRVN. When the use case
// does not take the clip, the parsed metadata stays set but the lens, cropping and panel steps are
// skipped.
bool PluginCoreMain::onClipPathChanged(const Params& params) {
  updateParsedMetaInfo(params);
  const bool taken = Ui::onClipPathChanged(params);
  if (taken) {
    updateLensDistortionInfo(params);
    Ui::onCroppingAmountChanged(params);
    Ui::updateUiState(params);
  }
  return taken;
}

PluginStatus PluginCoreMain::openClipPathDialog(const Params& params) {
  bool chosen = false;
  std::string path;
  ServiceHandleManager::openClipPathDialog(chosen, path);
  // Without a choice the stored path stays as it is, and the change handling below still runs for
  // it, so the returned status then speaks of the current clip.
  if (chosen) params->clipPath()->set(path);
  return onClipPathChanged(params) ? PLUGIN_STATUS_SUCCESS : PLUGIN_STATUS_FAILURE;
}

// After the analysis the outcomes are tested in a fixed order: cancelled, clip replaced meanwhile,
// ended in error, and only then the normal path. Each earlier test keeps the later steps from
// writing results that do not belong to the instance.
bool PluginCoreMain::onAnalyzeButtonClicked(const std::shared_ptr<ProgressHandler>& progress, const Params& params) {
  // Pressed before the instance has its clip (the panel disables the button, a script may not):
  // nothing to analyse, and nothing of the instance changes.
  if (!params->hasExistingClipPath()) return false;
  // Sent before the analysis starts, so the event holds the settings as they were when the button
  // was pressed.
  sendAdjustClipAnalysisTQPEvent(params);
  const bool completed = FileAnalyzeUsecases::analyzeFile(params, progress);
  // A cancel counts as handled: true is returned and no parameter is changed here after it.
  if (params->isCanceled()->get()) return true;
  if (FileAnalyzeUsecases::clipChangedDuringAnalysis()) {
    // The instance shows its new clip as it was set up when the host gave it: only the panel is
    // refreshed; the Analyze is not this clip's.
    Ui::updateAnalyzeStatus(params);
    Ui::updateUiState(params);
    return false;
  }
  if (!completed && FileAnalyzeUsecases::endedInError(*params)) {
    // The analysis ended in an error: the instance is not analysed and its status row says the
    // analysis failed, or that the engine cannot be used; the Analyze button stays as it was, for
    // another try.
    params->isAnalyzed()->set(false);
    params->analyzeResult()->set(false);
    params->analyzeStatusMessage()->set(FileAnalyzeUsecases::endedInEngineFault(*params)
                                            ? EFFECT_PARAM_UI_LABEL::MESSAGE_ENGINE_UNAVAILABLE
                                            : EFFECT_PARAM_UI_LABEL::MESSAGE_ANALYSIS_FAILED);
    Ui::updateUiState(params);
    return false;
  }
  // An analysis that did not complete but did not end in an error also gets here: the parameters
  // are brought up to date, yet the result is false because completed is false.
  bool needsWork = false;
  const bool applied = CorrectionApplyChangeUsecases::applyChange(params, needsWork);
  // The button stays enabled only if applyChange reports that work is still left for the current
  // settings.
  params->analyzeButtonEnable()->set(needsWork);
  Ui::onVelmAppliedChanged(params);
  updateLensDistortionInfo(params);
  Ui::updateAnalyzeStatus(params);
  Ui::checkErrorDialogDisplay(params);
  Ui::onCroppingAmountChanged(params);
  Ui::updateUiState(params);
  sendOpenContentTQPEvent(params);
  return completed && applied;
}

// The panel is brought up to date whether or not applyChange succeeds; only the return value tells
// the difference. The event follows the change, so it carries the new value.
bool PluginCoreMain::onApplyChanged(UserOperationId operation, const Params& params) {
  bool needsWork = false;
  const bool result = CorrectionApplyChangeUsecases::applyChange(params, needsWork);
  sendApplyTQPEvent(operation, params);
  Ui::onVelmAppliedChanged(params);
  bool corrections =
      params->breathingApply()->get() || params->stabilizeApply()->get() || params->rollingShutterApply()->get();
  // Lens distortion counts as a correction only for a clip with isQRVN set. With the other three
  // off and lensDistortionApply on, a clip without isQRVN leaves corrections false, so the button
  // is disabled even when needsWork is true.
  if (!corrections && params->isQRVN()->get()) corrections = params->lensDistortionApply()->get();
  params->analyzeButtonEnable()->set(needsWork && corrections);
  Ui::updateAnalyzeStatus(params);
  Ui::onCroppingAmountChanged(params);
  CorrectionApplyChangeUsecases::setStabilizeGraph(params);
  Ui::updateUiState(params);
  return result;
}

// A mode switch does not go through applyChange, so unlike onApplyChanged it leaves
// analyzeButtonEnable alone in this method.
bool PluginCoreMain::onModeChanged(UserOperationId operation, const Params& params) {
  sendModeSelectTQPEvent(operation, params);
  Ui::onVelmAppliedChanged(params);
  Ui::onCroppingAmountChanged(params);
  Ui::updateUiState(params);
  return true;
}

bool PluginCoreMain::onCroppingAmountChanged(UserOperationId operation, const Params& params) {
  Ui::onCroppingAmountChanged(params);
  Ui::updateUiState(params);
  sendManualCroppingTQPEvent(operation, params);
  return true;
}

bool PluginCoreMain::onMarkPointChanged(const Params& params) {
  Ui::onMarkpointsChanged(params);
  Ui::onCroppingAmountChanged(params);
  Ui::updateUiState(params);
  return true;
}

// Leaves the panel as it is; a caller that needs it redrawn has to call updateUiState afterwards.
bool PluginCoreMain::onLegacyLoadCroppingLimit(const Params& params) {
  Ui::onVelmAppliedChanged(params);
  Ui::onCroppingAmountChanged(params);
  return true;
}

void PluginCoreMain::updateUiState(const Params& params) { Ui::updateUiState(params); }

// A clip that cannot be read gives empty, zero and false values, and these are written too, so
// nothing of the previous clip's metadata remains in these parameters.
void PluginCoreMain::updateParsedMetaInfo(const Params& params) {
  const MetaDataParser clip(params->clipPath()->get());
  params->clipName()->set(clip.getClipName());
  params->sourceResolutionWidth()->set(clip.getResolutionWidth());
  params->sourceResolutionHeight()->set(clip.getResolutionHeight());
  params->isQRVN()->set(clip.getIsQRVN());
  params->rotate()->set(clip.getRotate());
  params->clipDuration()->set(clip.getClipDuration());
  checkPreEnableMetaFlag(params);
}

// Needs the analysis object, which reads the flag for the path. On each early return
// preCheckMetaStatus keeps its earlier value.
void PluginCoreMain::checkPreEnableMetaFlag(const Params& params) {
  if (!params || !params->hasExistingClipPath()) return;
  const auto plugin = params->getKvTamsaPlugin();
  if (!plugin) return;
  const std::string path = params->clipPath()->get();
  if (path.empty()) return;
  params->preCheckMetaStatus()->set(static_cast<int>(plugin->getPreEnableMetaFlag(path)));
}

// Decides whether an analysis marked as done can still serve the current settings. True means the
// instance was changed, either to the engine failure state or by enabling the Analyze button;
// false means it was left as it was. An instance whose button is already enabled is skipped, as it
// is already asking for an analysis.
bool PluginCoreMain::checkAnalysisUsable(const Params& params) {
  if (!params->hasExistingClipPath() || params->isNeverAnalyzed()->get() || !params->isAnalyzed()->get() ||
      params->analyzeButtonEnable()->get()) {
    return false;
  }
  if (!params->hasStabilizeMetadata()->get() && !params->hasBreathingMetadata()->get()) return false;
  bool corrections =
      params->breathingApply()->get() || params->stabilizeApply()->get() || params->rollingShutterApply()->get();
  if (!corrections && params->isQRVN()->get()) corrections = params->lensDistortionApply()->get();
  if (!corrections) return false;  // nothing to correct: the frames pass as they are
  const auto plugin = params->getKvTamsaPlugin();
  // While the analysis object is working its settings must not be replaced, so this test comes
  // before setParamState.
  if (plugin && plugin->isWorking()) return false;
  if (plugin) {
    // The current settings have to be handed over first, because the needsWork answer below is
    // meant for them.
    plugin->setParamState(parseUiSettings(params, parseInternalStatus(params, nullptr)), true);
    // No engine that could correct the frames: the state every such failure gives. An engine that
    // only refused frames is tried again by the next frame, which tells whether it still cannot
    // correct them (and then changes the instance as every refused frame does).
    if (!plugin->hasEngine() || plugin->isDeviceRefused() || plugin->isSupportRefused()) {
      Ui::onFrameNotCorrected(params);
      return true;
    }
    if (!plugin->needsWork()) return false;
  }
  // Reached when the analysis object reports work to do, and also when there is no analysis object
  // at all: both ask the user to analyse again.
  params->analyzeButtonEnable()->set(true);
  Ui::updateAnalyzeStatus(params);
  Ui::onCroppingAmountChanged(params);
  return true;
}

// Lens distortion can be chosen on its own only while the three other corrections are off, and
// only for a clip with isQRVN and stabilization metadata. Turning on breathing, for example, gives
// false. Only the enable state is written; lensDistortionApply keeps its value. Call it after
// anything that changes one of these inputs.
void PluginCoreMain::updateLensDistortionInfo(const Params& params) {
  const bool enable = params->isQRVN()->get() && params->hasStabilizeMetadata()->get() &&
                      !params->stabilizeApply()->get() && !params->breathingApply()->get() &&
                      !params->rollingShutterApply()->get();
  params->lensDistortionEnable()->set(enable);
}

// ---- analytics events ----

namespace {

// Value is deduced from the argument, so switches and slider amounts are passed on with their own
// types. Mind the order: the button name and the id are swapped in the call below.
template <class Value>
void analysisRow(const std::string& path, const std::string& id, const std::string& button, Value value) {
  TQPController::dumpAdjustClipAnalysisTQPEvent(path, value, button, id);
}

float floatOf(const IParamSettingHandler::Slider& slider) { return static_cast<float>(slider->getVal()); }

}  // namespace

void PluginCoreMain::sendAdjustClipAnalysisTQPEvent(const Params& params) {
  if (!params->hasExistingClipPath()) return;
  const std::string path = params->clipPath()->get();
  TQPController::dumpAdjustClipTQPEvent(path, true, "ClickAnalyze");
  // One id is drawn per press and put on each row below, which ties the rows to the same analysis.
  const std::string id = TQPController::getRandomAnalysisID();
  analysisRow(path, id, "BreathingApply", params->breathingApply()->get());
  // The mode is told by the row's name, with true as a fixed value: 1 gives the manual name, any
  // other number the auto name. Both cropping amounts are sent whichever mode is chosen.
  analysisRow(path, id, params->breathingMode()->get() == 1 ? "BreathingModeManual" : "BreathingModeAuto", true);
  analysisRow(path, id, "BreathingManualCroppingAmount", floatOf(params->breathingManualCropping()));
  analysisRow(path, id, "BreathingAutoCroppingAmount", floatOf(params->breathingAutoCropping()));
  analysisRow(path, id, "RollingShutterApply", params->rollingShutterApply()->get());
  analysisRow(path, id, "StabilizeApply", params->stabilizeApply()->get());
  analysisRow(path, id, params->stabilizeMode()->get() == 1 ? "StabilizeModeManual" : "StabilizeModeAuto", true);
  analysisRow(path, id, "StabilizeManualCroppingAmount", floatOf(params->stabilizeManualCropping()));
  analysisRow(path, id, "StabilizeAutoCroppingAmount", floatOf(params->stabilizeAutoCropping()));
  analysisRow(path, id, "StabilizeAllowBlackArea", params->allowBlackAreaApply()->get());
  analysisRow(path, id, "StabilizeHorizonLock", params->horizonLockApply()->get());
}

// Runs after the analysis so that the breathing and stabilization metadata flags are those it
// left. Permission is tested first, which spares reading the clip when no event may be sent.
void PluginCoreMain::sendOpenContentTQPEvent(const Params& params) {
  try {
    if (!TQPController::hasPermission() || !params->hasExistingClipPath()) return;
    const std::string path = params->clipPath()->get();
    if (path.empty()) return;
    const bool cn = TQPController::getCountryCode() == "CN";
    // The clip is parsed again because camera, lens, extension, rating, marker and frame rate are
    // not among the values updateParsedMetaInfo stores.
    const MetaDataParser clip(path);
    TQPController::dumpAdjustClipOpenContentTQPEvent(
        cn, path, clip.getClipDuration(), clip.getCameraModelName(), clip.getLensModelName(), clip.getExtension(),
        params->hasBreathingMetadata()->get(), clip.hasMarker(), clip.hasRating(),
        params->hasStabilizeMetadata()->get(), clip.getResolutionHeight(), clip.getResolutionWidth(),
        clip.getFlagStatus(), clip.getFormatFps());
  } catch (...) {
    // The event is dropped; the analysis itself is not affected.
  }
}

// Each case reads the parameter's present value, so the caller must have stored the change
// already. An operation without a case sends nothing.
void PluginCoreMain::sendApplyTQPEvent(UserOperationId operation, const Params& params) {
  const std::string path = params->clipPath()->get();
  switch (operation) {
    case LENS_DISTORTION_APPLY:
      TQPController::dumpAdjustClipTQPEvent(path, params->lensDistortionApply()->get(), "LensDistortionApply");
      break;
    case BREATHING_APPLY:
      TQPController::dumpAdjustClipTQPEvent(path, params->breathingApply()->get(), "BreathingApply");
      break;
    case ROLLING_SHUTTER_APPLY:
      TQPController::dumpAdjustClipTQPEvent(path, params->rollingShutterApply()->get(), "RollingShutterApply");
      break;
    case STABILIZE_APPLY:
      TQPController::dumpAdjustClipTQPEvent(path, params->stabilizeApply()->get(), "StabilizeApply");
      break;
    case STABILIZE_STRENGTH:
      TQPController::dumpAdjustClipTQPEvent(path, static_cast<float>(params->stabStrength()->get()),
                                            "StabilizeStrength");
      break;
    case HORIZON_LOCK:
      TQPController::dumpAdjustClipTQPEvent(path, params->horizonLockApply()->get(), "StabilizeHorizonLock");
      break;
    case CAMERAWORK_OPTIMIZATION:
      TQPController::dumpAdjustClipTQPEvent(path, params->cameraworkOptimizationApply()->get(),
                                            "StabilizeCameraworkOptimization");
      break;
    case ALLOW_BLACK_AREA:
      TQPController::dumpAdjustClipTQPEvent(path, params->allowBlackAreaApply()->get(), "StabilizeAllowBlackArea");
      break;
    default: break;
  }
}

// Only the two mode operations send an event; the chosen mode is in the button name and the value
// is true.
void PluginCoreMain::sendModeSelectTQPEvent(UserOperationId operation, const Params& params) {
  if (!params->hasExistingClipPath()) return;
  const char* button = nullptr;
  if (operation == BREATHING_MODE) {
    button = params->breathingMode()->get() == 1 ? "BreathingModeManual" : "BreathingModeAuto";
  } else if (operation == STABILIZE_MODE) {
    button = params->stabilizeMode()->get() == 1 ? "StabilizeModeManual" : "StabilizeModeAuto";
  } else {
    return;
  }
  TQPController::dumpAdjustClipTQPEvent(params->clipPath()->get(), true, button);
}

void PluginCoreMain::sendManualCroppingTQPEvent(UserOperationId operation, const Params& params) {
  if (!params->hasExistingClipPath()) return;
  const std::string path = params->clipPath()->get();
  switch (operation) {
    case ROLL_ANGLE: {
      // The angle has an effect to report only with the horizon lock on: a slider at 5 is sent as
      // 5 with the lock on and as 0 with it off.
      const float roll = params->horizonLockApply()->get() ? floatOf(params->manualRollAngle()) : 0.0f;
      TQPController::dumpAdjustClipTQPEvent(path, roll, "StabilizeHorizonLockRollAngle");
      break;
    }
    case STABILIZE_CROPPING_AMOUNT:
      TQPController::dumpAdjustClipTQPEvent(path, floatOf(params->stabilizeManualCropping()),
                                            "StabilizeManualCroppingAmount");
      break;
    case BREATHING_CROPPING_AMOUNT:
      TQPController::dumpAdjustClipTQPEvent(path, floatOf(params->breathingManualCropping()),
                                            "BreathingManualCroppingAmount");
      break;
    default: break;
  }
}

}  // namespace zenoth::core
