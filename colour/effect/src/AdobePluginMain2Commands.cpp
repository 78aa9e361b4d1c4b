// Command handlers of the colour effect.
#include <cstring>

#include <cstdint>

#include "kv/KvCommon.h"
#include "SuiteScoper.h"
#include "colour/EffectParamUiLabel.h"
#include "colour/effect/AdobeParamSettingHandler.h"
#include "colour/effect/AdobePluginMain2.h"
#include "colour/effect/ColourEnvironment.h"
#include "colour/effect/Usecases.h"
#include "framework/adobe/AdobeAccountSettingHandler.h"
#include "framework/adobe/AdobeCustomUIManager.h"
#include "framework/adobe/AdobeEffectParamUiHandler.h"
#include "framework/adobe/AdobeEffectUtil.h"
#include "framework/adobe/NleLogger.h"
#include "framework/adobe/OpaqueData.h"
#include "framework/adobe/PluginInfo.h"
#include "framework/adobe/ProcessCore.h"
#include "zenoth/core/EffectParamUiLabelCommon.h"
#include "zenoth/module/Translation.h"

namespace zenoth::framework::adobe {

using zenoth::module::utils::__nle_logger;
using zenoth::module::utils::NLE_INFO;
using zenoth::module::utils::nle_log;
using zenoth::module::utils::NLE_WARN;
namespace P = ParamIndex;
using zenoth::core::PluginCoreMain;

namespace {

constexpr char kCore[] = "CORE";

// Writes the clip-to-timeline ratio into "Fps Ratio" and the record.
void storeFpsRatio(FxInData* in_data, FxOutData* out_data, AdobeParamSettingHandler& handler, AdobePtrData& record) {
  // Both places get the same reading, so the parameter and the record cannot disagree about the
  // ratio.
  const double ratio = AdobeEffectUtil::GetClipToTimelineFpsRatio(in_data, out_data);
  handler.clipToTimelineFpsRatio()->set(ratio);
  record.setClipToTimelineRatio(ratio);
}

}  // namespace

// Prepares what the whole process shares, where SequenceSetup prepares a single instance. The
// opaque data manager made at the end is the one that SequenceSetdown and GlobalSetdown later
// release from.
FxErr AdobePluginMain2::GlobalSetup(FxInData* in_data, FxOutData* out_data, FxParamDef*[], FxLayer*) {
  const std::string language = AdobeEffectUtil::getLanguageInfo(in_data, out_data);
  logGlobalSetup(language);
  setHostLanguage(language);
  zenoth::core::EFFECT_PARAM_UI_LABEL_COMMON::init();
  zenoth::core::EFFECT_PARAM_UI_LABEL::init();
  installServices();
  reportCapabilities(in_data, out_data);

  // The manager keeps the suite's function table for its later calls.
  SuiteScoper<FxOpaqueDataSuite> opaqueData(in_data, out_data, FX_OPAQUE_DATA_SUITE, FX_OPAQUE_DATA_SUITE_VERSION);
  // Resetting first destroys a manager left by an earlier setup before the next one is built.
  // Assignment alone would construct the new manager while the old one was still alive.
  quon::g_opaqueDataManager.reset();
  quon::g_opaqueDataManager = std::make_unique<OpaqueDataManager>(opaqueData.get());

  recordHostVersion(in_data, out_data);
  return FX_ERR_NONE;
}

// Gives back all opaque data before the manager goes. Afterwards the pointer is null, which turns
// a later SequenceSetdown into a no-op instead of a call on a destroyed manager. The per-instance
// records are not touched here.
FxErr AdobePluginMain2::GlobalSetdown(FxInData*, FxOutData*, FxParamDef*[], FxLayer*) {
  nle_log(__nle_logger, NLE_INFO, kCore, "Global Setdown.");
  process_core::unload();
  if (quon::g_opaqueDataManager) quon::g_opaqueDataManager->releaseAll();
  quon::g_opaqueDataManager.reset();
  return FX_ERR_NONE;
}

// The parameter count is written even when setInitialUi reports an error, because the error is
// returned only afterwards.
FxErr AdobePluginMain2::ParamsSetup(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer*) {
  const FxErr err = AdobeUIManager::setInitialUi(AdobeUsecases2::createEffectParamUiHandler(in_data, out_data, params));
  // The input layer and the declared parameters: editors that check the count find the list whole.
  out_data->num_params = AdobeUIManager::kParamCount;
  return err;
}

// Prepares one instance: sequence data, record, frame-rate ratio, account check and clip path, in
// that order. The core is initialised only if a clip path is known by the end, so updateClipPath
// has to run before the path is tested.
FxErr AdobePluginMain2::SequenceSetup(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer*) {
  const std::int32_t filterId = getFilterInstanceID(in_data, out_data);
  // A handle that the host already holds is kept. If none can be made, out_data stays as it was
  // and setup carries on.
  if (in_data->sequence_data == nullptr) {
    if (FxHandle handle = newSequenceData(in_data, filterId)) out_data->sequence_data = handle;
  }
  AdobePtrData& record = getPtrData(filterId);
  const auto handler = AdobeUsecases2::getParamSetting(in_data, out_data, params, &record);
  storeFpsRatio(in_data, out_data, *handler, record);
  process_core::loadOnce();
  process_core::checkAccount(AdobeUsecases2::getAccountSetting(in_data, out_data, params));
  bool changed = false;
  handler->updateClipPath(changed);
  nle_log(__nle_logger, NLE_INFO, kCore, "Sequence Setup, filter id: 0x%x", filterId);
  // The path is tested first, so with an empty path takeSetupPending is not called and the pending
  // mark is left for a later SequenceResetup that does find a clip.
  if (!handler->clipPath()->get().empty() && record.takeSetupPending()) {
    // The returned pointer is dropped; the call is made for its effect, ahead of the core's
    // initialisation.
    handler->getVulkanBufferManagerPtr();
    PluginCoreMain::initializeInstance(handler, nullptr);
  }
  return FX_ERR_NONE;
}

// Brings an instance back from stored sequence data. Fields of an old-layout record are first
// copied into the parameters, then data of another size is replaced, and from there the steps
// match SequenceSetup. The copying must precede updateClipPath and the path test, since both work
// on the clip path it may set.
FxErr AdobePluginMain2::SequenceResetup(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer*) {
  const std::int32_t filterId = getFilterInstanceID(in_data, out_data);
  AdobePtrData& record = getPtrData(filterId);
  const auto handler = AdobeUsecases2::getParamSetting(in_data, out_data, params, &record);
  if (FxHandle sequence = in_data->sequence_data) {
    const std::uint64_t size = sequenceDataSize(in_data, sequence);
    if (size >= kOldSequenceRecordMinSize && in_data->utils->lock_handle != nullptr) {
      const auto* bytes = static_cast<const std::uint8_t*>(in_data->utils->lock_handle(sequence));
      // The size is passed as 0 when locking gave no bytes, and the reader answers that with
      // nullopt.
      const auto old = readOldSequenceRecord(bytes, bytes != nullptr ? size : 0);
      // The record owns copies of its fields, path included, so the handle can be unlocked before
      // they are used. Unlocking is skipped when the lock returned null.
      if (bytes != nullptr) in_data->utils->unlock_handle(sequence);
      // Without a recognised record the parameters keep their present values. A record of 332
      // bytes or fewer has no path field, so it sets an empty clip path.
      if (old) {
        handler->hasLUTInfo()->set(old->hasLUT);
        handler->hasEIInfo()->set(old->hasEI);
        handler->EI()->set(old->ei);
        handler->ISO()->set(old->iso);
        handler->clipPath()->set(old->clipPath);
      }
    }
    // Data of the expected size is kept as it is. Disposal must come after the record has been
    // read, because the bytes belong to this handle.
    if (size != kSequenceDataSize) {
      if (in_data->utils->dispose_handle != nullptr) in_data->utils->dispose_handle(sequence);
      out_data->sequence_data = newSequenceData(in_data, filterId);
    }
  }
  process_core::loadOnce();
  process_core::checkAccount(AdobeUsecases2::getAccountSetting(in_data, out_data, params));
  storeFpsRatio(in_data, out_data, *handler, record);
  bool changed = false;
  handler->updateClipPath(changed);
  const std::string path = handler->clipPath()->get();
  nle_log(__nle_logger, NLE_INFO, kCore, "Sequence Resetup, filter id: 0x%x, clip path: %s", filterId, path.c_str());
  // As in SequenceSetup, an empty path leaves the pending mark untaken.
  if (!path.empty() && record.takeSetupPending()) {
    handler->getVulkanBufferManagerPtr();
    PluginCoreMain::initializeInstance(handler, nullptr);
  }
  return FX_ERR_NONE;
}

// Releases only the opaque data kept under this instance's id. The instance's AdobePtrData record
// is not removed by this command.
FxErr AdobePluginMain2::SequenceSetdown(FxInData* in_data, FxOutData* out_data, FxParamDef*[], FxLayer*) {
  const std::int32_t filterId = getFilterInstanceID(in_data, out_data);
  if (quon::g_opaqueDataManager) quon::g_opaqueDataManager->release(static_cast<std::uint32_t>(filterId));
  return FX_ERR_NONE;
}

// Renders the input layer into the output, and copies the input through when the core does not
// render. Both frames are only described here, so the core and copyOverlap work directly on the
// host's pixels.
FxErr AdobePluginMain2::Render(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output) {
  SuiteScoper<FxPixelFormatSuite> pixelFormats(in_data, out_data, FX_PIXEL_FORMAT_SUITE, FX_PIXEL_FORMAT_SUITE_VERSION);
  if (params == nullptr || params[0] == nullptr || output == nullptr) return FX_ERR_OPERATION_FAILED;
  const auto input = describeFrame(params[0]->u.layer, *pixelFormats.get());
  const auto result = describeFrame(*output, *pixelFormats.get());
  // Frames of different layouts can be neither rendered nor passed through.
  if (input->colorType != result->colorType) return FX_ERR_OPERATION_FAILED;

  AdobePtrData& record = getPtrData(in_data, out_data);
  const auto handler = AdobeUsecases2::getParamSetting(in_data, out_data, params, &record);
  bool changed = false;
  handler->updateClipPath(changed);
  // The look table is parsed only when the path has just changed, is not empty and no table was
  // loaded before. The mark is set whatever the parse found, so later renders of this record skip
  // it.
  if (changed && !record.isLutLoaded() && !handler->clipPath()->get().empty()) {
    zenoth::core::MetadataParseUsecases::lut(handler);
    record.setLutLoaded();
  }
  const std::int32_t frame = AdobeEffectUtil::GetCurrentFrameId(in_data, out_data);
  // A negative frame id becomes 0 before the cast; otherwise -1 would wrap to the largest 64-bit
  // value.
  const std::int32_t rendered = PluginCoreMain::render(input, result, static_cast<std::uint64_t>(std::max(frame, 0)),
                                                       handler, zenoth::core::MEMORY_TYPE_HOST, nullptr);
  // Only a result of 1 counts as rendered. Since the layouts were found equal above, copyOverlap
  // can refuse only a pixel type whose byte size is 0; frames that do not overlap still count as
  // success.
  if (rendered != 1 && !copyOverlap(*input, *result)) return FX_ERR_OPERATION_FAILED;
  return FX_ERR_NONE;
}

// Routes a change in the panel to its action by parameter index. The mode and exposure rows need
// the current frame, the look-table row does not, and the button rows share one helper.
FxErr AdobePluginMain2::UserChangedParam(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer*,
                                         const FxUserChangedParamExtra* changed) {
  if (changed == nullptr) return FX_ERR_NONE;
  AdobePtrData& record = getPtrData(in_data, out_data);
  const auto handler = AdobeUsecases2::getParamSetting(in_data, out_data, params, &record);
  const auto frame = static_cast<std::uint64_t>(std::max(AdobeEffectUtil::GetCurrentFrameId(in_data, out_data), 0));
  using process_core::PanelButton;
  // The language and account settings are fetched when a button is pressed, so other parameter
  // changes do not pay for them.
  const auto onButton = [&](PanelButton button) {
    process_core::onPanelButton(button, AdobeEffectUtil::getLanguageInfo(in_data, out_data),
                                AdobeUsecases2::getAccountSetting(in_data, out_data, params));
  };
  switch (changed->param_index) {
    case P::EI_MODE: PluginCoreMain::onEIModeSelected(handler, frame); break;
    case P::LUT_APPLY: PluginCoreMain::onLUTApplied(handler); break;
    case P::EXPOSURE: PluginCoreMain::onManualExposureChanged(handler, frame); break;
    case P::HIDE_NOTE: colourenv::writeHideNoteConfig(handler->hideNote()->get()); break;
    case P::SIGN_IN: onButton(PanelButton::SignIn); break;
    case P::SIGN_OUT: onButton(PanelButton::SignOut); break;
    case P::VIEW_ACCOUNT: onButton(PanelButton::ViewAccount); break;
    case P::ACCOUNT_PRIVACY: onButton(PanelButton::AccountPrivacyPolicy); break;
    case P::ACCOUNT_TERMS: onButton(PanelButton::AccountTermsOfService); break;
    case P::HELP: onButton(PanelButton::Help); break;
    case P::CHECK_INFORMATION: onButton(PanelButton::CheckInformation); break;
    case P::APP_EULA: onButton(PanelButton::AppEula); break;
    case P::APP_PRIVACY: onButton(PanelButton::AppPrivacyPolicy); break;
    default: break;
  }
  return FX_ERR_NONE;
}

// Refreshes the panel for the current clip. Clip data is brought up to date before updateUiState,
// which derives visibility and editability from the clip path and its stored information.
FxErr AdobePluginMain2::UpdateParameterUI(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer*) {
  const std::int32_t filterId = getFilterInstanceID(in_data, out_data);
  AdobePtrData& record = getPtrData(filterId);
  const auto handler = AdobeUsecases2::getParamSetting(in_data, out_data, params, &record);
  const double ratio = AdobeEffectUtil::GetClipToTimelineFpsRatio(in_data, out_data);
  handler->clipToTimelineFpsRatio()->set(ratio);
  bool changed = false;
  handler->updateClipPath(changed);
  // Taken in a statement of its own so that the mark is used up even when the path has changed;
  // inside the condition below, short-circuiting would skip the call and the next update would
  // count as the first.
  const bool first = record.takeFirstPanelUpdate();
  if (changed || first) PluginCoreMain::onClipPathChanged(handler, 0);
  nle_log(__nle_logger, NLE_INFO, kCore, "UpdateParameterUI, filter id: 0x%x, clip path: %s", filterId,
          handler->clipPath()->get().c_str());
  // The stored choice is loaded once, on the first update; after that the parameter holds it and
  // UserChangedParam writes changes back. It must be set before the note's visibility is worked
  // out below.
  if (first) handler->hideNote()->set(colourenv::readHideNoteConfig());
  record.setClipToTimelineRatio(ratio);
  PluginCoreMain::updateUiState(handler);
  // The note shows only while an importer is attached and the user has not hidden it.
  handler->note()->setVisible(AdobeEffectUtil::isImporterAttached(in_data, out_data) && !handler->hideNote()->get());
  return FX_ERR_NONE;
}

FxErr AdobePluginMain2::HandleEvent(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output,
                                    FxEventExtra* event) {
  if (event != nullptr && event->kind == FX_EVENT_DRAW) return DrawEvent(in_data, out_data, params, output, event);
  return FX_ERR_NONE;
}

// The notes, clip-status and exposure-summary rows; other rows draw nothing.
FxErr AdobePluginMain2::DrawEvent(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output,
                                  FxEventExtra* event) {
  namespace P = ParamIndex;
  if (event == nullptr) return FX_ERR_NONE;
  switch (event->effect_win.index) {
    // This row and the clip-status row share one drawing routine and differ only in their text,
    // which is converted from UTF-8 to the system code page first.
    case P::NOTE:
      return AdobeCustomUIManager::DrawEvent_Note(
          in_data, out_data, params, output, event,
          zenoth::module::utf8_to_system_codepage_direct(
              zenoth::core::EFFECT_PARAM_UI_LABEL_COMMON_UNTRANSLATED::IMPORTER_WARNING));
    case P::CLIP_STATUS:
      return AdobeCustomUIManager::DrawEvent_Note(
          in_data, out_data, params, output, event,
          zenoth::module::utf8_to_system_codepage_direct(
              zenoth::core::EFFECT_PARAM_UI_LABEL_UNTRANSLATED::EI_CLIP_STATUS_MESSAGE_LABEL));
    case P::EXPOSURE_SUMMARY: {
      AdobePtrData& record = getPtrData(getFilterInstanceID(in_data, out_data));
      const auto handler = AdobeUsecases2::getParamSetting(in_data, out_data, params, &record);
      const FxParamDef* summary = params != nullptr ? params[P::EXPOSURE_SUMMARY] : nullptr;
      // The summary is drawn dimmed when its row is disabled. With no parameter list or no such
      // entry it is drawn normally.
      const bool dimmed = summary != nullptr && (summary->ui_flags & FX_PUI_DISABLED) != 0;
      return AdobeCustomUIManager::DrawEvent_Exposure(
          in_data, out_data, params, output, event, static_cast<float>(handler->displayExposure()->get()),
          handler->displayEI()->get(), handler->displayISO()->get(), handler->EIMode()->get() == EI_MODE_OFF, dimmed);
    }
    default: return FX_ERR_NONE;
  }
}

}  // namespace zenoth::framework::adobe
