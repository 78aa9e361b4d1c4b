/*
 * Describes the program's screens as data and decides whether the agreement has to be shown.
 * screenScenes pairs each identifier with a list of controls and a function that makes the view
 * controller, so a controller comes into being only when that function is called. The control
 * names are the link between the two sides: PpView and SettingsView look their controls up by
 * these strings. agreementRoute stands apart from the layouts and compares the stored agreement
 * version and country with the current ones.
 */
#include "signin/Scenes.h"

#include "signin/Alerts.h"
#include "signin/Constants.h"
#include "signin/Defaults.h"
#include "signin/EulaView.h"
#include "signin/PpView.h"
#include "signin/SettingsView.h"
#include "signin/TELKOApi.h"

namespace signin {

using vop::platform::ControlKind;
using vop::platform::ControlLayout;
using vop::platform::Rect;
using vop::platform::View;
using vop::platform::WindowLayout;

namespace {

std::shared_ptr<View> makeLink(const ControlLayout& c) {
  return std::make_shared<HyperlinkTextField>(c.name, c.text, c.hidden);
}

std::shared_ptr<View> makeCheckBox(const ControlLayout& c) {
  auto box = std::make_shared<vop::platform::Button>(c.name, c.text, c.hidden);
  // SettingsView sets and reads the on state of this button for the resident setting.
  box->setButtonType(vop::platform::ButtonType::Switch);
  return box;
}

// The logo view with its version label and release-note link.
std::shared_ptr<View> makeLogo(const ControlLayout& c) {
  auto logo = std::make_shared<LogoView>(c.name, c.frame);
  logo->versionLbl = std::make_shared<vop::platform::TextField>("logoVersionLbl", "Ver. 0.0.00", false);
  // Frames are relative to the logo: the link fills heights 0 to 18 and the label 24 to 42, which
  // is the full height of the 42-point logo frame given in screenScenes.
  logo->versionLbl->setFrame({0, 24, c.frame.width, 18});
  logo->releaseNoteLink = std::make_shared<HyperlinkTextField>("releaseNoteLink", "", false);
  logo->releaseNoteLink->setFrame({0, 0, 120, 18});
  logo->addSubview(logo->versionLbl);
  logo->addSubview(logo->releaseNoteLink);
  return logo;
}

// Fills in what the screens share, title and size, so that a caller gives only identifier,
// controls and controller factory. Both the list and the factory are taken by value and moved into
// the layout.
WindowLayout scene(const char* identifier, std::vector<ControlLayout> controls,
                   std::function<std::shared_ptr<vop::platform::ViewController>()> make) {
  WindowLayout layout;
  layout.identifier = identifier;
  layout.title = "VopExternalTool";
  layout.width = Constants::maxSize.width;
  layout.height = Constants::maxSize.height;
  layout.controls = std::move(controls);
  layout.makeContent = std::move(make);
  return layout;
}

}  // namespace

std::vector<WindowLayout> screenScenes() {
  // The agreement: the last line and the link stand one line (32 points) below the middle line,
  // whose place they take in the short mode.
  WindowLayout eula =
      scene(kEulaViewController,
            {
                {ControlKind::TextField, "label1", "", "", false, Rect{60, 340, 600, 48}},
                {ControlKind::TextField, "label2", "", "", false, Rect{60, 300, 600, 32}},
                {ControlKind::TextField, "label3", "", "", false, Rect{60, 268, 600, 32}},
                {ControlKind::TextField, "linkLbl", "", "", false, Rect{0, 236, 100, 20}, makeLink},
                {ControlKind::Button, "acceptBtn", "OK", kEulaAcceptAction, false, Rect{300, 60, 120, 32},
                 [](const ControlLayout& c) {
                   // The localized text is looked up when the button is made and takes the place
                   // of the "OK" in the layout entry.
                   return std::make_shared<vop::platform::Button>(c.name, localized("STRID_CMN_OK_ALL"), c.hidden);
                 }},
            },
            [] { return std::make_shared<EulaView>(); });
  WindowLayout loading = scene(kLoadingViewController,
                               {{ControlKind::ProgressIndicator, "indicator", "", "", false, Rect{344, 234, 32, 32}}},
                               [] { return std::make_shared<LoadingView>(); });
  // The indicator starts hidden and PpView::startIndicator reveals it. Its frame is centred on the
  // web view: 344 + 16 = 360 is half of 720, and 234 + 16 = 250 is half of 500.
  WindowLayout pp = scene(kPpViewController,
                          {
                              {ControlKind::WebView, "webView", "", "", false, Rect{0, 0, 720, 500}},
                              {ControlKind::ProgressIndicator, "indicator", "", "", true, Rect{344, 234, 32, 32}},
                          },
                          [] { return std::make_shared<PpView>(); });
  // Most texts are empty here because SettingsView::refreshUI fills them in. Renaming a control
  // without changing the lookup in SettingsView::viewDidLoad would leave it blank, since refreshUI
  // skips controls it did not find.
  WindowLayout settings =
      scene(kSettingsViewController,
            {
                {ControlKind::TextField, "logo", "", "", false, Rect{40, 400, 300, 42}, makeLogo},
                {ControlKind::TextField, "versionLbl", "", "", false, Rect{40, 360, 300, 20}},
                {ControlKind::TextField, "aboutLbl", "", "", false, Rect{40, 320, 640, 32}},
                {ControlKind::TextField, "linkLbl1", "", "", false, Rect{40, 270, 200, 20}, makeLink},
                {ControlKind::TextField, "linkLbl2", "", "", false, Rect{40, 240, 200, 20}, makeLink},
                {ControlKind::TextField, "linkLbl3", "", "", false, Rect{40, 210, 200, 20}, makeLink},
                {ControlKind::Button, "residentBtn", "", "", false, Rect{40, 160, 400, 20}, makeCheckBox},
                {ControlKind::TextField, "copyrightLbl", "", "", false, Rect{40, 20, 640, 20}},
            },
            [] { return std::make_shared<SettingsView>(); });
  return {eula, loading, pp, settings};
}

// The version is checked first, so an outdated agreement gives "first" whatever the country. With
// the version current, a recorded "JP" against a locale of "US" gives regionChanged, while no
// recorded country gives none.
AgreementRoute agreementRoute() {
  const Defaults defaults;
  if (defaults.eulaVersion() != Constants::eulaVersion) return AgreementRoute::first;
  const std::string recorded = defaults.lastEulaCountry();
  std::string country = TELKOApi::localeCountry();
  // A locale without a country counts as "US", the same default that TELKOApi::loginUrl uses.
  if (country.empty()) country = "US";
  return recorded.empty() || recorded == country ? AgreementRoute::none : AgreementRoute::regionChanged;
}

}  // namespace signin
