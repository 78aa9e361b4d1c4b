// The application life cycle, its main queue, windows from a layout driven by scripted answers,
// and the opener of addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "vop/platform/Application.h"
#include "vop/platform/HeadlessUi.h"
#include "vop/platform/Window.h"
#include "vop/platform/Workspace.h"

using namespace vop::platform;

namespace {

using Texts = std::vector<std::string>;

using UiScope = ScopedHeadlessUi;

// Serves as application and window delegate at once. Tests set the answers it gives before or
// during the run and read the counters afterwards.
class Delegate : public IApplicationDelegate, public IWindowDelegate {
 public:
  std::function<void()> onLaunch;
  TerminateReply reply = TerminateReply::Now;
  bool terminateAfterLastWindow = false;
  int willTerminate = 0;
  int willClose = 0;
  // True makes windowShouldClose() answer no.
  bool keepWindows = false;
  void applicationDidFinishLaunching() override {
    if (onLaunch) onLaunch();
  }
  TerminateReply applicationShouldTerminate() override { return reply; }
  void applicationWillTerminate() override { ++willTerminate; }
  bool applicationShouldTerminateAfterLastWindowClosed() override { return terminateAfterLastWindow; }
  bool windowShouldClose(Window&) override { return !keepWindows; }
  void windowWillClose(Window&) override { ++willClose; }
};

// run() blocks until termination, so everything is scheduled from the launch callback and checked
// after run() returns.
TEST(Application, TheMainQueueRunsTasksInOrderDelayedOnesByDeadlineAndDropsTheRestAtTermination) {
  UiScope scope;
  Application app({"/bin/app", "a b"});
  auto delegate = std::make_shared<Delegate>();
  std::vector<std::string> order;
  // A default id equals no running thread, so the comparison after the run also fails if the
  // launch callback never ran.
  std::thread::id mainThread;
  delegate->onLaunch = [&] {
    mainThread = std::this_thread::get_id();
    EXPECT_EQ(Application::shared(), &app);
    EXPECT_EQ(app.arguments(), (Texts{"/bin/app", "a b"}));
    // The 40 ms task is posted before the 10 ms one, so the expected "soon" before "late" can only
    // come from sorting by deadline. "first" is posted after both and still runs ahead of them, as
    // neither is due yet.
    app.postAfter(std::chrono::milliseconds(40), [&] { order.push_back("late"); });
    app.postAfter(std::chrono::milliseconds(10), [&] { order.push_back("soon"); });
    app.post([&] { order.push_back("first"); });
    // Joining inside the launch callback fixes the order: this post is queued after "first" and
    // before the loop takes any task. The task must run on the main thread although another thread
    // posted it.
    std::thread([&] {
      app.post([&] { order.push_back(app.isMainThread() ? "posted on main" : "wrong thread"); });
    }).join();
    app.postAfter(std::chrono::milliseconds(80), [&] {
      order.push_back("terminate");
      app.terminate();
      app.terminate();  // again: nothing more
    });
    // Due at 200 ms, long after the termination at 80 ms, so it must never reach the list.
    app.postAfter(std::chrono::milliseconds(200), [&] { order.push_back("dropped"); });
  };
  app.setDelegate(delegate);
  EXPECT_EQ(app.run(), 0);
  // The application object still exists here, so shared() is cleared by the end of the run and not
  // by the destructor.
  EXPECT_EQ(Application::shared(), nullptr);
  EXPECT_EQ(mainThread, std::this_thread::get_id());
  EXPECT_EQ(order, (Texts{"first", "posted on main", "soon", "late", "terminate"}));
  EXPECT_EQ(delegate->willTerminate, 1);
  EXPECT_EQ(scope.ui->recordTexts(), (Texts{"application launch", "application terminate"}));
}

// Walks through the three replies. Cancel leaves the loop running, so "after cancel" is reached;
// Later also leaves it running, so "while later" is reached; the positive reply then ends the run,
// and the task posted after it is dropped. The will-terminate callback fires once, for the request
// that succeeded.
TEST(Application, TheDelegateMayCancelOrPostponeTermination) {
  UiScope scope;
  auto delegate = std::make_shared<Delegate>();
  std::vector<std::string> order;
  delegate->onLaunch = [&] {
    Application& app = *Application::shared();
    delegate->reply = TerminateReply::Cancel;
    app.terminate();
    app.post([&] {
      order.push_back("after cancel");
      delegate->reply = TerminateReply::Later;
      app.terminate();
      app.post([&] {
        order.push_back("while later");
        app.replyToApplicationShouldTerminate(true);
        app.post([&] { order.push_back("dropped"); });
      });
    });
  };
  // A writable array is needed because argv holds char pointers, and the list ends with a null
  // pointer as a real argv does. applicationMain() makes the application itself, which is why the
  // launch callback finds it through shared().
  char program[] = "/bin/app";
  char* argv[] = {program, nullptr};
  EXPECT_EQ(applicationMain(1, argv, [&] { return delegate; }), 0);
  EXPECT_EQ(order, (Texts{"after cancel", "while later"}));
  EXPECT_EQ(delegate->willTerminate, 1);
}

// A window with a text field, a hidden button and two buttons whose actions the content handles.
class Content : public ViewController {
 public:
  std::vector<std::string> actions;
  void viewDidLoad() override {
    // Runs after the layout has been applied, so these values replace "Layout title" and "from
    // layout"; the record shows both the old and the new ones.
    setTitle("Loaded");
    view().textField("label")->setStringValue("filled");
  }
  void performAction(const std::string& action) override {
    // Recorded before the close below, so "done" comes ahead of "disappeared" in the list.
    actions.push_back(action);
    if (action == "done") view().window()->close();
  }
  void viewDidDisappear() override { actions.push_back("disappeared"); }
};

// Each control gives its kind, name, text, action and whether it is hidden. "secret" is the hidden
// button, which scripted clicks must not find. The factory makes a new Content for each window, so
// no test sees the actions of another.
std::shared_ptr<Storyboard> testStoryboard() {
  WindowLayout layout;
  layout.identifier = "Dialog";
  layout.title = "Layout title";
  layout.controls = {{ControlKind::TextField, "label", "from layout", "", false},
                     {ControlKind::Button, "again", "Again", "again", false},
                     {ControlKind::Button, "secret", "Secret", "secret", true},
                     {ControlKind::Button, "done", "Done", "done", false}};
  layout.makeContent = [] { return std::make_shared<Content>(); };
  return std::make_shared<Storyboard>("Test", std::vector<WindowLayout>{layout});
}

// Runs an application that shows the test window with the delegate as the window's delegate.
std::shared_ptr<Content> runWindow(const std::shared_ptr<Delegate>& delegate) {
  Storyboard::add(testStoryboard());
  std::shared_ptr<Content> content;
  std::shared_ptr<WindowController> controller;
  // Nothing calls terminate() in this run; closing the only window is what makes run() return.
  delegate->terminateAfterLastWindow = true;
  delegate->onLaunch = [&] {
    controller = Storyboard::named("Test")->instantiateController("Dialog");
    EXPECT_EQ(Storyboard::named("Test")->instantiateController("Other"), nullptr);
    // Set before the window is shown, so that even a window that closes at once reports to the
    // delegate.
    controller->window()->setDelegate(delegate);
    // The cast holds because the layout's makeContent returns a Content.
    content = std::static_pointer_cast<Content>(controller->contentViewController());
    controller->showWindow();
  };
  Application app({"/bin/app"});
  app.setDelegate(delegate);
  app.run();
  // The controller is declared outside the launch callback, so the window can still be asked about
  // its state after the run.
  EXPECT_FALSE(controller->window()->isVisible());
  return content;
}

TEST(ApplicationWindows, AWindowIsMadeFromItsLayoutRecordedAndClosedAtOnceWithoutAnAnswer) {
  UiScope scope;
  auto delegate = std::make_shared<Delegate>();
  auto content = runWindow(delegate);
  EXPECT_EQ(content->actions, (Texts{"disappeared"}));
  EXPECT_EQ(content->view().textField("label")->stringValue(), "filled");
  EXPECT_EQ(delegate->willClose, 1);
  EXPECT_EQ(delegate->willTerminate, 1);  // the last window closed
  // The order shows the stages: the layout sets title, texts and the hidden state, then
  // viewDidLoad() overrides title and text, and only then is the window shown. With no scripted
  // answer the close follows directly.
  EXPECT_EQ(scope.ui->recordTexts(),
            (Texts{"application launch", "window Dialog open", "window Dialog title Layout title",
                   "text label value from layout", "button again title Again", "button secret title Secret",
                   "button secret hidden", "button done title Done", "window Dialog title Loaded",
                   "text label value filled", "window Dialog show", "window Dialog close", "application terminate"}));
}

TEST(ApplicationWindows, ScriptedClicksFollowNamesOrTitlesInOrderUntilTheWindowCloses) {
  UiScope scope;
  // "again" matches a control name and "Again" a title, so both press the same button. The hidden
  // "secret" and the unknown "nothing" are recorded as missing and the script goes on. "Done"
  // closes the window, which leaves the last line untaken.
  for (const char* line : {"window click again", "window click Again", "window click secret", "window click nothing",
                           "window click Done", "window click again"}) {
    scope.ui->addAnswer(line);
  }
  auto delegate = std::make_shared<Delegate>();
  auto content = runWindow(delegate);
  EXPECT_EQ(content->actions, (Texts{"again", "again", "done", "disappeared"}));
  const Texts texts = scope.ui->recordTexts();
  // The check below steps back eight entries from the end, which would be undefined on a shorter
  // list, so the test stops here in that case.
  ASSERT_GE(texts.size(), 8u);
  EXPECT_EQ(
      Texts(texts.end() - 8, texts.end()),
      (Texts{"window Dialog show", "button again click", "button again click", "window Dialog missing secret",
             "window Dialog missing nothing", "button done click", "window Dialog close", "application terminate"}));
  EXPECT_TRUE(scope.ui->takeAnswer("window"));  // the answer after the close stays unused
}

// A content that tells when it comes on and leaves the screen.
class Shown : public ViewController {
 public:
  Texts events;
  void viewDidLoad() override { events.push_back("loaded"); }
  void viewDidAppear() override { events.push_back("appeared"); }
  void viewDidDisappear() override { events.push_back("disappeared"); }
};

// Keeps the visibility flag of each reopen request, so both the number of requests and their
// arguments can be checked.
class ReopenDelegate : public Delegate {
 public:
  std::vector<bool> reopened;
  bool applicationShouldHandleReopen(bool hasVisibleWindows) override {
    reopened.push_back(hasVisibleWindows);
    return true;
  }
};

// Swaps the content of a visible window while a script keeps that window open, and checks that
// each content gets its own appear and disappear events.
TEST(ApplicationWindows, AWindowOnScreenTakesAnotherContentAndAScriptedReopenAsksTheDelegate) {
  UiScope scope;
  WindowLayout layout;
  layout.identifier = "Screen";
  layout.controls = {{ControlKind::TextField, "label", "text", "", false}};
  layout.makeContent = [] { return std::make_shared<Shown>(); };
  Storyboard::add(std::make_shared<Storyboard>("Screens", std::vector<WindowLayout>{layout}));
  EXPECT_EQ(Storyboard::named("Screens")->instantiateViewController("Other"), nullptr);
  // Window and application answers are taken separately: the first reopen stands after "window
  // close" in the list, yet it must arrive while the window is still visible. The 0.3 wait leaves
  // time for that and for the posted content swap. The wait of 5 puts the second reopen beyond the
  // end of the run.
  for (const char* line : {"window wait 0.3", "window close", "application reopen", "application bogus",
                           "application wait 5", "application reopen"}) {
    scope.ui->addAnswer(line);
  }
  auto delegate = std::make_shared<ReopenDelegate>();
  delegate->terminateAfterLastWindow = true;
  std::shared_ptr<WindowController> controller;
  std::shared_ptr<Shown> first, second;
  delegate->onLaunch = [&] {
    controller = Storyboard::named("Screens")->instantiateController("Screen");
    first = std::static_pointer_cast<Shown>(controller->contentViewController());
    controller->showWindow();
    // A content made alone: loaded, named after its layout, in no window until it is put in one.
    second = std::static_pointer_cast<Shown>(Storyboard::named("Screens")->instantiateViewController("Screen"));
    EXPECT_EQ(second->events, (Texts{"loaded"}));
    EXPECT_EQ(second->identifier(), "Screen");
    EXPECT_EQ(second->view().name(), "Screen");
    EXPECT_EQ(second->view().window(), nullptr);
    EXPECT_TRUE(second->view().textField("label"));
    // Posted rather than done directly, so the swap happens once the launch callback has returned
    // and the main queue is running.
    Application::shared()->post([&] {
      controller->window()->setContentViewController(second);
      controller->window()->setContentViewController(second);   // the same: nothing
      controller->window()->setContentViewController(nullptr);  // none: nothing
      EXPECT_EQ(second->view().window(), controller->window());
      EXPECT_EQ(first->view().window(), nullptr);
    });
  };
  Application app({"/bin/app"});
  app.setDelegate(delegate);
  app.run();
  // The first content disappears because it is replaced, the second because the window closes, so
  // both end with the same three events.
  EXPECT_EQ(first->events, (Texts{"loaded", "appeared", "disappeared"}));
  EXPECT_EQ(second->events, (Texts{"loaded", "appeared", "disappeared"}));
  // The last answer is due after the window closed and the application terminated.
  EXPECT_EQ(delegate->reopened, (std::vector<bool>{true}));
  const Texts texts = scope.ui->recordTexts();
  for (const char* expected :
       {"application reopen visible", "window Screen content Screen", "application ignore bogus"}) {
    // An exact count of one proves that setting the same content again, or none, leaves no further
    // record.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), expected), 1) << expected;
  }
}

// The scripted close is refused by the delegate and leaves no close record. Once the script is
// used up the window closes without regard to the refusal; otherwise run() would not return. One
// close record and one will-close call are therefore expected.
TEST(ApplicationWindows, AScriptedCloseAsksTheDelegateAndNoAnswerClosesRegardless) {
  UiScope scope;
  scope.ui->addAnswer("window close");
  auto delegate = std::make_shared<Delegate>();
  delegate->keepWindows = true;  // refuses the close control
  runWindow(delegate);
  const Texts texts = scope.ui->recordTexts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "window Dialog close"), 1);
  EXPECT_EQ(delegate->willClose, 1);
}

TEST(Workspace, OnlyWebAddressesAreOpenedAndTheHeadlessUiRecordsThem) {
  // The accepted cases show that the scheme may be in capitals and that a port, a user part and a
  // bracketed IPv6 host are allowed. The refused ones cover other schemes, a missing host or
  // slashes, blanks at either end or inside, a line break, raw non-ASCII bytes and a percent sign
  // without two hex digits.
  struct Case {
    const char* text;
    bool web;
  } cases[] = {
      {"https://www.example.invalid/vireon/download/", true},
      {"http://127.0.0.1:8443/news?id=1&x=%2F#top", true},
      {"HTTPS://user@[::1]:80/", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {" https://example.invalid/", false},
      {"https://example.invalid/ ", false},
      {"https://exa mple.invalid/", false},
      {"https:///path", false},
      {"https://", false},
      {"https:example.invalid", false},
      {"https://example.invalid/%zz", false},
      {"https://example.invalid/\xC3\xA9", false},
      {"https://example.invalid/\n", false},
      {"", false},
      {"ftp://example.invalid/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isWebAddress(c.text), c.web) << c.text;

  UiScope scope;
  EXPECT_TRUE(openAddress("https://www.example.invalid/a"));
  EXPECT_FALSE(openAddress("file:///etc/passwd"));
  // The desktop opener refuses such an address on its own too, but unlike openAddress() it adds no
  // record, so only two entries are expected below.
  EXPECT_FALSE(openWithDesktopOpener("javascript:alert(1)"));
  EXPECT_EQ(scope.ui->recordTexts(),
            (Texts{"workspace open https://www.example.invalid/a", "workspace refuse file:///etc/passwd"}));
}

TEST(Workspace, TrimmingRemovesUnicodeWhiteSpaceAndLineBreaksAtBothEnds) {
  // Each pair is the input and the expected result; the blank inside "x y" stays because only the
  // ends are trimmed. The literals with "a" are split since a hex escape takes every hex digit
  // that follows, and "\x8Ba" would be read as one number.
  const std::pair<std::string, std::string> cases[] = {
      {" \t\r\n41 \n", "41"},
      {"\xC2\xA0\xE3\x80\x80x y\xE2\x80\xA8\xC2\x85", "x y"},  // no-break, ideographic, line sep., NEL
      {"\xE2\x80\x8B"
       "a",
       "\xE2\x80\x8B"
       "a"},  // zero-width space is not white space
      {"   ", ""},
      {" \xFF ", "\xFF"},  // not UTF-8: ASCII blanks only
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trimWhitespaceAndNewlines(in), out) << in;
}

}  // namespace
