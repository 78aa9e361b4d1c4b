// What the stabilisation effect's host layer asks of the effect core for one instance (set-up, clip
// path, Analyze, setting changes, panel rules); the process-wide side is shared with the colour
// effect (framework/adobe/ProcessCore.h). Each function is the one place where the host layer
// reaches that operation of the core.
#pragma once

#include <cstdint>
#include <memory>

namespace zenoth::framework::adobe {
class AdobeParamSettingHandler;
}

namespace zenoth::framework::adobe::core_link {

using Handler = std::shared_ptr<AdobeParamSettingHandler>;

// ---- one instance ----
// False when the core refuses the instance (the command then answers 515).
bool initializeInstance(const Handler& handler);
void onClipPathChanged(const Handler& handler);
// Takes the clip the host now gives the instance when it differs from the instance's (the effect
// moved onto other footage between set-ups) and binds the instance to it as its set-up does; true
// when the clip changed.
bool followHostClip(const Handler& handler);
void updateUiState(const Handler& handler);
// An analysed instance whose correction the clip's analysis object cannot give is marked as
// needing an analysis; true when it was.
bool checkAnalysisUsable(const Handler& handler);
// The Analyze button, with the plug-in's progress window; false when the analysis failed.
bool onAnalyzeButtonClicked(const Handler& handler);
// Why the instance's last analysis did not complete (for the log).
std::string analysisFailureCause(const Handler& handler);
// operation: the core's UserOperationId of the changed setting.
bool onApplyChanged(std::int32_t operation, const Handler& handler);
void onModeChanged(std::int32_t operation, const Handler& handler);
void onCroppingAmountChanged(std::int32_t operation, const Handler& handler);

}  // namespace zenoth::framework::adobe::core_link
