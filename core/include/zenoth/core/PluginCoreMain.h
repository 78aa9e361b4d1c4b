// The core's entry for one effect instance: set-up with a clip, a new clip path, the Analyze
// button and changes of the correction settings, each running the panel rules, the analysis and
// the instance's analytics events in a fixed order. Stateless: what an instance keeps lives in its
// hidden parameters and in the clip's analysis object.
#pragma once

#include <cstdint>
#include <memory>

#include "zenoth/core/IParamSettingHandler.h"
#include "zenoth/core/ProgressHandler.h"

namespace zenoth::core {

// Which setting of the stabilisation panel changed.
enum UserOperationId : std::int32_t {
  OTHER_OR_AUTO_CROPPING = 0,
  LENS_DISTORTION_APPLY = 1,
  BREATHING_APPLY = 2,
  ROLLING_SHUTTER_APPLY = 3,
  STABILIZE_APPLY = 4,
  STABILIZE_STRENGTH = 5,
  HORIZON_LOCK = 6,
  CAMERAWORK_OPTIMIZATION = 7,
  ALLOW_BLACK_AREA = 8,
  ROLL_ANGLE = 9,
  STABILIZE_CROPPING_AMOUNT = 10,
  BREATHING_CROPPING_AMOUNT = 11,
  STABILIZE_MODE = 12,
  BREATHING_MODE = 13,
};

// The core's answer to instance set-up (the host layer turns a failure into its error 515).
enum PluginStatus : std::int32_t { PLUGIN_STATUS_SUCCESS = 1, PLUGIN_STATUS_FAILURE = 2 };

class PluginCoreMain {
 public:
  using Params = std::shared_ptr<IParamSettingHandler>;

  static PluginStatus initializeInstance(const Params& params);
  // True when the clip could be taken over.
  static bool onClipPathChanged(const Params& params);
  static PluginStatus openClipPathDialog(const Params& params);
  // True when the analysis succeeded and its state was taken, or when it was cancelled.
  static bool onAnalyzeButtonClicked(const std::shared_ptr<ProgressHandler>& progress, const Params& params);
  static bool onApplyChanged(UserOperationId operation, const Params& params);
  static bool onModeChanged(UserOperationId operation, const Params& params);
  static bool onCroppingAmountChanged(UserOperationId operation, const Params& params);
  static bool onMarkPointChanged(const Params& params);
  static bool onLegacyLoadCroppingLimit(const Params& params);
  static void updateUiState(const Params& params);
  static void updateParsedMetaInfo(const Params& params);
  static void updateLensDistortionInfo(const Params& params);
  static void checkPreEnableMetaFlag(const Params& params);
  // An instance marked analysed renders its correction only when the clip's analysis object holds
  // that analysis for the instance's settings. When it does not (the analysis data file is gone,
  // the object shared with another instance was analysed with other settings, no engine), the
  // instance needs a new analysis: the Analyze button is needed again, the output summary is
  // uncropped and the status row says the clip is not analysed. A busy analysis object is left
  // alone. True when the instance was found to need an analysis.
  static bool checkAnalysisUsable(const Params& params);

  // ---- the instance's analytics events ----
  // One click event and eleven analysis rows sharing one new analysis id (clips that exist only).
  static void sendAdjustClipAnalysisTQPEvent(const Params& params);
  // With the user's consent: the clip's summary.
  static void sendOpenContentTQPEvent(const Params& params);
  static void sendApplyTQPEvent(UserOperationId operation, const Params& params);
  static void sendModeSelectTQPEvent(UserOperationId operation, const Params& params);
  static void sendManualCroppingTQPEvent(UserOperationId operation, const Params& params);
};

}  // namespace zenoth::core
