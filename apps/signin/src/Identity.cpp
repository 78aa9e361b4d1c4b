/*
 * Answers questions about the running program and its system: bundle properties, version, name,
 * user agent and where to centre a window. The bundle values are read from the property list again
 * on each call, and outside a bundle most fall back to a fixed text. The two-part version has no
 * fallback and ends the process instead.
 */
#include "signin/Identity.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "kv/KvCommon.h"
#include "kv/KvFileSystem.h"
#include "kv/KvString.h"
#include "vop/platform/UserDefaults.h"

namespace signin::Identity {

std::optional<vop::platform::PropertyDictionary> bundleInfo(const std::string& bundleFolder) {
  if (bundleFolder.empty()) return std::nullopt;
  return vop::platform::readPropertyListFile(bundleFolder + "/Contents/Info.plist");
}

std::optional<vop::platform::PropertyDictionary> mainBundleInfo() {
  return bundleInfo(vop::platform::mainBundlePath());  // none outside a bundle
}

std::string shortVersionString() {
  const auto info = mainBundleInfo();
  return info ? vop::platform::textValue(*info, "CFBundleShortVersionString").value_or("") : std::string();
}

// Empty parts are skipped: "2.10.3" gives "2.10", ".2..3" gives "2.3", and "7" gives nothing.
std::optional<std::string> firstTwoVersionParts(const std::string& version) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= version.size()) {
    // With no further dot the end of the text stands in for it, so the last part is taken and the
    // next start ends the loop.
    const std::size_t dot = std::min(version.find('.', start), version.size());
    if (dot > start) parts.push_back(version.substr(start, dot - start));
    start = dot + 1;
  }
  if (parts.size() < 2) return std::nullopt;
  return parts[0] + "." + parts[1];
}

// Needs a bundle with a version of at least two parts; outside a bundle the version is empty and
// this aborts.
std::string short2VersionString() {
  const std::optional<std::string> two = firstTwoVersionParts(shortVersionString());
  if (!two) {
    std::fputs("App Short Version is not valid\n", stderr);
    std::abort();
  }
  return *two;
}

// No bundle gives "Unknown", while a bundle without a name gives empty text.
std::string appName() {
  const auto info = mainBundleInfo();
  return info ? vop::platform::textValue(*info, "CFBundleName").value_or("") : std::string("Unknown");
}

std::string operatingSystemVersionString(const std::string& osRelease) {
  std::ifstream in(osRelease);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    // Skips the 12 characters of "PRETTY_NAME=". Quotes are removed only as a matching pair, and
    // escapes inside them stay as they are.
    std::string value = line.substr(12);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    if (!value.empty()) return value;
  }
  return "Linux";
}

std::string userAgent() {
  return appName() + "/" + shortVersionString() + " (macOS " + operatingSystemVersionString() + ")";
}

// Without a screen, a 400 by 300 window is placed at (312, 234). A window larger than the area
// gets a negative origin.
Point centeredOrigin(const std::optional<Size>& screen, const Size& window) {
  const Size area = screen.value_or(Size{1024, 768});
  return {(area.width - window.width) * 0.5, (area.height - window.height) * 0.5};
}

}  // namespace signin::Identity
