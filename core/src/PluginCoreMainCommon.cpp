#include "zenoth/core/PluginCoreMainCommon.h"

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "kv/KvCommon.h"
#include "zenoth/core/IAccountSettingHandler.h"
#include "zenoth/core/ServiceHandleManager.h"
#include "zenoth/core/TQPController.h"

namespace zenoth::core {

namespace {

// The dialog threads of the process. A thread is joined by unload, by the next start once it has
// ended, or when the library holding this code is unloaded: never left running in unloaded code.
class DialogThreads {
 public:
  ~DialogThreads() { joinAll(); }

  void start(std::function<void()> work) {
    std::lock_guard lock(m_mutex);
    joinEnded();
    auto entry = std::make_shared<Entry>();
    // std::thread throws std::system_error when no thread can be made.
    entry->thread = std::thread([entry = entry.get(), work = std::move(work)] {
      try {
        work();
      } catch (...) {
        // A dialog that fails has nothing left to show.
      }
      entry->ended = true;
    });
    m_threads.push_back(std::move(entry));
  }

  void joinAll() {
    std::list<std::shared_ptr<Entry>> threads;
    {
      std::lock_guard lock(m_mutex);
      threads.swap(m_threads);
    }
    for (auto& entry : threads) {
      if (entry->thread.joinable()) entry->thread.join();
    }
  }

  std::size_t count() {
    std::lock_guard lock(m_mutex);
    return m_threads.size();
  }

 private:
  struct Entry {
    std::thread thread;
    std::atomic<bool> ended{false};
  };
  void joinEnded() {
    for (auto it = m_threads.begin(); it != m_threads.end();) {
      if ((*it)->ended.load()) {
        (*it)->thread.join();
        it = m_threads.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::mutex m_mutex;
  std::list<std::shared_ptr<Entry>> m_threads;
};

DialogThreads& theDialogThreads() {
  static DialogThreads threads;
  return threads;
}

// Stored clicks on a news item's details button become link events, then the count is cleared.
void replayDetailClicks() {
  const std::int32_t clicks = ServiceHandleManager::loadDetailButtonCount();
  if (clicks < 1 || clicks > PluginCoreMainCommon::kMaxReplayedClicks) return;
  for (std::int32_t i = 0; i < clicks; ++i) TQPController::dumpLinkTQPEvent();
  ServiceHandleManager::clearDetailButtonClicks();
}

}  // namespace

std::int32_t PluginCoreMainCommon::load() {
  MetricsManager::initPluginMetrics(3, 0, L"metrics.xml", false, false);
  // The account check also stores the environment name the version and news requests use.
  checkAccount(nullptr);
  bool versionDue = false;
  ServiceHandleManager::checkVersion(versionDue);
  const bool newsDue = ServiceHandleManager::checkNotification();
  if (versionDue || newsDue) {
    // The version dialog, when due, closes before the news dialog opens.
    theDialogThreads().start([versionDue, newsDue] {
      if (versionDue) ServiceHandleManager::runVersionDialog();
      if (newsDue) ServiceHandleManager::runNotificationDialog();
    });
  }
  TQPController::init();
  if (newsDue) TQPController::dumpViewScreenTQPEvent();
  replayDetailClicks();
  return 1;
}

std::int32_t PluginCoreMainCommon::unload() {
  theDialogThreads().joinAll();
  TQPController::release();
  return 1;
}

void PluginCoreMainCommon::checkAccount(const std::shared_ptr<IAccountSettingHandler>& account) {
  ServiceHandleManager::checkServiceInfo();
  if (account) account->accountID()->set(ServiceHandleManager::getEmail());
}

void PluginCoreMainCommon::signIn(const std::shared_ptr<IAccountSettingHandler>& account, const std::string& language) {
  ServiceHandleManager::signIn(language);
  checkAccount(account);
}

void PluginCoreMainCommon::signOut(const std::shared_ptr<IAccountSettingHandler>& account) {
  ServiceHandleManager::signOut();
  if (account) account->accountID()->set(ServiceHandleManager::getEmail());
}

void PluginCoreMainCommon::signIn(const std::string& language) { signIn(nullptr, language); }
void PluginCoreMainCommon::signOut() { signOut(nullptr); }
void PluginCoreMainCommon::openHelpPage() { ServiceHandleManager::openHelpPage(); }
void PluginCoreMainCommon::openAccountPage() { ServiceHandleManager::openAccountPage(); }
void PluginCoreMainCommon::openAccountPrivacyPolicyPage() { ServiceHandleManager::openAccountPrivacyPolicyPage(); }
void PluginCoreMainCommon::openAccountTermsOfServicePage() { ServiceHandleManager::openAccountTermsOfServicePage(); }
void PluginCoreMainCommon::openEULAFile() { ServiceHandleManager::openEULAFile(); }
void PluginCoreMainCommon::openPrivacyPolicyFile() { ServiceHandleManager::openPrivacyPolicyFile(); }

void PluginCoreMainCommon::checkInformation() {
  theDialogThreads().start([] { ServiceHandleManager::runReNotificationDialog(); });
  TQPController::dumpViewScreenTQPEvent();
  replayDetailClicks();
}

std::size_t PluginCoreMainCommon::dialogThreads() { return theDialogThreads().count(); }

}  // namespace zenoth::core
