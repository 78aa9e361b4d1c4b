// The process-wide core over a fake of the online services and a recording analytics sink: what
// start-up queues, when dialog threads start, the replay of stored news clicks, and that unload
// joins every dialog thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "TestSupport.h"
#include "zenoth/core/AnalyticsSink.h"
#include "zenoth/core/PluginCoreMainCommon.h"
#include "zenoth/core/ServiceHandleManager.h"

namespace {

using namespace zenoth::core;
using Kind = AnalyticsEventRecord::Kind;

// Puts recording fakes at both outer ends of the core, the analytics sink and the online services,
// then drives load, checkInformation and unload and looks at what reached them. The fake dialogs
// block on a condition variable, so a test can hold one open and see what the core does meanwhile.
// CoreCommon installs both fakes before each test and afterwards lets the dialogs go, unloads the
// core and puts the earlier service handler back.
class RecordingSink : public IAnalyticsSink {
 public:
  void start() override { ++starts; }
  void queue(const AnalyticsEventRecord& event) override {
    std::lock_guard lock(mutex);
    kinds.push_back(event.kind);
  }
  bool hasPermission() override { return false; }
  std::string countryCode() override { return "JP"; }
  void release() override { ++releases; }
  std::vector<Kind> seen() {
    std::lock_guard lock(mutex);
    return kinds;
  }
  std::mutex mutex;
  std::vector<Kind> kinds;
  std::atomic<int> starts{0}, releases{0};
};

// News and clicks as told; the news dialogs wait until they are let go.
struct FakeServices : OfflineServiceHandler {
  bool news = false;
  std::int32_t clicks = 0;
  int clears = 0;
  std::mutex mutex;
  std::condition_variable changed;
  // True at the start, so a dialog returns at once unless a test sets this to false before
  // loading.
  bool letGo = true;
  std::atomic<int> dialogsShown{0}, dialogsClosed{0};

  VersionReply requestLatestVersion() override { return {"3.0.2.697", "1.0.0.0", "", "200"}; }
  void checkNotification(bool& show) override { show = news; }
  void runNotificationDialog() override { dialog(); }
  void runReNotificationDialog() override { dialog(); }
  std::int32_t loadDetailButtonCount() override { return clicks; }
  // Zeroes the count besides noting the call, so a later load finds nothing left to replay.
  std::int32_t clearDetailButtonClicks() override {
    ++clears;
    clicks = 0;
    return 0;
  }
  void dialog() {
    // Counted before the wait, while dialogsClosed is counted after it, so the difference is the
    // number of dialogs still open.
    ++dialogsShown;
    std::unique_lock lock(mutex);
    // The predicate also covers a release that came before the wait began: the dialog then passes
    // straight through.
    changed.wait(lock, [&] { return letGo; });
    ++dialogsClosed;
  }
  void release() {
    // The flag changes under the mutex the dialog waits with, so the wake-up cannot fall between
    // its check and its sleep.
    std::lock_guard lock(mutex);
    letGo = true;
    changed.notify_all();
  }
};

struct CoreCommon : ::testing::Test {
  void SetUp() override {
    previous = ServiceHandleManager::setServiceHandler(services);
    setAnalyticsSink(sink);
  }
  void TearDown() override {
    // Has to come before unload, which joins the dialog threads: a dialog still held would keep it
    // waiting for ever.
    services->release();
    PluginCoreMainCommon::unload();
    setAnalyticsSink(nullptr);
    ServiceHandleManager::setServiceHandler(previous);
  }
  std::size_t count(Kind kind) {
    // seen() returns a copy, so both iterators must come from this one snapshot.
    const auto kinds = sink->seen();
    return static_cast<std::size_t>(std::count(kinds.begin(), kinds.end(), kind));
  }
  kvtest::ScratchFolder scratch;
  std::shared_ptr<FakeServices> services = std::make_shared<FakeServices>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<IServiceHandler> previous;
};

TEST_F(CoreCommon, WithoutVersionOrNewsNoThreadStartsAndOnlyStartUpAndClicksAreQueued) {
  services->clicks = 2;
  EXPECT_EQ(PluginCoreMainCommon::load(), 1);
  EXPECT_EQ(PluginCoreMainCommon::dialogThreads(), 0u);
  EXPECT_EQ(sink->starts.load(), 1);
  EXPECT_EQ(count(Kind::ActivePremiere), 1u);
  EXPECT_EQ(count(Kind::ViewScreen), 0u);
  EXPECT_EQ(count(Kind::Link), 2u);
  EXPECT_EQ(services->clears, 1);
  EXPECT_EQ(PluginCoreMainCommon::unload(), 1);
  EXPECT_EQ(sink->releases.load(), 1);
}

TEST_F(CoreCommon, StoredClicksReplayFromOneToTwentyAndLargerCountsStay) {
  struct Case {
    std::int32_t clicks;
    std::size_t links;
    int clears;
  };
  // 20 is the last count replayed. 21 and -3 give no link and no clear, so the stored number stays
  // as it was.
  for (const Case& c : {Case{0, 0, 0}, Case{1, 1, 1}, Case{20, 20, 1}, Case{21, 0, 0}, Case{-3, 0, 0}}) {
    // Needs no lock, as no dialog thread runs between an unload and the next load.
    sink->kinds.clear();
    services->clicks = c.clicks;
    services->clears = 0;
    PluginCoreMainCommon::load();
    EXPECT_EQ(count(Kind::Link), c.links) << c.clicks;
    EXPECT_EQ(services->clears, c.clears) << c.clicks;
    PluginCoreMainCommon::unload();
  }
}

TEST_F(CoreCommon, NewsShowsOnADialogThreadThatUnloadJoins) {
  services->news = true;
  services->letGo = false;
  PluginCoreMainCommon::load();
  EXPECT_EQ(count(Kind::ViewScreen), 1u);  // queued without waiting for the dialog
  EXPECT_EQ(PluginCoreMainCommon::dialogThreads(), 1u);
  // unload blocks this thread until the dialog closes, so another thread must let it go, and does
  // so only once the dialog has been shown.
  std::thread releaser([&] {
    while (services->dialogsShown.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    services->release();
  });
  PluginCoreMainCommon::unload();
  // unload returned: the dialog closed and its thread was joined, nothing left running.
  EXPECT_EQ(services->dialogsClosed.load(), 1);
  EXPECT_EQ(PluginCoreMainCommon::dialogThreads(), 0u);
  releaser.join();
}

TEST_F(CoreCommon, CheckInformationQueuesTheViewBeforeTheReShownDialogCloses) {
  services->letGo = false;
  services->clicks = 3;
  PluginCoreMainCommon::checkInformation();
  EXPECT_EQ(count(Kind::ViewScreen), 1u);
  EXPECT_EQ(count(Kind::Link), 3u);
  // With letGo false no dialog can finish, which proves that the view and the three links were
  // queued while it was still to close.
  EXPECT_EQ(services->dialogsClosed.load(), 0);
  services->release();
  PluginCoreMainCommon::unload();
  EXPECT_EQ(services->dialogsClosed.load(), 1);
  EXPECT_EQ(PluginCoreMainCommon::dialogThreads(), 0u);
}

}  // namespace
