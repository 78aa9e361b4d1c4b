/*
 * Connects the dialogs to the command line and to the platform's windows. At launch the delegate
 * picks a mode, creates that mode's window from the storyboard and becomes its delegate, so that
 * closing the window ends the application. The view controllers fill their controls in viewDidLoad
 * from the process arguments, and performAction turns action names into handler calls. Control
 * names, action names and window identifiers are plain strings that must agree between
 * makeMainStoryboard and the code using them. Every button handler ends by closing its window,
 * which leads to windowWillClose.
 */
#include "notifier/Dialogs.h"

#include <cstdio>

#include "kv/KvCommon.h"
#include "notifier/NotifierLogic.h"
#include "vop/platform/Workspace.h"

namespace notifier {

using vop::platform::Application;
using vop::platform::ControlKind;
using vop::platform::Storyboard;
using vop::platform::WindowLayout;

namespace {

// An empty list stands in when there is no application; selectMode refuses it and
// composeVersionDialog gives no texts for it, so callers need no check of their own.
Arguments processArguments() {
  const Application* app = Application::shared();
  return app ? app->arguments() : Arguments{};
}

void terminateApplication() {
  if (Application* app = Application::shared()) app->terminate();
}

void closeWindowOf(vop::platform::ViewController& controller) {
  if (auto window = controller.view().window()) window->close();
}

// Only web addresses are handed on: any other counts as an address that does not parse.
void openIfWebAddress(const std::string& address) {
  if (vop::platform::isWebAddress(address)) vop::platform::openAddress(address);
}

}  // namespace

void printLine(const std::string& text) {
  // fwrite takes the length from the string, so a text with a zero byte or a percent sign is
  // written unchanged. The flush puts the line out before the program goes on to end.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// ---- the application ----

void AppDelegate::applicationDidFinishLaunching() {
  storyboard = Storyboard::named(kStoryboardName);
  const Arguments arguments = processArguments();
  const ModeChoice choice = selectMode(arguments);
  if (choice.mode == Mode::Refused) {
    printLine(choice.message);
    terminateApplication();
    return;
  }
  const char* identifier = choice.mode == Mode::Version ? kVersionWindowController : kInfoWindowController;
  // Held in a member so that the controller outlives this function, which returns once the window
  // is shown.
  windowController = storyboard ? storyboard->instantiateController(identifier) : nullptr;
  if (!windowController) {
    // Without its window the program would wait for nothing: it ends.
    terminateApplication();
    return;
  }
  // Set before the window is shown, so that no close goes unnoticed. weak_from_this gives a usable
  // pointer only when a shared_ptr owns this delegate, as the make_shared in main provides.
  if (auto window = windowController->window()) window->setDelegate(weak_from_this());
  windowController->showWindow();
}

void AppDelegate::windowWillClose(vop::platform::Window&) { terminateApplication(); }

// ---- the version dialog ----

void ViewController::viewDidLoad() {
  // These names must match the ones in makeMainStoryboard; the results are used below without a
  // null check.
  VersionInfoText = view().textField("VersionInfoText");
  DownloadPageOpenButton = view().button("DownloadPageOpenButton");
  OkButton = view().button("OkButton");

  setTitle(kDialogTitle);
  const Arguments arguments = processArguments();
  VersionInfoText->setStringValue("");
  const std::optional<VersionDialogTexts> texts = composeVersionDialog(arguments, DialogModel::shared());
  // With fewer than 4 arguments the text stays empty and the buttons keep the layout's titles,
  // "Download" and "OK".
  if (!texts) return;
  VersionInfoText->setStringValue(texts->text);
  DownloadPageOpenButton->setTitle(texts->downloadTitle);
  OkButton->setTitle(texts->okTitle);
}

void ViewController::performAction(const std::string& action) {
  if (action == "DownloadPageOpenButton_Clicked")
    DownloadPageOpenButton_Clicked();
  else if (action == "OkButton_Clicked")
    OkButton_Clicked();
}

void ViewController::DownloadPageOpenButton_Clicked() {
  // An address that is not a web address opens nothing, yet the dialog still closes.
  openIfWebAddress(downloadAddress(processArguments()));
  closeWindowOf(*this);
}

void ViewController::OkButton_Clicked() { closeWindowOf(*this); }

// ---- the news dialog ----

void InfoViewController::viewDidLoad() {
  information = view().textField("information");
  dateLabel = view().textField("dateLabel");
  titleLabel = view().textField("titleLabel");
  descriptionLabel = view().textField("descriptionLabel");
  detailsButton = view().button("detailsButton");
  okButton = view().button("okButton");

  const NewsDialogTexts texts = fillNewsDialog(processArguments(), DialogModel::shared());
  information->setStringValue(texts.heading);
  if (texts.date) dateLabel->setStringValue(*texts.date);
  if (texts.title) titleLabel->setStringValue(*texts.title);
  if (texts.description) descriptionLabel->setStringValue(*texts.description);
  // Kept for detailsButtonClicked, which works from these two members and does not read the
  // arguments again.
  m_linkUrl = texts.linkUrl;
  m_countPath = texts.countPath;
  if (texts.detailsHidden) detailsButton->setHidden(true);
  if (texts.detailsTitle) detailsButton->setTitle(*texts.detailsTitle);
  if (texts.closeTitle) okButton->setTitle(*texts.closeTitle);
}

void InfoViewController::performAction(const std::string& action) {
  if (action == "detailsButtonClicked")
    detailsButtonClicked();
  else if (action == "okButtonClicked")
    okButtonClicked();
}

void InfoViewController::detailsButtonClicked() {
  // The click is counted before the link is opened, and a failed count closes the dialog without
  // opening it. An empty folder path means that no counting was asked for, so the link is opened
  // directly.
  if (!m_countPath.empty()) {
    const CountOutcome outcome = countClick(m_countPath);
    if (!outcome.counted) {
      printLine(kCounterFailurePrefix + outcome.error);
      closeWindowOf(*this);
      return;
    }
  }
  if (!m_linkUrl.empty()) openIfWebAddress(m_linkUrl);
  closeWindowOf(*this);
}

void InfoViewController::okButtonClicked() { closeWindowOf(*this); }

// ---- the layout ----

std::shared_ptr<const Storyboard> makeMainStoryboard() {
  WindowLayout version;
  version.identifier = kVersionWindowController;
  version.title = kDialogTitle;
  version.width = 460;
  version.height = 180;
  // The second string of each entry is the control's name, and the fourth is the action that
  // performAction compares letter for letter; an action renamed on one side alone would make the
  // button do nothing.
  version.controls = {
      {ControlKind::TextField, "VersionInfoText", "", "", false},
      {ControlKind::Button, "DownloadPageOpenButton", "Download", "DownloadPageOpenButton_Clicked", false},
      {ControlKind::Button, "OkButton", "OK", "OkButton_Clicked", false},
  };
  version.makeContent = [] { return std::make_shared<ViewController>(); };

  WindowLayout news;
  news.identifier = kInfoWindowController;
  news.title = "News";
  news.width = 520;
  news.height = 320;
  news.controls = {
      {ControlKind::TextField, "information", kDialogTitle, "", false},
      {ControlKind::TextField, "dateLabel", "", "", false},
      {ControlKind::TextField, "titleLabel", "", "", false},
      {ControlKind::TextField, "descriptionLabel", "", "", false},
      {ControlKind::Button, "detailsButton", "Details", "detailsButtonClicked", false},
      {ControlKind::Button, "okButton", "Close", "okButtonClicked", false},
  };
  news.makeContent = [] { return std::make_shared<InfoViewController>(); };

  return std::make_shared<Storyboard>(kStoryboardName, std::vector<WindowLayout>{version, news});
}

}  // namespace notifier
