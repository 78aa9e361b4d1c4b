/*
 * Drives two screens of the sign-in window: the licence agreement page and a loading page with a
 * spinner. The agreement page looks up its controls once on loading, fills in localized text, and
 * hands the accept action to its delegate. Its layout has a normal and a short form, and a
 * remembered mode keeps repeated updates from moving the controls twice.
 */
#include "signin/EulaView.h"

#include <cstdio>

#include "signin/Alerts.h"
#include "signin/Constants.h"
#include "signin/SettingsView.h"
#include "vop/platform/Workspace.h"

namespace signin {

void EulaView::viewDidLoad() {
  ViewController::viewDidLoad();
  label1 = outlet<vop::platform::TextField>(view(), "label1");
  label2 = outlet<vop::platform::TextField>(view(), "label2");
  label3 = outlet<vop::platform::TextField>(view(), "label3");
  linkLbl = outlet<HyperlinkTextField>(view(), "linkLbl");
  updateUI(false);
}

void EulaView::viewDidAppear() {
  ViewController::viewDidAppear();
  removeFullScreenButton(0.25);
}

void EulaView::viewDidDisappear() {
  ViewController::viewDidDisappear();
  std::puts("[EulaView] viewDidDisappear");
  std::fflush(stdout);
}

// Actions other than accept are ignored, and without a delegate the accept action does nothing.
void EulaView::performAction(const std::string& action) {
  if (action != kEulaAcceptAction) return;
  // A copy: the delegate may replace itself.
  const std::shared_ptr<EulaViewDelegate> told = delegate;
  if (told) told->onAcceptClicked(view().button("acceptBtn").get());
}

// Texts and link are refreshed on each call, but the shift below runs only when the mode changes.
void EulaView::updateUI(bool isShort) {
  if (label1) label1->setStringValue(localized("STRID_description_of_application_qrw"));
  if (label2) label2->setStringValue(localized("STRID_after_change_region_description"));
  if (label3) label3->setStringValue(localized("STRID_agree_to_following_2"));
  if (linkLbl) {
    linkLbl->setStringValue(localized("STRID_SS_MENU_EULA"));  // also fits the link to its text
    linkLbl->clickAction = [] { vop::platform::openFile(SettingsView::getEulaPath()); };
    linkLbl->setTextColor(colorOf(Constants::highlightColor.hex, Constants::highlightColor.opacity));
    // The frame is read after the text is set, since fitting changes its width. A 100-wide link in
    // a 400-wide view gets x = 150.
    const vop::platform::Rect frame = linkLbl->frame();
    linkLbl->setFrameOrigin((view().frame().width - frame.width) / 2, frame.y);
  }
  // Without this return a second call with the same mode would shift the controls again.
  if (isShort == isShortMode) return;
  isShortMode = isShort;
  // Shifts are relative, so entering and leaving short mode use opposite signs and cancel out.
  const double d = isShort ? kEulaShortModeShift : -kEulaShortModeShift;
  if (label2) label2->setHidden(isShort);
  if (label3) setOriginBy(*label3, 0, d);
  if (linkLbl) setOriginBy(*linkLbl, 0, d);
}

void LoadingView::viewDidLoad() {
  ViewController::viewDidLoad();
  indicator = view().progressIndicator("indicator");
  if (indicator) indicator->startAnimation();
}

void LoadingView::viewDidAppear() {
  ViewController::viewDidAppear();
  removeFullScreenButton(0.25);
}

void LoadingView::viewDidDisappear() {
  if (indicator) indicator->stopAnimation();
  ViewController::viewDidDisappear();
}

}  // namespace signin
