// The host layer's commands from the parameter panel: a parameter changed, the panel is about to be
// shown (which also completes the migration of older projects and shows or hides the note rows),
// and a custom row is to be drawn.
#include <string>

#include "kv/KvCommon.h"
#include "CoreLink.h"
#include "SuiteScoper.h"
#include "framework/adobe/AdobeAccountSettingHandler.h"
#include "framework/adobe/AdobeCustomUIManager.h"
#include "framework/adobe/AdobeEffectParamUiHandler.h"
#include "framework/adobe/AdobeEffectUtil.h"
#include "framework/adobe/AdobeParamSettingHandler.h"
#include "framework/adobe/AdobePluginMain2.h"
#include "framework/adobe/NleLogger.h"
#include "framework/adobe/ProcessCore.h"
#include "zenoth/core/EffectParamUiLabel.h"
#include "zenoth/core/ServiceHandleManager.h"
#include "zenoth/module/Translation.h"

namespace zenoth::framework::adobe {

using zenoth::module::utils::__nle_logger;
using zenoth::module::utils::NLE_INFO;
using zenoth::module::utils::nle_log;
using zenoth::module::utils::NLE_WARN;
namespace P = ParamIndex;

namespace {

constexpr char kCore[] = "CORE";

// The core's operation numbers of the settings.
enum Operation : std::int32_t {
  // Stands for changes without a number of their own: UserChangedParam passes it for both
  // automatic cropping amounts, while the manual ones have kStabilizeCropping and
  // kBreathingCropping.
  kOtherSetting = 0,
  kLensDistortionApply = 1,
  kBreathingApply = 2,
  kRollingShutterApply = 3,
  kStabilizeApply = 4,
  kStabilizeStrength = 5,
  kHorizonLock = 6,
  kFramingOptimisation = 7,
  kAllowBlackArea = 8,
  kRollAngle = 9,
  kStabilizeCropping = 10,
  kBreathingCropping = 11,
  kStabilizeMode = 12,
  kBreathingMode = 13
};

// Host indices of the account, help and information buttons.
enum Button : std::int32_t {
  // The host counts rows in the order of their declaration, with the input layer at 0.
  // AdobeUIManager::setInitialUi declares 30 rows ahead of the common ones, which therefore take
  // 31 to 46, and these buttons lie among them. Adding, removing or moving a row there shifts
  // these numbers, and the compiler does not notice.
  kSignInButton = 35,
  kSignOutButton = 36,
  kViewAccountButton = 37,
  kAccountPrivacyButton = 38,
  kAccountTermsButton = 39,
  kVersionButton = 42,
  kCheckInformationButton = 43,
  kAppEulaButton = 44,
  kAppPrivacyButton = 45
};

// Reads a value and writes it back: its value and default then agree.
template <class View>
void rewrite(const View& view) {
  view->set(view->get());
}

// True when the horizon-lock note applies: mode item 1 and more automatic than manual cropping.
bool horizonLockNoteApplies(AdobeParamSettingHandler& h) {
  // The comparison is strict: in mode 1, an automatic amount of 0.12 against a manual 0.10 gives
  // true, while 0.10 against 0.10 gives false. UpdateParameterUI uses the answer to show the row
  // and DrawEvent uses it to choose the text.
  return h.stabilizeMode()->get() == 1 && h.stabilizeAutoCropping()->getVal() > h.stabilizeManualCropping()->getVal();
}

std::wstring drawnText(const std::wstring& english) { return zenoth::module::utf8_to_system_codepage_direct(english); }

}  // namespace

// Turns the index of the changed row into one call to the core, the process core or the
// configuration. The analyse button, the apply switches and the strength can fail the command;
// mode, cropping, roll angle and button cases leave ok untouched and so report success.
FxErr AdobePluginMain2::UserChangedParam(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer*,
                                         const FxUserChangedParamExtra* changed) {
  AdobePtrData& record = getPtrData(in_data, out_data);
  const auto handler = AdobeUsecases2::getParamSetting(in_data, out_data, params, &record);
  // Without the change record there is no row index to act on, which counts as nothing to do and
  // not as an error.
  if (changed == nullptr) return FX_ERR_NONE;
  using process_core::PanelButton;
  // Language and account settings are fetched inside the lambda, so a change of an ordinary
  // parameter does not pay for them. It captures by reference and must not outlive this call.
  const auto onButton = [&](PanelButton button) {
    process_core::onPanelButton(button, AdobeEffectUtil::getLanguageInfo(in_data, out_data),
                                AdobeUsecases2::getAccountSetting(in_data, out_data, params));
  };
  bool ok = true;
  switch (changed->param_index) {
    case P::ANALYZE_BUTTON:
      // The failure goes two ways: its cause into the log here, and an error code to the host
      // through ok.
      ok = core_link::onAnalyzeButtonClicked(handler);
      if (!ok) {
        nle_log(__nle_logger, NLE_WARN, kCore, "Analyze failed, clip path: %s, cause: %s",
                handler->clipPath()->get().c_str(), core_link::analysisFailureCause(handler).c_str());
      }
      break;
    case P::LENS_DISTORTION_APPLY: ok = core_link::onApplyChanged(kLensDistortionApply, handler); break;
    case P::BREATHING_APPLY: ok = core_link::onApplyChanged(kBreathingApply, handler); break;
    case P::BREATHING_MODE: core_link::onModeChanged(kBreathingMode, handler); break;
    // The automatic amount is reported as kOtherSetting and the manual one below under its own
    // number, so the core can tell the two apart.
    case P::BREATHING_AUTO: core_link::onCroppingAmountChanged(kOtherSetting, handler); break;
    case P::BREATHING_MANUAL: core_link::onCroppingAmountChanged(kBreathingCropping, handler); break;
    case P::ROLLING_SHUTTER_APPLY: ok = core_link::onApplyChanged(kRollingShutterApply, handler); break;
    case P::STABILIZE_APPLY: ok = core_link::onApplyChanged(kStabilizeApply, handler); break;
    case P::STABILIZE_MODE: core_link::onModeChanged(kStabilizeMode, handler); break;
    case P::STABILIZE_AUTO: core_link::onCroppingAmountChanged(kOtherSetting, handler); break;
    case P::STABILIZE_MANUAL: core_link::onCroppingAmountChanged(kStabilizeCropping, handler); break;
    // The strength is a select box, yet it takes the onApplyChanged route, whose result can fail
    // the command, and not the onModeChanged route of the other two select boxes.
    case P::STABILIZE_STRENGTH: ok = core_link::onApplyChanged(kStabilizeStrength, handler); break;
    case P::HORIZON_LOCK_APPLY: ok = core_link::onApplyChanged(kHorizonLock, handler); break;
    // The roll angle is a slider and shares the route of the cropping sliders; its operation
    // number is what tells it from them.
    case P::MANUAL_ROLL_ANGLE: core_link::onCroppingAmountChanged(kRollAngle, handler); break;
    case P::CAMERAWORK_APPLY: ok = core_link::onApplyChanged(kFramingOptimisation, handler); break;
    case P::ALLOW_BLACK_AREA_APPLY: ok = core_link::onApplyChanged(kAllowBlackArea, handler); break;
    // Stored outside the project: UpdateParameterUI reads this setting back at an instance's first
    // panel update, so the choice carries over to other instances. The note rows themselves are
    // shown or hidden there, not here.
    case P::HIDE_NOTE: AdobeEffectUtil::writeHideNoteConfig(handler->hideNote()->get()); break;
    case kSignInButton: onButton(PanelButton::SignIn); break;
    case kSignOutButton: onButton(PanelButton::SignOut); break;
    case kViewAccountButton: onButton(PanelButton::ViewAccount); break;
    case kAccountPrivacyButton: onButton(PanelButton::AccountPrivacyPolicy); break;
    case kAccountTermsButton: onButton(PanelButton::AccountTermsOfService); break;
    case kVersionButton: onButton(PanelButton::Help); break;
    case kCheckInformationButton: onButton(PanelButton::CheckInformation); break;
    case kAppEulaButton: onButton(PanelButton::AppEula); break;
    case kAppPrivacyButton: onButton(PanelButton::AppPrivacyPolicy); break;
    default: break;
  }
  return ok ? FX_ERR_NONE : FX_ERR_OPERATION_FAILED;
}

// Brings the panel in line with the instance in a fixed order: write back migrated or defaulted
// values, refresh the clip, check the analysis, let the core set the state of the rows, move old
// cropping amounts to the sliders, and last decide which notes are visible. Later steps read what
// earlier ones wrote.
FxErr AdobePluginMain2::UpdateParameterUI(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer*) {
  AdobePtrData& record = getPtrData(in_data, out_data);
  const auto handler = AdobeUsecases2::getParamSetting(in_data, out_data, params, &record);
  AdobeParamSettingHandler& h = *handler;

  // Values of a migrated or newly defaulted instance are written back once, value and default alike.
  if (h.isDataFromOldVer()->getDefault() || h.isSetDefaults()->getDefault()) {
    // SequenceResetup raises the isSetDefaults default at an instance's first set-up with a clip,
    // which is one of the two ways into this block.
    rewrite(h.clipPath());
    rewrite(h.analyzedClipPath());
    for (const auto& flag : {h.isNeverAnalyzed(), h.isAnalyzed(), h.analyzeButtonEnable(), h.hasStabilizeMetadata(),
                             h.hasBreathingMetadata()}) {
      rewrite(flag);
    }
    rewrite(h.preCheckMetaStatus());
    rewrite(h.rotate());
    for (const auto& flag :
         {h.isCanceled(), h.analyzeResult(), h.stabilizeEnable(), h.breathingEnable(), h.lensDistortionEnable()}) {
      rewrite(flag);
    }
    for (const auto& status : {h.stabilizeMetaStatus(), h.breathingMetaStatus(), h.lensDistortionMetaStatus(),
                               h.cameraworkOptimizationMetaStatus()}) {
      rewrite(status);
    }
    rewrite(h.cameraworkOptimizationEnable());
    rewrite(h.rollingShutterMetaStatus());
    rewrite(h.rollingShutterEnable());
    rewrite(h.horizonLockMetaStatus());
    rewrite(h.horizonLockEnable());
    rewrite(h.isQRVN());
    rewrite(h.stabilizeMinCropping());
    // The two maximum croppings go through getVal and setVal, so rewrite(), which uses get and
    // set, does not serve for them.
    const auto stabilizeMax = h.stabilizeMaxCropping();
    stabilizeMax->setVal(stabilizeMax->getVal());
    for (const auto& amount : {h.breathingAutoCropping__B(), h.breathingAutoCropping_SB(), h.breathingMinCropping__B(),
                               h.breathingMinCropping_SB(), h.breathingMinCropping()}) {
      rewrite(amount);
    }
    const auto breathingMax = h.breathingMaxCropping();
    breathingMax->setVal(breathingMax->getVal());
    // In this region the two apply switches are written back as well; elsewhere this block leaves
    // them alone.
    if (zenoth::core::ServiceHandleManager::isChinaRegion()) {
      rewrite(h.stabilizeApply());
      rewrite(h.breathingApply());
    }
    // Lowers one of the two flags that open this block. The other, isDataFromOldVer, has to stay
    // up until the slider step further down has seen it.
    h.isSetDefaults()->setDefault(false);
    // SequenceResetup tests this flag before it looks for a legacy record, so a record is not
    // migrated a second time over values the user has since changed. It is set for newly defaulted
    // instances too.
    h.isMigrated()->set(true);
  }

  // Worked out afresh at each panel update, as the set-up commands also do, so the stored ratio
  // follows changes made in the host.
  h.clipToTimelineFpsRatio()->set(AdobeEffectUtil::GetClipToTimelineFpsRatio(in_data, out_data));
  bool filled = false;
  h.updateClipPath(filled);
  // The core is told of the clip when updateClipPath reports a filled path, and also at the first
  // panel update, when the path may be unchanged but the panel has not been brought up to date
  // yet. The pending mark is taken further down, not here.
  if (filled || record.isFirstUiUpdatePending()) core_link::onClipPathChanged(handler);
  nle_log(__nle_logger, NLE_INFO, kCore, "UpdateParameterUI, filter id: 0x%x, clip path: %s",
          getFilterInstanceID(in_data, out_data), h.clipPath()->get().c_str());
  // The analysis may have gone since the instance was analysed (another instance of the clip
  // analysed it with other settings): the panel then asks for a new one.
  if (core_link::checkAnalysisUsable(handler)) {
    nle_log(__nle_logger, NLE_INFO, kCore, "UpdateParameterUI, filter id: 0x%x, the clip needs a new analysis",
            getFilterInstanceID(in_data, out_data));
  }
  // Comes after the clip and analysis checks, because both can change what the rows have to show.
  core_link::updateUiState(handler);

  // The first panel update after a migration puts the stored cropping amounts on the sliders.
  if (h.isDataFromOldVer()->getDefault()) {
    // The amounts come from the defaults of the hidden "Old" values, not from their current
    // values.
    h.stabilizeAutoCropping()->setVal(h.stabilizeAutoCroppingOld()->getDefault(), 0.0, 1.0);
    h.stabilizeManualCropping()->setVal(h.stabilizeManualCroppingOld()->getDefault(), 0.0, 1.0);
    h.breathingAutoCropping()->setVal(h.breathingAutoCroppingOld()->getDefault(), 0.0, 1.0);
    h.breathingManualCropping()->setVal(h.breathingManualCroppingOld()->getDefault(), 0.0, 1.0);
    // From here to lensDistortionApply and its neighbours, defaults are set and not current
    // values: stabilisation, breathing and lens distortion on, the other four off.
    h.stabilizeApply()->setDefault(true);
    h.breathingApply()->setDefault(true);
    h.rollingShutterApply()->setDefault(false);
    h.allowBlackAreaApply()->setDefault(false);
    h.horizonLockApply()->setDefault(false);
    h.lensDistortionApply()->setDefault(true);
    h.cameraworkOptimizationApply()->setDefault(false);
    // Lowered last: this flag opens both the write-back above and this block, so from the next
    // update on neither runs for the migration and the user's slider positions stay.
    h.isDataFromOldVer()->setDefault(false);
  }

  // The stored choice is read once per record. After that the instance's own parameter decides, so
  // a later panel update does not undo what the user ticked.
  if (record.takeFirstUiUpdatePending()) h.hideNote()->set(AdobeEffectUtil::readHideNoteConfig());
  // Overrides the four rows below: with it set, none of them is shown whatever its own condition
  // says.
  const bool hide = h.hideNote()->get();
  h.note()->setVisible(!hide && AdobeEffectUtil::isImporterAttached(in_data, out_data));
  h.rollingShutterHint()->setVisible(!hide && h.rollingShutterApply()->get());
  h.allowBlackAreaHint()->setVisible(!hide && h.allowBlackAreaApply()->get());
  h.horizonLockNote()->setVisible(!hide && h.horizonLockApply()->get() && horizonLockNoteApplies(h));
  return FX_ERR_NONE;
}

// Only draw events are acted on; a null or different event is answered with success.
FxErr AdobePluginMain2::HandleEvent(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output,
                                    FxEventExtra* event) {
  if (event != nullptr && event->kind == FX_EVENT_DRAW) return DrawEvent(in_data, out_data, params, output, event);
  return FX_ERR_NONE;
}

// Picks the drawing routine and the text by the row's host index. Visibility is not decided here
// but in UpdateParameterUI.
FxErr AdobePluginMain2::DrawEvent(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output,
                                  FxEventExtra* event) {
  namespace U = zenoth::core::EFFECT_PARAM_UI_LABEL_UNTRANSLATED;
  namespace C = zenoth::core::EFFECT_PARAM_UI_LABEL_COMMON_UNTRANSLATED;
  if (event == nullptr) return FX_ERR_NONE;
  const std::int32_t index = event->effect_win.index;
  // Called only by the rows that depend on the instance; rows with a fixed text are drawn without
  // touching its record or parameters.
  auto handler = [&] {
    return AdobeUsecases2::getParamSetting(in_data, out_data, params, &getPtrData(in_data, out_data));
  };
  switch (index) {
    case P::NOTE:
      return AdobeCustomUIManager::DrawEvent_Note(in_data, out_data, params, output, event,
                                                  drawnText(C::IMPORTER_WARNING));
    case P::ANALYZE_STATUS: {
      bool success = true;
      std::wstring message;
      const auto h = handler();
      // Done before the message is read, so that the status shown is that of the clip the host now
      // has under the effect.
      core_link::followHostClip(h);
      h->getAnalyzeResultAndMessage(success, message);
      return AdobeCustomUIManager::DrawEvent_Analyze(in_data, out_data, params, output, event, drawnText(message),
                                                     success);
    }
    case P::ROLLING_SHUTTER_HINT:
      return AdobeCustomUIManager::DrawEvent_Note(in_data, out_data, params, output, event,
                                                  drawnText(U::ROLLING_SHUTTER_REPAIR_HINT_MESSAGE1));
    case P::HORIZON_LOCK_NOTE: {
      const auto h = handler();
      // Asked again at drawing time, since the cropping amounts may have changed after the last
      // panel update. When the condition no longer holds, the row is drawn with an empty text.
      const std::wstring text =
          horizonLockNoteApplies(*h) ? drawnText(U::STABILIZATION_HORIZON_LOCK_HINT_MESSAGE) : std::wstring();
      return AdobeCustomUIManager::DrawEvent_Note(in_data, out_data, params, output, event, text);
    }
    case P::ALLOW_BLACK_AREA_HINT:
      return AdobeCustomUIManager::DrawEvent_Note(in_data, out_data, params, output, event,
                                                  drawnText(U::STABILIZATION_ALLOW_BLACK_AREA_HINT_MESSAGE));
    case P::OUTPUT_SUMMARY: {
      const auto h = handler();
      // The source size and magnification below are per clip, so the instance first moves to the
      // host's current clip.
      core_link::followHostClip(h);
      return AdobeCustomUIManager::DrawEvent_Summary(in_data, out_data, params, output, event,
                                                     h->sourceResolutionWidth()->get(),
                                                     h->sourceResolutionHeight()->get(), h->getMagnification());
    }
    default: return FX_ERR_NONE;
  }
}

}  // namespace zenoth::framework::adobe
