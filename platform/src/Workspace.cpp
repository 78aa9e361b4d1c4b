/*
 * Checks and opens addresses and files, trims text and looks up desktop entries. openAddress() and
 * openFile() pass the request to the current user interface, while openWithDesktopOpener() starts
 * the desktop's opener as a separate process, after isWebAddress() has accepted the address. The
 * remaining functions stand alone, and no state is kept between calls.
 */
#include "vop/platform/Workspace.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <vector>

#include "kv/KvCommon.h"
#include "kv/KvProcess.h"
#include "kv/KvString.h"
#include "vop/platform/Ui.h"

namespace vop::platform {

namespace {

bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// RFC 3986: unreserved and reserved characters ('%' is checked with its digits apart).
bool isAddressCharacter(char c) {
  // The character functions are undefined for negative values, which a plain char holds for bytes
  // from 0x80 up where it is signed.
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x80) return false;
  if (std::isalnum(u)) return true;
  static constexpr std::string_view kOthers = "-._~:/?#[]@!$&'()*+,;=";
  return kOthers.find(c) != std::string_view::npos;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

bool isUnicodeWhitespace(wchar_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool isWebAddress(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      // Two hex digits must follow: "%2F" passes, while "%2" at the end or "%zz" is refused.
      if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) return false;
      i += 2;
    } else if (!isAddressCharacter(text[i])) {
      return false;
    }
  }
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view scheme = text.substr(0, colon);
  if (!equalsIgnoringCase(scheme, "http") && !equalsIgnoringCase(scheme, "https")) return false;
  // Also makes the substr at colon + 3 valid, since two characters are now known to follow the
  // colon.
  if (text.substr(colon + 1, 2) != "//") return false;
  std::string_view authority = text.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // Drops user information up to the last "@": "a@b:80" leaves "b:80", from which the host "b" is
  // taken below.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  // An IPv6 host contains colons itself, so it is cut at the bracket: "[::1]:80" gives "::1".
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    host = host.substr(1, close - 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  return !host.empty();
}

bool openWithDesktopOpener(const std::string& address) {
  if (!isWebAddress(address)) return false;
  // After the check the address begins with http or https, so the opener cannot take it for an
  // option.
  return KvProcess::startDetached(kDesktopOpener, {kDesktopOpener, address});
}

bool openAddress(const std::string& address) { return ui()->openAddress(address); }

bool openFile(const std::string& path) { return ui()->openFile(path); }

std::string trimWhitespaceAndNewlines(const std::string& utf8) {
  const std::wstring wide = utf8ToWstring(utf8);
  if (wide.empty() && !utf8.empty()) {
    // Not valid UTF-8: only ASCII white space is known for sure.
    const auto ascii = [](char c) { return (c >= 0x09 && c <= 0x0D) || c == ' '; };
    std::size_t begin = 0, end = utf8.size();
    while (begin < end && ascii(utf8[begin])) ++begin;
    while (end > begin && ascii(utf8[end - 1])) --end;
    return utf8.substr(begin, end - begin);
  }
  // Text made up of white space moves begin to the end and gives an empty result.
  std::size_t begin = 0, end = wide.size();
  while (begin < end && isUnicodeWhitespace(wide[begin])) ++begin;
  while (end > begin && isUnicodeWhitespace(wide[end - 1])) --end;
  return KvWideToUtf8(wide.substr(begin, end - begin));
}

std::optional<std::string> applicationEntryForBundleIdentifier(const std::string& bundleIdentifier) {
  // A slash could lead the path built below out of the applications folder.
  if (bundleIdentifier.empty() || bundleIdentifier.find('/') != std::string::npos) return std::nullopt;
  std::vector<std::string> folders;
  const char* home = std::getenv("HOME");
  // The user's folder comes first, so its entry wins over a system one. A relative XDG_DATA_HOME
  // is ignored in favour of HOME.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/')
    folders.push_back(data);
  else if (home != nullptr)
    folders.push_back(std::string(home) + "/.local/share");
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::istringstream list(dirs != nullptr && *dirs ? dirs : "/usr/local/share:/usr/share");
  for (std::string folder; std::getline(list, folder, ':');) {
    if (!folder.empty() && folder[0] == '/') folders.push_back(folder);
  }
  for (const std::string& folder : folders) {
    // For "org.example.App" in "/usr/share" this is
    // "/usr/share/applications/org.example.App.desktop".
    const std::string entry = folder + "/applications/" + bundleIdentifier + ".desktop";
    std::error_code error;
    // With the error code overload, a folder that cannot be read counts as having no entry and the
    // search goes on instead of throwing.
    if (std::filesystem::is_regular_file(entry, error)) return entry;
  }
  return std::nullopt;
}

}  // namespace vop::platform
