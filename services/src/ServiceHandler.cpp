/*
 * Keeps the plug-in's account, version and news state and talks to the service. CheckServiceInfo
 * reads the stored tokens, renews them through getUserToken when the access token is about to run
 * out, and lets getUserInfo fill in the e-mail address and user id. getVersionInfo notes a
 * timeout, which makes getServerData skip one news request. checkNotification filters the news
 * item, records its version and stores it for runNotificationDialog, which passes it to a separate
 * process. Settings access, the click counter, the stored news item and the environment name each
 * have their own mutex.
 */
#include "zenoth/module/ServiceHandler.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>

#include "kv/KvFileSystem.h"
#include "kv/KvString.h"
#include "zenoth/core/HostLanguage.h"
#include "zenoth/core/PluginFolders.h"
#include "zenoth/module/AuthCorvelUtil.h"
#include "zenoth/module/ExternalProcess.h"
#include "zenoth/module/HttpRequest.h"
#include "zenoth/module/PlatformHelpers.h"
#include "zenoth/module/PluginMetricsStore.h"
#include "zenoth/module/ReplyParsers.h"
#include "zenoth/module/ServiceBuildSettings.h"
#include "zenoth/module/ServiceLimits.h"
#include "zenoth/module/ServiceLog.h"
#include "zenoth/module/ServiceSettings.h"
#include "zenoth/module/TokenFiles.h"
#include "zenoth/module/UrlDispatcher.h"

namespace zenoth::module {

namespace {

// Around every settings access of the news side, and around the counter file.
std::mutex g_notificationMutex;
std::mutex g_counterMutex;

// The token must match as a whole: letters, digits, "-" and "." only, and at least one of them.
// getUserToken puts it into a JSON text without escaping, so a quote in it would break the body.
bool matchesTokenPattern(const std::string& token) {
  static const std::regex pattern("^[a-zA-Z0-9-.]+$");
  return std::regex_match(token, pattern);
}

// Continuation bytes have the form 10xxxxxx: 0xA9 masked with 0xC0 gives 0x80, while the letter
// "A" (0x41) gives 0x40.
bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The first n bytes of a UTF-8 text, shortened so that no sequence is split.
std::string utf8Head(const std::string& text, std::size_t n) {
  // Returning here for n equal to the size keeps text[n] below inside the text. For "aé", three
  // bytes, n = 2 lands on the second byte of "é" and steps back to 1, which gives "a".
  if (n >= text.size()) return text;
  while (n > 0 && isContinuationByte(text[n])) --n;
  return text.substr(0, n);
}

// The last n bytes of a UTF-8 text, shortened so that no sequence is split.
std::string utf8Tail(const std::string& text, std::size_t n) {
  if (n >= text.size()) return text;
  // The start moves forward instead of back, so the result may be shorter than n but never longer:
  // the last 2 bytes of "éa" give just "a".
  std::size_t start = text.size() - n;
  while (start < text.size() && isContinuationByte(text[start])) ++start;
  return text.substr(start);
}

// The delay and the API version do not count: an item with nothing but these is treated as no
// news.
bool allEmpty(const NotificationData& data) {
  return data.date.empty() && data.title.empty() && data.description.empty() && data.link.empty() &&
         data.version.empty();
}

// The store is held weakly, so this is null once it is gone and callers test it. The shared
// pointer returned keeps the store alive while they use it.
std::shared_ptr<IPluginMetrics> metricsStore() { return pluginMetrics().lock(); }

}  // namespace

ServiceHandler& ServiceHandler::getInstance() {
  static ServiceHandler instance;
  return instance;
}

ServiceHandler::ServiceHandler() = default;
ServiceHandler::~ServiceHandler() = default;

void ServiceHandler::setClock(Clock clock) { m_clock = std::move(clock); }

// Seconds since the epoch; a clock given to setClock takes the place of the system's time.
std::int64_t ServiceHandler::now() const { return m_clock ? m_clock() : static_cast<std::int64_t>(std::time(nullptr)); }

void ServiceHandler::setEnvironment(const std::string& name) {
  std::lock_guard<std::mutex> lock(m_envMutex);
  m_environment = name;
}

std::string ServiceHandler::environment() const {
  std::lock_guard<std::mutex> lock(m_envMutex);
  return m_environment;
}

// ---- environment ----

std::string ServiceHandler::getEnvInfo() {
  const std::string library = zenoth::core::get_user_library_folder();
  // Without a library folder or a readable file the environment is "PROD"; a file over the size
  // limit gives empty text instead.
  if (library.empty()) return "PROD";
  std::string text;
  const KvResult result = KvFileSystem::readWholeFile(
      utf8ToWstring(library + "/Application Support/Arvo/target_env.txt"), text, kMaxSmallFileBytes);
  if (result == KV_E_FILE_TOO_LARGE) return {};
  if (result != KV_OK) return "PROD";
  // The last line when no line break follows it; else empty (production).
  const std::size_t cut = text.rfind('\n');
  // Two lines "a" and "b" without a final break give "b"; "b" followed by a break gives empty
  // text.
  return cut == std::string::npos ? text : text.substr(cut + 1);
}

std::string ServiceHandler::getLanguageCode() {
  const std::string language = zenoth::core::get_premiere_language();
  if (language == "ja_JP") return "ja";
  if (language == "zh_CN") return "zh-hans";
  if (language == "fr_FR") return "fr";
  if (language == "de_DE") return "de";
  return "en";
}

// ---- account ----

void ServiceHandler::CheckServiceInfo() {
  // Set first, because the request addresses further on are built from the stored environment.
  setEnvironment(getEnvInfo());
  std::string accessToken, refreshToken;
  std::uint64_t accessExpiry = 0, refreshExpiry = 0;
  getRegistryParam(accessToken, accessExpiry, refreshToken, refreshExpiry);
  const std::int64_t seconds = now();
  std::string country;
  getSysCountry(country);
  // Once made, the regional helper stays for later checks, even if the country then reads
  // differently.
  if (country == "CN" && !m_regional) m_regional = std::make_unique<AuthCorvelUtil>(getEnvInfo());
  // The regional helper works on its own copies of the tokens, so they are brought up to date with
  // the stored ones on each check.
  if (m_regional) {
    m_regional->accessToken = accessToken;
    m_regional->accessExpiry = accessExpiry;
    m_regional->refreshToken = refreshToken;
    m_regional->refreshExpiry = refreshExpiry;
  }
  if (accessToken.empty() || refreshToken.empty() || accessExpiry == 0 || refreshExpiry == 0) return;
  // Expiry times are in milliseconds and now() is in seconds. The extra minute treats a token that
  // is about to run out as expired: at second 1000 the limit is 1060000, so an expiry of 1060000
  // is too old and 1060001 still passes.
  const std::int64_t limit = seconds * 1000 + 60000;
  const auto access = static_cast<std::int64_t>(accessExpiry);
  const auto refresh = static_cast<std::int64_t>(refreshExpiry);
  // With the refresh token expired nothing can be renewed. The check ends here and leaves the
  // stored tokens as they are.
  if (refresh <= limit) return;
  if (access > limit) {
    getUserInfo(accessToken);
    return;
  }
  // A refresh token outside the pattern is never sent: the check then does nothing more.
  const bool sendable = m_regional || matchesTokenPattern(refreshToken);
  // Reset before the refresh, since a value left from an earlier check would wrongly suppress the
  // user information below.
  m_signedOutByRefresh = false;
  // The four arguments are references: on success they hold the new values, which are stored here
  // and used for the user information afterwards.
  if (getUserToken(accessToken, accessExpiry, refreshToken, refreshExpiry)) {
    setRegistryParam(accessToken, accessExpiry, refreshToken, refreshExpiry);
  }
  // The user information follows with the access token now held, also after a refresh that got no
  // answer; a refresh whose answer signed the user out ends the check.
  if (sendable && !m_signedOutByRefresh) getUserInfo(accessToken);
}

// Replaces the four values only when it returns true. False has two meanings, told apart by
// m_signedOutByRefresh: either no usable answer came and the old tokens stay, or the refresh was
// refused and the user is signed out.
bool ServiceHandler::getUserToken(std::string& accessToken, std::uint64_t& accessExpiry, std::string& refreshToken,
                                  std::uint64_t& refreshExpiry) {
  if (m_regional) {
    if (m_regional->updateToken()) {
      accessToken = m_regional->accessToken;
      accessExpiry = m_regional->accessExpiry;
      refreshToken = m_regional->refreshToken;
      refreshExpiry = m_regional->refreshExpiry;
      serviceLog(kServiceLogInfo, kAccountLogCategory, "refresh token succeed.");
      return true;
    }
    serviceLog(kServiceLogWarn, kAccountLogCategory, "refresh token failed.");
    // Set so that CheckServiceInfo does not go on to ask for user information after ClearStatus.
    m_signedOutByRefresh = true;
    ClearStatus();
    return false;
  }
  const std::string url = UrlDispatcher(environment()).makeTokenUrl();
  serviceLog(kServiceLogInfo, kAccountLogCategory, "refresh token from url: %s", url.c_str());
  // Checked before the body is put together, as the token goes into the JSON text unescaped.
  if (!matchesTokenPattern(refreshToken)) return false;
  const std::string body = "{\"refresh_token\": \"" + refreshToken + "\", \"app_type\": \"" + UrlDispatcher::APP_TYPE +
                           "\", \"refresh_token_ttl\": " + std::to_string(refreshExpiry) + "}";
  std::string reply;
  execute_post_curl(body, url, reply, m_tokenStatus);
  // A reply this short, such as the empty one after a failed transfer, counts as no answer: the
  // tokens are kept and a later check can try again. The result of execute_post_curl can therefore
  // be ignored.
  if (reply.size() <= kMinimumReplyLength) return false;
  try {
    TokenSet tokens;
    if (parseTokenReply(reply, tokens)) {
      accessToken = tokens.accessToken;
      accessExpiry = tokens.accessExpiry;
      refreshToken = tokens.refreshToken;
      refreshExpiry = tokens.refreshExpiry;
      serviceLog(kServiceLogInfo, kAccountLogCategory, "refresh token succeed.");
      return true;
    }
    serviceLog(kServiceLogWarn, kAccountLogCategory, "refresh token failed. response: %s", maskTokens(reply).c_str());
  } catch (const std::exception&) {
    serviceLog(kServiceLogWarn, kAccountLogCategory, "get user token failed.");
  }
  // Reached when a reply came but held no full token set, whether a member was missing or parsing
  // threw. Both cases sign the user out.
  m_signedOutByRefresh = true;
  clearTokens();
  ClearStatus();
  return false;
}

// Fills in the e-mail address and user id. In the non-regional case a token that may not be sent,
// or a reply that is too short, changes neither of them; a longer reply that cannot be used signs
// the user out.
void ServiceHandler::getUserInfo(const std::string& accessToken) {
  if (m_regional) {
    const AuthCorvelUtil::AccountInfo info = m_regional->requestAccountInfo();
    if (info.valid) {
      m_userId = info.signinid;
      // A longer id is shown with its middle hidden: "abcdefghijk" becomes "abc****hijk". At 7
      // bytes or fewer the two ends would cover the whole id anyway, so it is shown as it is.
      m_email =
          info.signinid.size() <= 7 ? info.signinid : utf8Head(info.signinid, 3) + "****" + utf8Tail(info.signinid, 4);
      serviceLog(kServiceLogInfo, kAccountLogCategory, "get user info succeed.");
    } else {
      serviceLog(kServiceLogWarn, kAccountLogCategory, "get user info failed.");
      ClearStatus();
    }
    return;
  }
  const std::string url = UrlDispatcher(environment()).makeInfoUrl();
  serviceLog(kServiceLogInfo, kAccountLogCategory, "get user info from url: %s", url.c_str());
  if (!matchesTokenPattern(accessToken)) return;
  std::string reply;
  execute_curl(accessToken, url, reply, m_infoStatus);
  if (reply.size() <= kMinimumReplyLength) return;
  try {
    std::string email, userId;
    if (parseUserInfoReply(reply, email, userId)) {
      // The limit is in bytes and the cut respects UTF-8: a 40-byte ASCII address is shown as its
      // first 29 bytes and "..", 31 in all.
      m_email = email.size() > 30 ? utf8Head(email, 29) + ".." : email;
      m_userId = userId;
      serviceLog(kServiceLogInfo, kAccountLogCategory, "get user info succeed.");
      return;
    }
    // The reply carries the user's e-mail address and id: only its status and size are logged.
    serviceLog(kServiceLogWarn, kAccountLogCategory, "get user info failed. status: %s, response: %zu bytes",
               m_infoStatus.c_str(), reply.size());
  } catch (const std::exception&) {
    serviceLog(kServiceLogWarn, kAccountLogCategory, "get user info failed.");
  }
  // A reply of usable length without a readable address and id is taken as a refusal, so the
  // stored tokens go as well.
  clearTokens();
  ClearStatus();
}

// Signs the user out in memory, then drops what is stored. Without the regional helper the files
// are removed; with it the token is revoked first, and the stored tokens are cleared only if that
// succeeds.
void ServiceHandler::ClearStatus() {
  m_email.clear();
  // Nobody is signed in now: analytics no longer carry the user's id.
  m_userId.clear();
  m_tokenStatus.clear();
  m_infoStatus.clear();
  if (!m_regional) {
    removeFiles();
  } else if (m_regional->revokeToken()) {
    clearTokens();
  }
}

// Empty tokens and zero expiry times are the state that CheckServiceInfo takes as not signed in.
void ServiceHandler::clearTokens() { setRegistryParam("", 0, "", 0); }

// Forgets the address and both statuses in memory only: unlike ClearStatus it keeps the user id,
// the stored tokens and the files.
void ServiceHandler::clearServiceInfo() {
  m_email.clear();
  m_tokenStatus.clear();
  m_infoStatus.clear();
}

void ServiceHandler::clearEmail() { m_email.clear(); }
void ServiceHandler::clearUserTokenStatus() { m_tokenStatus.clear(); }
void ServiceHandler::clearUserInfoStatus() { m_infoStatus.clear(); }
std::string ServiceHandler::getMemEnvInfo() const { return environment(); }
std::string ServiceHandler::getEmail() const { return m_email; }
std::string ServiceHandler::getUserId() const { return m_userId; }
std::string ServiceHandler::getUserTokenStatus() const { return m_tokenStatus; }
std::string ServiceHandler::getUserInfoStatus() const { return m_infoStatus; }

// True when the last token or user information request left a status other than "200". An empty
// status means that none is held and does not count as a failure. checkNotification gives up when
// this is true.
bool ServiceHandler::isNetworkEnabled() const {
  const auto failed = [](const std::string& status) { return !status.empty() && status != "200"; };
  return failed(m_tokenStatus) || failed(m_infoStatus);
}

std::string ServiceHandler::getAccountPageUrl() const {
  if (m_regional) return m_regional->accountSettingsUrl(m_userId);
  const ServiceSettings settings = serviceSettings();
  return settings.accountCloudBase + "/app/account?cid=" + settings.accountCampaign;
}

// ---- version ----

void ServiceHandler::getVersionInfo() {
  m_version.lastVersion = "1.0.0.0";
  m_version.minVersion = "1.0.0.0";
  m_version.url.clear();
  m_version.details.clear();
  std::string reply;
  bool timedOut = false;
  if (!execute_curl(UrlDispatcher(environment()).makeVersionUrl(), reply, timedOut)) reply.clear();
  // Remembered for getServerData, which then skips its next request instead of waiting for another
  // timeout.
  m_timedOut = timedOut;
  if (reply.empty()) return;
  // Throws on an unreadable reply; checkLatestVersionInfo catches that, while a direct caller has
  // to do so itself.
  parseVersionReply(reply, m_version);
}

void ServiceHandler::checkLatestVersionInfo() {
  try {
    getVersionInfo();
  } catch (const std::exception& error) {
    serviceLog(kServiceLogWarn, kServiceLogCategory, "version reply unreadable: %s", error.what());
  }
}

void ServiceHandler::setVersionInfo() { m_version.lastVersion = "0"; }

// Empty pieces inside the text are kept and one at the end is dropped: "1..2" gives "1", "" and
// "2", "1.2." gives "1" and "2", and empty text gives no pieces.
std::vector<std::string> ServiceHandler::splitString(std::string text, char separator) const {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t cut = text.find(separator, start);
    if (cut == std::string::npos) {
      pieces.push_back(text.substr(start));
      break;
    }
    pieces.push_back(text.substr(start, cut - start));
    start = cut + 1;
  }
  return pieces;
}

std::int32_t ServiceHandler::compareVersion(const std::vector<std::string>& first,
                                            const std::vector<std::string>& second) const {
  // atoi's reading (blanks, sign, digits), without its undefined overflow.
  const auto component = [](const std::vector<std::string>& parts, std::size_t index) -> long {
    // A missing part counts as 0, so 1.2 equals 1.2.0. Parts are compared as numbers, which makes
    // 1.10 newer than 1.9; text without leading digits reads as 0.
    return index < parts.size() ? std::strtol(parts[index].c_str(), nullptr, 10) : 0;
  };
  const std::size_t count = std::max(first.size(), second.size());
  for (std::size_t i = 0; i < count; ++i) {
    const long a = component(first, i), b = component(second, i);
    if (a != b) return a > b ? RESULT_NEWER : RESULT_OLDER;
  }
  return RESULT_SAME;
}

void ServiceHandler::openUrlWithDefaultBrowse(std::string address) {
  if (!openWithDefaultBrowser(address))
    serviceLog(kServiceLogWarn, kServiceLogCategory, "address not opened (not http, https or a local file)");
}

// ---- news ----

std::size_t ServiceHandler::WriteCallback(char* data, std::size_t size, std::size_t count, void* reply) {
  // reply must point to a std::string, as write_callback casts it to one.
  return write_callback(data, size, count, reply);
}

std::string ServiceHandler::getServerData() {
  // The mark works once: it is cleared here, so the call after this one asks the server again.
  if (m_timedOut) {
    m_timedOut = false;
    return {};
  }
  std::string reply;
  bool timedOut = false;
  if (!execute_curl(UrlDispatcher(environment()).makeMassageUrl(), reply, timedOut)) return {};
  return reply;
}

// Finds out whether there is a new item to show. An item that fails a test leaves newsDue false
// and m_notification untouched. The tests that need no settings come first, and the version is
// recorded only when all others have passed.
void ServiceHandler::checkNotification(bool& newsDue) {
  newsDue = false;
  const std::string reply = getServerData();
  if (isNetworkEnabled()) return;
  NotificationData data;
  try {
    if (!parseNotificationReply(reply, data)) return;
  } catch (const std::exception& error) {
    serviceLog(kServiceLogWarn, kServiceLogCategory, "news reply unreadable: %s", error.what());
    return;
  }
  if (allEmpty(data)) return;
  // A version the settings cannot keep would bring the item back on every start.
  if (platform::utf8_to_wstring(data.version).size() > kMaxStoredReplyTextChars) {
    serviceLog(kServiceLogWarn, kServiceLogCategory, "news reply unreadable: version of %zu bytes",
               data.version.size());
    return;
  }
  // The waiting time must be over and the version must differ from the recorded one; if the
  // settings cannot be read, the version test says no.
  if (!shouldShowNotificationDialog(data) || !compareNotificationVersion(data.version)) return;
  // An item the notifier cannot be given is not recorded as shown.
  if (!argumentsFitCommandLine(wstring_to_utf8(prepareNotificationArgs(getLanguageCode(), data)))) {
    serviceLog(kServiceLogWarn, kServiceLogCategory,
               "news item not shown: its texts (%zu bytes) are too long for the notifier's command line",
               data.date.size() + data.title.size() + data.description.size() + data.link.size());
    return;
  }
  // Recorded before the item is shown. If that fails the item is held back, as it would otherwise
  // count as new at every start.
  if (!writeXML("notification", "version", data.version)) return;
  {
    // Stored before newsDue turns true, so a caller that sees true finds the item in place.
    std::lock_guard<std::mutex> lock(m_recordMutex);
    m_notification = data;
  }
  newsDue = true;
}

// Returns a copy taken under the lock, so that the dialog can run for a long time without holding
// it.
ServiceHandler::NotificationData ServiceHandler::storedNotification() const {
  std::lock_guard<std::mutex> lock(m_recordMutex);
  return m_notification;
}

void ServiceHandler::runNotificationDialog() {
  const NotificationData data = storedNotification();
  // An empty version means that there is no item to show.
  if (data.version.empty()) return;
  if (!executeNotificationProcess(prepareNotificationArgs(getLanguageCode(), data), false)) {
    serviceLog(kServiceLogWarn, kServiceLogCategory, "news dialog did not end normally");
  }
  // Written again after the dialog, whether or not it ended normally.
  writeXML("notification", "version", data.version);
}

// Shows the current item on request: neither the recorded version nor the last account statuses
// are looked at, and no version is written. Exceptions are swallowed, and where no item has been
// handed over the user gets the text for no news.
void ServiceHandler::runReNotificationDialog() {
  const std::string code = getLanguageCode();
  try {
    setEnvironment(getEnvInfo());
    const std::string reply = getServerData();
    // An empty reply can mean no news or no connection, so the server is probed to choose the
    // right text.
    if (!isConnectionVersionServer()) {
      showText(networkUnavailableText(code));
      return;
    }
    NotificationData data;
    bool found = false;
    try {
      found = parseNotificationReply(reply, data);
    } catch (const std::exception& error) {
      serviceLog(kServiceLogWarn, kServiceLogCategory, "news reply unreadable: %s", error.what());
    }
    if (found && !allEmpty(data) && shouldShowNotificationDialog(data)) {
      if (!executeNotificationProcess(prepareNotificationArgs(code, data), true)) {
        serviceLog(kServiceLogWarn, kServiceLogCategory, "news item could not be shown");
      }
      // Also taken when the process could not be started, so that the text for no news does not
      // follow an item that exists.
      return;
    }
  } catch (...) {}
  try {
    showText(noNewsText(code));
  } catch (...) {}
}

void ServiceHandler::showText(const std::wstring& text) {
  // The text takes the place of the description; date, title, link and data folder are passed
  // empty.
  executeNotificationProcess(
      buildNotificationArgs(platform::utf8_to_wstring(getLanguageCode()), L"", text, L"", L"", L""), true);
}

// An item without a usable delay is shown at once. Otherwise the delay is a number of days counted
// from the stored first run.
bool ServiceHandler::shouldShowNotificationDialog(const NotificationData& data) {
  if (data.delay.empty()) return true;
  // A decimal 32-bit number from the first character on; anything after the digits is ignored.
  const char* start = data.delay.c_str();
  // strtoll would skip blanks and accept a plus sign, so the first character is checked here: " 5"
  // and "+5" count as no delay.
  const char* digits = start + (*start == '-' ? 1 : 0);
  if (*digits < '0' || *digits > '9') return true;
  // strtoll sets errno on overflow but does not clear it on success, so an old value would look
  // like a range error.
  errno = 0;
  const long long delay = std::strtoll(start, nullptr, 10);
  if (errno == ERANGE || delay < INT32_MIN || delay > INT32_MAX || delay < 1) return true;
  const std::int64_t seconds = now();
  // Starts at now, so if the settings cannot be read no day has passed and a delayed item stays
  // hidden.
  std::int64_t epoch = seconds;
  {
    std::lock_guard<std::mutex> lock(g_notificationMutex);
    if (const auto metrics = metricsStore(); metrics && metrics->open() >= 0) {
      long long stored = seconds;
      if (metrics->metricKey<long long>(L"FirstRun", L"Epoch", stored, seconds, true) >= 0) epoch = stored;
      metrics->close();
    }
  }
  // Whole days, and strictly more than the delay: with a delay of 3, an age of 3 days and 23 hours
  // gives 3 and is too early; the item is due from 4 full days, 345600 seconds.
  return (seconds - epoch) / 86400 > delay;
}

// True when the recorded version differs from this one. A store that is missing, cannot be opened
// or cannot be read gives false, so the item is not shown.
bool ServiceHandler::compareNotificationVersion(const std::string& version) {
  std::lock_guard<std::mutex> lock(g_notificationMutex);
  const auto metrics = metricsStore();
  if (!metrics || metrics->open() < 0) return false;
  _KvString<wchar_t> stored;
  const KvResult result = metrics->metricKey(L"notification", L"version", stored, _KvString<wchar_t>(), false);
  // Closed before the result is looked at, so that each successful open has its close on every
  // return below.
  metrics->close();
  if (result < 0) return false;
  return stored != platform::utf8_to_wstring(version);
}

bool ServiceHandler::writeXML(const std::string& key, const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> lock(g_notificationMutex);
  const auto metrics = metricsStore();
  if (!metrics || metrics->open() < 0) return false;
  // Stays an error if the value is too long or the conversion throws, so both end in the failure
  // branch below.
  KvResult result = KV_E_INVALIDARG;
  try {
    const std::wstring wideValue = platform::utf8_to_wstring(value);
    // Bounded where it is stored: what the settings read back, and nothing that would crowd out
    // the other settings.
    if (wideValue.size() <= kMaxStoredReplyTextChars)
      result = metrics->setMetricKey(platform::utf8_to_wstring(key).c_str(), platform::utf8_to_wstring(name).c_str(),
                                     wideValue.c_str(), wideValue.c_str());
  } catch (...) {}
  // Runs after a failure or an exception too, and its own result counts: a setting is reported as
  // stored only if the close succeeds as well.
  const KvResult closed = metrics->close();
  if (result < 0 || closed < 0) {
    serviceLog(kServiceLogWarn, kServiceLogCategory, "setting %s.%s not stored: 0x%08x", key.c_str(), name.c_str(),
               static_cast<unsigned>(result < 0 ? result : closed));
    return false;
  }
  return true;
}

bool ServiceHandler::isConnectionVersionServer() {
  // The full name is needed: inside the class the short name would find this member function
  // instead of the free one.
  return zenoth::module::isConnectionVersionServer(UrlDispatcher(environment()).makeVersionUrl());
}

std::wstring ServiceHandler::prepareNotificationArgs(const std::string& languageCode, const NotificationData& data) {
  return buildNotificationArgs(platform::utf8_to_wstring(languageCode), platform::utf8_to_wstring(data.date),
                               platform::utf8_to_wstring(data.title), platform::utf8_to_wstring(data.description),
                               platform::utf8_to_wstring(data.link),
                               platform::utf8_to_wstring(getPluginDataFilePath(true)));
}

std::wstring ServiceHandler::buildNotificationArgs(const std::wstring& languageCode, const std::wstring& date,
                                                   const std::wstring& title, const std::wstring& description,
                                                   const std::wstring& link, const std::wstring& dataFolder) {
  // The language code follows unquoted and only if there is one. The five texts after it are
  // quoted even when empty, so that each keeps its place: "fr" with only a description x gives
  // infomation fr "" "" "x" "" "".
  std::wstring line = L"infomation";
  if (!languageCode.empty()) line += L" " + languageCode;
  for (const std::wstring* text : {&date, &title, &description, &link, &dataFolder})
    line += L" \"" + escapeQuotes(*text) + L"\"";
  return line;
}

// Puts a backslash before each backslash and quote: a\b becomes a\\b. Without it a quote in a news
// text would end its argument early and shift those after it.
std::wstring ServiceHandler::escapeQuotes(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
  for (const wchar_t c : text) {
    if (c == L'\\' || c == L'"') out.push_back(L'\\');
    out.push_back(c);
  }
  return out;
}

bool ServiceHandler::executeNotificationProcess(const std::wstring& commandLine, bool noWait) {
  return exexute_process(platform::utf8_to_wstring(getVersionNotificationPath()), commandLine, noWait);
}

std::string ServiceHandler::getPluginDataFilePath(bool withVersion) {
  const std::string base = platform::get_app_data_path("nle_plugin");
  if (base.empty()) return {};
  // With the version the path ends in a folder such as "2.5" without a slash, so callers add one;
  // without the version it ends in a slash.
  std::string path = base + "/";
  if (withVersion)
    path += std::to_string(build_settings::kProductMajor) + "." + std::to_string(build_settings::kProductMinor);
  // The result is ignored because an existing folder also gives false. Only the last level is
  // made, so the parent must exist.
  platform::create_directory(path);
  return path;
}

std::int32_t ServiceHandler::loadDetailButtonCount() {
  // Shared with clearDetailButtonClicks, so that a reset cannot fall between the read and the
  // rewrite here.
  std::lock_guard<std::mutex> lock(g_counterMutex);
  const std::string folder = getPluginDataFilePath(true);
  if (folder.empty()) return 0;
  const std::string path = folder + "/counter.txt";
  // A counter that cannot be reset would be counted again at every start: it counts as no clicks
  // and is left exactly as it is (a link at its name, dangling or not, included).
  if (const KvResult rule = KvFileSystem::checkUserFile(path); rule != KV_OK) {
    serviceLog(kServiceLogWarn, kServiceLogCategory,
               "click counter %s is not a file of the user's that the user may write (0x%08X): no clicks counted, "
               "left as it is",
               path.c_str(), static_cast<unsigned>(rule));
    return 0;
  }
  std::string bytes;
  const KvResult read = KvFileSystem::readWholeFile(utf8ToWstring(path), bytes, kMaxSmallFileBytes);
  // No file is the normal state before the first click: nothing is logged or written.
  if (read == KV_E_NOT_FOUND) return 0;
  std::int64_t count = 0;
  if (read == KV_OK && parseClickCount(bytes, count))
    return static_cast<std::int32_t>(std::min<std::int64_t>(count, 20));
  // Anything else (junk, another form of a number, out of range, too large to read) counts as no
  // clicks and is cleared, so that the same text is not met at every start.
  serviceLog(kServiceLogWarn, kServiceLogCategory, "click counter %s holds no click count: counted as none and cleared",
             path.c_str());
  KvFileSystem::writeFileAtomically(utf8ToWstring(path), "0", 0600);
  return 0;
}

// True only if the zero was really written; without a data folder nothing is attempted. The file
// is replaced as a whole, so it is never found half written.
bool ServiceHandler::clearDetailButtonClicks() {
  std::lock_guard<std::mutex> lock(g_counterMutex);
  const std::string folder = getPluginDataFilePath(true);
  return !folder.empty() &&
         KvFileSystem::writeFileAtomically(utf8ToWstring(folder + "/counter.txt"), "0", 0600) == KV_OK;
}

// Expects the codes that getLanguageCode returns; any other code gets the English text.
std::wstring ServiceHandler::noNewsText(const std::string& languageCode) {
  if (languageCode == "ja") return L"最新情報がありません";
  if (languageCode == "zh-hans") return L"无最新信息";
  if (languageCode == "fr") return L"Il n'y a pas d'informations récentes";
  if (languageCode == "de") return L"Es liegen keine aktuellen Informationen vor";
  return L"There is no latest information";
}

// Uses the same codes and the same English fallback as noNewsText, so a new language has to be
// added in both and in getLanguageCode.
std::wstring ServiceHandler::networkUnavailableText(const std::string& languageCode) {
  if (languageCode == "ja") return L"ネットワークに接続されていません。もう一度お試しください。";
  if (languageCode == "zh-hans") return L"网络不可用。请重试";
  if (languageCode == "fr") return L"Réseau indisponible. Veuillez réessayer.";
  if (languageCode == "de") return L"Das Netzwerk ist nicht verfügbar. \nBitte versuchen Sie es erneut.";
  return L"Network is not available. Please try again.";
}

}  // namespace zenoth::module
