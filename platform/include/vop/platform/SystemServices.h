// System services of the applications: network reachability, login items and installed
// applications.
//
// Reachability: a connection is available when an interface is up, is not the loopback and has an
// IPv4 or IPv6 address (getifaddrs). Test-hook builds read VOP_TEST_NETWORK: "offline" (no
// connection), "online" (a connection) or "no-monitor" (no monitor can be made).
//
// Login items: "<bundle identifier>.desktop" in the XDG autostart folder
// ($XDG_CONFIG_HOME/autostart, else $HOME/.config/autostart), whose command starts the bundle's
// program with kLoginItemFlag, the mark of a login-item start.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vop::platform {

class Reachability {
 public:
  // A monitor; null when none can be made.
  static std::unique_ptr<Reachability> make();
  // Asks now whether a connection is available.
  bool isReachable() const;

 private:
  Reachability() = default;
};

inline constexpr const char* kLoginItemFlag = "--launched-as-login-item";

// The autostart folder of the user.
std::string autostartFolder();
// The entry's path for a bundle identifier.
std::string loginItemPath(const std::string& bundleIdentifier);
// Registers the bundle (<App>.app, its program Contents/MacOS/<name>) as a login item; false when
// the entry could not be written or the program's path holds a control character or is not valid
// UTF-8 (no desktop entry can name it). An entry the ownership rule refuses (KvFileSystem::
// checkUserFile: read-only, another user's, immutable, a link) is left as it is, with one line.
bool addLoginItem(const std::string& bundlePath, const std::string& bundleIdentifier, const std::string& name);
// Removes it under the same rule; true when no entry is left.
bool removeLoginItem(const std::string& bundleIdentifier);
// The one line on a user file that the ownership rule refuses, on the standard error (the
// application's log): "<what> <path> may not be <action> (0x8004E01B): left as it is".
void logUserFileRefusal(const std::string& what, const std::string& path, const std::string& action);
// Whether the program was started as a login item (its arguments hold the flag).
bool launchedAsLoginItem(const std::vector<std::string>& arguments);

}  // namespace vop::platform
