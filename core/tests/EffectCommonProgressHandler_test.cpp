// The effects' progress window and clip file chooser over the headless UI.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Watchdog.h"
#include "vop/platform/HeadlessUi.h"
#include "zenoth/core/ServiceHandleManager.h"
#include "zenoth/module/EffectCommonProgressHandler.h"

namespace {

using zenoth::core::ProgressHandler;
using zenoth::module::EffectCommonProgressHandler;
using Texts = std::vector<std::string>;

struct ProgressTest : ::testing::Test {
  void SetUp() override { previous = vop::platform::setUi(ui); }
  void TearDown() override { vop::platform::setUi(previous); }
  // Runs the window on this thread while another thread reports once this window is up; a window
  // still open after 30 s is a failure, and is closed.
  template <class Reports>
  void run(EffectCommonProgressHandler& handler, Reports reports) {
    const kvtest::Watchdog bound(std::chrono::seconds(30), "the progress window",
                                 [&handler] { handler.updateProgress(-1.0); });
    const std::size_t before = ui->records().size();
    std::thread monitor([&] {
      while (ui->records().size() == before) std::this_thread::yield();
      reports();
    });
    EXPECT_TRUE(handler.openProgress("Analyzing ..."));
    monitor.join();
  }
  std::shared_ptr<vop::platform::HeadlessUi> ui = std::make_shared<vop::platform::HeadlessUi>();
  std::shared_ptr<vop::platform::IUi> previous;
};

TEST_F(ProgressTest, AnUpdateToOneEndsTheModalLoopAsSucceeded) {
  EffectCommonProgressHandler handler;
  EXPECT_EQ(handler.getState(), ProgressHandler::kClosed);
  handler.updateProgress(0.5);  // before the window: nothing shown
  run(handler, [&] {
    EXPECT_EQ(handler.getState(), ProgressHandler::kOpen);
    handler.updateProgress(0.25);
    handler.updateProgress(1.0);
  });
  EXPECT_EQ(handler.getState(), ProgressHandler::kSucceeded);
  EXPECT_TRUE(handler.getCloseState());
  EXPECT_EQ(ui->recordTexts(), (Texts{"progress open Progress", "progress update 25.0", "progress close succeeded"}));
  handler.closeProgress();
  EXPECT_EQ(handler.getState(), ProgressHandler::kClosed);
}

TEST_F(ProgressTest, ANegativeFractionFailsAndAScriptedCancelSetsTheCancelState) {
  EffectCommonProgressHandler handler;
  run(handler, [&] { handler.updateProgress(-1.0); });
  EXPECT_EQ(handler.getState(), ProgressHandler::kCancelledOrFailed);
  EXPECT_EQ(ui->recordTexts().back(), "progress close failed");

  ui->addAnswer("progress cancel 0.3");
  run(handler, [&] {
    for (int i = 1; i <= 9 && handler.getState() == ProgressHandler::kOpen; ++i) {
      handler.updateProgress(i / 10.0);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  EXPECT_EQ(handler.getState(), ProgressHandler::kCancelledOrFailed);
  const Texts texts = ui->recordTexts();
  EXPECT_EQ(texts[texts.size() - 2], "progress press Cancel");
  EXPECT_EQ(texts.back(), "progress close cancelled");
}

TEST_F(ProgressTest, WhenACancelAndTheSuccessMeetTheStateIsHowTheWindowClosed) {
  // The window's Cancel fires on the last progress report just as the analysis completes: the
  // success report may come before the Cancel is carried out or after it. Whatever the window
  // shows is the state, and a report after the window closed changes nothing.
  for (const int pause : {0, 1, 5, 20}) {
    SCOPED_TRACE(pause);
    ui->clearRecords();
    EffectCommonProgressHandler handler;
    ui->addAnswer("progress cancel 0.99");
    run(handler, [&] {
      handler.updateProgress(0.995);
      std::this_thread::sleep_for(std::chrono::milliseconds(pause));
      handler.updateProgress(1.0);
    });
    const std::string closed = ui->recordTexts().back();
    ASSERT_TRUE(closed == "progress close succeeded" || closed == "progress close cancelled") << closed;
    const std::int32_t shown =
        closed == "progress close succeeded" ? ProgressHandler::kSucceeded : ProgressHandler::kCancelledOrFailed;
    EXPECT_EQ(handler.getState(), shown);
    handler.updateProgress(1.0);
    handler.updateProgress(-1.0);
    EXPECT_EQ(handler.getState(), shown);
  }
}

TEST_F(ProgressTest, AResultReportedBeforeTheWindowIsUpStillClosesIt) {
  // The monitor may finish while the host thread is still building the window: the window must
  // not wait for a report that already came.
  const std::uint16_t black[3] = {0, 0, 0};
  zenoth::module::ProgressDlgMac dialog(black);
  dialog.sendSuccess();  // no start under way: dropped
  dialog.acceptReports();
  dialog.sendSuccess();  // during a start, before the window exists: kept
  EXPECT_EQ(dialog.start({}), 0);
  EXPECT_EQ(ui->recordTexts(), (Texts{"progress open Progress", "progress close succeeded"}));
}

TEST_F(ProgressTest, AResultReportedBeforeTheHandlerOpensItsWindowStillClosesIt) {
  // The analysis thread may fail or finish before the host thread has even asked for the window.
  for (const double result : {-1.0, 1.0}) {
    ui->clearRecords();
    EffectCommonProgressHandler handler;
    handler.updateProgress(result);
    EXPECT_TRUE(handler.openProgress("Analyzing ..."));  // returns: no wait for a report already made
    EXPECT_EQ(handler.getState(), result < 0 ? ProgressHandler::kCancelledOrFailed : ProgressHandler::kSucceeded);
    EXPECT_EQ(ui->recordTexts().back(), result < 0 ? "progress close failed" : "progress close succeeded");
  }
}

TEST_F(ProgressTest, ClosingAnOpenHandlerClosesItsWindowAsFailed) {
  auto handler = std::make_unique<EffectCommonProgressHandler>();
  std::thread host([&] { handler->openProgress(""); });
  while (ui->records().empty()) std::this_thread::yield();
  handler->closeProgress();  // open: closes as failed
  host.join();
  EXPECT_EQ(ui->recordTexts().back(), "progress close failed");
  handler.reset();
}

TEST_F(ProgressTest, TheClipChooserGivesThePathOrNothing) {
  ui->addAnswer("file \"/clips/A 001.MXF\"");
  ui->addAnswer("file cancel");
  bool chosen = false;
  std::string path = "old";
  zenoth::core::ServiceHandleManager::openClipPathDialog(chosen, path);
  EXPECT_TRUE(chosen);
  EXPECT_EQ(path, "/clips/A 001.MXF");
  zenoth::core::ServiceHandleManager::openClipPathDialog(chosen, path);
  EXPECT_FALSE(chosen);
  EXPECT_EQ(path, "");
}

}  // namespace
