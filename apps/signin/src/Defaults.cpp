/*
 * Reads and writes the application's persisted settings through one platform store, and turns some
 * of them into answers about consent and pending updates. The getters and setters go through four
 * small helpers, which supply a value for an absent key and synchronize the store after a write.
 * Two setters also post a notification once the new value is stored, and the consent checks parse
 * their saved JSON text anew on each call. The version lookup and the news timer flag at the end
 * serve the update check and the resident setting.
 */
#include "signin/Defaults.h"

#include <sys/random.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "kv/KvFileSystem.h"
#include "kv/KvString.h"
#include "signin/Identity.h"
#include "signin/Limits.h"
#include "vop/platform/Notifications.h"
#include "vop/platform/SystemServices.h"
#include "vop/platform/UserDefaults.h"
#include "vop/platform/Workspace.h"

namespace signin {

namespace {

constexpr const char* kOptinDevelop = "optin_service_improvement_develop";
constexpr const char* kOptinCustomize = "optin_service_improvement_customize";
constexpr const char* kOptinDelivery = "optin_notification_delivery";

// Gives true only for a member that is present and is the boolean true. The type test comes before
// get because get<bool> throws on another type, so "true" as a string or 1 as a number counts as
// false.
bool member(const nlohmann::json& dictionary, const char* name) {
  const auto found = dictionary.find(name);
  return found != dictionary.end() && found->is_boolean() && found->get<bool>();
}

std::string randomUuid() {
  unsigned char bytes[16] = {};
  std::size_t filled = 0;
  // getrandom may return fewer bytes than asked or fail when interrupted, so the loop asks for the
  // remainder until all 16 are filled.
  while (filled < sizeof bytes) {
    const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got > 0) filled += static_cast<std::size_t>(got);
  }
  // The masks keep the random low bits and force the high ones: 0xAB in byte 6 becomes 0x4B, and
  // 0xFF in byte 8 becomes 0xBF.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // variant 1
  // Holds 32 hex digits, 4 hyphens and the terminating zero.
  char text[37];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

}  // namespace

Defaults::Defaults() : m_store(vop::platform::UserDefaults::standard()) {}

// An absent key reads as empty text, so callers can't tell it from a stored empty value.
std::string Defaults::text(const char* key) const { return m_store.string(key).value_or(""); }

void Defaults::setText(const char* key, const std::string& value) {
  m_store.setString(key, value);
  m_store.synchronize();
}

// The fallback applies only while the key is absent; a stored false is returned as false.
bool Defaults::flag(const char* key, bool fallback) const { return m_store.boolean(key).value_or(fallback); }

void Defaults::setFlag(const char* key, bool value) {
  m_store.setBool(key, value);
  m_store.synchronize();
}

// Each use defines a getter and setter pair over one key, so the two can't drift apart. Changing a
// key string makes values already saved under the old one unreachable.
#define VOP_TEXT_PROPERTY(getter, setter, key)               \
  std::string Defaults::getter() const { return text(key); } \
  void Defaults::setter(const std::string& value) { setText(key, value); }
#define VOP_FLAG_PROPERTY(getter, setter, key, fallback)        \
  bool Defaults::getter() const { return flag(key, fallback); } \
  void Defaults::setter(bool value) { setFlag(key, value); }

VOP_TEXT_PROPERTY(userId, setUserId, "DefaultsKey_userId")
VOP_FLAG_PROPERTY(huxHasUpdating, setHuxHasUpdating, "DefaultsKey_updates_hux", false)
VOP_TEXT_PROPERTY(huxUpdatingTxt, setHuxUpdatingTxt, "DefaultsKey_updates_txt")
VOP_TEXT_PROPERTY(huxLastVer, setHuxLastVer, "DefaultsKey_last_ver")
VOP_TEXT_PROPERTY(appUpdatingUrl, setAppUpdatingUrl, "DefaultsKey_updates_url")
VOP_TEXT_PROPERTY(gdprLastAgreeCountry, setGdprLastAgreeCountry, "DefaultsKey_gdpr_last_agree_country")
VOP_TEXT_PROPERTY(gdprLastOptin, setGdprLastOptin, "DefaultsKey_gdpr_last_optin")
VOP_TEXT_PROPERTY(gdprRegionGroup, setGdprRegionGroup, "DefaultsKey_gdpr_region_group")
VOP_TEXT_PROPERTY(gdprPpVersion, setGdprPpVersion, "DefaultsKey_gdpr_pp_version")
VOP_TEXT_PROPERTY(gdprAgreeDate, setGdprAgreeDate, "DefaultsKey_gdpr_agree_date")
VOP_TEXT_PROPERTY(lastEulaCountry, setLastEulaCountry, "DefaultsKey_last_eula_country")
VOP_TEXT_PROPERTY(eulaVersion, setEulaVersion, "DefaultsKey_eula_version")
VOP_FLAG_PROPERTY(isInitLogin, setIsInitLogin, "DefaultsKey_is_init_login", true)
VOP_TEXT_PROPERTY(lastPpAgreedAppVer, setLastPpAgreedAppVer, "DefaultsKey_last_pp_agreed_app_ver")

#undef VOP_TEXT_PROPERTY
#undef VOP_FLAG_PROPERTY

bool Defaults::settingsResident() const { return flag("DefaultsKey_settings_resident", true); }

// Stores the choice, then brings the login item into line with it. Turning it off also stops the
// news timer; turning it on doesn't start the timer here.
void Defaults::setSettingsResident(bool value) {
  setFlag("DefaultsKey_settings_resident", value);
  const std::string bundle = vop::platform::mainBundlePath();
  const std::string identifier = vop::platform::mainBundleIdentifier();
  if (value) {
    // Takes the last path component and drops its four-character suffix: "/opt/Foo.app" gives
    // "Foo.app", then "Foo". With no bundle path nothing is registered, though the setting is
    // still saved.
    const std::string name = bundle.empty() ? std::string() : bundle.substr(bundle.rfind('/') + 1);
    if (!bundle.empty()) vop::platform::addLoginItem(bundle, identifier, name.substr(0, name.size() - 4));
  } else {
    vop::platform::removeLoginItem(identifier);
    Scheduler::shared().stopNewsTimer();
  }
  // Posted last, so an observer that reads the setting back gets the new value.
  vop::platform::NotificationCenter::defaultCenter().post(kResidentChanged, value);
}

bool Defaults::appHasUpdating() const { return flag("DefaultsKey_updates_app", false); }

void Defaults::setAppHasUpdating(bool value) {
  setFlag("DefaultsKey_updates_app", value);
  vop::platform::NotificationCenter::defaultCenter().post(kAppHasUpdating, value);
}

// Creates the identifier on first use and saves it before returning, so later calls give the same
// one for as long as the key stays in the store.
std::string Defaults::getDeviceID() {
  if (auto existing = m_store.string("DefaultsKey_deviceId")) return *existing;
  const std::string made = randomUuid();
  setText("DefaultsKey_deviceId", made);
  return made;
}

// Parses with exceptions turned off, so malformed text gives a discarded value instead of a throw.
// That, like valid JSON that isn't an object, such as "[1]", yields all three consents as false.
nlohmann::json Defaults::optinFrom(const std::string& text) {
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_object()) return parsed;
  return {{kOptinDevelop, false}, {kOptinCustomize, false}, {kOptinDelivery, false}};
}

nlohmann::json Defaults::gdprLastOptinDict() const { return optinFrom(gdprLastOptin()); }

bool Defaults::gdprLastOptinServiceImprovementDevelop() const { return member(gdprLastOptinDict(), kOptinDevelop); }
bool Defaults::gdprLastOptinServiceImprovementCustomize() const { return member(gdprLastOptinDict(), kOptinCustomize); }
bool Defaults::gdprLastOptinNotificationDelivery() const { return member(gdprLastOptinDict(), kOptinDelivery); }

bool Defaults::gdprLastOptinHasTrue() const {
  return gdprLastOptinServiceImprovementDevelop() || gdprLastOptinServiceImprovementCustomize() ||
         gdprLastOptinNotificationDelivery();
}

// Compares just the three known consents. A missing one equals false, so {} matches a stored set
// of three false values, and additional members don't matter.
bool Defaults::compareOptin(const nlohmann::json& optin) const {
  const nlohmann::json given = optin.is_object() ? optin : nlohmann::json::object();
  const nlohmann::json stored = gdprLastOptinDict();
  for (const char* name : {kOptinDevelop, kOptinCustomize, kOptinDelivery}) {
    if (member(given, name) != member(stored, name)) return false;
  }
  return true;
}

// Ends the process when the application's version has fewer than two parts, because
// short2VersionString aborts then.
bool Defaults::isSameShortVerAppString() const { return isSameShortVerAppString(Identity::short2VersionString()); }

// An empty stored version means no agreement is on record and never matches, even against an empty
// argument.
bool Defaults::isSameShortVerAppString(const std::string& currentShort2) const {
  const std::string stored = lastPpAgreedAppVer();
  return !stored.empty() && stored == currentShort2;
}

// The saved update flag counts only while the installed version is still the one saved with
// setHuxLastVer. After "5.1" is replaced by "5.2" the flag is ignored until that saved version
// matches again.
bool Defaults::isHuxNeedUpdateLocal() const {
  const std::string installed = AppOpener::shortVersionString(desktopSuiteBundleIdentifier());
  return installed == huxLastVer() ? huxHasUpdating() : false;
}

std::int64_t Defaults::mainWindowOpen() const { return m_store.integer("LoggingKey_Window_Open").value_or(0); }

void Defaults::setMainWindowOpen(std::int64_t value) {
  m_store.setInteger("LoggingKey_Window_Open", value);
  m_store.synchronize();
}

std::string desktopSuiteBundleIdentifier() { return VOP_DESKTOP_SUITE_BUNDLE_ID; }

// Reports the version from the application's desktop entry. No entry, a failed read and an entry
// without a version all give "Unknown", so callers must treat that word as a possible result.
std::string AppOpener::shortVersionString(const std::string& bundleIdentifier) {
  const auto entryFile = vop::platform::applicationEntryForBundleIdentifier(bundleIdentifier);
  if (!entryFile) return "Unknown";
  // Read whole within its limit: a larger entry is no entry of ours.
  std::string bytes;
  if (KvFileSystem::readWholeFile(utf8ToWstring(*entryFile), bytes, kMaxDesktopEntryBytes) != 0) return "Unknown";
  std::istringstream entry(bytes);
  for (std::string line; std::getline(entry, line);) {
    // The prefix is 14 characters long, so "X-Vop-Version=5.1" gives "5.1". A line with nothing
    // after the equals sign is passed over and the search goes on.
    if (line.rfind("X-Vop-Version=", 0) == 0 && line.size() > 14) return line.substr(14);
  }
  return "Unknown";
}

Scheduler& Scheduler::shared() {
  static Scheduler scheduler;
  return scheduler;
}

void Scheduler::stopNewsTimer() { m_running = false; }

}  // namespace signin
