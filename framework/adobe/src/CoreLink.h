// What the host layer asks of the effect core: the per-instance operations (set-up, clip path,
// Analyze, setting changes, panel rules) and the process-wide ones (start and stop, the account,
// help and information buttons). Each function is the one place where the host layer reaches
// that operation of the core.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace zenoth::framework::adobe {
class AdobeParamSettingHandler;
}

namespace zenoth::framework::adobe::core_link {

using Handler = std::shared_ptr<AdobeParamSettingHandler>;

// ---- one instance ----
// False when the core refuses the instance (the command then answers 515).
bool initializeInstance(const Handler& handler);
void onClipPathChanged(const Handler& handler);
void updateUiState(const Handler& handler);
// The Analyze button, with the plug-in's progress window; false when the analysis failed.
bool onAnalyzeButtonClicked(const Handler& handler);
// operation: the core's UserOperationId of the changed setting.
bool onApplyChanged(std::int32_t operation, const Handler& handler);
void onModeChanged(std::int32_t operation, const Handler& handler);
void onCroppingAmountChanged(std::int32_t operation, const Handler& handler);

// ---- the process ----
void load();
void unload();
void signIn(const std::string& language);
void signOut();
void openAccountPage();
void openAccountPrivacyPolicyPage();
void openAccountTermsOfServicePage();
void openHelpPage();
void checkInformation();
void openEULAFile();
void openPrivacyPolicyFile();

}  // namespace zenoth::framework::adobe::core_link
