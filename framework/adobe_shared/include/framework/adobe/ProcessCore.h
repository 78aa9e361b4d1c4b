// What both effects' host layers ask of the process-wide core: its start at the first sequence
// set-up or re-set-up of the process, its stop at global set-down, and the account, help and
// information buttons of the panel. Each function is the one place where a host layer reaches that
// operation of the core.
#pragma once

#include <memory>
#include <string>

namespace zenoth::framework::adobe {
class AdobeAccountSettingHandler;
}

namespace zenoth::framework::adobe::process_core {

using AccountHandler = std::shared_ptr<AdobeAccountSettingHandler>;

// Starts the core on the first call of the process (later calls do nothing): analytics go to the
// online services' queue unless a sink is installed already, then the core's start-up.
void loadOnce();
// Stops the core at global set-down.
void unload();
// The account check of an instance's set-up; the account rows then show the account id text.
void checkAccount(const AccountHandler& account);

// The panel's account, help and information buttons, in the order of the panel.
enum class PanelButton {
  SignIn,
  SignOut,
  ViewAccount,
  AccountPrivacyPolicy,
  AccountTermsOfService,
  Help,
  CheckInformation,
  AppEula,
  AppPrivacyPolicy
};
// Logs the press (as the panel's "UI" category) and carries it out; language: the host's UI
// language, for the sign-in application; account: the call's account rows, which show the account
// id text after sign-in and sign-out.
void onPanelButton(PanelButton button, const std::string& language, const AccountHandler& account);

}  // namespace zenoth::framework::adobe::process_core
