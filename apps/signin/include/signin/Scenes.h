// The scenes of the layout "Main" besides the main window: the sign-in page, the agreement,
// loading, privacy-policy and settings screens, each by its controller identifier; and the
// layout's routes between them.
//
// Routes: the main window shows the agreement first while no agreement of the current version is
// recorded for the user's country (the short mode at a first start, the long mode, with its line
// on the changed region, when the country changed), and the sign-in page once it is accepted;
// the loading screen covers the sign-in page until its first page has loaded. The settings screen
// (the application menu's and the status menu's Settings item) and the privacy-policy screen (the
// Help menu's and the status menu's Privacy Policy item) are windows of their own.
#pragma once

#include <string>
#include <vector>

#include "vop/platform/Window.h"

namespace signin {

inline constexpr const char* kStoryboardName = "Main";
inline constexpr const char* kMainViewController = "mainViewController";
inline constexpr const char* kEulaViewController = "eulaViewController";
inline constexpr const char* kLoadingViewController = "loadingViewController";
inline constexpr const char* kPpViewController = "ppViewController";
inline constexpr const char* kSettingsViewController = "settingsViewController";

std::vector<vop::platform::WindowLayout> screenScenes();

// What the layout shows before the sign-in page.
enum class AgreementRoute {
  none,           // the agreement of the current version is recorded for this country
  first,          // none (or an older version) recorded: the agreement in its short mode
  regionChanged,  // recorded for another country: the agreement in its long mode
};
// From the user defaults and the country of the locale ("US" without one).
AgreementRoute agreementRoute();

}  // namespace signin
