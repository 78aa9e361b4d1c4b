/*
 * Holds the installed main and status menus, searches them by name, title or key, and reports
 * their changes to the UI under the kind "menu". Installing a menu records its whole tree and,
 * when an application exists, starts a chain of queue turns unless one is already running. Under a
 * HeadlessUi each turn takes one scripted answer and opens a menu, clicks an item, presses a key
 * or waits; under another UI the first turn ends the chain.
 */
#include "vop/platform/Menu.h"

#include <chrono>
#include <cstdlib>

#include "vop/platform/Application.h"
#include "vop/platform/HeadlessUi.h"
#include "vop/platform/Ui.h"

namespace vop::platform {

namespace {

// Holds an event only while Menu::open() calls the delegate, which can then ask currentEvent()
// what opened the menu.
EventType g_currentEvent = EventType::None;
std::shared_ptr<Menu> g_mainMenu;
std::shared_ptr<Menu> g_statusMenu;
Application* g_driven = nullptr;  // the application whose queue runs the scripted user

void record(const std::string& name, const std::string& detail) { ui()->showChange("menu", name, detail); }

// Every title and hidden item of a menu and its submenus, once, as the layout has them.
void recordInstalled(const Menu& menu) {
  record(menu.name(), "title " + menu.title());
  for (const auto& item : menu.items()) {
    const std::string name = item->name().empty() ? item->title() : item->name();
    record(name, "title " + item->title());
    if (item->isHidden()) record(name, "hidden");
    if (item->submenu()) recordInstalled(*item->submenu());
  }
}

// Depth first: a menu is tested before its submenus. An item without a submenu passes null, which
// ends that branch.
std::shared_ptr<Menu> findIn(const std::shared_ptr<Menu>& menu, const std::string& name) {
  if (!menu) return nullptr;
  if (menu->name() == name) return menu;
  for (const auto& item : menu->items()) {
    if (auto found = findIn(item->submenu(), name)) return found;
  }
  return nullptr;
}

std::shared_ptr<MenuItem> findItemIn(const std::shared_ptr<Menu>& menu, const std::string& text, bool byTitle) {
  if (!menu) return nullptr;
  for (const auto& item : menu->items()) {
    if ((byTitle ? item->title() : item->name()) == text) return item;
    if (auto found = findItemIn(item->submenu(), text, byTitle)) return found;
  }
  return nullptr;
}

// A hidden item hides its whole submenu from the search, whereas a disabled item only fails to
// match itself and its submenu is still searched.
std::shared_ptr<MenuItem> itemWithKey(const std::shared_ptr<Menu>& menu, const std::string& key) {
  if (!menu) return nullptr;
  for (const auto& item : menu->items()) {
    if (item->isHidden()) continue;
    if (item->isEnabled() && item->keyEquivalent() == key) return item;
    if (auto found = itemWithKey(item->submenu(), key)) return found;
  }
  return nullptr;
}

// The scripted user of the menus: one answer a turn of the main queue, until none is left. The
// chain of turns holds one ticket; when its last turn ends (or the queue drops it) the application
// may start a new chain.
struct DriverTicket {
  ~DriverTicket() { g_driven = nullptr; }
};

// A turn that goes on posts the next one with a copy of the ticket. Returning without posting, as
// on an empty answer or a terminating application, lets the last copy go and so clears g_driven.
// An unknown command is used up and the chain continues.
void driveMenus(const std::shared_ptr<DriverTicket>& ticket) {
  Application* app = Application::shared();
  const auto headless = std::dynamic_pointer_cast<HeadlessUi>(ui());
  if (!app || !headless || app->isTerminating()) return;
  const auto answer = headless->takeAnswer("menu");
  if (!answer || answer->empty()) return;
  const std::vector<std::string>& words = *answer;
  if (words[0] == "open" && words.size() >= 2) {
    const std::string kind = words.size() >= 3 ? words[2] : "none";
    const EventType event = kind == "left"    ? EventType::LeftMouseDown
                            : kind == "right" ? EventType::RightMouseDown
                                              : EventType::None;
    if (const auto menu = findMenu(words[1]))
      menu->open(event);
    else
      record(words[1], "missing");
  } else if (words[0] == "click" && words.size() >= 2) {
    const auto item = findMenuItem(words[1]);
    if (!item || !item->performClick()) record(words[1], "missing");
  } else if (words[0] == "key" && words.size() >= 2) {
    if (!performKeyEquivalent(words[1])) record("key-" + words[1], "missing");
  } else if (words[0] == "wait") {
    double seconds = 10;
    if (words.size() >= 2) {
      char* end = nullptr;
      const double given = std::strtod(words[1].c_str(), &end);
      // strtod leaves end at the start when it reads no number; that or a negative value keeps the
      // 10 seconds. "wait 2.5" posts after 2500 ms.
      if (end != words[1].c_str() && given >= 0) seconds = given;
    }
    app->postAfter(std::chrono::milliseconds(static_cast<long long>(seconds * 1000)), [ticket] { driveMenus(ticket); });
    // The delayed post already carries the chain on; falling through would split it in two.
    return;
  }
  app->post([ticket] { driveMenus(ticket); });
}

void startDriving() {
  Application* app = Application::shared();
  // Installing a second menu while the chain runs must not start another, as both would take
  // answers from the same script.
  if (!app || g_driven == app) return;
  g_driven = app;
  app->post([ticket = std::make_shared<DriverTicket>()] { driveMenus(ticket); });
}

}  // namespace

const char* eventName(EventType type) {
  switch (type) {
    case EventType::LeftMouseDown: return "left";
    case EventType::RightMouseDown: return "right";
    case EventType::None: break;
  }
  return "none";
}

EventType currentEvent() { return g_currentEvent; }

// ---- items ----

MenuItem::MenuItem(std::string name, std::string title, bool hidden)
    : m_name(std::move(name)), m_title(std::move(title)), m_hidden(hidden) {}

void MenuItem::setTitle(const std::string& title) {
  m_title = title;
  record(recordName(), "title " + title);
}

void MenuItem::setHidden(bool hidden) {
  m_hidden = hidden;
  record(recordName(), hidden ? "hidden" : "shown");
}

void MenuItem::setEnabled(bool enabled) {
  m_enabled = enabled;
  record(recordName(), enabled ? "enabled" : "disabled");
}

// False means hidden or disabled; an item without an action still counts as clicked. The click is
// recorded before the action runs, so changes made by the action follow it in the record.
bool MenuItem::performClick() {
  if (m_hidden || !m_enabled) return false;
  record(recordName(), "click");
  if (m_action) m_action();
  return true;
}

// ---- menus ----

Menu::Menu(std::string name, std::string title) : m_name(std::move(name)), m_title(std::move(title)) {}

void Menu::setTitle(const std::string& title) {
  m_title = title;
  record(m_name, "title " + title);
}

// Adds without recording; recordInstalled() reports the items present when the menu is installed.
std::shared_ptr<MenuItem> Menu::addItem(std::shared_ptr<MenuItem> item) {
  m_items.push_back(item);
  return item;
}

std::shared_ptr<MenuItem> Menu::itemWithTitle(const std::string& title) const {
  for (const auto& item : m_items) {
    if (item->title() == title) return item;
  }
  return nullptr;
}

// Unlike itemWithTitle(), this also searches submenus.
std::shared_ptr<MenuItem> Menu::itemNamed(const std::string& name) const {
  for (const auto& item : m_items) {
    if (item->name() == name) return item;
    if (item->submenu()) {
      if (auto found = item->submenu()->itemNamed(name)) return found;
    }
  }
  return nullptr;
}

void Menu::open(EventType event) {
  record(m_name, std::string("open ") + eventName(event));
  // Saved and restored so that a delegate that opens another menu gets its own event back
  // afterwards.
  const EventType previous = g_currentEvent;
  g_currentEvent = event;
  if (const auto delegate = m_delegate.lock()) delegate->menuWillOpen(*this);
  g_currentEvent = previous;
}

// ---- installed menus ----

void setMainMenu(std::shared_ptr<Menu> menu) {
  g_mainMenu = std::move(menu);
  if (g_mainMenu) recordInstalled(*g_mainMenu);
  startDriving();
}

std::shared_ptr<Menu> mainMenu() { return g_mainMenu; }

void setStatusMenu(std::shared_ptr<Menu> menu) {
  g_statusMenu = std::move(menu);
  if (g_statusMenu) recordInstalled(*g_statusMenu);
  startDriving();
}

std::shared_ptr<Menu> statusMenu() { return g_statusMenu; }

std::shared_ptr<Menu> findMenu(const std::string& name) {
  if (auto found = findIn(g_mainMenu, name)) return found;
  return findIn(g_statusMenu, name);
}

// Names in both menus are tried before titles, so a title in the main menu cannot hide an item of
// that name in the status menu.
std::shared_ptr<MenuItem> findMenuItem(const std::string& nameOrTitle) {
  for (const bool byTitle : {false, true}) {
    if (auto found = findItemIn(g_mainMenu, nameOrTitle, byTitle)) return found;
    if (auto found = findItemIn(g_statusMenu, nameOrTitle, byTitle)) return found;
  }
  return nullptr;
}

// Searches the main menu only. An empty key is refused because it would match an item whose key
// equivalent is empty.
bool performKeyEquivalent(const std::string& key) {
  if (key.empty()) return false;
  const auto item = itemWithKey(g_mainMenu, key);
  return item && item->performClick();
}

}  // namespace vop::platform
