// Addresses and texts as the desktop's services see them: which texts are web addresses, the
// desktop's opener (xdg-open), opening through the UI in force, trimming white space, and the
// installed applications by bundle identifier.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vop::platform {

// Whether the text, exactly as given, is an absolute http or https address with a host: scheme
// (any letter case), "://", a non-empty host, and nothing but the characters an address may hold
// (RFC 3986: unreserved, reserved, '%' with two hexadecimal digits). Blanks, control characters
// and other schemes (file:, javascript:, ...) are refused.
bool isWebAddress(std::string_view text);

// The desktop's opener of addresses (xdg-open).
inline constexpr const char* kDesktopOpener = "/usr/bin/xdg-open";

// Starts the desktop's opener on a web address through KvProcess (no shell), detached. False when
// the address is refused or the opener could not be started.
bool openWithDesktopOpener(const std::string& address);

// Opens a web address through the UI in force (IUi::openAddress).
bool openAddress(const std::string& address);
// Opens a file in the user's default application through the UI in force (IUi::openFile).
bool openFile(const std::string& path);

// The text without the white space and line breaks at both ends (the Unicode separators Zs, Zl,
// Zp, U+0009 to U+000D and U+0085). Text that is not valid UTF-8 loses only ASCII white space.
std::string trimWhitespaceAndNewlines(const std::string& utf8);

// The desktop entry of an installed application: "<bundle identifier>.desktop" in the
// "applications" folder of $XDG_DATA_HOME (else ~/.local/share) or of $XDG_DATA_DIRS (else
// /usr/local/share and /usr/share), the first found; nullopt when none, or for an identifier that
// is empty or holds a '/'.
std::optional<std::string> applicationEntryForBundleIdentifier(const std::string& bundleIdentifier);

}  // namespace vop::platform
