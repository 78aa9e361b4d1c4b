#include "CoreLink.h"

#include "framework/adobe/AdobeParamSettingHandler.h"
#include "kv/KvCommon.h"
#include "zenoth/core/ServiceHandleManager.h"

namespace zenoth::framework::adobe::core_link {

using zenoth::core::ServiceHandleManager;

// The per-instance core is not linked in yet: instances are accepted and nothing else happens.
bool initializeInstance(const Handler&) { return true; }
void onClipPathChanged(const Handler&) {}
void updateUiState(const Handler&) {}
bool onAnalyzeButtonClicked(const Handler&) { return true; }
bool onApplyChanged(std::int32_t, const Handler&) { return true; }
void onModeChanged(std::int32_t, const Handler&) {}
void onCroppingAmountChanged(std::int32_t, const Handler&) {}

void load() {}
void unload() {}
void signIn(const std::string& language) { ServiceHandleManager::signIn(language); }
void signOut() { ServiceHandleManager::signOut(); }
void openAccountPage() { ServiceHandleManager::openAccountPage(); }
void openAccountPrivacyPolicyPage() { ServiceHandleManager::openAccountPrivacyPolicyPage(); }
void openAccountTermsOfServicePage() { ServiceHandleManager::openAccountTermsOfServicePage(); }
void openHelpPage() { ServiceHandleManager::openHelpPage(); }
void checkInformation() {}
void openEULAFile() { ServiceHandleManager::openEULAFile(); }
void openPrivacyPolicyFile() { ServiceHandleManager::openPrivacyPolicyFile(); }

}  // namespace zenoth::framework::adobe::core_link
