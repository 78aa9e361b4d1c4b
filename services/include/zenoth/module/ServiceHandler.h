// The plug-in's process-wide service object: the account side (token store, refresh, user
// information, sign-out), the version check and the news.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zenoth/module/ReplyParsers.h"

namespace zenoth::module {

class AuthCorvelUtil;

class ServiceHandler {
 public:
  using NotificationData = zenoth::module::NotificationData;
  // Seconds since 1970; tests put in their own clock.
  using Clock = std::function<std::int64_t()>;

  static ServiceHandler& getInstance();
  ServiceHandler();
  ~ServiceHandler();
  ServiceHandler(const ServiceHandler&) = delete;
  ServiceHandler& operator=(const ServiceHandler&) = delete;

  void setClock(Clock clock);

  // ---- environment ----
  // The name in "<user Library>/Application Support/Arvo/target_env.txt": its last line when no
  // line break follows it, else empty; "PROD" when the file cannot be opened.
  static std::string getEnvInfo();
  // "ja", "zh-hans", "fr", "de" for the host languages "ja_JP", "zh_CN", "fr_FR", "de_DE"; else "en".
  static std::string getLanguageCode();

  // ---- account ----
  void CheckServiceInfo();
  bool getUserToken(std::string& accessToken, std::uint64_t& accessExpiry, std::string& refreshToken,
                    std::uint64_t& refreshExpiry);
  void getUserInfo(const std::string& accessToken);
  void ClearStatus();
  void clearTokens();
  void clearServiceInfo();
  void clearEmail();
  void clearUserTokenStatus();
  void clearUserInfoStatus();
  std::string getMemEnvInfo() const;
  std::string getEmail() const;
  std::string getUserId() const;
  std::string getUserTokenStatus() const;
  std::string getUserInfoStatus() const;
  bool isNetworkEnabled() const;
  std::string getAccountPageUrl() const;
  bool hasRegionalClient() const { return m_regional != nullptr; }

  // ---- version ----
  void getVersionInfo();
  void checkLatestVersionInfo();
  void setVersionInfo();
  std::string getDiffVersion() const { return m_version.lastVersion; }
  std::string getMinVersion() const { return m_version.minVersion; }
  std::string getUrl() const { return m_version.url; }
  const VersionFields& versionFields() const { return m_version; }
  void setIsTimedOut(bool value) { m_timedOut = value; }
  bool getIsTimedOut() const { return m_timedOut; }
  void setLatestFlg(bool value) { m_latest = value; }
  void setConstLatestFlg() { m_latest = false; }
  bool getLatestFlg() const { return m_latest; }
  void setNoticeFlg(bool value) { m_notice = value; }
  void setConstNoticeFlg() { m_notice = false; }
  bool getNoticeFlg() const { return m_notice; }
  void setMustUpdateFlg(bool value) { m_mustUpdate = value; }
  bool getMustUpdateFlg() const { return m_mustUpdate; }
  std::vector<std::string> splitString(std::string text, char separator) const;
  std::int32_t compareVersion(const std::vector<std::string>& first, const std::vector<std::string>& second) const;
  // Opens an http or https address or an absolute file path in the default browser.
  void openUrlWithDefaultBrowse(std::string address);

  // ---- news ----
  void checkNotification(bool& newsDue);
  void runNotificationDialog();
  void runReNotificationDialog();
  // The news reply's body; empty when there is none (the version request timed out, the
  // transfer failed, the body is empty).
  std::string getServerData();
  // Transfer sink of the news request (appends to the std::string at reply, within the limit).
  static std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* reply);
  bool shouldShowNotificationDialog(const NotificationData& data);
  bool compareNotificationVersion(const std::string& version);
  // Stores a text from a reply in the settings; false when it was not stored.
  bool writeXML(const std::string& key, const std::string& name, const std::string& value);
  bool isConnectionVersionServer();
  std::wstring prepareNotificationArgs(const std::string& languageCode, const NotificationData& data);
  static std::wstring buildNotificationArgs(const std::wstring& languageCode, const std::wstring& date,
                                            const std::wstring& title, const std::wstring& description,
                                            const std::wstring& link, const std::wstring& dataFolder);
  static std::wstring escapeQuotes(const std::wstring& text);
  bool executeNotificationProcess(const std::wstring& commandLine, bool noWait);
  // "<app data>/nle_plugin" + "/3.0" with the version folder (the last level is created).
  static std::string getPluginDataFilePath(bool withVersion);
  static std::wstring getProductNameW() { return L"nle_plugin"; }
  std::int32_t loadDetailButtonCount();
  bool clearDetailButtonClicks();
  NotificationData storedNotification() const;
  // The texts shown when there is nothing to show, by language code.
  static std::wstring noNewsText(const std::string& languageCode);
  static std::wstring networkUnavailableText(const std::string& languageCode);

  // Stable for the version comparison.
  const std::int32_t RESULT_OLDER = -1, RESULT_SAME = 0, RESULT_NEWER = 1;

 private:
  std::int64_t now() const;
  void setEnvironment(const std::string& name);
  std::string environment() const;
  void showText(const std::wstring& text);

  bool m_signedOutByRefresh = false;  // the last refresh's answer signed the user out
  mutable std::mutex m_envMutex;      // the environment name (the news thread rewrites it)
  std::string m_environment;
  std::string m_email, m_userId, m_tokenStatus, m_infoStatus;
  std::unique_ptr<AuthCorvelUtil> m_regional;
  static constexpr std::size_t kMinimumReplyLength = 2;

  VersionFields m_version;
  bool m_timedOut = false, m_latest = false, m_notice = false, m_mustUpdate = false;

  mutable std::mutex m_recordMutex;
  NotificationData m_notification;
  Clock m_clock;
};

}  // namespace zenoth::module
