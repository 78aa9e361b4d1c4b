// The sign-in application's delegate: the start sequence (day log, command line, interface
// language, sign-out or the normal start), the main window with the layout's route from the
// agreement to the sign-in page, the settings and privacy-policy screens, the sign-out, the main
// menu in the interface language and the status-bar menu it answers for, the local data store
// with its save on quitting, and the rules by which the process ends.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "signin/EulaView.h"
#include "signin/MenuTitles.h"
#include "signin/Scenes.h"
#include "vop/platform/Application.h"
#include "vop/platform/Menu.h"
#include "vop/platform/Window.h"

namespace vop::platform {
class PersistentContainer;
}

namespace signin {

inline constexpr const char* kMainWindowController = "MainWindowController";
// The longest wait of the sign-out for the revocation's answer.
inline constexpr int kRevocationWaitSeconds = 10;

// The delegate's class name as the log lines give it.
inline constexpr const char* kAppDelegateClassName = "VopExternalTool.AppDelegate";

// The quit-time save alert: its texts are keys of the bundle's default strings table, looked up
// in the system's language.
inline constexpr const char* kQuitAnywayMessage = "Could not save changes while quitting. Quit anyway?";
inline constexpr const char* kQuitAnywayInfo =
    "Quitting now will lose any changes you have made since the last successful save";
inline constexpr const char* kQuitAnywayButton = "Quit anyway";
inline constexpr const char* kCancelButton = "Cancel";

class AppDelegate : public vop::platform::IApplicationDelegate,
                    public vop::platform::IMenuDelegate,
                    public vop::platform::IWindowDelegate,
                    public EulaViewDelegate,
                    public std::enable_shared_from_this<AppDelegate> {
 public:
  // Builds the launch entries (titled in the language in force now).
  AppDelegate();

  void applicationDidFinishLaunching() override;
  // Commits and saves the data store; asks the user when the save fails.
  vop::platform::TerminateReply applicationShouldTerminate() override;
  // The application leaves the screen; it ends unless the resident setting is on.
  bool applicationShouldTerminateAfterLastWindowClosed() override;
  void applicationWillTerminate() override;
  // A reopen brings back a main window that is on screen (showMainWindow) and is then handled;
  // otherwise nothing happens and it is not handled.
  bool applicationShouldHandleReopen(bool hasVisibleWindows) override;

  // Sets the interface language from the "--lang" value: empty gives the default language, a
  // language the bundle does not offer gives "en".
  void configLang(const std::string& value);
  // The normal start: cookies cleared, the main window shown (unless started as a login item).
  void startApp();
  // Shows the main window (made on first use), in front; counts the showing. Its content is the
  // layout's route: the agreement screen until the agreement is recorded (agreementRoute), then
  // the sign-in page; a new content is placed in the middle of the screen, the content already
  // routed to is kept as it is.
  void showMainWindow();
  // The agreement accepted: the locale's country (else "US") and the agreement version stored.
  void onAcceptClicked();
  // The agreement screen's report (the sender is not looked at): the acceptance is stored and
  // the main window goes on to the sign-in page.
  void onAcceptClicked(vop::platform::View* sender) override;
  // Closing the main window while it shows the agreement ends the process with 0, as closing
  // the sign-in page does.
  void windowWillClose(vop::platform::Window& window) override;
  // The settings screen in a window of its own (the one on screen brought to the front).
  void showSettings();
  // The privacy-policy screen in a window of its own, loading the privacy-policy page
  // (Constants::ppUrl); the page's successful closing step closes the screen.
  void showPrivacyPolicy();
  // The sign-out: revokes the access token, removes cookies, token files and website data, and
  // ends the process with 0 once the revocation has answered (10 s at most). Returns false,
  // ending nothing, when there is no network (the caller ends with -1).
  bool logoutClicked();

  // ---- menus ----
  // Installs the layout's menus and connects the ten items; this delegate answers for the
  // status-bar menu, whose exit item runs onExit.
  void loadMenus();
  // Hides the Edit menu's items but Copy and Paste, then titles the menu for the language in force
  // (a language without titles keeps the layout's, with a diagnostic line).
  void setupMenuLang();
  void setupMenuLangEn();
  void setupMenuLangDe();
  void setupMenuLangEs();
  void setupMenuLangFr();
  void setupMenuLangIt();
  void setupMenuLangJa();
  void setupMenuLangKo();
  void setupMenuLangNl();
  void setupMenuLangPl();
  void setupMenuLangPt();
  void setupMenuLangRu();
  void setupMenuLangSv();
  void setupMenuLangCN();
  void setupMenuLangTW();
  // A left click hides the menu's items (and brings back a visible main window), a right click
  // shows them; then each launch entry's item is enabled when its application is installed.
  void menuWillOpen(vop::platform::Menu& menu) override;
  // Asks the application to terminate through its normal path.
  void onExit();
  // Opens the licence-information text (the Help menu's and the status menu's licence items).
  void showLicense();

  // ---- the local data store ----
  // The container "Model", made and loaded on first use.
  std::shared_ptr<vop::platform::PersistentContainer> persistentContainer();
  // Commits and saves the view context; a failed save is presented to the user.
  void saveAction();

  std::shared_ptr<vop::platform::WindowController> mainWindowController;
  std::shared_ptr<vop::platform::WindowController> settingsWindowController;
  std::shared_ptr<vop::platform::WindowController> ppWindowController;
  std::vector<LaunchEntry> menuApps;
  std::weak_ptr<vop::platform::MenuItem> menu1_1, menu1_2, menu1_3, menu1_4, menu1_5, menu2_0, menu2_2, menu2_3,
      menu3_0, menu3_1;

 private:
  void setMenuTitles(const MenuTitleRow& titles);
  // The screen's window on screen brought to the front, else a new one from the layout (made by
  // prepare before it shows), shown in the middle of the screen. Null without the scene.
  std::shared_ptr<vop::platform::WindowController> showScreen(
      std::shared_ptr<vop::platform::WindowController>& controller, const char* identifier,
      const std::function<void(vop::platform::WindowController&)>& prepare = nullptr);

  std::shared_ptr<vop::platform::PersistentContainer> m_persistentContainer;
  bool m_revocationPending = false;
  bool m_signOutDone = false;
};

// The layout "Main": the main window with the sign-in page, and the agreement, loading,
// privacy-policy and settings screens (Scenes.h).
std::shared_ptr<const vop::platform::Storyboard> makeMainStoryboard();

}  // namespace signin
