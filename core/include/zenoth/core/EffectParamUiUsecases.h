// The rules that keep the stabilisation effect's parameter panel consistent with the clip and its
// analysis: visibility and editability of the rows, forced-off boxes, the status row, the
// cropping sliders' limits and defaults, the output resolution and the hand-over of the panel's
// settings to the clip's analysis object. Stateless.
#pragma once

#include <memory>

#include "zenoth/core/IParamSettingHandler.h"
#include "zenoth/core/ProgressHandler.h"

namespace zenoth::core {

class EffectParamUiUsecases {
 public:
  using Params = std::shared_ptr<IParamSettingHandler>;

  // False when the path names no usable clip file, or the analysis object is missing or busy.
  static bool onClipPathChanged(const Params& params);
  static bool updateAnalyzeStatus(const Params& params);
  static bool updateUiState(const Params& params);
  static bool onVelmAppliedChanged(const Params& params);
  static bool onCroppingAmountChanged(const Params& params);
  static bool onMarkpointsChanged(const Params& params);
  // A frame of an analysed instance came out uncorrected (its analysis does not hold the
  // correction for the settings, or the engine failed): the instance shows what its frames show,
  // a clip that needs an analysis, with Analyze enabled; the status row names the engine when the
  // engine failed.
  static bool onFrameNotCorrected(const Params& params);
  static bool checkErrorDialogDisplay(const Params& params);
  static std::shared_ptr<ProgressHandler> createProgressHandler();
};

}  // namespace zenoth::core
