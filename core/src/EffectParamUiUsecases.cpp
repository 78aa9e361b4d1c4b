/*
 * Keeps the parameters, status message and controls of an effect instance in step with its clip
 * and with the analysis object behind it. The functions hold no state of their own: they read and
 * write flags in the parameter set and pass settings to the plugin object. A change first settles
 * flags such as isAnalyzed and analyzeButtonEnable, then updateAnalyzeStatus turns them into a
 * result and a message, and updateUiState derives visibility and editability from all of these.
 * That order matters, because each step reads what the one before it wrote.
 */
#include "zenoth/core/EffectParamUiUsecases.h"

#include <algorithm>

#include "kv/KvCommon.h"
#include "tamsa_ofx/KvTamsaPlugin.h"
#include "zenoth/core/CorrectionState.h"
#include "zenoth/core/EffectParamUiLabel.h"
#include "zenoth/core/FileAnalyzeUsecases.h"
#include "zenoth/core/MetaDataParser.h"
#include "zenoth/module/EffectCommonProgressHandler.h"

namespace zenoth::core {

namespace L = EFFECT_PARAM_UI_LABEL;

// Returns true when the clip's state was passed to the plugin or its flags were set up from the
// pre-check, and false when there is no clip file, no plugin object or an analysis still working.
// Only the path without a clip file refreshes the message and controls here.
bool EffectParamUiUsecases::onClipPathChanged(const Params& params) {
  const std::string path = params->clipPath()->get();
  params->clipName()->set(MetaDataParser::getClipName(path));
  if (!params->hasExistingClipPath()) {
    updateAnalyzeStatus(params);
    updateUiState(params);
    return false;
  }
  const bool sameClip = path == params->analyzedClipPath()->get();
  // The clip that was already analysed keeps its flags; its settings are just handed to the plugin
  // again. The same path on a never analysed instance falls through to the set-up from metadata
  // below.
  if (!params->isNeverAnalyzed()->get() && sameClip) {
    const auto plugin = params->getKvTamsaPlugin();
    const CorrectionState state = parseUiSettings(params, parseInternalStatus(params, nullptr));
    if (!plugin) return false;
    plugin->setParamState(state, params->isAnalyzed()->get());
    return true;
  }
  if (!sameClip) {
    // A different clip than the analysed one (or than the first one of an instance never analysed)
    // starts over as a clip never analysed: the analysis belongs to the other clip (its object is
    // no longer this instance's), and the new clip's own metadata decides what may be corrected
    // and whether Analyze is needed. No path of another clip stays behind.
    params->isAnalyzed()->set(false);
    params->isNeverAnalyzed()->set(true);
    params->analyzedClipPath()->set(std::string());
  }
  const auto plugin = params->getKvTamsaPlugin();
  // For a different clip the flags above are already reset at this point, so leaving here still
  // drops the old analysis.
  if (!plugin || plugin->isWorking()) return false;
  params->isAnalyzed()->set(false);
  // Bit 1 stands for stabilization metadata and bit 2 for breathing metadata. A value of 2
  // switches breathing on, switches stabilization and lens distortion off, and enables Analyze
  // because 2 & 3 is not zero; a value of 0 disables all of them.
  const int found = params->preCheckMetaStatus()->getDefault();
  const bool stabilize = (found & 1) != 0, breathing = (found & 2) != 0;
  params->hasStabilizeMetadata()->set(stabilize);
  params->stabilizeEnable()->set(stabilize);
  params->lensDistortionApply()->set(stabilize);
  params->hasBreathingMetadata()->set(breathing);
  params->breathingEnable()->set(breathing);
  params->stabilizeApply()->set(stabilize);
  params->breathingApply()->set(breathing);
  params->analyzeButtonEnable()->set((found & 3) != 0);
  return true;
}

// Picks one message and one result from the flags, testing the engine first, then the clip, and
// writes both at the end. A true result does not prove a successful analysis: it is also written
// for a clip not yet analysed and when no clip is selected.
bool EffectParamUiUsecases::updateAnalyzeStatus(const Params& params) {
  bool result = true;
  const std::string* message = &L::MESSAGE_NOT_SELECTED_CLIP;
  // Stays null without a clip file, so the engine is not blamed when there is simply no clip.
  const auto plugin = params->hasExistingClipPath() ? params->getKvTamsaPlugin() : nullptr;
  if (plugin && !plugin->isEngineUsable()) {
    // No usable engine: nothing can be analysed or corrected, whatever the clip carries.
    result = false;
    message = &L::MESSAGE_ENGINE_UNAVAILABLE;
  } else if (params->hasExistingClipPath()) {
    const bool stabilize = params->hasStabilizeMetadata()->get();
    const bool breathing = params->hasBreathingMetadata()->get();
    // An analysed clip with Analyze enabled is the state onFrameNotCorrected leaves behind when
    // the engine is usable.
    if (params->isAnalyzed()->get() && params->analyzeButtonEnable()->get() && (stabilize || breathing)) {
      // Analysed once, but its frames are not corrected until a new analysis.
      message = &L::MESSAGE_NOT_ANALYZED_CLIP;
    } else if (!params->isAnalyzed()->get() && !params->analyzeResult()->get() &&
               FileAnalyzeUsecases::endedInError(*params)) {
      // The last analysis ended in an error: the row keeps saying so.
      result = false;
      message = FileAnalyzeUsecases::endedInEngineFault(*params) ? &L::MESSAGE_ENGINE_UNAVAILABLE
                                                                 : &L::MESSAGE_ANALYSIS_FAILED;
    } else if (params->isAnalyzed()->get()) {
      if (stabilize && breathing) {
        message = &L::MESSAGE_ANALYZED_CLIP;
      } else {
        // With stabilization metadata but no breathing metadata, an analysed clip gets a false
        // result and the partial success message; with neither kind it gets the failed message.
        result = false;
        message = stabilize || breathing ? &L::MESSAGE_ANALYSIS_PARTIAL_SUCCESSED : &L::MESSAGE_ANALYSIS_FAILED;
      }
    } else {
      message = stabilize || breathing ? &L::MESSAGE_NOT_ANALYZED_CLIP : &L::ERROR_MESSAGE5;
    }
  } else if (!params->clipPath()->get().empty()) {
    // A path is set but no such clip exists, which is told apart from an empty path.
    message = &L::ERROR_MESSAGE5;
  }
  params->analyzeResult()->set(result);
  params->analyzeStatusMessage()->set(*message);
  return true;
}

// Takes a snapshot of the parameters first and then applies numbered rules to it, so later rules
// do not see values that earlier rules wrote, apart from SA and BA, which are corrected along with
// their parameters. The message is part of the snapshot, so updateAnalyzeStatus has to run before
// this.
bool EffectParamUiUsecases::updateUiState(const Params& params) {
  IParamSettingHandler& p = *params;
  const bool E = p.hasExistingClipPath();
  const bool H = p.isClipPathSetByHost()->get();
  const bool X = p.isQRVN()->get();
  const bool ABE = p.analyzeButtonEnable()->get();
  const bool NA = p.isNeverAnalyzed()->get();
  const bool SE = p.stabilizeEnable()->get();
  bool SA = p.stabilizeApply()->get();
  const int SM = p.stabilizeMode()->get();
  const bool BE = p.breathingEnable()->get();
  bool BA = p.breathingApply()->get();
  const int BM = p.breathingMode()->get();
  const bool RA = p.rollingShutterApply()->get();
  const bool LA = p.lensDistortionApply()->get();
  const bool AR = p.analyzeResult()->get();
  const bool LE = p.lensDistortionEnable()->get();
  const int RSM = p.rollingShutterMetaStatus()->get();
  const std::string MSG = p.analyzeStatusMessage()->get();
  const bool IA = p.isAnalyzed()->get();
  const bool HA = p.horizonLockApply()->get();
  const bool BAA = p.allowBlackAreaApply()->get();
  // Metadata counts as present when either the default or the current value says so; a current
  // false alone does not hide it.
  const auto either = [](const IParamSettingHandler::Bool& b) { return b->getDefault() || b->get(); };
  const bool HS = either(p.hasStabilizeMetadata());
  const bool HB = either(p.hasBreathingMetadata());
  const double SAC = p.stabilizeAutoCropping()->getVal();
  const double BAC = p.breathingAutoCropping()->getVal();

  // The local copy must follow the parameter, since the Analyze button and the breathing controls
  // below are decided from BA. The same holds for SA in the next rule.
  if (!HB) {  // 1
    p.breathingApply()->set(false);
    BA = false;
  }
  if (!HS) {  // 2
    p.stabilizeApply()->set(false);
    SA = false;
  }
  p.lensDistortionGroup()->setVisible(X && E);  // 3
  p.lensDistortionApply()->setVisible(X && E);
  p.rollingShutterGroup()->setVisible(E);  // 4
  p.stabilizeGroup()->setVisible(E);
  p.breathingGroup()->setVisible(E);
  p.outputSummeryGroup()->setVisible(E);
  p.rollingShutterApply()->setVisible(E);
  p.clipPath()->setVisible(!H);  // 5
  p.clipName()->setVisible(!H);
  p.browseButton()->setVisible(!H);
  // At least one correction has to be chosen. If breathing was the only one and the clip has no
  // breathing metadata, BA was cleared above and the button is greyed out even with ABE set.
  p.analyzeButton()->setEditable(ABE && E && (LA || RA || BA || SA));  // 6
  p.stabilizeApply()->setEditable(E && SE && HS);                      // 7
  p.stabilizeMode()->setEditable(E && SE);                             // 8
  p.stabilizeMode()->setVisible(SA);
  // Mode 0 shows the automatic slider, which is never editable, and mode 1 shows the manual one
  // instead; any other mode shows neither.
  p.stabilizeAutoCropping()->setVisible(SA && SE && SM == 0);  // 9
  p.stabilizeAutoCropping()->setEditable(false);
  p.stabilizeManualCropping()->setEditable(E && SE && SM == 1);  // 10
  p.stabilizeManualCropping()->setVisible(SA && SE && SM == 1);
  // Allowing black areas lowers the floor to the fixed minimum from the labels; otherwise the
  // stored minimum cropping applies to both sliders.
  const double v = BAA ? L::STABILIZATION_MANUAL_CROPPING_AMOUNT_MIN : p.stabilizeMinCropping()->get();  // 11
  for (const IParamSettingHandler::Slider& slider : {p.stabilizeAutoCropping(), p.stabilizeManualCropping()}) {
    slider->setVal(v, slider->getVal());
  }
  p.stabilizeManualCropping()->setDefault(SAC);    // 12
  p.breathingApply()->setEditable(E && BE && HB);  // 13
  p.breathingMode()->setEditable(E && BE);         // 14
  p.breathingMode()->setVisible(BA);
  p.breathingAutoCropping()->setVisible(BA && BE && BM == 0);  // 15
  p.breathingAutoCropping()->setEditable(false);
  p.breathingManualCropping()->setEditable(E && BE && BM == 1);  // 16
  p.breathingManualCropping()->setVisible(BA && BE && BM == 1);
  const double w = BAA ? L::LENS_BREATHING_COMPENSATION_MANUAL_CROPPING_AMOUNT_MIN : p.breathingMinCropping()->get();
  // The automatic amount never falls below the floor: 3 with a floor of 5 becomes 5, while 7 stays
  // 7.
  p.breathingAutoCropping()->setVal(std::max(BAC, w));  // 17
  {
    const IParamSettingHandler::Slider manual = p.breathingManualCropping();  // 18
    manual->setVal(w, manual->getVal());
    manual->setDefault(BAC);
  }
  p.allowBlackAreaApply()->setVisible(SA);  // 19
  p.horizonLockApply()->setVisible(SA);
  p.cameraworkOptimizationApply()->setVisible(SA);
  p.stabStrength()->setVisible(SA);
  p.lensDistortionApply()->setEditable(E && LE);                 // 20
  p.rollingShutterApply()->setEditable((RSM == 1 || NA) && HS);  // 21
  p.allowBlackAreaApply()->setEditable(E && SE);                 // 22
  p.horizonLockApply()->setEditable(E && SE);
  p.cameraworkOptimizationApply()->setEditable(E && SE);
  p.stabStrength()->setEditable(E && SE);
  p.allowBlackAreaHint()->setVisible(BAA && SA);  // 23
  p.manualRollAngle()->setEditable(SA && HA);     // 24
  p.manualRollAngle()->setVisible(SA && HA);
  p.rollingShutterHint()->setVisible(RA);       // 25
  const int P = p.preCheckMetaStatus()->get();  // 26
  // True when the pre-check found a kind of metadata that is not present now. With P at 3, HS true
  // and HB false, the breathing half makes it true; with P at 0 it is false.
  const bool missing = ((P & 1) != 0 && !HS) || ((P & 2) != 0 && !HB);
  // An analysis of the clip that ended in an error shows its row too.
  const bool failed = E && !IA && !AR && FileAnalyzeUsecases::endedInError(p);
  // The row appears for a never analysed clip without metadata, for an analysed clip with a false
  // result and missing metadata, or for an analysis that ended in error.
  p.analyzeStatusMessage()->setVisible((NA && !HS && !HB) || (IA && !AR && missing) || failed);
  p.analyzeStatusMessage()->setDefault(MSG);  // 27
  return true;
}

// Refreshes the automatic cropping from the plugin's magnifications, which are used only when the
// clip is analysed and the plugin has no work outstanding.
bool EffectParamUiUsecases::onVelmAppliedChanged(const Params& params) {
  if (!params->isAnalyzed()->get()) return false;
  const auto plugin = params->getKvTamsaPlugin();
  if (!plugin || plugin->needsWork()) return false;
  return params->updateAutoCroppingAmount(magnificationsOf(*plugin));
}

bool EffectParamUiUsecases::onCroppingAmountChanged(const Params& params) {
  // While Analyze is enabled the frames count as uncorrected, so the resolution is worked out for
  // a magnification of 1.0.
  if (params->analyzeButtonEnable()->get()) return params->updateResolution(1.0);
  setParam(params->getKvTamsaPlugin(), params);
  return params->updateResolution(outputMagnification(*params));
}

bool EffectParamUiUsecases::onFrameNotCorrected(const Params& params) {
  const auto plugin = params->getKvTamsaPlugin();
  if (plugin && !plugin->isEngineUsable()) {
    // The engine itself cannot correct the frames (it refused them, or there is none that can):
    // the instance is not analysed, as after an analysis that ended in the engine's failure (kept
    // so with the project). Its frames carry the not-analysed message, the row names the engine
    // (never "Analyzed.") and Analyze stays enabled for another try.
    params->isAnalyzed()->set(false);
    params->isNeverAnalyzed()->set(true);
  }
  // Must come first: it makes updateAnalyzeStatus choose the not-analysed message for a clip with
  // metadata and onCroppingAmountChanged take its 1.0 branch. The controls are refreshed last
  // because they show the new message.
  params->analyzeButtonEnable()->set(true);
  updateAnalyzeStatus(params);
  onCroppingAmountChanged(params);
  updateUiState(params);
  return true;
}

bool EffectParamUiUsecases::onMarkpointsChanged(const Params& params) {
  const auto plugin = params->getKvTamsaPlugin();
  if (!plugin) return false;
  tamsa_ofx::status::Section section;
  section.startFrame = static_cast<std::uint32_t>(params->markpointsStartFrame()->get());
  section.duration = static_cast<std::uint32_t>(params->markpointsDuration()->get());
  // The section is handed over even when the plugin still needs work; only the cropping update is
  // skipped then.
  plugin->setSection(section);
  if (plugin->needsWork()) return false;
  return params->updateAutoCroppingAmount(magnificationsOf(*plugin));
}

bool EffectParamUiUsecases::checkErrorDialogDisplay(const Params& params) {
  const int P = params->preCheckMetaStatus()->get();
  const bool HS = params->hasStabilizeMetadata()->get();
  const bool HB = params->hasBreathingMetadata()->get();
  const bool NA = params->isNeverAnalyzed()->get();
  const bool AR = params->analyzeResult()->get();
  const bool missing = ((P & 1) != 0 && !HS) || ((P & 2) != 0 && !HB);
  // The dialog is limited to the first analysis, so NA is read before the flag is cleared below.
  params->displayErrorDialogMessage()->set(NA && !AR && missing);
  // A cancelled analysis does not count as the first one, so the next attempt can still raise the
  // dialog.
  if (!params->isCanceled()->get()) params->isNeverAnalyzed()->set(false);
  return true;
}

std::shared_ptr<ProgressHandler> EffectParamUiUsecases::createProgressHandler() {
  return std::make_shared<zenoth::module::EffectCommonProgressHandler>();
}

}  // namespace zenoth::core
