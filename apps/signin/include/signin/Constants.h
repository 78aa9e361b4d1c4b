// The sign-in application's constants and helpers: application type, agreement version, colours,
// window size, the support site's pages, the privacy-policy page language, and the property-list
// readers (bundle settings "config.plist", the agreement checker's preferences).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vop/platform/PropertyList.h"

namespace signin {

namespace Constants {

inline constexpr const char* appType = "vopplugin";
inline constexpr const char* eulaVersion = "1";

struct Colour {
  const char* hex;
  double opacity;
};
inline constexpr Colour backgroundColor{"#000000", 1.0};
inline constexpr Colour panelColor{"#212121", 1.0};
inline constexpr Colour highlightColor{"#F05A23", 1.0};
inline constexpr Colour titleColor{"#FFFFFF", 1.0};
inline constexpr Colour titleGrayColor{"#FFFFFF", 0.4};
inline constexpr Colour subTitleColor{"#E6E6E6", 1.0};
inline constexpr Colour bannerTitleColor{"#EBEBEB", 1.0};
inline constexpr Colour detailPanelColor{"#424242", 1.0};

struct Size {
  int width, height;
};
inline constexpr Size maxSize{720, 500};

// Build settings.
std::string supportSiteUrl();
std::string downloadUrl();
std::string qrwDownloadUrl();

// Interface language → language code of the privacy-policy page (15 pairs).
const std::map<std::string, std::string>& langMap();
// The page code for the "LANG" text of the bundle's "config.plist"; "en" when it is missing, no
// text or not in langMap.
std::string ppLangCode();
std::string ppLangCode(const std::string& resourcesFolder);
// <support site>/pp/qv/<ppLangCode>.html
std::string ppUrl();

}  // namespace Constants

namespace Helper {

// The top-level dictionary of a property-list file, only the listed keys when the list is not
// empty; empty (with the line "[Error] Read plist configs failed: <error>") when it does not read.
vop::platform::PropertyDictionary readPlist(const std::vector<std::string>& keys, const std::string& path);
// The top-level text "PP/mode" of <Library>/Preferences/com.arvo.Ulvane-Checker.plist; nullopt
// for a missing folder, file or key, or a value that is no text.
std::optional<std::string> loadPpMode();

}  // namespace Helper

}  // namespace signin
