// The sign-in application's delegate: the start sequence (day log, command line, interface
// language, sign-out or the normal start) and the rules by which the process ends.
#pragma once

#include <memory>
#include <string>

#include "vop/platform/Application.h"
#include "vop/platform/Window.h"

namespace signin {

inline constexpr const char* kStoryboardName = "Main";
inline constexpr const char* kMainWindowController = "MainWindowController";

class AppDelegate : public vop::platform::IApplicationDelegate {
 public:
  void applicationDidFinishLaunching() override;
  bool applicationShouldTerminateAfterLastWindowClosed() override { return true; }

  // Sets the interface language from the "--lang" value: empty gives the default language, a
  // language the bundle does not offer gives "en".
  void configLang(const std::string& value);
  // The normal start: shows the main window.
  void startApp();
  // The sign-out available in this build: removes the token files, then ends the run.
  void logoutClicked();

  std::shared_ptr<vop::platform::WindowController> mainWindowController;
};

// The layout "Main" (the main window).
std::shared_ptr<const vop::platform::Storyboard> makeMainStoryboard();

}  // namespace signin
