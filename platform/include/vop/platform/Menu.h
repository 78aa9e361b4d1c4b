// Menus of the applications: the main menu (menu bar) and the status-bar menu, their items with
// titles, hidden and enabled flags, submenus and actions, a menu delegate told before a menu opens,
// and the application's current event while it opens. Main thread only.
//
// Headless records (HeadlessUi.h): "menu <name> title <title>" for a menu or an item,
// "menu <item> hidden|shown|enabled|disabled", "menu <menu> open left|right|none",
// "menu <item> click"; installing a menu records its menus' and items' titles and hidden items once.
// Scripted answers of the element "menu", taken one a turn of the main queue once a menu is
// installed while an application runs:
//   menu open NAME left|right|none   the user opens the menu NAME (a left or right mouse-down, or
//                                    no current event)
//   menu click NAME                  the user picks the item of that name (else of that title)
//   menu key KEY                     the user presses the command key with KEY: the main menu's
//                                    shown, enabled item with that key equivalent is picked
//   menu wait [SECONDS]              nothing for that long (10 s), then the next answer
// A click on an item that is hidden, disabled or missing is recorded as "menu <NAME> missing"
// ("menu key-KEY missing" for a key that no item takes).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vop::platform {

// The kind of the event the application is handling.
enum class EventType { None, LeftMouseDown, RightMouseDown };
const char* eventName(EventType type);  // "none", "left", "right"
// The application's current event: the mouse-down that opens a menu while its delegate runs, else
// None.
EventType currentEvent();

class Menu;

class MenuItem {
 public:
  // name: the outlet name, unique among the installed menus (may be empty).
  MenuItem(std::string name, std::string title, bool hidden = false);
  const std::string& name() const { return m_name; }
  const std::string& title() const { return m_title; }
  void setTitle(const std::string& title);
  bool isHidden() const { return m_hidden; }
  void setHidden(bool hidden);
  bool isEnabled() const { return m_enabled; }
  void setEnabled(bool enabled);
  const std::shared_ptr<Menu>& submenu() const { return m_submenu; }
  void setSubmenu(std::shared_ptr<Menu> submenu) { m_submenu = std::move(submenu); }
  void setAction(std::function<void()> action) { m_action = std::move(action); }
  // The key that picks the item together with the command key (Ctrl here); empty: none.
  const std::string& keyEquivalent() const { return m_key; }
  void setKeyEquivalent(std::string key) { m_key = std::move(key); }
  bool hasAction() const { return static_cast<bool>(m_action); }
  // The user picks the item: recorded, then its action runs; false (nothing runs) for a hidden or
  // disabled item.
  bool performClick();

 private:
  std::string recordName() const { return m_name.empty() ? m_title : m_name; }
  std::string m_name;
  std::string m_title;
  bool m_hidden;
  bool m_enabled = true;
  std::shared_ptr<Menu> m_submenu;
  std::function<void()> m_action;
  std::string m_key;
};

class IMenuDelegate {
 public:
  virtual ~IMenuDelegate() = default;
  virtual void menuWillOpen(Menu& menu) { (void)menu; }
};

class Menu {
 public:
  Menu(std::string name, std::string title);
  const std::string& name() const { return m_name; }
  const std::string& title() const { return m_title; }
  void setTitle(const std::string& title);
  const std::vector<std::shared_ptr<MenuItem>>& items() const { return m_items; }
  std::shared_ptr<MenuItem> addItem(std::shared_ptr<MenuItem> item);
  // The first item with that title; null when none.
  std::shared_ptr<MenuItem> itemWithTitle(const std::string& title) const;
  // The item of that name in this menu or its submenus; null when none.
  std::shared_ptr<MenuItem> itemNamed(const std::string& name) const;
  // The delegate is not owned.
  void setDelegate(std::weak_ptr<IMenuDelegate> delegate) { m_delegate = std::move(delegate); }
  std::shared_ptr<IMenuDelegate> delegate() const { return m_delegate.lock(); }
  // The user opens the menu: recorded, then the delegate's menuWillOpen runs with the event as the
  // current event.
  void open(EventType event);

 private:
  std::string m_name;
  std::string m_title;
  std::vector<std::shared_ptr<MenuItem>> m_items;
  std::weak_ptr<IMenuDelegate> m_delegate;
};

// The installed menus (null: none).
void setMainMenu(std::shared_ptr<Menu> menu);
std::shared_ptr<Menu> mainMenu();
void setStatusMenu(std::shared_ptr<Menu> menu);
std::shared_ptr<Menu> statusMenu();
// A menu by name among the installed menus and their submenus; null when none.
std::shared_ptr<Menu> findMenu(const std::string& name);
// An item by name, else by title, among the installed menus; null when none.
std::shared_ptr<MenuItem> findMenuItem(const std::string& nameOrTitle);
// The user presses the command key with key: the main menu's first shown, enabled item with that key
// equivalent (in a shown submenu) is picked; false when none takes it.
bool performKeyEquivalent(const std::string& key);

}  // namespace vop::platform
