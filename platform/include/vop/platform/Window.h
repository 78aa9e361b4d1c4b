// Application windows: a layout of our own (a storyboard: a table in code of windows by controller
// identifier, each with its controls and the view controller that fills it), window controllers,
// windows with a delegate, view controllers and their controls (text fields, buttons). Everything
// here runs on the main thread.
//
// Headless records (HeadlessUi.h), one per change, in the order made:
//   "window <identifier> open|show|close", "window <identifier> title <title>",
//   "text <name> value <text>", "button <name> title <title>", "<text|button> <name> hidden|shown",
//   "button <name> click"
// A window's controls are recorded with their layout values when its view loads.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vop::platform {

class Window;
class ViewController;
class WebView;
class ProgressIndicator;

enum class ControlKind { TextField, Button, WebView, ProgressIndicator };

// One control of a window's layout.
struct ControlLayout {
  ControlKind kind = ControlKind::TextField;
  std::string name;    // the outlet name, unique in its window
  std::string text;    // a text field's value, a button's title
  std::string action;  // a button's action, handed to the view controller
  bool hidden = false;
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

class Control {
 public:
  Control(ControlKind kind, std::string name, bool hidden);
  virtual ~Control() = default;
  ControlKind kind() const { return m_kind; }
  const std::string& name() const { return m_name; }
  bool isHidden() const { return m_hidden; }
  void setHidden(bool hidden);

 protected:
  void show(const std::string& detail) const;  // one change, to the UI in force

 private:
  ControlKind m_kind;
  std::string m_name;
  bool m_hidden;
};

class TextField : public Control {
 public:
  TextField(std::string name, std::string value, bool hidden);
  const std::string& stringValue() const { return m_value; }
  void setStringValue(const std::string& value);

 private:
  std::string m_value;
};

class Button : public Control {
 public:
  Button(std::string name, std::string title, bool hidden);
  const std::string& title() const { return m_title; }
  void setTitle(const std::string& title);
  void setAction(std::function<void()> action) { m_action = std::move(action); }
  // The user's click: recorded, then the action runs (nothing for a hidden button).
  void performClick();

 private:
  std::string m_title;
  std::function<void()> m_action;
};

// The controls of a window's content, and the window they are in.
class View {
 public:
  std::shared_ptr<TextField> textField(const std::string& name) const;
  std::shared_ptr<Button> button(const std::string& name) const;
  // A button by its name, else by its title.
  std::shared_ptr<Button> findButton(const std::string& nameOrTitle) const;
  // The first web view among the controls; null when none.
  std::shared_ptr<WebView> firstWebView() const;
  std::shared_ptr<ProgressIndicator> progressIndicator(const std::string& name) const;
  const std::vector<std::shared_ptr<Control>>& controls() const { return m_controls; }
  // The window showing the view; null when none.
  std::shared_ptr<Window> window() const { return m_window.lock(); }

 private:
  friend class Window;
  std::vector<std::shared_ptr<Control>> m_controls;
  std::weak_ptr<Window> m_window;
};

class ViewController {
 public:
  virtual ~ViewController() = default;
  View& view() { return m_view; }
  const View& view() const { return m_view; }
  const std::string& title() const { return m_title; }
  // The title of the content view controller is its window's title.
  void setTitle(const std::string& title);

  // Once, when the view has been loaded from the layout.
  virtual void viewDidLoad() {}
  // When the window showing the view has closed.
  virtual void viewDidDisappear() {}
  // A button's action, by the name given in the layout.
  virtual void performAction(const std::string& action) { (void)action; }

 private:
  View m_view;
  std::string m_title;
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
  bool isVisible() const { return m_visible; }
  bool isKeyWindow() const { return m_visible && m_key; }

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

  // Puts the window on screen (once; again while shown does nothing).
  void makeKeyAndOrderFront();
  // The close control: asks the delegate, then closes.
  void performClose();
  // Closes the window: the delegate's windowWillClose, then it leaves the screen and its content
  // is told (viewDidDisappear). Closing a window that is not on screen does nothing.
  void close();

 private:
  Window() = default;
  std::string m_identifier;
  std::string m_title;
  int m_width = 0, m_height = 0;
  std::weak_ptr<IWindowDelegate> m_delegate;
  std::shared_ptr<ViewController> m_content;
  bool m_visible = false;
  bool m_closed = false;
  bool m_key = false;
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

  // The program's storyboards: add replaces one of the same name; named gives null for none.
  static void add(std::shared_ptr<const Storyboard> storyboard);
  static std::shared_ptr<const Storyboard> named(const std::string& name);

 private:
  std::string m_name;
  std::vector<WindowLayout> m_windows;
};

}  // namespace vop::platform
