/*
 * Models a user interface as a tree of views, controls and windows whose changes are sent as short
 * texts to ui()->showChange(). A Storyboard holds window layouts; a WindowController turns one
 * into a Window on first use, and Window::loadContent() builds the controller, its root view and
 * the controls. makeKeyAndOrderFront() then shows the window and tells the application and the
 * content. Parents own their subviews through shared pointers, while the links back to superview,
 * window and delegate do not own. Callbacks may change or release these objects, so several
 * methods keep copies or an extra reference while they call out.
 */
#include "vop/platform/Window.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>

#include "kv/KvCommon.h"
#include "vop/platform/Application.h"
#include "vop/platform/TextMeasurer.h"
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

// Uses the stream's default of six significant digits: 100 gives "100", 12.5 gives "12.5" and
// 1234567 gives "1.23457e+06".
std::string number(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// Descendants first, then the view.
void awaken(View& view) {
  const std::vector<std::shared_ptr<View>> children = view.subviews();
  // The list is a copy, so awakeFromNib() of a child may add or remove siblings without upsetting
  // the loop.
  for (const auto& child : children) awaken(*child);
  view.awakeFromNib();
}

}  // namespace

// ---- value types ----

std::string describe(const Rgba& colour) {
  const auto byte = [](double c) {
    const double clamped = !(c > 0) ? 0 : c > 1 ? 1 : c;  // no number counts as 0
    // Rounds to the nearest step: 0.5 * 255 is 127.5, which becomes 128 and prints as 80. The
    // clamp before it keeps the value within two hex digits.
    return static_cast<unsigned>(std::lround(clamped * 255));
  };
  // Needs ten characters: the "#", four pairs of digits and the final null.
  char text[16];
  std::snprintf(text, sizeof text, "#%02X%02X%02X%02X", byte(colour.red), byte(colour.green), byte(colour.blue),
                byte(colour.alpha));
  return text;
}

const char* cursorName(Cursor cursor) {
  switch (cursor) {
    case Cursor::PointingHand: return "pointingHand";
    case Cursor::IBeam: return "iBeam";
    case Cursor::Arrow: break;
  }
  return "arrow";
}

const char* pointerEventName(PointerEventKind kind) {
  switch (kind) {
    case PointerEventKind::Entered: return "entered";
    case PointerEventKind::Exited: return "exited";
    case PointerEventKind::Up: return "up";
    case PointerEventKind::Down: break;
  }
  return "down";
}

// Layer changes are reported under the name of the view that owns the layer, since m_owner is what
// setWantsLayer() passed in.
void Layer::show(const std::string& property, const std::string& value) const {
  ui()->showChange("layer", m_owner, property + " " + value);
}

void Layer::setBackgroundColor(const Rgba& colour) {
  m_background = colour;
  show("background", describe(colour));
}

void Layer::setBorderColor(const Rgba& colour) {
  m_borderColour = colour;
  show("border", describe(colour));
}

void Layer::setBorderWidth(double width) {
  m_borderWidth = width;
  show("borderWidth", number(width));
}

void Layer::setCornerRadius(double radius) {
  m_cornerRadius = radius;
  show("cornerRadius", number(radius));
}

void Layer::setOpacity(double opacity) {
  m_opacity = opacity;
  show("opacity", number(opacity));
}

// ---- views ----

View::View(std::string name, bool hidden, Rect frame) : m_name(std::move(name)), m_hidden(hidden), m_frame(frame) {}

View::~View() {
  // A child may live on through another shared pointer, and its raw m_superview would then point
  // to a destroyed view.
  for (const auto& child : m_subviews) child->m_superview = nullptr;
}

void View::show(const std::string& detail) const { ui()->showChange(element(), m_name, detail); }

void View::setHidden(bool hidden) {
  m_hidden = hidden;
  show(hidden ? "hidden" : "shown");
}

void View::setFrame(const Rect& frame) {
  m_frame = frame;
  if (m_layer) m_layer->setBounds(bounds());
  // A view without a name takes its new frame silently, as the report would have nothing to refer
  // to.
  if (!m_name.empty()) {
    show("frame " + number(frame.x) + " " + number(frame.y) + " " + number(frame.width) + " " + number(frame.height));
  }
}

void View::setFrameOrigin(double x, double y) { setFrame({x, y, m_frame.width, m_frame.height}); }

void View::setFrameSize(double width, double height) { setFrame({m_frame.x, m_frame.y, width, height}); }

void View::addSubview(const std::shared_ptr<View>& view) {
  if (!view) return;
  // Walks from this view up to the root and refuses a view found on the way. Adding a view to
  // itself or to its own descendant would make a cycle, in which the upward walks never end.
  for (const View* v = this; v != nullptr; v = v->m_superview) {
    if (v == view.get()) return;
  }
  const std::shared_ptr<View> keep = view;  // removing it from its former superview may drop the last reference
  // A view has one parent at a time. Adding a view again to the same parent therefore moves it to
  // the end of the list.
  keep->removeFromSuperview();
  keep->m_superview = this;
  m_subviews.push_back(keep);
}

void View::removeFromSuperview() {
  View* parent = m_superview;
  if (parent == nullptr) return;
  m_superview = nullptr;
  auto& siblings = parent->m_subviews;
  for (auto it = siblings.begin(); it != siblings.end(); ++it) {
    if (it->get() == this) {
      siblings.erase(it);  // may end this view: nothing of it is touched afterwards
      return;
    }
  }
}

// Searches depth first, testing a view before its children, so with duplicate names the first one
// in that order wins. The returned pointer does not own the view.
View* View::viewNamed(const std::string& name) {
  if (m_name == name) return this;
  for (const auto& child : m_subviews) {
    if (View* found = child->viewNamed(name)) return found;
  }
  return nullptr;
}

// Turning the layer off discards its colours and widths, and pointers to it become invalid. Asking
// for a layer that exists already keeps it unchanged.
void View::setWantsLayer(bool wants) {
  if (!wants) {
    m_layer.reset();
    return;
  }
  if (!m_layer) {
    m_layer = std::make_unique<Layer>(m_name);
    m_layer->setBounds(bounds());
  }
}

namespace {
// Shared by all views, so that a tag stands for one tracking rectangle across the whole process
// and not just within its view.
std::atomic<int> g_nextTrackingTag{1};
}  // namespace

int View::addTrackingRect(const Rect& rect, bool assumeInside) {
  const int tag = g_nextTrackingTag.fetch_add(1);
  m_tracking.push_back({tag, rect, assumeInside});
  return tag;
}

void View::removeTrackingRect(int tag) {
  for (auto it = m_tracking.begin(); it != m_tracking.end(); ++it) {
    if (it->tag == tag) {
      m_tracking.erase(it);
      return;
    }
  }
}

// Returns true if a handler was called: false means an unknown name, a hidden view on the path, or
// an enter or exit event for a view without tracking rectangles. Down and up events carry the tag
// -1, since they belong to no rectangle.
bool View::deliverPointerEvent(PointerEventKind kind, const std::string& name) {
  View* target = viewNamed(name);
  if (target == nullptr) return false;
  // Checks the target and its ancestors up to and including this view, then stops; what lies above
  // this view is not examined.
  for (const View* v = target; v != nullptr && v != m_superview; v = v->m_superview) {
    if (v->m_hidden) return false;
  }
  if (kind == PointerEventKind::Down) {
    target->mouseDown({kind, -1});
    return true;
  }
  if (kind == PointerEventKind::Up) {
    target->mouseUp({kind, -1});
    return true;
  }
  // A copy: the view may change its tracking rectangles while it is told.
  const std::vector<TrackingRect> rects = target->m_tracking;
  // The handler runs once for each rectangle, so a view with two of them gets two calls, told
  // apart by their tags.
  for (const TrackingRect& r : rects) {
    if (kind == PointerEventKind::Entered)
      target->mouseEntered({kind, r.tag});
    else
      target->mouseExited({kind, r.tag});
  }
  return !rects.empty();
}

void View::addCursorRect(const Rect& rect, Cursor cursor) {
  m_cursorRects.push_back({rect, cursor});
  show(std::string("cursor ") + cursorName(cursor) + " " + number(rect.x) + " " + number(rect.y) + " " +
       number(rect.width) + " " + number(rect.height));
}

void View::resetCursorRectsOfTree() {
  resetCursorRects();
  // Copied after resetCursorRects(), which may itself add or remove subviews; the copy also keeps
  // the children alive during the walk.
  const std::vector<std::shared_ptr<View>> children = m_subviews;
  for (const auto& child : children) child->resetCursorRectsOfTree();
}

std::shared_ptr<Window> View::window() const {
  // The link to the window sits on the root view of the content, so a nested view finds it by
  // climbing. The result is null while the content belongs to no window.
  for (const View* v = this; v != nullptr; v = v->m_superview) {
    if (auto window = v->m_window.lock()) return window;
  }
  return nullptr;
}

// ---- controls ----

Control::Control(ControlKind kind, std::string name, bool hidden) : View(std::move(name), hidden), m_kind(kind) {}

const char* Control::element() const { return kindElement(m_kind); }

TextField::TextField(std::string name, std::string value, bool hidden)
    : Control(ControlKind::TextField, std::move(name), hidden) {
  // Set without a report; loadContent() announces the initial value once the control is made.
  m_value.text = std::move(value);
}

void TextField::setStringValue(const std::string& value) {
  // A plain value also drops the colour and underline left by an earlier attributed one.
  m_value = AttributedText{value, std::nullopt, false};
  show("value " + value);
}

void TextField::setAttributedStringValue(const AttributedText& value) {
  m_value = value;
  // A red underlined "Help" is reported as "attributed #FF0000FF underline Help"; without a colour
  // of its own the second word is "none".
  show("attributed " + (value.foreground ? describe(*value.foreground) : std::string("none")) + " " +
       (value.underline ? "underline" : "plain") + " " + value.text);
}

void TextField::setTextColor(const Rgba& colour) {
  m_textColor = colour;
  show("color " + describe(colour));
}

void TextField::setEnabled(bool enabled) {
  Control::setEnabled(enabled);
  show(enabled ? "enabled" : "disabled");
}

void TextField::sizeToFit() {
  double width = 0, height = 0;
  if (const auto measurer = TextMeasurer::shared()) {
    const TextExtent extent = measurer->measure(m_value.text, static_cast<float>(m_font.pointSize));
    // An extent of 41.2 by 13.5 gives a frame of 46 by 14: the width is rounded up to 42 before
    // the 4 is added. Without a measurer the field shrinks to 0 by 0.
    width = std::ceil(extent.width) + 4;
    height = std::ceil(extent.height);
  }
  setFrameSize(width, height);
}

Button::Button(std::string name, std::string title, bool hidden)
    : Control(ControlKind::Button, std::move(name), hidden), m_title(std::move(title)) {}

void Button::setTitle(const std::string& title) {
  m_title = title;
  show("title " + title);
}

void Button::setOn(bool on) {
  m_on = on;
  show(on ? "state on" : "state off");
}

void Button::performClick() {
  if (isHidden() || !isEnabled()) return;
  show("click");
  // The switch flips before the action runs, so the action sees the new state.
  if (m_type == ButtonType::Switch) setOn(!m_on);
  // A copy: the action may replace it or end the window that holds the button.
  const std::function<void()> action = m_action;
  if (action) action();
}

// ---- views and view controllers ----

std::shared_ptr<TextField> View::textField(const std::string& name) const {
  // Looks through m_controls, which loadContent() fills, and not through the subviews; a view
  // attached just with addSubview() is not found here.
  for (const auto& c : m_controls) {
    if (c->kind() == ControlKind::TextField && c->name() == name) return std::dynamic_pointer_cast<TextField>(c);
  }
  return nullptr;
}

std::shared_ptr<Button> View::button(const std::string& name) const {
  for (const auto& c : m_controls) {
    if (c->kind() == ControlKind::Button && c->name() == name) return std::dynamic_pointer_cast<Button>(c);
  }
  return nullptr;
}

std::shared_ptr<Button> View::findButton(const std::string& nameOrTitle) const {
  // Names go first: a button named "ok" is preferred to an earlier one merely titled "ok". Among
  // equal titles the first in the list is taken.
  if (auto byName = button(nameOrTitle)) return byName;
  for (const auto& c : m_controls) {
    if (c->kind() != ControlKind::Button) continue;
    auto b = std::dynamic_pointer_cast<Button>(c);
    if (b && b->title() == nameOrTitle) return b;
  }
  return nullptr;
}

std::shared_ptr<WebView> View::firstWebView() const {
  for (const auto& c : m_controls) {
    if (c->kind() == ControlKind::WebView) return std::dynamic_pointer_cast<WebView>(c);
  }
  return nullptr;
}

std::shared_ptr<ProgressIndicator> View::progressIndicator(const std::string& name) const {
  for (const auto& c : m_controls) {
    if (c->kind() == ControlKind::ProgressIndicator && c->name() == name) {
      return std::dynamic_pointer_cast<ProgressIndicator>(c);
    }
  }
  return nullptr;
}

void ViewController::setTitle(const std::string& title) {
  m_title = title;
  // Content that is not in a window yet keeps the title for itself; setContentViewController()
  // does not pass it on later.
  if (auto window = m_view.window()) window->setTitle(title);
}

// ---- windows ----

std::shared_ptr<Window> Window::fromLayout(const WindowLayout& layout) {
  std::shared_ptr<Window> window(new Window());
  window->m_identifier = layout.identifier;
  window->m_title = layout.title;
  window->m_width = layout.width;
  window->m_height = layout.height;
  ui()->showChange("window", layout.identifier, "open");
  ui()->showChange("window", layout.identifier, "title " + layout.title);
  // viewDidLoad() runs inside this call, when the window can be reached from the view but
  // m_content is still null. The window is not visible until makeKeyAndOrderFront().
  window->m_content = loadContent(layout, window);
  return window;
}

// Builds the content in a fixed order: controller, root view, controls in layout order, then
// viewDidLoad(). The window may be null, as from instantiateViewController(); the content then
// joins one through setContentViewController().
std::shared_ptr<ViewController> Window::loadContent(const WindowLayout& layout, const std::shared_ptr<Window>& window) {
  std::shared_ptr<ViewController> controller = layout.makeContent ? layout.makeContent() : nullptr;
  if (!controller) controller = std::make_shared<ViewController>();
  controller->m_identifier = layout.identifier;
  View& view = controller->view();
  view.m_name = layout.identifier;
  if (window) view.m_window = window;
  // The controller owns the view and so its buttons. A shared pointer inside a button's action
  // would close that circle and keep them all alive for good.
  std::weak_ptr<ViewController> content = controller;
  view.m_frame = {0, 0, static_cast<double>(layout.width), static_cast<double>(layout.height)};
  for (const ControlLayout& c : layout.controls) {
    std::shared_ptr<View> made;
    if (c.make) {
      made = c.make(c);
    } else if (c.kind == ControlKind::Button) {
      made = std::make_shared<Button>(c.name, c.text, c.hidden);
    } else if (c.kind == ControlKind::WebView) {
      made = std::make_shared<WebView>(c.name, c.hidden);
    } else if (c.kind == ControlKind::ProgressIndicator) {
      made = std::make_shared<ProgressIndicator>(c.name, c.hidden);
    } else {
      made = std::make_shared<TextField>(c.name, c.text, c.hidden);
    }
    if (!made) continue;
    // The cast looks at the object and not at the layout's kind, so a subclass made by c.make gets
    // its action as well.
    if (auto button = std::dynamic_pointer_cast<Button>(made)) {
      if (!c.action.empty()) {
        button->setAction([content, action = c.action] {
          if (auto target = content.lock()) target->performAction(action);
        });
      }
      ui()->showChange("button", c.name, "title " + button->title());
    } else if (auto field = std::dynamic_pointer_cast<TextField>(made)) {
      ui()->showChange("text", c.name, "value " + field->stringValue());
    }
    // A frame left at its default is not applied, so that a size chosen by the control's maker
    // survives.
    if (c.frame != Rect{}) made->setFrame(c.frame);
    if (made->isHidden()) ui()->showChange(made->element(), c.name, "hidden");
    if (auto control = std::dynamic_pointer_cast<Control>(made)) view.m_controls.push_back(control);
    view.addSubview(made);
    // Runs after addSubview(), so awakeFromNib() can reach the superview and window. Controls
    // later in the layout do not exist yet; code that needs them belongs in viewDidLoad().
    awaken(*made);
  }
  controller->viewDidLoad();
  return controller;
}

void Window::setContentViewController(std::shared_ptr<ViewController> content) {
  if (!content || content == m_content) return;
  // Holds the window through the callbacks below. It requires that a shared pointer owns the
  // window already; otherwise shared_from_this() throws.
  std::shared_ptr<Window> keep = shared_from_this();
  std::shared_ptr<ViewController> former = std::move(m_content);
  m_content = content;
  content->view().m_window = keep;
  ui()->showChange("window", m_identifier, "content " + content->identifier());
  if (former) {
    former->view().m_window.reset();
    if (m_visible) former->viewDidDisappear();
  }
  // viewDidDisappear() of the former content may have closed the window or set yet another
  // content, in which case this one must not be told that it appeared.
  if (m_visible && m_content == content) {
    content->view().resetCursorRectsOfTree();
    content->viewDidAppear();
  }
}

void Window::setTitle(const std::string& title) {
  m_title = title;
  ui()->showChange("window", m_identifier, "title " + title);
}

std::optional<ScreenSize> mainScreenSize() {
  const char* text = std::getenv("VOP_UI_SCREEN");
  double width = 0, height = 0;
  char end = 0;
  // "1440x900" fills exactly two values. In "1440x900px" the trailing %c takes the "p", the count
  // becomes 3 and the text is refused, as are sizes of zero or less.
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

namespace {
std::mutex g_keyMutex;
// Weak, so that being the key window does not keep a window alive. close() leaves it set, which is
// why the readers also test m_visible.
std::weak_ptr<Window> g_keyWindow;
}  // namespace

bool Window::isKeyWindow() const {
  if (!m_visible) return false;
  std::lock_guard lock(g_keyMutex);
  return g_keyWindow.lock().get() == this;
}

std::shared_ptr<Window> Window::keyWindow() {
  // Declared outside the locked block: if this turns out to be the last reference, the window is
  // destroyed after the mutex is released.
  std::shared_ptr<Window> key;
  {
    std::lock_guard lock(g_keyMutex);
    key = g_keyWindow.lock();
  }
  return key && key->m_visible ? key : nullptr;
}

// Buttons are made on first request and owned by the window, so the pointer is valid no longer
// than the window. Numbers outside 0 to 2 give null.
WindowButton* Window::standardWindowButton(int number) {
  if (number < 0 || number > 2) return nullptr;
  if (!m_buttons[number]) {
    m_buttons[number] = std::make_unique<WindowButton>(m_identifier, static_cast<WindowButtonKind>(number));
  }
  return m_buttons[number].get();
}

void WindowButton::setEnabled(bool enabled) {
  m_enabled = enabled;
  // Indexed by the numeric value of the kind, so the order has to match the numbers that
  // standardWindowButton() casts.
  static constexpr const char* kNames[] = {"close", "miniaturize", "zoom"};
  ui()->showChange("window", m_window,
                   std::string(kNames[static_cast<int>(m_kind)]) + (enabled ? " enabled" : " disabled"));
}

void Window::makeKeyAndOrderFront() {
  // Closing is final: a closed window neither shows again nor becomes the key window.
  if (m_closed) return;
  std::shared_ptr<Window> self = shared_from_this();
  {
    std::lock_guard lock(g_keyMutex);
    g_keyWindow = self;
  }
  if (m_visible) {
    ui()->showChange("window", m_identifier, "front");
    return;
  }
  // Set before the calls below, so that the application and the content already find the window
  // visible. The interface hears of it last, when the content has appeared.
  m_visible = true;
  ui()->showChange("window", m_identifier, "show");
  if (Application* app = Application::shared()) app->windowDidShow(self);
  if (m_content) {
    m_content->view().resetCursorRectsOfTree();
    m_content->viewDidAppear();
  }
  ui()->windowShown(self);
}

void Window::performClose() {
  if (!m_visible) return;
  // The delegate can refuse here; close() called directly does not ask it.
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
  // Made once and then kept, also after it was closed, so showWindow() does not open a closed
  // window anew.
  if (!m_window) m_window = Window::fromLayout(m_layout);
  return m_window;
}

void WindowController::showWindow() { window()->makeKeyAndOrderFront(); }

// ---- storyboards ----

namespace {
std::mutex g_storyboardsMutex;
std::map<std::string, std::shared_ptr<const Storyboard>>& storyboards() {
  // Built on first use, so a storyboard can be added during static initialisation, whatever the
  // order of the source files. Callers hold g_storyboardsMutex while they use the map.
  static std::map<std::string, std::shared_ptr<const Storyboard>> all;
  return all;
}
}  // namespace

Storyboard::Storyboard(std::string name, std::vector<WindowLayout> windows)
    : m_name(std::move(name)), m_windows(std::move(windows)) {}

std::shared_ptr<WindowController> Storyboard::instantiateController(const std::string& identifier) const {
  for (const WindowLayout& layout : m_windows) {
    // The controller receives just the layout; its window is built when window() is first called.
    // Each call gives a new controller.
    if (layout.identifier == identifier) return std::make_shared<WindowController>(layout);
  }
  return nullptr;
}

std::shared_ptr<ViewController> Storyboard::instantiateViewController(const std::string& identifier) const {
  for (const WindowLayout& layout : m_windows) {
    if (layout.identifier == identifier) return Window::loadContent(layout, nullptr);
  }
  return nullptr;
}

void Storyboard::add(std::shared_ptr<const Storyboard> storyboard) {
  if (!storyboard) return;
  std::lock_guard lock(g_storyboardsMutex);
  // A storyboard of the same name is replaced, while those who already hold the former one keep
  // it.
  storyboards()[storyboard->name()] = std::move(storyboard);
}

std::shared_ptr<const Storyboard> Storyboard::named(const std::string& name) {
  std::lock_guard lock(g_storyboardsMutex);
  const auto found = storyboards().find(name);
  return found == storyboards().end() ? nullptr : found->second;
}

}  // namespace vop::platform
