// The application delegate's local data store: one container, the save action, and the
// termination request when editing cannot be committed or the save fails.
#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"
#include "signin/AppDelegate.h"
#include "signin/News.h"
#include "vop/platform/HeadlessUi.h"
#include "vop/platform/ObjectStore.h"

namespace {

using Texts = std::vector<std::string>;
using vop::platform::TerminateReply;

class SigninStore : public ::testing::Test {
 protected:
  // setUi returns the interface it replaces. ui is declared before previous, so it is already
  // built when it is passed here, and the delegate, declared last, is created with the headless
  // interface installed.
  SigninStore() : ui(std::make_shared<vop::platform::HeadlessUi>()), previous(vop::platform::setUi(ui)) {}
  ~SigninStore() override { vop::platform::setUi(previous); }
  void addPendingNews() {
    const auto news = signin::News::insertInto(*delegate->persistentContainer()->viewContext());
    // A failed ASSERT leaves just this helper, not the calling test, but it does prevent the null
    // access below.
    ASSERT_TRUE(news);
    news->setId("n1");
  }
  bool pending() { return delegate->persistentContainer()->viewContext()->hasChanges(); }

  kvtest::ScratchFolder scratch;
  std::shared_ptr<vop::platform::HeadlessUi> ui;
  std::shared_ptr<vop::platform::IUi> previous;
  std::shared_ptr<signin::AppDelegate> delegate = std::make_shared<signin::AppDelegate>();
};

TEST_F(SigninStore, OneContainerNamedModelAndASaveActionThatPresentsItsFailure) {
  const auto container = delegate->persistentContainer();
  EXPECT_EQ(container->name(), "Model");
  // The same container each time means that the record inserted by the helper, the check in
  // pending() and the save all work on one context.
  EXPECT_EQ(delegate->persistentContainer(), container);
  addPendingNews();
  {
    // Both failures last until the end of this block, so the save after it runs normally.
    kvtest::ScopedEnv failing("VOP_TEST_OBJECT_STORE", std::string("commit-fails save-fails"));
    testing::internal::CaptureStderr();
    delegate->saveAction();
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("VopExternalTool.AppDelegate unable to commit editing before saving"), std::string::npos);
    // The alert shows that the save was attempted even though committing the edit had failed
    // first. Termination, by contrast, stops at that point.
    EXPECT_EQ(ui->recordTexts(), (Texts{"alert show |The store could not be written (test).|OK", "alert press OK"}));
    // A failed save must leave the changes in the context, or the retry below would have nothing
    // to write.
    EXPECT_TRUE(pending());
  }
  delegate->saveAction();
  EXPECT_FALSE(pending());
  EXPECT_TRUE(std::filesystem::exists(container->storeFile()));
}

TEST_F(SigninStore, AnEditThatCannotBeCommittedCancelsTheTermination) {
  kvtest::ScopedEnv failing("VOP_TEST_OBJECT_STORE", std::string("commit-fails"));
  testing::internal::CaptureStderr();
  // There are no pending changes here, so the cancellation comes from the failed commit alone,
  // without any question to the user.
  EXPECT_EQ(delegate->applicationShouldTerminate(), TerminateReply::Cancel);
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("VopExternalTool.AppDelegate unable to commit editing to terminate"), std::string::npos);
  EXPECT_TRUE(ui->recordTexts().empty());
}

TEST_F(SigninStore, AFailedSaveAsksWhetherToQuitAnyway) {
  addPendingNews();
  kvtest::ScopedEnv failing("VOP_TEST_OBJECT_STORE", std::string("save-fails"));
  // The alert closed without a button quits, as the first button does; only "Cancel" stays.
  const std::pair<std::string, TerminateReply> answers[] = {
      {"Cancel", TerminateReply::Cancel}, {"Quit anyway", TerminateReply::Now}, {"-1", TerminateReply::Now}};
  for (const auto& [answer, reply] : answers) {
    // Each round shows two alerts, and the answers are queued in that order: first the store's
    // error, then the question whether to quit.
    ui->addAnswer("alert OK");
    ui->addAnswer("alert \"" + answer + "\"");
    EXPECT_EQ(delegate->applicationShouldTerminate(), reply) << answer;
    // The changes remain even when the reply is Now, so the next round meets the same failing save
    // without a new record.
    EXPECT_TRUE(pending());
  }
}

}  // namespace
