// The licence-agreement screen (three lines and a link to the agreement for the user's region,
// in a long and a short mode) and the loading screen.
#pragma once

#include <memory>

#include "signin/Controls.h"
#include "vop/platform/WebView.h"
#include "vop/platform/Window.h"

namespace signin {

// How the user's acceptance of the agreement reaches the screen's owner.
class EulaViewDelegate {
 public:
  virtual ~EulaViewDelegate() = default;
  virtual void onAcceptClicked(vop::platform::View* sender) = 0;
};

// The layout's action of the control that accepts the agreement.
inline constexpr const char* kEulaAcceptAction = "onAcceptClicked";
// How far the last line and the link move up in the short mode.
inline constexpr double kEulaShortModeShift = 32;

class EulaView : public vop::platform::ViewController {
 public:
  // Connects the layout's controls, then updateUI(false).
  void viewDidLoad() override;
  void viewDidAppear() override;
  // Writes "[EulaView] viewDidDisappear" to standard output.
  void viewDidDisappear() override;
  // The accept control tells the delegate.
  void performAction(const std::string& action) override;
  // Texts, the link's click action, colour and centring, then the mode: short (true) hides the
  // middle line and moves the last line and the link 32 points up; long puts them back.
  void updateUI(bool isShort);

  std::shared_ptr<EulaViewDelegate> delegate;
  std::shared_ptr<vop::platform::TextField> label1;
  std::shared_ptr<vop::platform::TextField> label2;
  std::shared_ptr<vop::platform::TextField> label3;
  std::shared_ptr<HyperlinkTextField> linkLbl;
  bool isShortMode = false;
};

// A spinning progress indicator while on screen.
class LoadingView : public vop::platform::ViewController {
 public:
  void viewDidLoad() override;
  void viewDidAppear() override;
  void viewDidDisappear() override;

  std::shared_ptr<vop::platform::ProgressIndicator> indicator;
};

}  // namespace signin
