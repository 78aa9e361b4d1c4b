// The headless UI: what it records and how scripted answers drive it.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "TestSupport.h"
#include "vop/platform/HeadlessUi.h"

using namespace vop::platform;

namespace {

using Texts = std::vector<std::string>;

// The modal loop runs on the test's own thread while a second thread plays the worker.
TEST(HeadlessProgress, CloseFromAnotherThreadEndsTheModalLoopAndReportsAreRecorded) {
  auto ui = std::make_shared<HeadlessUi>();
  auto window = ui->createProgressWindow({});
  window->setProgress(10);  // not open yet: dropped
  std::atomic<bool> cancelled{false};
  // runModal() makes the first record when it opens the window, so waiting for a record ensures
  // that the update to 50 is not dropped as the earlier 10 was.
  std::thread reporter([&] {
    while (ui->records().empty()) std::this_thread::yield();
    window->setProgress(50);
    window->close(ProgressOutcome::Succeeded);
    window->setProgress(70);  // closing: dropped
  });
  EXPECT_EQ(window->runModal([&] { cancelled = true; }), ProgressOutcome::Succeeded);
  reporter.join();
  EXPECT_FALSE(cancelled);
  EXPECT_EQ(ui->recordTexts(), (Texts{"progress open Progress", "progress update 50.0", "progress close succeeded"}));
}

// The first answer cancels without any progress report, and the text after its # is ignored. The
// second waits for a fraction of the 0 to 100 range: 25.0 is below 0.5, and 50.0 reaches it and
// presses the button.
TEST(HeadlessProgress, ScriptedCancelPressesTheButtonNowOrAtAFraction) {
  auto ui = std::make_shared<HeadlessUi>();
  ui->addAnswer("progress cancel  # at once");
  ui->addAnswer("progress cancel 0.5");
  int cancels = 0;
  EXPECT_EQ(ui->createProgressWindow({})->runModal([&] { ++cancels; }), ProgressOutcome::Cancelled);
  EXPECT_EQ(cancels, 1);

  // Needed for more than tidiness: the reporter below waits for a non-empty record, and leftovers
  // of the first window would let it report before the second one is open.
  ui->clearRecords();
  auto window = ui->createProgressWindow({});
  std::thread reporter([&] {
    while (ui->records().empty()) std::this_thread::yield();
    for (double p : {25.0, 50.0, 75.0}) window->setProgress(p);
  });
  EXPECT_EQ(window->runModal([&] { ++cancels; }), ProgressOutcome::Cancelled);
  reporter.join();
  EXPECT_EQ(cancels, 2);
  const Texts texts = ui->recordTexts();
  ASSERT_GE(texts.size(), 5u);
  EXPECT_EQ(texts[1], "progress update 25.0");
  EXPECT_EQ(texts[2], "progress update 50.0");
  // Only the last entry is checked, because the report of 75 may or may not get in before the
  // window closes.
  EXPECT_EQ(texts.back(), "progress close cancelled");
}

TEST(HeadlessProgress, ClosingAnotherWindowDoesNotEndTheModalLoop) {
  auto ui = std::make_shared<HeadlessUi>();
  auto first = ui->createProgressWindow({});
  auto second = ui->createProgressWindow({});
  std::atomic<bool> returned{false};
  std::thread modal([&] {
    first->runModal({});
    returned = true;
  });
  while (ui->records().empty()) std::this_thread::yield();
  second->close(ProgressOutcome::Succeeded);  // another window: the first runs on
  // Gives the modal loop time to return wrongly; without the pause the check could pass before the
  // loop had reacted at all.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned);
  first->close(ProgressOutcome::Failed);
  modal.join();
  EXPECT_EQ(ui->recordTexts().back(), "progress close failed");
}

TEST(HeadlessUi, AlertsAndFileChoosersTakeTheirAnswersInOrderFromAGrowingFile) {
  kvtest::ScratchFolder scratch;
  const std::string script = (scratch.path() / "answers.txt").string();
  std::ofstream(script) << "alert Cancel\nfile \"/clips/a clip.MXF\"\n";
  auto ui = std::make_shared<HeadlessUi>();
  ui->setAnswerFile(script);
  const AlertSpec alert{"Title", "Message", {"OK", "Cancel"}};
  // The result is the index of the pressed button, so "Cancel" gives 1 and the default "OK" gives
  // 0.
  EXPECT_EQ(ui->showAlert(alert), 1);
  EXPECT_EQ(ui->showAlert(alert), 0);  // no answer left: the default button
  EXPECT_EQ(ui->chooseFile({"Open"}), "/clips/a clip.MXF");
  EXPECT_EQ(ui->chooseFile({"Open"}), "");
  // The earlier answers are used up and a chooser has already been cancelled, yet lines appended
  // now are still picked up, so a script can grow while the program runs.
  std::ofstream(script, std::ios::app) << "file /later.MP4\nalert 7\n";
  EXPECT_EQ(ui->chooseFile({"Open"}), "/later.MP4");
  // The alert has only two buttons and none is called "7". The answer is still consumed, and the
  // record says "alert close" instead of naming a button.
  EXPECT_EQ(ui->showAlert(alert), -1);  // no such button
  EXPECT_EQ(ui->recordTexts(),
            (Texts{"alert show Title|Message|OK|Cancel", "alert press Cancel", "alert show Title|Message|OK|Cancel",
                   "alert press OK", "file open Open", "file choose /clips/a clip.MXF", "file open Open", "file cancel",
                   "file open Open", "file choose /later.MP4", "alert show Title|Message|OK|Cancel", "alert close"}));
}

TEST(HeadlessUi, TheEnvironmentNamesTheAnswersAndTheRecordFile) {
  kvtest::ScratchFolder scratch;
  const auto answers = scratch.path() / "answers.txt", recordFile = scratch.path() / "records.txt";
  std::ofstream(answers) << "file /x.MXF\n";
  kvtest::ScopedEnv a("VOP_UI_SCRIPT", answers.string());
  kvtest::ScopedEnv r("VOP_UI_RECORD", recordFile.string());
  // With no UI set, the next ui() call makes one from the two variables, so they must be in place
  // first. The previous UI is put back at the end for the tests that follow.
  auto previous = setUi(nullptr);
  EXPECT_EQ(ui()->chooseFile({"Clip"}), "/x.MXF");
  EXPECT_EQ(kvtest::readFile(recordFile), "file open Clip\nfile choose /x.MXF\n");
  setUi(previous);
}

TEST(HeadlessUi, WordsMayBeQuoted) {
  // Quotes keep blanks inside one word, and a backslash before a quote makes it part of the word.
  EXPECT_EQ(splitWords(R"(file "a \"b\" c" d)"), (Texts{"file", "a \"b\" c", "d"}));
  EXPECT_TRUE(splitWords("  \t ").empty());
}

}  // namespace
