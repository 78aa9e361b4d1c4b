/*
 * Fills the settings screen and its logo view with localized texts, and opens the agreement and
 * licence files. viewDidLoad must find the controls before refreshUI runs, because refreshUI
 * silently skips those that are null. The resident check box is loaded from Defaults there and
 * written back by onResidentBtnClicked when it is pressed. The file lookups have forms that take
 * the resources folder as a parameter; the forms without it pass the main bundle's folder.
 */
#include "signin/SettingsView.h"

#include <cctype>
#include <cstdio>

#include "signin/Alerts.h"
#include "signin/Constants.h"
#include "signin/Defaults.h"
#include "signin/Identity.h"
#include "vop/platform/Localization.h"
#include "vop/platform/Workspace.h"

namespace signin {

namespace {

Rgba highlight() { return colorOf(Constants::highlightColor.hex, Constants::highlightColor.opacity); }

}  // namespace

void SettingsView::viewDidLoad() {
  ViewController::viewDidLoad();
  // The layout's connections.
  versionLbl = outlet<vop::platform::TextField>(view(), "versionLbl");
  linkLbl1 = outlet<HyperlinkTextField>(view(), "linkLbl1");
  linkLbl2 = outlet<HyperlinkTextField>(view(), "linkLbl2");
  linkLbl3 = outlet<HyperlinkTextField>(view(), "linkLbl3");
  residentBtn = outlet<vop::platform::Button>(view(), "residentBtn");
  aboutLbl = outlet<vop::platform::TextField>(view(), "aboutLbl");
  copyrightLbl = outlet<vop::platform::TextField>(view(), "copyrightLbl");
  refreshUI();
}

void SettingsView::refreshUI() {
  if (linkLbl1) linkLbl1->setStringValue(localized("STRID_SS_MENU_EULA"));
  if (linkLbl2) linkLbl2->setStringValue(localized("STRID_privacy_policy"));
  if (linkLbl3) linkLbl3->setStringValue(localized("STRID_license_information"));
  if (linkLbl1) linkLbl1->clickAction = [] { vop::platform::openFile(getEulaPath()); };
  if (linkLbl3) linkLbl3->clickAction = [] { showLicense(); };
  for (const auto& link : {linkLbl1, linkLbl2, linkLbl3}) {
    if (link) link->setTextColor(highlight());
  }
  if (aboutLbl) aboutLbl->setStringValue(localized("STRID_title_aboutQRW"));
  if (residentBtn) {
    residentBtn->setTitle(localized("STRID_resident_QRW"));
    residentBtn->setOn(Defaults().settingsResident());
    // The action is stored in the button, so it holds screen and button weakly; a strong reference
    // to the button would make it own itself. A press after the screen is gone does nothing.
    std::weak_ptr<SettingsView> self = weak_from_this();
    std::weak_ptr<vop::platform::Button> sender = residentBtn;
    residentBtn->setAction([self, sender] {
      const auto screen = self.lock();
      if (screen) screen->onResidentBtnClicked(sender.lock());
    });
  }
  if (versionLbl) versionLbl->setStringValue("Ver. " + Identity::shortVersionString());
  if (copyrightLbl) copyrightLbl->setStringValue(localized("STRID_copyright_mac"));
}

void SettingsView::onResidentBtnClicked(const std::shared_ptr<vop::platform::View>& sender) {
  // A null sender, or a view that is not a button, leaves the stored setting unchanged.
  const auto button = std::dynamic_pointer_cast<vop::platform::Button>(sender);
  if (!button) return;
  Defaults().setSettingsResident(button->isOn());
}

std::string SettingsView::getEulaPath() { return getEulaPath(vop::platform::mainBundleResources()); }

std::string SettingsView::getEulaPath(const std::string& resourcesFolder) {
  // Two letters or "US": no other text of the locale reaches the resource's path.
  std::string region = vop::platform::localeRegionCode().value_or("US");
  // The cast to unsigned char is needed because tolower is undefined for negative char values.
  for (char& c : region) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto fallback = vop::platform::pathForResource("/EULA/EULA_us", "rtf", resourcesFolder);
  // A region of "JP" looks for EULA_jp.rtf. If that is absent the path of EULA_us.rtf is returned,
  // and if both are absent an empty string.
  const auto own = vop::platform::pathForResource("/EULA/EULA_" + region, "rtf", resourcesFolder);
  return own ? *own : fallback.value_or(std::string());
}

void SettingsView::showLicense() { showLicense(vop::platform::mainBundleResources()); }

void SettingsView::showLicense(const std::string& resourcesFolder) {
  // Without the file nothing is opened, and the failure shows only as a line on standard output.
  if (const auto path = vop::platform::pathForResource("License", "txt", resourcesFolder)) {
    vop::platform::openFile(*path);
    return;
  }
  std::puts("[Error] Can not found License.txt file at resource path");
  std::fflush(stdout);
}

// Only the addresses are set here. The label and link stay null until assigned from outside, as
// makeLogo does.
LogoView::LogoView(std::string name, vop::platform::Rect frame)
    : View(std::move(name), false, frame),
      downloadUrl(Constants::qrwDownloadUrl()),
      updateUrl(Constants::qrwDownloadUrl()),
      releaseNoteUrl(Constants::supportSiteUrl() + "/releasenote/suite/") {}

void LogoView::awakeFromNib() {
  View::awakeFromNib();
  // Both controls may still be null at this point, so each is tested before use.
  if (releaseNoteLink) {
    releaseNoteLink->setStringValue(localized("STRID_cmn_releasenote"));
    releaseNoteLink->setTextColor(highlight());
  }
  // The link is converted to the label's pointer type because a braced list in a range-for needs
  // one common element type.
  for (const auto& label : {versionLbl, std::shared_ptr<vop::platform::TextField>(releaseNoteLink)}) {
    if (label) label->setFont(vop::platform::Font::system(12));
  }
}

}  // namespace signin
