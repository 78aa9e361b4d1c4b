// The scenes of the layout "Main" besides the sign-in page: the agreement, loading, privacy-policy
// and settings screens, each a window by its controller identifier.
#pragma once

#include <vector>

#include "vop/platform/Window.h"

namespace signin {

inline constexpr const char* kEulaViewController = "eulaViewController";
inline constexpr const char* kLoadingViewController = "loadingViewController";
inline constexpr const char* kPpViewController = "ppViewController";
inline constexpr const char* kSettingsViewController = "settingsViewController";

std::vector<vop::platform::WindowLayout> screenScenes();

}  // namespace signin
