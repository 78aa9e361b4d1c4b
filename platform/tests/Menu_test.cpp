// Menus: titles, hidden and enabled items and what they record; the current event while a menu's
// delegate runs; the scripted user of the menus in a running application.
#include <gtest/gtest.h>

#include <algorithm>

#include "vop/platform/Application.h"
#include "vop/platform/HeadlessUi.h"
#include "vop/platform/Menu.h"

using namespace vop::platform;

namespace {

using Texts = std::vector<std::string>;

// A fresh headless UI, and no menus left set after the test.
struct UiScope : ScopedHeadlessUi {
  // This body runs before the ScopedHeadlessUi base is destroyed, so both menus are let go while
  // the headless UI is still in place.
  ~UiScope() {
    setMainMenu(nullptr);
    setStatusMenu(nullptr);
  }
};

// Notes currentEvent() at each opening, then hides the menu's own items when it is the left button
// and shows them for anything else. Items inside a submenu are not touched.
class Watcher : public IMenuDelegate {
 public:
  std::vector<EventType> seen;
  void menuWillOpen(Menu& menu) override {
    seen.push_back(currentEvent());
    for (const auto& item : menu.items()) item->setHidden(currentEvent() == EventType::LeftMouseDown);
  }
};

std::shared_ptr<Menu> makeMenu() {
  auto edit = std::make_shared<Menu>("Edit", "Edit");
  edit->addItem(std::make_shared<MenuItem>("copy", "Copy"));
  // With an empty identifier this item goes by its title: its records read "menu Undo ...". The
  // last argument makes it start hidden.
  edit->addItem(std::make_shared<MenuItem>("", "Undo", true));
  auto bar = std::make_shared<Menu>("Bar", "Bar");
  // addItem returns the item, so the submenu can be attached in the same statement; through it the
  // tests reach "copy" from the bar.
  bar->addItem(std::make_shared<MenuItem>("editItem", "Edit"))->setSubmenu(edit);
  return bar;
}

TEST(Menu, ItemsRecordTheirChangesAndRefuseClicksWhenHiddenOrDisabled) {
  UiScope scope;
  const auto bar = makeMenu();
  setMainMenu(bar);
  // Setting the main menu records the tree from the top down: the bar, its item, the submenu, then
  // the submenu's items. A hidden item adds a second line after its title.
  EXPECT_EQ(scope.ui->recordTexts(), (Texts{"menu Bar title Bar", "menu editItem title Edit", "menu Edit title Edit",
                                            "menu copy title Copy", "menu Undo title Undo", "menu Undo hidden"}));
  scope.ui->clearRecords();
  const auto copy = bar->itemNamed("copy");
  ASSERT_TRUE(copy);
  EXPECT_EQ(findMenuItem("Undo"), findMenu("Edit")->itemWithTitle("Undo"));
  int clicks = 0;
  copy->setAction([&] { ++clicks; });
  copy->setTitle("Kopieren");
  EXPECT_TRUE(copy->performClick());
  copy->setEnabled(false);
  EXPECT_FALSE(copy->performClick());
  copy->setEnabled(true);
  copy->setHidden(true);
  EXPECT_FALSE(copy->performClick());
  // Of the three clicks only the first met an item both enabled and shown. The refused ones ran no
  // action and left no "click" record.
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(scope.ui->recordTexts(), (Texts{"menu copy title Kopieren", "menu copy click", "menu copy disabled",
                                            "menu copy enabled", "menu copy hidden"}));
}

TEST(Menu, TheCurrentEventHoldsOnlyWhileTheDelegateRuns) {
  UiScope scope;
  const auto menu = makeMenu();
  auto watcher = std::make_shared<Watcher>();
  menu->setDelegate(watcher);
  // The order matters for the last check on the item: the left button hides it, and the right
  // button and None each show it again.
  for (const EventType event : {EventType::LeftMouseDown, EventType::RightMouseDown, EventType::None})
    menu->open(event);
  EXPECT_EQ(watcher->seen,
            (std::vector<EventType>{EventType::LeftMouseDown, EventType::RightMouseDown, EventType::None}));
  EXPECT_EQ(currentEvent(), EventType::None);
  EXPECT_FALSE(menu->items()[0]->isHidden());
  watcher.reset();
  menu->open(EventType::LeftMouseDown);  // a delegate that is gone is not called
}

TEST(Menu, TheScriptedUserOpensMenusAndPicksItemsInARunningApplication) {
  UiScope scope;
  // At "menu click Undo" the item is hidden, and so is editItem above it since the left opening,
  // hence "menu Undo missing". The right opening shows editItem again before copy is clicked.
  for (const char* line : {"menu open Bar left", "menu open Nowhere right", "menu click Undo", "menu wait 0.01",
                           "menu open Bar right", "menu click copy"}) {
    scope.ui->addAnswer(line);
  }
  Application app({"program"});
  auto watcher = std::make_shared<Watcher>();
  class Launch : public IApplicationDelegate {
   public:
    std::shared_ptr<Watcher> watcher;
    void applicationDidFinishLaunching() override {
      auto bar = makeMenu();
      bar->setDelegate(watcher);
      // The script's last line clicks copy, and this action is what lets app.run() return.
      bar->itemNamed("copy")->setAction([] { Application::shared()->terminate(); });
      setStatusMenu(bar);
    }
  };
  auto delegate = std::make_shared<Launch>();
  delegate->watcher = watcher;
  app.setDelegate(delegate);
  EXPECT_EQ(app.run(), 0);
  EXPECT_EQ(watcher->seen, (std::vector<EventType>{EventType::LeftMouseDown, EventType::RightMouseDown}));
  const Texts records = scope.ui->recordTexts();
  for (const char* expected : {"menu Bar open left", "menu editItem hidden", "menu Nowhere missing",
                               "menu Undo missing", "menu Bar open right", "menu editItem shown", "menu copy click"}) {
    EXPECT_NE(std::find(records.begin(), records.end(), expected), records.end()) << expected;
  }
  EXPECT_EQ(records.back(), "application terminate");
}

}  // namespace
