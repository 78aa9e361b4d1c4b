// The application's identity from its bundle information (<App>.app/Contents/Info.plist): version
// texts, name and the HTTP user agent; and where a window is centred on its screen.
#pragma once

#include <optional>
#include <string>

#include "vop/platform/PropertyList.h"

namespace signin::Identity {

// The bundle information of a bundle folder, or of the running program's bundle; nullopt when
// there is none.
std::optional<vop::platform::PropertyDictionary> bundleInfo(const std::string& bundleFolder);
std::optional<vop::platform::PropertyDictionary> mainBundleInfo();

// "CFBundleShortVersionString"; empty without bundle information.
std::string shortVersionString();
// The first two non-empty '.'-separated parts joined by '.'; nullopt when there are fewer (the
// application stops with "App Short Version is not valid", see short2VersionString).
std::optional<std::string> firstTwoVersionParts(const std::string& version);
std::string short2VersionString();
// "CFBundleName"; "Unknown" without bundle information.
std::string appName();
// The operating system's version text: PRETTY_NAME of /etc/os-release (else "Linux").
std::string operatingSystemVersionString(const std::string& osRelease = "/etc/os-release");
// "<appName>/<shortVersionString> (macOS <operating system version>)", the form the service knows.
std::string userAgent();

struct Point {
  double x, y;
};
struct Size {
  double width, height;
};
// The origin that centres a window of that size on the screen (its size only); 1024 × 768
// without a screen.
Point centeredOrigin(const std::optional<Size>& screen, const Size& window);

}  // namespace signin::Identity
