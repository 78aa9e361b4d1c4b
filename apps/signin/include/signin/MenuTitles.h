// The main menu of the sign-in application: its layout (the application, Edit and Help menus of
// the menu bar, and the status-bar menu that the application delegate answers for), the titles of
// its ten items in each supported interface language, and the launch entries of the companion
// desktop applications.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vop::platform {
class Menu;
}

namespace signin {

// The ten titled items in the order the builders set them: About, Hide, Hide others, Show all,
// Quit, the Edit menu, Copy, Paste, the Help menu, Licence information.
using MenuTitleRow = std::array<const char*, 10>;
// The languages with titles, in the order they are compared ("en" ... "zh-Hant"); null for any
// other language.
const MenuTitleRow* menuTitlesFor(const std::string& language);
const std::vector<std::string>& menuTitleLanguages();
// The File menu's title and its Save item's title in one of those languages; null for any other.
const std::array<const char*, 2>* fileMenuTitlesFor(const std::string& language);

// Outlet names of the layout.
inline constexpr const char* kMainMenu = "MainMenu";
inline constexpr const char* kEditMenu = "EditMenu";
inline constexpr const char* kHelpMenu = "HelpMenu";
// The File menu with the save action (the command key with "s").
inline constexpr const char* kFileMenu = "FileMenu";
inline constexpr const char* kFileMenuItem = "menuFile";
inline constexpr const char* kSaveItem = "menuSave";
inline constexpr const char* kSaveKey = "s";
inline constexpr const char* kStatusMenu = "StatusMenu";
inline constexpr const char* kStatusExitItem = "statusExit";
inline constexpr const char* kStatusLicenseItem = "statusLicense";
// The screens' items: Settings in the application menu and the status menu, Privacy Policy in the
// Help menu and the status menu; titled in the interface language by their localisation keys.
inline constexpr const char* kSettingsItem = "menuSettings";
inline constexpr const char* kPrivacyPolicyItem = "menuPrivacyPolicy";
inline constexpr const char* kStatusSettingsItem = "statusSettings";
inline constexpr const char* kStatusPrivacyPolicyItem = "statusPrivacyPolicy";
inline constexpr const char* kSettingsTitleKey = "STRID_menu_settings";
inline constexpr const char* kPrivacyPolicyTitleKey = "STRID_privacy_policy";
inline constexpr std::array<const char*, 10> kMenuOutlets = {"menu1_1", "menu1_2", "menu1_3", "menu1_4", "menu1_5",
                                                             "menu2_0", "menu2_2", "menu2_3", "menu3_0", "menu3_1"};

// A launch entry: "title" (the localised text of its key) and "bundleId".
using LaunchEntry = std::map<std::string, std::string>;
// The three entries (keys and bundle identifiers are build settings), titled in the language in
// force.
std::vector<LaunchEntry> makeLaunchEntries();

// The layout's menus: the main menu (menu bar) and the status-bar menu with one item for each
// launch entry, the Settings, Privacy Policy and licence items and the exit item.
struct MenuLayout {
  std::shared_ptr<vop::platform::Menu> mainMenu;
  std::shared_ptr<vop::platform::Menu> statusMenu;
};
MenuLayout makeMenuLayout(const std::vector<LaunchEntry>& launchEntries);

}  // namespace signin
