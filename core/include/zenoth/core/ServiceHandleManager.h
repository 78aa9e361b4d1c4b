// The core's single door to the online services and a few desktop actions: the version check and
// dialog, news, sign-in and sign-out, pages, documents, the clip file chooser and the UI language.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "zenoth/core/IServiceHandler.h"

namespace zenoth::core {

class ServiceHandleManager {
 public:
  // The installed version, as compared with the service's versions.
  static constexpr const char* kInstalledVersion = "3.0.2.697";

  // The process-wide service object the facade works on (an OfflineServiceHandler until one is
  // set); null goes back to the offline one. Returns the previous object.
  static std::shared_ptr<IServiceHandler> setServiceHandler(std::shared_ptr<IServiceHandler> handler);
  static std::shared_ptr<IServiceHandler> serviceHandler();

  // True when no new-version dialog is wanted; otherwise false, with wantDialog set.
  static bool checkVersion(bool& wantDialog);
  static void runVersionDialog();
  static bool checkNotification();
  static void runNotificationDialog();
  static void runReNotificationDialog();
  static std::int32_t loadDetailButtonCount();
  static std::int32_t clearDetailButtonClicks();
  static bool isNetworkEnabled();
  static bool isChinaRegion();
  static void setLanguage(const std::string& language);
  // The account check: clearServiceInfo, then CheckServiceInfo on the service object.
  static void checkServiceInfo();
  // The signed-in user's account id text; empty when signed out.
  static std::string getEmail();
  static void signIn(const std::string& language);
  static void signOut();
  static void openHelpPage();
  static void openAccountPage();
  static void openAccountPrivacyPolicyPage();
  static void openAccountTermsOfServicePage();
  static void openEULAFile();
  static void openPrivacyPolicyFile();
  static void openClipPathDialog(bool& chosen, std::string& path);
};

}  // namespace zenoth::core
