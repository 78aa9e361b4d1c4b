// The sign-in application's delegate: the start sequence (day log, command line, interface
// language, sign-out or the normal start), the main window, the sign-out and the rules by which
// the process ends.
#pragma once

#include <memory>
#include <string>

#include "signin/EulaView.h"
#include "vop/platform/Application.h"
#include "vop/platform/Window.h"

namespace signin {

inline constexpr const char* kStoryboardName = "Main";
inline constexpr const char* kMainWindowController = "MainWindowController";
// The longest wait of the sign-out for the revocation's answer.
inline constexpr int kRevocationWaitSeconds = 10;

class AppDelegate : public vop::platform::IApplicationDelegate, public EulaViewDelegate {
 public:
  void applicationDidFinishLaunching() override;
  // The application leaves the screen; it ends unless the resident setting is on.
  bool applicationShouldTerminateAfterLastWindowClosed() override;
  void applicationWillTerminate() override;

  // Sets the interface language from the "--lang" value: empty gives the default language, a
  // language the bundle does not offer gives "en".
  void configLang(const std::string& value);
  // The normal start: cookies cleared, the main window shown (unless started as a login item).
  void startApp();
  // Shows the main window (made on first use), centred, in front; counts the showing.
  void showMainWindow();
  // The agreement accepted: the locale's country (else "US") and the agreement version stored.
  void onAcceptClicked();
  // The agreement screen's report (the sender is not looked at).
  void onAcceptClicked(vop::platform::View* sender) override;
  // The sign-out: revokes the access token, removes cookies, token files and website data, and
  // ends the process with 0 once the revocation has answered (10 s at most). Returns false,
  // ending nothing, when there is no network (the caller ends with -1).
  bool logoutClicked();

  std::shared_ptr<vop::platform::WindowController> mainWindowController;

 private:
  bool m_revocationPending = false;
  bool m_signOutDone = false;
};

// The layout "Main": the main window with the sign-in page, and the agreement, loading,
// privacy-policy and settings screens (Scenes.h).
std::shared_ptr<const vop::platform::Storyboard> makeMainStoryboard();

}  // namespace signin
