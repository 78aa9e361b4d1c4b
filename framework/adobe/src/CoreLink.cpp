/*
 * Passes the host layer's requests for one instance on to the effect core, nearly all of them
 * straight to PluginCoreMain. Operation codes arrive as plain integers and are cast to the core's
 * UserOperationId here, so callers need not know that type. followHostClip is the one function
 * with steps of its own: it refreshes the handler's clip path and runs the core's set-up again if
 * the path changed.
 */
#include "CoreLink.h"

#include "kv/KvCommon.h"
#include "framework/adobe/AdobeParamSettingHandler.h"
#include "framework/adobe/NleLogger.h"
#include "zenoth/core/FileAnalyzeUsecases.h"
#include "zenoth/core/PluginCoreMain.h"
#include "zenoth/module/EffectCommonProgressHandler.h"

namespace zenoth::framework::adobe::core_link {

using zenoth::module::utils::__nle_logger;
using zenoth::module::utils::NLE_INFO;
using zenoth::module::utils::nle_log;

using zenoth::core::PluginCoreMain;
using zenoth::core::UserOperationId;

bool initializeInstance(const Handler& handler) {
  // Any status other than PLUGIN_STATUS_FAILURE counts as success.
  return PluginCoreMain::initializeInstance(handler) != zenoth::core::PLUGIN_STATUS_FAILURE;
}
void onClipPathChanged(const Handler& handler) { PluginCoreMain::onClipPathChanged(handler); }
bool followHostClip(const Handler& handler) {
  // Copied before updateClipPath runs, so that the log can still name the earlier clip.
  const std::string before = handler->clipPath()->get();
  bool changed = false;
  handler->updateClipPath(changed);
  if (!changed) return false;
  const std::string now = handler->clipPath()->get();
  nle_log(__nle_logger, NLE_INFO, "CORE", "The host gave the instance another clip: %s (was: %s)", now.c_str(),
          before.c_str());
  // The status is not passed on: true tells the caller only that the clip changed.
  PluginCoreMain::initializeInstance(handler);
  return true;
}
void updateUiState(const Handler& handler) { PluginCoreMain::updateUiState(handler); }
bool checkAnalysisUsable(const Handler& handler) { return PluginCoreMain::checkAnalysisUsable(handler); }
bool onAnalyzeButtonClicked(const Handler& handler) {
  return PluginCoreMain::onAnalyzeButtonClicked(std::make_shared<zenoth::module::EffectCommonProgressHandler>(),
                                                handler);
}
std::string analysisFailureCause(const Handler& handler) {
  return zenoth::core::FileAnalyzeUsecases::failureCause(handler);
}
bool onApplyChanged(std::int32_t operation, const Handler& handler) {
  // The cast checks nothing, so the caller must pass a value that UserOperationId defines.
  return PluginCoreMain::onApplyChanged(static_cast<UserOperationId>(operation), handler);
}
void onModeChanged(std::int32_t operation, const Handler& handler) {
  PluginCoreMain::onModeChanged(static_cast<UserOperationId>(operation), handler);
}
void onCroppingAmountChanged(std::int32_t operation, const Handler& handler) {
  PluginCoreMain::onCroppingAmountChanged(static_cast<UserOperationId>(operation), handler);
}

}  // namespace zenoth::framework::adobe::core_link
