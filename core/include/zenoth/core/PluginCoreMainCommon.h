// The core's process-wide side: starts the core at the first instance set-up of the process (the
// settings file, the version and news checks with their dialogs, the analytics handler, the replay
// of stored news clicks), stops it at global set-down, and carries out the account, help and
// information buttons. Stateless but for the dialog threads, which are always joined: at unload,
// and at the latest when the plug-in's library is unloaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zenoth::core {

class IAccountSettingHandler;

class PluginCoreMainCommon {
 public:
  // Start-up; 1. A dialog thread that cannot be started throws std::system_error (the later
  // start-up steps are then skipped).
  static std::int32_t load();
  // Waits for open dialogs to close, then ends the analytics handler; 1.
  static std::int32_t unload();
  // The account check (when the plug-in loads, when an instance is set up, after sign-in); shows
  // the account id text in the account rows when a handler is given.
  static void checkAccount(const std::shared_ptr<IAccountSettingHandler>& account);
  // Runs the sign-in application, waits for it, then checks the account.
  static void signIn(const std::shared_ptr<IAccountSettingHandler>& account, const std::string& language);
  static void signOut(const std::shared_ptr<IAccountSettingHandler>& account);
  static void signIn(const std::string& language);
  static void signOut();
  static void openHelpPage();
  static void openAccountPage();
  static void openAccountPrivacyPolicyPage();
  static void openAccountTermsOfServicePage();
  static void openEULAFile();
  static void openPrivacyPolicyFile();
  // Shows the news item again (on a dialog thread) and queues its view event at once.
  static void checkInformation();

  // Dialog threads started and not yet joined.
  static std::size_t dialogThreads();
  // Most clicks on a news item's details button replayed at once; larger counts are left alone.
  static constexpr std::int32_t kMaxReplayedClicks = 20;
};

}  // namespace zenoth::core
