// What both effects' host layers ask of the process-wide core: its start at the first sequence
// set-up or re-set-up of the process, its stop at global set-down, and the account, help and
// information buttons of the panel. Each function is the one place where a host layer reaches that
// operation of the core.
#pragma once

#include <string>

namespace zenoth::framework::adobe::process_core {

// Starts the core on the first call of the process (later calls do nothing): analytics go to the
// online services' queue unless a sink is installed already, then the core's start-up.
void loadOnce();
// Stops the core at global set-down.
void unload();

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
// language, for the sign-in application.
void onPanelButton(PanelButton button, const std::string& language);

}  // namespace zenoth::framework::adobe::process_core
