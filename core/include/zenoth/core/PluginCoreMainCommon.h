// The core's process-wide side: starts the core at the first instance set-up of the process (the
// settings file, the version and news checks with their dialogs, the analytics handler, the replay
// of stored news clicks), stops it at global set-down, and carries out the account, help and
// information buttons. Stateless but for the dialog threads, which are always joined: at unload,
// and at the latest when the plug-in's library is unloaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zenoth::core {

class PluginCoreMainCommon {
 public:
  // Start-up; 1. A dialog thread that cannot be started throws std::system_error (the later
  // start-up steps are then skipped).
  static std::int32_t load();
  // Waits for open dialogs to close, then ends the analytics handler; 1.
  static std::int32_t unload();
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
