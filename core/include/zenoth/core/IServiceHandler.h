// What the core's service facade uses of the plug-in's process-wide service object (version check
// state, news, account page, pages and documents), and the companion programs it starts.
//
// The online services are a module of their own; until one is set (ServiceHandleManager::
// setServiceHandler) the facade works on OfflineServiceHandler, which answers as without a
// network: the version request fails, there is no news and no account page.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zenoth::core {

class IServiceHandler {
 public:
  virtual ~IServiceHandler() = default;
  virtual void setConstLatestFlg() = 0;
  virtual void setConstNoticeFlg() = 0;
  virtual void setVersionInfo() = 0;
  // Asks the version service; records the latest and minimum versions, the download address and
  // the request's status.
  virtual void checkLatestVersionInfo() = 0;
  virtual std::string getDiffVersion() = 0;
  virtual std::string getMinVersion() = 0;
  virtual std::string getUrl() = 0;
  virtual void setLatestFlg(bool value) = 0;
  virtual void setMustUpdateFlg(bool value) = 0;
  virtual void setNoticeFlg(bool value) = 0;
  virtual bool getLatestFlg() = 0;
  virtual bool getMustUpdateFlg() = 0;
  virtual bool getNoticeFlg() = 0;
  // True when a request status is recorded and one is not "200".
  virtual bool isNetworkEnabled() = 0;
  // Sets show when a news item is to be shown.
  virtual void checkNotification(bool& show) = 0;
  virtual void runNotificationDialog() = 0;
  virtual void runReNotificationDialog() = 0;
  virtual std::int32_t loadDetailButtonCount() = 0;
  virtual std::int32_t clearDetailButtonClicks() = 0;
  virtual std::string getAccountPageUrl() = 0;
  // Revokes the account tokens at the service and clears the stored account state.
  virtual void ClearStatus() = 0;
  // The account check: clears the account id text and the request statuses, reads the token store,
  // refreshes the tokens when they call for it and asks for the user's information.
  virtual void clearServiceInfo() = 0;
  virtual void CheckServiceInfo() = 0;
  // What the account rows show: the signed-in user's account id text, empty when signed out.
  virtual std::string getEmail() = 0;
};

// The service object without a network.
class OfflineServiceHandler : public IServiceHandler {
 public:
  static constexpr const char* kInitialVersion = "1.0.0.0";
  struct VersionReply {
    std::string latest, minimum, url;  // empty: not in the reply
    std::string status;                // "200" when the request succeeded
  };

  void setConstLatestFlg() override;
  void setConstNoticeFlg() override;
  void setVersionInfo() override;
  void checkLatestVersionInfo() override;
  std::string getDiffVersion() override;
  std::string getMinVersion() override;
  std::string getUrl() override;
  void setLatestFlg(bool value) override;
  void setMustUpdateFlg(bool value) override;
  void setNoticeFlg(bool value) override;
  bool getLatestFlg() override;
  bool getMustUpdateFlg() override;
  bool getNoticeFlg() override;
  bool isNetworkEnabled() override;
  void checkNotification(bool&) override {}
  void runNotificationDialog() override {}
  void runReNotificationDialog() override {}
  std::int32_t loadDetailButtonCount() override { return 0; }
  std::int32_t clearDetailButtonClicks() override { return 0; }
  std::string getAccountPageUrl() override { return {}; }
  void ClearStatus() override {}
  void clearServiceInfo() override {}
  void CheckServiceInfo() override {}
  std::string getEmail() override { return {}; }

 protected:
  // The version service's reply; without a network the request fails with status "0".
  virtual VersionReply requestLatestVersion() { return {{}, {}, {}, "0"}; }

 private:
  std::mutex m_mutex;
  bool m_latest = false, m_mustUpdate = false, m_notice = false;
  std::string m_versionInfo = "0";
  std::string m_lastVersion = kInitialVersion, m_minVersion = kInitialVersion, m_url;
  std::map<std::string, std::string> m_statuses;  // request -> status
};

// -1 when a is older than b, 1 when newer, 0 when equal: components compared as integers from the
// left, a missing one counting as 0.
int compareVersion(const std::vector<std::string>& a, const std::vector<std::string>& b);
// A version text split at '.'.
std::vector<std::string> splitVersion(const std::string& version);

// The system's country code ("CN", ...), from the locale the user set (LC_ALL, LC_MESSAGES, LANG:
// the part after '_' up to '.' or '@'); empty when none is set.
std::string systemCountry();

// The programs the facade starts: the sign-in application's executable, the notifier application
// and the desktop's opener of addresses and documents. By default the first two sit in the plug-in
// bundle (<Contents>/MacOS/Resources/VopExternalTool.app/Contents/MacOS/VopExternalTool and
// <Contents>/MacOS/Resources/VopNotifier.app) and the opener is xdg-open; tests put others in.
struct CompanionPrograms {
  std::string signin;
  std::string notifier;
  std::string opener;
};
CompanionPrograms companionPrograms();
void setCompanionPrograms(const CompanionPrograms& programs);

// Starts a program (an application bundle by its executable) with each argument reaching it
// unchanged, never through a shell, and waits for it. True when it exited with status 0.
bool runCompanionProgram(const std::string& program, const std::vector<std::string>& arguments);
// Hands an http or https address, or the absolute path of an existing file, to the opener;
// anything else is refused (false).
bool openWithDesktop(const std::string& address);
// The plug-in data folder "<Application Support>/Arvo/nle_plugin/" (with "3.0/" when asked);
// empty without a home folder.
std::string pluginDataFolder(bool withVersion);

}  // namespace zenoth::core
