// The facade's service object over the online services: every operation goes to the plug-in's
// process-wide zenoth::module::ServiceHandler (account, version check, news). The host layer
// installs it (installOnlineServices) when the plug-in is set up.
#pragma once

#include "zenoth/core/IServiceHandler.h"

namespace zenoth::module {
class ServiceHandler;
}

namespace zenoth::core {

class OnlineServiceHandler : public IServiceHandler {
 public:
  // Over the process-wide service object.
  OnlineServiceHandler();
  explicit OnlineServiceHandler(zenoth::module::ServiceHandler& services) : m_services(services) {}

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
  void checkNotification(bool& show) override;
  void runNotificationDialog() override;
  void runReNotificationDialog() override;
  std::int32_t loadDetailButtonCount() override;
  std::int32_t clearDetailButtonClicks() override;
  std::string getAccountPageUrl() override;
  void ClearStatus() override;
  void clearServiceInfo() override;
  void CheckServiceInfo() override;
  std::string getEmail() override;

 private:
  zenoth::module::ServiceHandler& m_services;
};

// Makes the facade work on the online services (once; later calls keep the installed object) and
// sends the services' and the settings store's log lines to logLine (level 1 INFO, 2 WARN).
void installOnlineServices(void (*logLine)(int level, const char* category, const char* message));

}  // namespace zenoth::core
