/*
 * Passes process-wide events, namely load, unload, the account check and the panel's buttons, on
 * to PluginCoreMainCommon. The only state is an atomic flag that lets the first loadOnce through.
 * unload does not set it back, so a later loadOnce in the same process returns without loading.
 */
#include "framework/adobe/ProcessCore.h"

#include <atomic>

#include "kv/KvCommon.h"
#include "framework/adobe/AdobeAccountSettingHandler.h"
#include "framework/adobe/NleLogger.h"
#include "zenoth/core/PluginCoreMainCommon.h"
#include "zenoth/core/TQPHandlerSink.h"

namespace zenoth::framework::adobe::process_core {

using zenoth::core::PluginCoreMainCommon;
using zenoth::module::utils::__nle_logger;
using zenoth::module::utils::NLE_INFO;
using zenoth::module::utils::nle_log;

namespace {

constexpr char kUi[] = "UI";

// True until the first call of loadOnce.
std::atomic<bool> g_coreNotLoaded{true};

}  // namespace

void loadOnce() {
  // The exchange reads and clears the flag in one step, so of two threads arriving together only
  // one sees true and goes on. The other returns at once, possibly before load() has finished.
  if (!g_coreNotLoaded.exchange(false)) return;
  // Usage events go to the online services' queue (a sink installed before, by a test, stays).
  if (!zenoth::core::installedAnalyticsSink()) zenoth::core::setAnalyticsSink(zenoth::core::makeTQPHandlerSink());
  // Comes after the sink is in place, so an event raised while loading has somewhere to go.
  PluginCoreMainCommon::load();
}

void unload() { PluginCoreMainCommon::unload(); }

void checkAccount(const AccountHandler& account) { PluginCoreMainCommon::checkAccount(account); }

// Runs the action that belongs to the pressed button. Only SignIn uses the language, and only
// SignIn and SignOut use the account. Where a press is logged here, the line is written before the
// action, so it is in the log even if the action fails. Help and CheckInformation write no line of
// their own here. There is no default case: a value outside the list does nothing.
void onPanelButton(PanelButton button, const std::string& language, const AccountHandler& account) {
  switch (button) {
    case PanelButton::SignIn:
      nle_log(__nle_logger, NLE_INFO, kUi, "Sign-in button clicked.");
      PluginCoreMainCommon::signIn(account, language);
      break;
    case PanelButton::SignOut:
      nle_log(__nle_logger, NLE_INFO, kUi, "Sign-out button clicked.");
      PluginCoreMainCommon::signOut(account);
      break;
    case PanelButton::ViewAccount:
      nle_log(__nle_logger, NLE_INFO, kUi, "View account button clicked.");
      PluginCoreMainCommon::openAccountPage();
      break;
    case PanelButton::AccountPrivacyPolicy:
      nle_log(__nle_logger, NLE_INFO, kUi, "Account privacy policy button clicked.");
      PluginCoreMainCommon::openAccountPrivacyPolicyPage();
      break;
    case PanelButton::AccountTermsOfService:
      nle_log(__nle_logger, NLE_INFO, kUi, "Account terms of service button clicked.");
      PluginCoreMainCommon::openAccountTermsOfServicePage();
      break;
    case PanelButton::Help: PluginCoreMainCommon::openHelpPage(); break;
    case PanelButton::CheckInformation: PluginCoreMainCommon::checkInformation(); break;
    case PanelButton::AppEula:
      nle_log(__nle_logger, NLE_INFO, kUi, "App EULA button clicked.");
      PluginCoreMainCommon::openEULAFile();
      break;
    case PanelButton::AppPrivacyPolicy:
      nle_log(__nle_logger, NLE_INFO, kUi, "App Privacy Policy button clicked.");
      PluginCoreMainCommon::openPrivacyPolicyFile();
      break;
  }
}

}  // namespace zenoth::framework::adobe::process_core
