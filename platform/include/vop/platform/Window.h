// Application windows: a layout of our own (a storyboard: a table in code of windows by controller
// identifier, each with its controls and the view controller that fills it), window controllers,
// windows with a delegate, view controllers and their controls (text fields, buttons). Everything
// here runs on the main thread.
//
// Headless records (HeadlessUi.h), one per change, in the order made:
//   "window <identifier> open|show|close", "window <identifier> title <title>",
//   "text <name> value <text>", "button <name> title <title>", "<text|button> <name> hidden|shown",
//   "button <name> click", "window <identifier> content <scene>" (a new content view controller)
// A window's controls are recorded with their layout values when its view loads.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vop/platform/ViewTypes.h"

namespace vop::platform {

class Window;
class ViewController;
class WebView;
class ProgressIndicator;
class View;
class Control;
class TextField;
class Button;

enum class ControlKind { TextField, Button, WebView, ProgressIndicator };

// One control of a window's layout.
struct ControlLayout {
  ControlKind kind = ControlKind::TextField;
  std::string name;    // the outlet name, unique in its window
  std::string text;    // a text field's value, a button's title
  std::string action;  // a button's action, handed to the view controller
  bool hidden = false;
  Rect frame{};  // where the control stands in its window's content
  // Makes a control (or another view) of the application's own class in place of the kind's
  // plain one; it is then given the layout's values as a plain one would be.
  std::function<std::shared_ptr<View>(const ControlLayout&)> make = nullptr;
};

// One window of a storyboard, made by its controller identifier.
struct WindowLayout {
  std::string identifier;
  std::string title;
  int width = 480;
  int height = 200;
  std::vector<ControlLayout> controls;
  // Makes the window's content view controller; none gives a plain ViewController.
  std::function<std::shared_ptr<ViewController>()> makeContent;
};

// A rectangle of a window's content: its frame in its superview's coordinates (y grows upwards),
// its subviews, an optional layer, tracking rectangles that deliver pointer entered and exited
// events, and cursor rectangles. A view keeps its subviews; its superview is not owned. The
// content view of a view controller also holds the controls of the layout by name.
//
// Records: "<element> <name> frame <x> <y> <width> <height>" for named views, "<element> <name>
// hidden|shown", "<element> <name> cursor <cursor> <x> <y> <width> <height>" (element "view" for a
// plain view, the control's element for a control).
class View {
 public:
  View() = default;
  explicit View(std::string name, bool hidden = false, Rect frame = {});
  virtual ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  const std::string& name() const { return m_name; }
  bool isHidden() const { return m_hidden; }
  void setHidden(bool hidden);

  // ---- frame ----
  const Rect& frame() const { return m_frame; }
  // The view's own rectangle: origin 0, 0 and the frame's size.
  Rect bounds() const { return {0, 0, m_frame.width, m_frame.height}; }
  void setFrame(const Rect& frame);
  void setFrameOrigin(double x, double y);
  void setFrameSize(double width, double height);

  // ---- the view tree ----
  View* superview() const { return m_superview; }
  const std::vector<std::shared_ptr<View>>& subviews() const { return m_subviews; }
  // Adds the view (taken from its former superview) at the end; a null view, the view itself or
  // one of its ancestors is refused.
  void addSubview(const std::shared_ptr<View>& view);
  void removeFromSuperview();
  // The first view of class T (or a subclass) among the descendants, depth first in pre-order
  // (a subview, then its own subviews, then the next subview); the view itself is not tested.
  template <class T>
  std::shared_ptr<T> firstDescendant() const {
    for (const auto& child : m_subviews) {
      if (auto match = std::dynamic_pointer_cast<T>(child)) return match;
      if (auto deeper = child->firstDescendant<T>()) return deeper;
    }
    return nullptr;
  }
  // The view itself when it is of class T, else the nearest superview that is; null when none.
  template <class T>
  T* nearestAncestor() {
    for (View* v = this; v != nullptr; v = v->m_superview) {
      if (auto* match = dynamic_cast<T*>(v)) return match;
    }
    return nullptr;
  }
  // The view of that name: the view itself or a descendant (pre-order); null when none.
  View* viewNamed(const std::string& name);

  // ---- layer ----
  // Turns the layer on (made with the view's bounds) or off.
  void setWantsLayer(bool wants);
  bool wantsLayer() const { return m_layer != nullptr; }
  Layer* layer() const { return m_layer.get(); }

  // Once the layout has made the view, set its values and connected it (before the view
  // controller's viewDidLoad); a made view's descendants are told before the view itself.
  virtual void awakeFromNib() {}

  // ---- pointer ----
  struct TrackingRect {
    int tag = 0;
    Rect rect;
    bool assumeInside = false;
  };
  // A tracking rectangle owned by this view: the pointer entering and leaving it reaches
  // mouseEntered and mouseExited. Returns its tag (positive, unique in the process).
  int addTrackingRect(const Rect& rect, bool assumeInside);
  // An unknown tag (or -1) is ignored.
  void removeTrackingRect(int tag);
  const std::vector<TrackingRect>& trackingRects() const { return m_tracking; }
  virtual void mouseEntered(const PointerEvent& event) { (void)event; }
  virtual void mouseExited(const PointerEvent& event) { (void)event; }
  virtual void mouseDown(const PointerEvent& event) { (void)event; }
  virtual void mouseUp(const PointerEvent& event) { (void)event; }
  // The pointer's event for the named view (this view or a descendant): entered and exited reach
  // the view once for each of its tracking rectangles, down and up reach it directly. False
  // (nothing delivered) when there is no such view, it or an ancestor is hidden, or it tracks
  // nothing for entered and exited.
  bool deliverPointerEvent(PointerEventKind kind, const std::string& name);

  // ---- cursor ----
  struct CursorRect {
    Rect rect;
    Cursor cursor = Cursor::Arrow;
  };
  // Asked of every view of a window when its cursor rectangles are set up (the window shown).
  virtual void resetCursorRects() {}
  void discardCursorRects() { m_cursorRects.clear(); }
  void addCursorRect(const Rect& rect, Cursor cursor);
  const std::vector<CursorRect>& cursorRects() const { return m_cursorRects; }
  // resetCursorRects of the view and all its descendants.
  void resetCursorRectsOfTree();

  // ---- the content view's controls ----
  std::shared_ptr<TextField> textField(const std::string& name) const;
  std::shared_ptr<Button> button(const std::string& name) const;
  // A button by its name, else by its title.
  std::shared_ptr<Button> findButton(const std::string& nameOrTitle) const;
  // The first web view among the controls; null when none.
  std::shared_ptr<WebView> firstWebView() const;
  std::shared_ptr<ProgressIndicator> progressIndicator(const std::string& name) const;
  const std::vector<std::shared_ptr<Control>>& controls() const { return m_controls; }
  // The window showing the view (or its nearest ancestor that a window shows); null when none.
  std::shared_ptr<Window> window() const;

 protected:
  // The element of this view's records.
  virtual const char* element() const { return "view"; }
  void show(const std::string& detail) const;  // one change, to the UI in force

 private:
  friend class Window;
  std::string m_name;
  bool m_hidden = false;
  Rect m_frame;
  View* m_superview = nullptr;
  std::vector<std::shared_ptr<View>> m_subviews;
  std::unique_ptr<Layer> m_layer;
  std::vector<TrackingRect> m_tracking;
  std::vector<CursorRect> m_cursorRects;
  std::vector<std::shared_ptr<Control>> m_controls;
  std::weak_ptr<Window> m_window;
};

class Control : public View {
 public:
  Control(ControlKind kind, std::string name, bool hidden);
  ControlKind kind() const { return m_kind; }
  virtual bool isEnabled() const { return m_enabled; }
  virtual void setEnabled(bool enabled) { m_enabled = enabled; }

 protected:
  const char* element() const override;

 private:
  ControlKind m_kind;
  bool m_enabled = true;
};

enum class TextAlignmentKind { Natural, Left, Center, Right };

// A text that carries its own attributes: a foreground colour and the single underline.
struct AttributedText {
  std::string text;
  std::optional<Rgba> foreground;
  bool underline = false;
  friend bool operator==(const AttributedText&, const AttributedText&) = default;
};

// Records: "text <name> value <text>", "text <name> color <#RRGGBBAA>", "text <name> attributed
// <#RRGGBBAA|none> underline|plain <text>", "text <name> enabled|disabled".
class TextField : public Control {
 public:
  TextField(std::string name, std::string value, bool hidden);
  const std::string& stringValue() const { return m_value.text; }
  // The plain text: the attributes of an earlier attributed text go.
  virtual void setStringValue(const std::string& value);
  const AttributedText& attributedStringValue() const { return m_value; }
  void setAttributedStringValue(const AttributedText& value);
  // The colour drawn: the attributed text's own, else the field's text colour.
  Rgba drawnColor() const { return m_value.foreground.value_or(m_textColor); }
  bool isUnderlined() const { return m_value.underline; }
  const Rgba& textColor() const { return m_textColor; }
  void setTextColor(const Rgba& colour);
  const Font& font() const { return m_font; }
  void setFont(const Font& font) { m_font = font; }
  void setEnabled(bool enabled) override;
  // The frame's size becomes that of the text in the field's font (with the cell's 2-point
  // margins left and right), the origin stays.
  void sizeToFit();

  // How the text is set: alignment, truncation, border, editing and background.
  TextAlignmentKind alignment = TextAlignmentKind::Natural;
  bool truncatesTail = false;
  bool bordered = true;
  bool editable = true;
  bool drawsBackground = true;

 private:
  AttributedText m_value;
  Rgba m_textColor = Rgba::black();
  Font m_font;
};

enum class ButtonType { Push, Switch };

class Button : public Control {
 public:
  Button(std::string name, std::string title, bool hidden);
  const std::string& title() const { return m_title; }
  void setTitle(const std::string& title);
  void setAction(std::function<void()> action) { m_action = std::move(action); }
  // A check box (Switch) has a state, on or off, that a click turns over.
  ButtonType buttonType() const { return m_type; }
  void setButtonType(ButtonType type) { m_type = type; }
  bool isOn() const { return m_on; }
  void setOn(bool on);  // records "button <name> state on|off"
  // The user's click: recorded, a check box's state turned over, then the action runs (nothing
  // for a hidden or disabled button).
  void performClick();

 private:
  std::string m_title;
  std::function<void()> m_action;
  ButtonType m_type = ButtonType::Push;
  bool m_on = false;
};

class ViewController {
 public:
  virtual ~ViewController() = default;
  View& view() { return m_view; }
  const View& view() const { return m_view; }
  // The identifier of the layout that made it (its view carries the same name); empty for one
  // made in code.
  const std::string& identifier() const { return m_identifier; }
  const std::string& title() const { return m_title; }
  // The title of the content view controller is its window's title.
  void setTitle(const std::string& title);

  // Once, when the view has been loaded from the layout.
  virtual void viewDidLoad() {}
  // When the window showing the view has come on screen.
  virtual void viewDidAppear() {}
  // When the window showing the view has closed.
  virtual void viewDidDisappear() {}
  // A button's action, by the name given in the layout.
  virtual void performAction(const std::string& action) { (void)action; }

 private:
  friend class Window;
  View m_view;
  std::string m_title;
  std::string m_identifier;
};

class IWindowDelegate {
 public:
  virtual ~IWindowDelegate() = default;
  virtual bool windowShouldClose(Window& window) {
    (void)window;
    return true;
  }
  virtual void windowWillClose(Window& window) { (void)window; }
};

// Window style bits.
enum WindowStyle : unsigned {
  kWindowTitled = 1u << 0,
  kWindowClosable = 1u << 1,
  kWindowMiniaturizable = 1u << 2,
  kWindowResizable = 1u << 3,
  kWindowFullScreen = 1u << 14,
};

// The standard buttons of a window's title bar, by their numbers.
enum class WindowButtonKind { Close = 0, Miniaturize = 1, Zoom = 2 };

// A title-bar button. Records "window <identifier> <close|miniaturize|zoom> enabled|disabled".
class WindowButton {
 public:
  WindowButton(std::string window, WindowButtonKind kind) : m_window(std::move(window)), m_kind(kind) {}
  WindowButtonKind kind() const { return m_kind; }
  bool isEnabled() const { return m_enabled; }
  void setEnabled(bool enabled);

 private:
  std::string m_window;
  WindowButtonKind m_kind;
  bool m_enabled = true;
};

struct ScreenSize {
  double width = 0, height = 0;
};

// The screen windows are shown on; none by default in the headless UI (VOP_UI_SCREEN="WxH"
// gives one).
std::optional<ScreenSize> mainScreenSize();

class Window : public std::enable_shared_from_this<Window> {
 public:
  // Makes the window and its content from the layout: the controls, the view controller, whose
  // view is then loaded (viewDidLoad).
  static std::shared_ptr<Window> fromLayout(const WindowLayout& layout);

  const std::string& identifier() const { return m_identifier; }
  int width() const { return m_width; }
  int height() const { return m_height; }
  const std::string& title() const { return m_title; }
  void setTitle(const std::string& title);
  // The delegate is not owned.
  void setDelegate(std::weak_ptr<IWindowDelegate> delegate) { m_delegate = std::move(delegate); }
  std::shared_ptr<ViewController> contentViewController() const { return m_content; }
  // Puts another view controller's view in the window: on screen, the former content is told it
  // disappeared (viewDidDisappear) and the new one that it appeared (viewDidAppear). The same or
  // no controller does nothing.
  void setContentViewController(std::shared_ptr<ViewController> content);
  bool isVisible() const { return m_visible; }
  // The key window is the one last put in front that is still on screen.
  bool isKeyWindow() const;
  // The application's key window; null when no window on screen is key.
  static std::shared_ptr<Window> keyWindow();
  // The title-bar button of that number (WindowButtonKind); null for any other number.
  WindowButton* standardWindowButton(int number);

  // Frame: origin (bottom left) and size.
  double x() const { return m_x; }
  double y() const { return m_y; }
  void setFrameOrigin(double x, double y);
  // The screen that holds the window; none when it is on none.
  std::optional<ScreenSize> screen() const { return m_visible ? mainScreenSize() : std::nullopt; }
  unsigned styleMask() const { return m_style; }
  void setStyleMask(unsigned style);
  const std::string& backgroundColor() const { return m_background; }
  // "#RRGGBB" with its opacity.
  void setBackgroundColor(const std::string& hex, double opacity = 1.0);

  // Puts the window on screen (once; again while shown does nothing) and makes it key: the first
  // time its views' cursor rectangles are set up and its content is told (viewDidAppear).
  void makeKeyAndOrderFront();
  // The close control: asks the delegate, then closes.
  void performClose();
  // Closes the window: the delegate's windowWillClose, then it leaves the screen and its content
  // is told (viewDidDisappear). Closing a window that is not on screen does nothing.
  void close();

 private:
  friend class Storyboard;
  Window() = default;
  // Makes the layout's content view controller with its controls and loads its view
  // (viewDidLoad); window: the window that will show it, null for none yet.
  static std::shared_ptr<ViewController> loadContent(const WindowLayout& layout, const std::shared_ptr<Window>& window);
  std::string m_identifier;
  std::string m_title;
  int m_width = 0, m_height = 0;
  std::weak_ptr<IWindowDelegate> m_delegate;
  std::shared_ptr<ViewController> m_content;
  bool m_visible = false;
  bool m_closed = false;
  std::unique_ptr<WindowButton> m_buttons[3];
  double m_x = 0, m_y = 0;
  unsigned m_style = kWindowTitled | kWindowClosable | kWindowMiniaturizable | kWindowResizable;
  std::string m_background;
};

class WindowController {
 public:
  explicit WindowController(WindowLayout layout) : m_layout(std::move(layout)) {}
  const std::string& identifier() const { return m_layout.identifier; }
  // The window, made from the layout on first use (its view loads then).
  std::shared_ptr<Window> window();
  std::shared_ptr<ViewController> contentViewController() { return window()->contentViewController(); }
  // Shows the window.
  void showWindow();

 private:
  WindowLayout m_layout;
  std::shared_ptr<Window> m_window;
};

// A named set of window layouts, in place of an interface file.
class Storyboard {
 public:
  Storyboard(std::string name, std::vector<WindowLayout> windows);
  const std::string& name() const { return m_name; }
  // A new controller for the identifier; null when the storyboard has none.
  std::shared_ptr<WindowController> instantiateController(const std::string& identifier) const;
  // The content view controller of the identifier's layout alone, its view loaded, in no window
  // (for Window::setContentViewController or as a subview); null when the storyboard has none.
  std::shared_ptr<ViewController> instantiateViewController(const std::string& identifier) const;

  // The program's storyboards: add replaces one of the same name; named gives null for none.
  static void add(std::shared_ptr<const Storyboard> storyboard);
  static std::shared_ptr<const Storyboard> named(const std::string& name);

 private:
  std::string m_name;
  std::vector<WindowLayout> m_windows;
};

}  // namespace vop::platform
