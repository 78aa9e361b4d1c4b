// The UI layer: what the plug-ins and applications show (modal progress windows, alerts, file
// choosers, application windows) and the opener of web addresses, behind one small interface. On
// this platform the implementation in force is the headless one (HeadlessUi.h), which records what
// would be shown and takes scripted answers. Application windows and their controls: Window.h;
// the application life cycle and main queue: Application.h; addresses: Workspace.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vop::platform {

// How a modal progress window ended.
enum class ProgressOutcome : int { Succeeded = 0, Failed = 1, Cancelled = 2 };
const char* outcomeName(ProgressOutcome outcome);

struct ProgressWindowSpec {
  std::string title = "Progress";
  std::string cancelText = "Cancel";
  int width = 440;
  int height = 100;
  std::uint16_t colour[3] = {0, 0, 0};  // background, 16 bits a channel
};

// A modal progress window with a bar (0 to 100) and a Cancel button, shown once. runModal runs on
// the UI thread; setProgress and close may come from any thread. Progress is dropped while the
// window is not open; a close asked for before runModal is kept (the window closes as soon as it
// is up), one after the window closed is dropped.
class IProgressWindow {
 public:
  virtual ~IProgressWindow() = default;
  // Shows the window and runs its modal loop on the calling thread until this window closes,
  // through close() or its Cancel button (which calls onCancel first). Closing any other window
  // does not end it. Returns how it closed.
  virtual ProgressOutcome runModal(std::function<void()> onCancel) = 0;
  virtual void setProgress(double percent) = 0;
  virtual void close(ProgressOutcome outcome) = 0;
};

struct AlertSpec {
  std::string title;
  std::string message;
  std::vector<std::string> buttons;  // the first is the default
};

struct FileChooserSpec {
  std::string title;
  bool chooseFolders = false;  // folders instead of files
};

class Window;

class IUi {
 public:
  virtual ~IUi() = default;
  virtual std::unique_ptr<IProgressWindow> createProgressWindow(const ProgressWindowSpec& spec) = 0;
  // Runs the alert modally; the index of the button pressed, -1 when closed without one.
  virtual int showAlert(const AlertSpec& spec) = 0;
  // Runs the chooser modally; the chosen path (UTF-8), empty when cancelled.
  virtual std::string chooseFile(const FileChooserSpec& spec) = 0;

  // ---- application windows (Window.h) ----
  // Something an application shows was made or changed: the element ("application", "window",
  // "text", "button"), the event or the name of the window or control, and the detail, in the
  // form of the headless records (HeadlessUi.h). A real UI redraws; the headless one records.
  virtual void showChange(const std::string& element, const std::string& event, const std::string& detail) = 0;
  // The window is on screen. The user's actions on it reach the application through its main
  // queue (Application.h), or at once when no application runs.
  virtual void windowShown(const std::shared_ptr<Window>& window) = 0;

  // ---- addresses (Workspace.h) ----
  // Hands a web address (isWebAddress) to the user's browser; anything else is refused. True when
  // handed on.
  virtual bool openAddress(const std::string& address) = 0;
  // Opens a file in the user's default application for its type (a file of the program's own,
  // such as a bundle resource). True when it was handed on.
  virtual bool openFile(const std::string& path) = 0;
};

// The UI in force: unless set, a headless UI configured from the environment (HeadlessUi.h),
// made on first use.
std::shared_ptr<IUi> ui();
// Replaces the UI in force (null: back to the headless one from the environment); returns the
// previous one.
std::shared_ptr<IUi> setUi(std::shared_ptr<IUi> replacement);

}  // namespace vop::platform
