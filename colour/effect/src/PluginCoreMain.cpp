/*
 * Routes the effect's user actions and frame renders to the use-case classes, with the parameter
 * handler carrying the state they share. A render first settles exposure index and ISO from the
 * selected mode, then passes them on with the frame. A clip change parses the metadata, then loads
 * the look table, then derives the exposure, and refreshes the UI state last. The mode, look-table
 * and manual-exposure handlers refresh the UI state first and send an analytics event only when a
 * clip exists.
 */
#include <exception>

#include "kv/KvCommon.h"
#include "colour/effect/ColourAnalytics.h"
#include "colour/effect/Usecases.h"
#include "zenoth/core/MetaDataParser.h"
#include "zenoth/core/ServiceHandleManager.h"

namespace zenoth::core {

namespace {

constexpr int kMetadata = 0, kManual = 1;

// The look table's name (parameter 5's label) for the change events.
std::string lutName(IParamSettingHandler& h) { return h.LUTName()->get(); }

// Reads the EI, ISO and look-table parameters that onClipPathChanged has stored, so it has to run
// after it. The catch also covers the handler reads, so no exception from here reaches the caller.
void sendOpenContentEvent(const std::shared_ptr<IParamSettingHandler>& handler) {
  try {
    const std::string path = handler->clipPath()->get();
    if (!colour_analytics::hasPermission() || !handler->hasExistingClipPath() || path.empty()) return;
    colour_analytics::OpenContent c;
    c.needsConsent = colour_analytics::getCountryCode() == "CN";
    const MetaDataParser clip(path);
    c.clipPath = path;
    c.hasEI = handler->hasEIInfo()->get();
    c.hasLUT = handler->hasLUTInfo()->get();
    c.duration = clip.getClipDuration();
    c.cameraModel = clip.getCameraModelName();
    c.lensModel = clip.getLensModelName();
    c.extension = clip.getExtension();
    c.hasMarker = clip.hasMarker();
    c.hasRating = clip.hasRating();
    c.height = clip.getResolutionHeight();
    c.width = clip.getResolutionWidth();
    c.iso = handler->ISO()->get();
    c.flagStatus = clip.getFlagStatus();
    c.fps = clip.getFormatFps();
    colour_analytics::dumpAdjustColorOpenContentTQPEvent(c);
  } catch (...) {
    // Analytics never change what the user's action does.
  }
}

}  // namespace

// Gives 1 for a rendered frame and 2 for a failed one.
std::int32_t PluginCoreMain::render(const std::shared_ptr<FrameData>& input, const std::shared_ptr<FrameData>& output,
                                    std::uint64_t frame, const std::shared_ptr<IParamSettingHandler>& handler,
                                    MEMORY_TYPE memoryType, void* commandQueue) {
  // Both start at 0 because cine writes only the values a frame records and its result is not
  // checked. Off mode, a missing clip or a damaged frame thus leaves zeros, which the exposure
  // pass treats as a factor of 1.
  std::uint32_t ei = 0, iso = 0;
  if (handler) {
    switch (handler->EIMode()->get()) {
      case kMetadata: MetadataParseUsecases::cine(handler, frame, ei, iso); break;
      case kManual: {
        float stops = 0.0f;
        EffectParamUiUsecases::getEiIsoManualMode(handler, frame, ei, iso, stops);
        break;
      }
      default: break;
    }
  }
  return RenderingUsecases::render(input, output, frame, handler, memoryType, ei, iso, commandQueue) ? 1 : 2;
}

bool PluginCoreMain::updateUiState(const std::shared_ptr<IParamSettingHandler>& handler) {
  return EffectParamUiUsecases::updateUiState(handler);
}

// Gives 2 only when a clip is set and its metadata cannot be parsed; a null handler or an instance
// without a clip counts as success.
std::int32_t PluginCoreMain::initializeInstance(const std::shared_ptr<IParamSettingHandler>& handler,
                                                const std::shared_ptr<IAccountSettingHandler>&) {
  if (!handler) return 1;
  if (!handler->clipPath()->get().empty() && handler->hasExistingClipPath()) {
    if (!onClipPathChanged(handler, 0)) return 2;
    sendOpenContentEvent(handler);
  }
  EffectParamUiUsecases::updateUiState(handler);
  return 1;
}

// The result is that of parse alone: a clip that opens but records no exposure index still gives
// true, and a refused look table does not change it.
bool PluginCoreMain::onClipPathChanged(const std::shared_ptr<IParamSettingHandler>& handler, std::uint64_t frame) {
  if (!handler) return false;
  handler->clipName()->set(MetaDataParser::getClipName(handler->clipPath()->get()));
  const bool ok = MetadataParseUsecases::parse(handler);
  if (ok) {
    MetadataParseUsecases::lut(handler);
    EffectParamUiUsecases::initExposure(handler, frame);
    EffectParamUiUsecases::updateExposure(handler, frame);
    // The switch may still be on from the previous clip; lut has just settled whether this one has
    // a usable table.
    if (!handler->hasLUTInfo()->get()) handler->LUTApply()->set(false);
  } else {
    handler->LUTApply()->set(false);
  }
  EffectParamUiUsecases::updateUiState(handler);
  return ok;
}

void PluginCoreMain::onEIModeSelected(const std::shared_ptr<IParamSettingHandler>& handler, std::uint64_t frame) {
  if (!handler) return;
  EffectParamUiUsecases::updateExposure(handler, frame);
  EffectParamUiUsecases::updateUiState(handler);
  if (!handler->hasExistingClipPath()) return;
  // Any value other than the two named modes is reported as off, matching the default case in
  // render.
  const int mode = handler->EIMode()->get();
  const char* type = mode == kMetadata ? "EiModeMetadata" : mode == kManual ? "EiModeManual" : "EiModeOff";
  colour_analytics::dumpAdjustColorTQPEvent(type, true, handler->clipPath()->get(), lutName(*handler));
}

// Exposure is not recomputed here, since switching the look table changes neither exposure index
// nor ISO.
void PluginCoreMain::onLUTApplied(const std::shared_ptr<IParamSettingHandler>& handler) {
  if (!handler) return;
  EffectParamUiUsecases::updateUiState(handler);
  if (!handler->hasExistingClipPath()) return;
  const char* type = handler->LUTApply()->get() ? "LookLUTModeMetadata" : "LookLUTModeOff";
  colour_analytics::dumpAdjustColorTQPEvent(type, true, handler->clipPath()->get(), lutName(*handler));
}

void PluginCoreMain::onManualExposureChanged(const std::shared_ptr<IParamSettingHandler>& handler,
                                             std::uint64_t frame) {
  if (!handler) return;
  EffectParamUiUsecases::updateExposure(handler, frame);
  EffectParamUiUsecases::updateUiState(handler);
  if (!handler->hasExistingClipPath()) return;
  const float value = static_cast<float>(handler->manualExposure()->getVal());
  colour_analytics::dumpAdjustColorTQPEvent("EiManualExposure", value, handler->clipPath()->get(), lutName(*handler));
}

std::int32_t PluginCoreMain::openClipPathDialog(const std::shared_ptr<IParamSettingHandler>& handler,
                                                std::uint64_t frame) {
  if (!handler) return 2;
  bool chosen = false;
  std::string path;
  ServiceHandleManager::openClipPathDialog(chosen, path);
  // When nothing is chosen the stored path stays, yet the clip is processed again below. The
  // result therefore tells whether the current clip parses, not whether the user picked one.
  if (chosen) handler->clipPath()->set(path);
  return onClipPathChanged(handler, frame) ? 1 : 2;
}

}  // namespace zenoth::core
