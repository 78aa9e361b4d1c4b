// The notifier's application delegate, its two dialogs and its layout ("Main").
#pragma once

#include <memory>
#include <string>

#include "vop/platform/Application.h"
#include "vop/platform/Window.h"

namespace notifier {

// Starts the run: selects the mode and shows its dialog; ends the application when the dialog's
// window closes.
class AppDelegate : public vop::platform::IApplicationDelegate,
                    public vop::platform::IWindowDelegate,
                    public std::enable_shared_from_this<AppDelegate> {
 public:
  void applicationDidFinishLaunching() override;
  bool applicationShouldTerminateAfterLastWindowClosed() override { return true; }
  void windowWillClose(vop::platform::Window& window) override;

  std::shared_ptr<const vop::platform::Storyboard> storyboard;
  std::shared_ptr<vop::platform::WindowController> windowController;
};

// The version dialog.
class ViewController : public vop::platform::ViewController {
 public:
  void viewDidLoad() override;
  void performAction(const std::string& action) override;
  void DownloadPageOpenButton_Clicked();
  void OkButton_Clicked();

 private:
  std::shared_ptr<vop::platform::TextField> VersionInfoText;
  std::shared_ptr<vop::platform::Button> DownloadPageOpenButton;
  std::shared_ptr<vop::platform::Button> OkButton;
};

// The news dialog with its click counter.
class InfoViewController : public vop::platform::ViewController {
 public:
  void viewDidLoad() override;
  void performAction(const std::string& action) override;
  void detailsButtonClicked();
  void okButtonClicked();

  const std::string& linkUrl() const { return m_linkUrl; }
  const std::string& countPath() const { return m_countPath; }

 private:
  std::shared_ptr<vop::platform::TextField> information, dateLabel, titleLabel, descriptionLabel;
  std::shared_ptr<vop::platform::Button> detailsButton, okButton;
  std::string m_linkUrl;
  std::string m_countPath;
};

// The layout "Main": the windows "VersionWindowController" and "InfoWindowContoroller".
std::shared_ptr<const vop::platform::Storyboard> makeMainStoryboard();

// Writes one line (the text and a line feed) to standard output.
void printLine(const std::string& text);

}  // namespace notifier
