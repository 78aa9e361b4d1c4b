// The sign-in application's user defaults (the standard store, vop/platform/UserDefaults.h): a
// typed property per key with its default, the device identifier, the privacy-policy opt-in
// choices kept as JSON text and the version comparisons. Every write goes to disk at once.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace vop::platform {
class UserDefaults;
}

namespace signin {

// Notification names.
inline constexpr const char* kResidentChanged = "ResidentChanged";
inline constexpr const char* kAppHasUpdating = "AppHasUpdating";
inline constexpr const char* kWindowDidShow = "WindowDidShow";
// Named for the news screens and the desktop application's update; nothing posts them yet.
inline constexpr const char* kNewsUpdated = "NewsUpdated";
inline constexpr const char* kShowNewsDetail = "ShowNewsDetail";
inline constexpr const char* kShowNewsDetailMulti = "ShowNewsDetailMulti";
inline constexpr const char* kHuxHasUpdating = "HuxHasUpdating";

class Defaults {
 public:
  // Over the standard store, or another one (tests).
  Defaults();
  explicit Defaults(vop::platform::UserDefaults& store) : m_store(store) {}

  std::string userId() const;
  void setUserId(const std::string& value);
  bool settingsResident() const;
  // Also registers the application as a login item (or removes it and stops the news timer),
  // then posts "ResidentChanged" with the value.
  void setSettingsResident(bool value);
  bool huxHasUpdating() const;
  void setHuxHasUpdating(bool value);
  std::string huxUpdatingTxt() const;
  void setHuxUpdatingTxt(const std::string& value);
  std::string huxLastVer() const;
  void setHuxLastVer(const std::string& value);
  bool appHasUpdating() const;
  // Also posts "AppHasUpdating" with the value.
  void setAppHasUpdating(bool value);
  std::string appUpdatingUrl() const;
  void setAppUpdatingUrl(const std::string& value);
  std::string gdprLastAgreeCountry() const;
  void setGdprLastAgreeCountry(const std::string& value);
  std::string gdprLastOptin() const;
  void setGdprLastOptin(const std::string& value);
  std::string gdprRegionGroup() const;
  void setGdprRegionGroup(const std::string& value);
  std::string gdprPpVersion() const;
  void setGdprPpVersion(const std::string& value);
  std::string gdprAgreeDate() const;
  void setGdprAgreeDate(const std::string& value);
  std::string lastEulaCountry() const;
  void setLastEulaCountry(const std::string& value);
  std::string eulaVersion() const;
  void setEulaVersion(const std::string& value);
  bool isInitLogin() const;
  void setIsInitLogin(bool value);
  std::string lastPpAgreedAppVer() const;
  void setLastPpAgreedAppVer(const std::string& value);

  // The installation's identifier: made once (a random UUID in upper case) and kept.
  std::string getDeviceID();

  // The opt-in dictionary of a JSON text: an object as it is; anything else the three members,
  // all false.
  static nlohmann::json optinFrom(const std::string& text);
  nlohmann::json gdprLastOptinDict() const;
  bool gdprLastOptinServiceImprovementDevelop() const;
  bool gdprLastOptinServiceImprovementCustomize() const;
  bool gdprLastOptinNotificationDelivery() const;
  bool gdprLastOptinHasTrue() const;
  bool compareOptin(const nlohmann::json& optin) const;

  // lastPpAgreedAppVer equals the application's major.minor version.
  bool isSameShortVerAppString() const;
  bool isSameShortVerAppString(const std::string& currentShort2) const;
  // The recorded desktop-application update still applies.
  bool isHuxNeedUpdateLocal() const;

  // The window-open counter ("LoggingKey_Window_Open"); 0 when missing or no integer.
  std::int64_t mainWindowOpen() const;
  void setMainWindowOpen(std::int64_t value);

  vop::platform::UserDefaults& store() { return m_store; }

 private:
  std::string text(const char* key) const;
  void setText(const char* key, const std::string& value);
  bool flag(const char* key, bool fallback) const;
  void setFlag(const char* key, bool value);

  vop::platform::UserDefaults& m_store;
};

// The bundle identifier of the maker's desktop application (a build setting).
std::string desktopSuiteBundleIdentifier();

namespace AppOpener {
// The version of an installed application: the "X-Vop-Version" key of its desktop entry
// "<bundle identifier>.desktop" in the XDG application folders; "Unknown" when it is not
// installed or has no version.
std::string shortVersionString(const std::string& bundleIdentifier);
}  // namespace AppOpener

// The news timer of the application (it runs no news check in this build).
class Scheduler {
 public:
  static Scheduler& shared();
  void stopNewsTimer();
  bool newsTimerRunning() const { return m_running; }

 private:
  bool m_running = false;
};

}  // namespace signin
