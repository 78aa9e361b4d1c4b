/*
 * Turns the selected mode and the clip's exposure index and ISO into panel state: which rows show,
 * the slider's range and the exposure summary. Exposure is counted in whole thirds of a stop and
 * divided by 3 for display. updateExposure chooses the source of the values by mode, and
 * initExposure builds on it to set the slider itself.
 */
#include <algorithm>

#include "kv/KvCommon.h"
#include "colour/effect/ExposureMath.h"
#include "colour/effect/Usecases.h"

namespace zenoth::core {

namespace {

constexpr int kMetadata = 0, kManual = 1, kOff = 2;

}  // namespace

bool EffectParamUiUsecases::updateUiState(const std::shared_ptr<IParamSettingHandler>& handler) {
  if (!handler) return true;
  IParamSettingHandler& h = *handler;
  const std::string path = h.clipPath()->get();
  const bool exists = h.hasExistingClipPath();
  const bool hasEI = h.hasEIInfo()->get();
  const bool hasLUT = h.hasLUTInfo()->get();
  const int mode = h.EIMode()->get();
  const bool byHost = h.isClipPathSetByHost()->get();

  // The status message appears only for a path that is set but has no existing clip; with an empty
  // path it stays hidden.
  h.clipStatusMessage()->setVisible(!exists && !path.empty());
  h.EIMode()->setEditable(hasEI && exists);
  h.LUTApply()->setEditable(hasLUT && exists);
  h.manualExposure()->setEditable(mode == kManual && exists);
  h.LUTName()->setVisible(hasLUT && exists);
  h.EIMode()->setVisible(exists);
  for (const auto& group : {h.EIGroup(), h.LUTGroup(), h.exposureGroup(), h.exposureSummaryGroup()}) {
    group->setEditable(exists);
  }
  for (const auto& group : {h.EIGroup(), h.LUTGroup(), h.exposureGroup(), h.exposureSummaryGroup()}) {
    group->setVisible(exists);
  }
  // The rows for choosing a clip by hand are hidden when the host supplies the path.
  h.clipPath()->setVisible(!byHost);
  h.clipName()->setVisible(!byHost);
  h.browseButton()->setVisible(!byHost);
  return true;
}

// Sets the slider's default to value and its range to the stops that reach either end of the index
// scale from this ISO. Index 10 gives a minimum of -10 / 3, rounded to -3.33. An ISO off the scale
// has a negative index and gets the range 0 to 0.
void EffectParamUiUsecases::setUiDoubleSlider(const std::shared_ptr<IParamSettingHandler>& handler, std::uint32_t iso,
                                              float value) {
  if (!handler) return;
  const std::int32_t index = exposureToIndex(iso);
  double minimum = 0.0, maximum = 0.0;
  if (index >= 0) {
    const float a = static_cast<float>(kExposureIndexLast - index) / 3.0f;
    const float b = static_cast<float>(0 - index) / 3.0f;
    maximum = roundHalfAwayD(static_cast<double>(a) * 100.0) / 100.0;
    minimum = roundHalfAwayD(static_cast<double>(b) * 100.0) / 100.0;
  }
  handler->manualExposure()->setDefault(static_cast<double>(value), minimum, maximum);
}

// Outside manual mode it returns false and leaves the outputs untouched. Otherwise cine supplies
// the ISO, and the EI it gives is replaced by one computed from the slider.
bool EffectParamUiUsecases::getEiIsoManualMode(const std::shared_ptr<IParamSettingHandler>& handler,
                                               std::uint64_t frame, std::uint32_t& ei, std::uint32_t& iso,
                                               float& stops) {
  if (!handler || handler->EIMode()->get() != kManual) return false;
  MetadataParseUsecases::cine(handler, frame, ei, iso);
  const float value = static_cast<float>(handler->manualExposure()->getVal());
  // Snaps the slider to whole thirds within 13 stops either way: 1.4 gives 4.2, rounded to 4, so
  // stops becomes 1.333.
  const std::int32_t thirds = std::clamp(roundHalfAwayF(value * 3.0f), -39, 39);
  stops = static_cast<float>(thirds) / 3.0f;
  ei = calculateEI(iso, stops);
  return true;
}

bool EffectParamUiUsecases::updateExposure(const std::shared_ptr<IParamSettingHandler>& handler, std::uint64_t frame) {
  if (!handler) return true;
  IParamSettingHandler& h = *handler;
  switch (h.EIMode()->get()) {
    case kMetadata: {
      const std::uint32_t ei = h.EI()->get(), iso = h.ISO()->get();
      const float t = static_cast<float>(thirdsCount(ei, iso)) / 3.0f;
      setUiDoubleSlider(handler, iso, t);
      h.setExposureSummary(t, ei, iso);
      break;
    }
    case kManual: {
      std::uint32_t manualEI = 0, manualISO = 0;
      float manualStops = 0.0f;
      if (!getEiIsoManualMode(handler, frame, manualEI, manualISO, manualStops)) return false;
      const std::uint32_t ei = h.EI()->get(), iso = h.ISO()->get();
      // The default still comes from the stored EI and ISO, while the summary below shows the
      // manual values.
      setUiDoubleSlider(handler, iso, static_cast<float>(thirdsCount(ei, iso)) / 3.0f);
      h.setExposureSummary(manualStops, manualEI, manualISO);
      break;
    }
    case kOff: h.clearExposureSummary(); break;
    default: break;
  }
  return true;
}

// The range is set by updateExposure before the value is written. Only metadata mode writes it, so
// a manual setting is not overwritten. Four thirds are stored as 1.33, which getEiIsoManualMode
// later rounds from 3.99 back to 4.
bool EffectParamUiUsecases::initExposure(const std::shared_ptr<IParamSettingHandler>& handler, std::uint64_t frame) {
  updateExposure(handler, frame);
  if (!handler || handler->EIMode()->get() != kMetadata) return true;
  const std::uint32_t ei = handler->EI()->get(), iso = handler->ISO()->get();
  const double stops = roundOffDecimal2(static_cast<double>(thirdsCount(ei, iso)) / 3.0);
  handler->manualExposure()->setVal(stops);
  return true;
}

}  // namespace zenoth::core
