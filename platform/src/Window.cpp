#include "vop/platform/Window.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>

#include "kv/KvCommon.h"
#include "vop/platform/Application.h"
#include "vop/platform/Ui.h"
#include "vop/platform/WebView.h"

namespace vop::platform {

namespace {

const char* kindElement(ControlKind kind) {
  switch (kind) {
    case ControlKind::Button: return "button";
    case ControlKind::WebView: return "web";
    case ControlKind::ProgressIndicator: return "indicator";
    case ControlKind::TextField: break;
  }
  return "text";
}

std::string number(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

}  // namespace

// ---- controls ----

Control::Control(ControlKind kind, std::string name, bool hidden)
    : m_kind(kind), m_name(std::move(name)), m_hidden(hidden) {}

void Control::show(const std::string& detail) const { ui()->showChange(kindElement(m_kind), m_name, detail); }

void Control::setHidden(bool hidden) {
  m_hidden = hidden;
  show(hidden ? "hidden" : "shown");
}

TextField::TextField(std::string name, std::string value, bool hidden)
    : Control(ControlKind::TextField, std::move(name), hidden), m_value(std::move(value)) {}

void TextField::setStringValue(const std::string& value) {
  m_value = value;
  show("value " + value);
}

Button::Button(std::string name, std::string title, bool hidden)
    : Control(ControlKind::Button, std::move(name), hidden), m_title(std::move(title)) {}

void Button::setTitle(const std::string& title) {
  m_title = title;
  show("title " + title);
}

void Button::performClick() {
  if (isHidden()) return;
  show("click");
  // A copy: the action may replace it or end the window that holds the button.
  const std::function<void()> action = m_action;
  if (action) action();
}

// ---- views and view controllers ----

std::shared_ptr<TextField> View::textField(const std::string& name) const {
  for (const auto& c : m_controls) {
    if (c->kind() == ControlKind::TextField && c->name() == name) return std::static_pointer_cast<TextField>(c);
  }
  return nullptr;
}

std::shared_ptr<Button> View::button(const std::string& name) const {
  for (const auto& c : m_controls) {
    if (c->kind() == ControlKind::Button && c->name() == name) return std::static_pointer_cast<Button>(c);
  }
  return nullptr;
}

std::shared_ptr<Button> View::findButton(const std::string& nameOrTitle) const {
  if (auto byName = button(nameOrTitle)) return byName;
  for (const auto& c : m_controls) {
    if (c->kind() != ControlKind::Button) continue;
    auto b = std::static_pointer_cast<Button>(c);
    if (b->title() == nameOrTitle) return b;
  }
  return nullptr;
}

std::shared_ptr<WebView> View::firstWebView() const {
  for (const auto& c : m_controls) {
    if (c->kind() == ControlKind::WebView) return std::static_pointer_cast<WebView>(c);
  }
  return nullptr;
}

std::shared_ptr<ProgressIndicator> View::progressIndicator(const std::string& name) const {
  for (const auto& c : m_controls) {
    if (c->kind() == ControlKind::ProgressIndicator && c->name() == name) {
      return std::static_pointer_cast<ProgressIndicator>(c);
    }
  }
  return nullptr;
}

void ViewController::setTitle(const std::string& title) {
  m_title = title;
  if (auto window = m_view.window()) window->setTitle(title);
}

// ---- windows ----

std::shared_ptr<Window> Window::fromLayout(const WindowLayout& layout) {
  std::shared_ptr<Window> window(new Window());
  window->m_identifier = layout.identifier;
  window->m_title = layout.title;
  window->m_width = layout.width;
  window->m_height = layout.height;
  window->m_content = layout.makeContent ? layout.makeContent() : nullptr;
  if (!window->m_content) window->m_content = std::make_shared<ViewController>();
  ui()->showChange("window", layout.identifier, "open");
  ui()->showChange("window", layout.identifier, "title " + layout.title);

  View& view = window->m_content->view();
  view.m_window = window;
  std::weak_ptr<ViewController> content = window->m_content;
  for (const ControlLayout& c : layout.controls) {
    std::shared_ptr<Control> control;
    if (c.kind == ControlKind::Button) {
      auto button = std::make_shared<Button>(c.name, c.text, c.hidden);
      if (!c.action.empty()) {
        button->setAction([content, action = c.action] {
          if (auto target = content.lock()) target->performAction(action);
        });
      }
      ui()->showChange("button", c.name, "title " + c.text);
      control = button;
    } else if (c.kind == ControlKind::WebView) {
      control = std::make_shared<WebView>(c.name, c.hidden);
    } else if (c.kind == ControlKind::ProgressIndicator) {
      control = std::make_shared<ProgressIndicator>(c.name, c.hidden);
    } else {
      control = std::make_shared<TextField>(c.name, c.text, c.hidden);
      ui()->showChange("text", c.name, "value " + c.text);
    }
    if (c.hidden) ui()->showChange(kindElement(c.kind), c.name, "hidden");
    view.m_controls.push_back(std::move(control));
  }
  window->m_content->viewDidLoad();
  return window;
}

void Window::setTitle(const std::string& title) {
  m_title = title;
  ui()->showChange("window", m_identifier, "title " + title);
}

std::optional<ScreenSize> mainScreenSize() {
  const char* text = std::getenv("VOP_UI_SCREEN");
  double width = 0, height = 0;
  char end = 0;
  if (text == nullptr || std::sscanf(text, "%lfx%lf%c", &width, &height, &end) != 2 || width <= 0 || height <= 0) {
    return std::nullopt;
  }
  return ScreenSize{width, height};
}

void Window::setFrameOrigin(double x, double y) {
  m_x = x;
  m_y = y;
  ui()->showChange("window", m_identifier, "origin " + number(x) + " " + number(y));
}

void Window::setStyleMask(unsigned style) {
  m_style = style;
  ui()->showChange("window", m_identifier, "style " + std::to_string(style));
}

void Window::setBackgroundColor(const std::string& hex, double opacity) {
  m_background = hex;
  ui()->showChange("window", m_identifier, "background " + hex + " " + number(opacity));
}

void Window::makeKeyAndOrderFront() {
  if (m_closed) return;
  m_key = true;
  if (m_visible) {
    ui()->showChange("window", m_identifier, "front");
    return;
  }
  m_visible = true;
  ui()->showChange("window", m_identifier, "show");
  std::shared_ptr<Window> self = shared_from_this();
  if (Application* app = Application::shared()) app->windowDidShow(self);
  ui()->windowShown(self);
}

void Window::performClose() {
  if (!m_visible) return;
  if (auto delegate = m_delegate.lock(); delegate && !delegate->windowShouldClose(*this)) return;
  close();
}

void Window::close() {
  if (!m_visible) return;
  std::shared_ptr<Window> keep = shared_from_this();  // the delegate may drop its references
  ui()->showChange("window", m_identifier, "close");
  if (auto delegate = m_delegate.lock()) delegate->windowWillClose(*this);
  m_visible = false;
  m_closed = true;
  if (m_content) m_content->viewDidDisappear();
  if (Application* app = Application::shared()) app->windowDidClose(*this);
}

std::shared_ptr<Window> WindowController::window() {
  if (!m_window) m_window = Window::fromLayout(m_layout);
  return m_window;
}

void WindowController::showWindow() { window()->makeKeyAndOrderFront(); }

// ---- storyboards ----

namespace {
std::mutex g_storyboardsMutex;
std::map<std::string, std::shared_ptr<const Storyboard>>& storyboards() {
  static std::map<std::string, std::shared_ptr<const Storyboard>> all;
  return all;
}
}  // namespace

Storyboard::Storyboard(std::string name, std::vector<WindowLayout> windows)
    : m_name(std::move(name)), m_windows(std::move(windows)) {}

std::shared_ptr<WindowController> Storyboard::instantiateController(const std::string& identifier) const {
  for (const WindowLayout& layout : m_windows) {
    if (layout.identifier == identifier) return std::make_shared<WindowController>(layout);
  }
  return nullptr;
}

void Storyboard::add(std::shared_ptr<const Storyboard> storyboard) {
  if (!storyboard) return;
  std::lock_guard lock(g_storyboardsMutex);
  storyboards()[storyboard->name()] = std::move(storyboard);
}

std::shared_ptr<const Storyboard> Storyboard::named(const std::string& name) {
  std::lock_guard lock(g_storyboardsMutex);
  const auto found = storyboards().find(name);
  return found == storyboards().end() ? nullptr : found->second;
}

}  // namespace vop::platform
