// The settings and about screen, the logo view, and the two class operations for the licence
// documents that the agreement screen and the application menu use too.
#pragma once

#include <memory>
#include <string>
#include <variant>

#include "signin/Controls.h"
#include "vop/platform/Window.h"

namespace signin {

class SettingsView : public vop::platform::ViewController, public std::enable_shared_from_this<SettingsView> {
 public:
  // Connects the layout's controls, then refreshUI.
  void viewDidLoad() override;
  // Fills every control: link texts, click actions and colour, about line, the resident box,
  // version and copyright lines.
  void refreshUI();
  // The resident box's action: a button writes the resident setting with its state (which
  // registers or removes the login item and posts "ResidentChanged"); any other sender does
  // nothing.
  void onResidentBtnClicked(const std::shared_ptr<vop::platform::View>& sender);

  // The licence agreement for the user's region: "/EULA/EULA_<region in lower case>.rtf" of the
  // bundle's resources, else the fallback "/EULA/EULA_us.rtf"; the region is that of
  // vop::platform::localeRegionCode (two letters), "US" without one. Empty when even the fallback
  // is missing.
  static std::string getEulaPath();
  static std::string getEulaPath(const std::string& resourcesFolder);
  // Opens "License.txt" of the bundle's resources in the user's default application, or writes
  // "[Error] Can not found License.txt file at resource path" to standard output when it is missing.
  static void showLicense();
  static void showLicense(const std::string& resourcesFolder);

  // The layout's controls.
  std::shared_ptr<vop::platform::TextField> versionLbl;
  std::shared_ptr<HyperlinkTextField> linkLbl1;
  std::shared_ptr<HyperlinkTextField> linkLbl2;
  std::shared_ptr<HyperlinkTextField> linkLbl3;
  std::shared_ptr<vop::platform::Button> residentBtn;
  std::shared_ptr<vop::platform::TextField> aboutLbl;
  std::shared_ptr<vop::platform::TextField> copyrightLbl;
  std::string ppUrlStr;
  bool syncPpToRemote = false;
};

// A version label and a release-note link.
class LogoView : public vop::platform::View {
 public:
  struct Version {
    std::string text;
  };
  struct Download {
    std::string text;
  };
  struct Update {
    std::string text;
    std::string noteUrl;
    std::string ver;
    std::string txt;
  };
  using State = std::variant<Version, Download, Update>;

  explicit LogoView(std::string name = {}, vop::platform::Rect frame = {});
  // The link's text and colour, then the system font of size 12 for both labels.
  void awakeFromNib() override;

  std::shared_ptr<vop::platform::TextField> versionLbl;
  std::shared_ptr<HyperlinkTextField> releaseNoteLink;
  std::string downloadUrl;
  std::string updateUrl;
  std::string releaseNoteUrl;
  bool hasFixHeight = false;
  State state = Version{"Ver. 0.0.00"};
};

}  // namespace signin
