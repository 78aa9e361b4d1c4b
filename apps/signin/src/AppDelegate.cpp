/*
 * Runs the application from launch to end: it sends standard error to the day's log, builds and
 * translates the menus, then either signs the user out or opens the main window. showMainWindow
 * picks that window's content from the recorded agreement, so an acceptance is recorded first and
 * then calls it again. The settings and privacy-policy windows share showScreen. A sign-out has a
 * local part and a server part, and two flags decide which of them ends the process. Quitting
 * first saves the changes of the local data store.
 */
#include "signin/AppDelegate.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "kv/KvCommon.h"
#include "kv/KvFileSystem.h"
#include "kv/KvString.h"
#include "signin/Alerts.h"
#include "signin/Constants.h"
#include "signin/Defaults.h"
#include "signin/Fetcher.h"
#include "signin/Identity.h"
#include "signin/Limits.h"
#include "signin/News.h"
#include "signin/PpView.h"
#include "signin/Process.h"
#include "signin/Scenes.h"
#include "signin/SettingsView.h"
#include "signin/StartOptions.h"
#include "signin/TELKOApi.h"
#include "signin/TokenStore.h"
#include "signin/ViewController.h"
#include "vop/platform/HttpFetch.h"
#include "vop/platform/Localization.h"
#include "vop/platform/Notifications.h"
#include "vop/platform/ObjectStore.h"
#include "vop/platform/SystemServices.h"
#include "vop/platform/Ui.h"
#include "vop/platform/WebView.h"
#include "vop/platform/Workspace.h"
#include "zenoth/module/ServiceLog.h"
#include "zenoth/module/ServiceSettings.h"

namespace signin {

using vop::platform::Application;

namespace {

void diagnostic(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// The lines of the shared token-file unit (a set that may not be written, ...) go to the day's log.
void serviceLine(int, const char*, const char* message) { logLine(message); }

// The application's standard presentation of an error: an alert with its description. Answers
// whether the error was recovered (never: it offers no recovery).
bool presentError(const std::string& description) {
  vop::platform::ui()->showAlert({"", description, {"OK"}});
  return false;
}

// A text of the bundle's default strings table in the system's language (not the interface
// language); the key itself when there is none.
std::string systemLocalized(const std::string& key) {
  const std::string resources = vop::platform::mainBundleResources();
  const std::string language = vop::platform::defaultLanguage(vop::platform::bundleLocalizations(resources));
  return vop::platform::localizedString(key, resources, language);
}

// Puts the window in the middle of its screen (1024 x 768 without one).
void centre(vop::platform::Window& window) {
  const auto screen = window.screen();
  const Identity::Point origin = Identity::centeredOrigin(
      screen ? std::optional<Identity::Size>(Identity::Size{screen->width, screen->height}) : std::nullopt,
      Identity::Size{static_cast<double>(window.width()), static_cast<double>(window.height())});
  window.setFrameOrigin(origin.x, origin.y);
}

// A window without content gives a null pointer, and so false: showMainWindow then sees it as not
// yet routed.
bool showsAgreement(const std::shared_ptr<vop::platform::ViewController>& content) {
  return std::dynamic_pointer_cast<EulaView>(content) != nullptr;
}

bool showsSignInPage(const std::shared_ptr<vop::platform::ViewController>& content) {
  return std::dynamic_pointer_cast<ViewController>(content) != nullptr;
}

#ifdef VOP_TEST_HOOKS
// Test builds: the news list of VOP_TEST_NEWS_LIST becomes pending News objects of the store.
void insertTestNews(vop::platform::ManagedObjectContext& context) {
  const char* file = std::getenv("VOP_TEST_NEWS_LIST");
  if (file == nullptr || *file == '\0') return;
  std::string bytes;
  if (KvFileSystem::readWholeFile(utf8ToWstring(file), bytes, kMaxNewsListBytes) != 0) return;
  for (const NewsRecord& record : NewsParser::parse(bytes)) {
    const auto news = News::insertInto(context);
    if (!news) return;
    for (const auto& [key, value] : record) {
      // The visit hands setValue the value in its own type instead of the variant. Nothing is
      // saved here; that is left to saveAction or the quit.
      std::visit([&](const auto& v) { news->object()->setValue(key, v); }, value);
    }
  }
}
#endif

}  // namespace

AppDelegate::AppDelegate() : menuApps(makeLaunchEntries()) {}

// The order matters: the log is redirected first so that later lines reach it, the menus must
// exist before setupMenuLang titles them, and configLang must have set the language that
// setupMenuLang reads.
void AppDelegate::applicationDidFinishLaunching() {
  Application* app = Application::shared();
  const Arguments arguments = app ? app->arguments() : Arguments{};

  // The day's log: standard error is appended to <log folder>/<yyyyddMM>.log from here on.
  const std::string folder = logFolder();
  // No folder name at all ends the program, whereas a folder that cannot be created only leaves a
  // line and the start goes on.
  if (folder.empty()) {
    std::fputs("cannot get file path\n", stderr);
    std::exit(EXIT_FAILURE);
  }
  if (const KvResult made = KvFileSystem::createPrivateFolder(utf8ToWstring(folder)); made != 0) {
    std::fprintf(stderr, "Unable to create log directory: cannot create %s (0x%08X)\n", folder.c_str(),
                 static_cast<unsigned>(made));
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Writes out what is still buffered before the descriptor under the stream changes its target.
  std::fflush(stderr);
  // The day's log is the user's private file (made 0600, never a FIFO or a link). When it cannot be
  // opened, standard error stays where it was and the start goes on.
  const std::string logFile = folder + "/" + logFileName(local);
  // dup2 points descriptor 2 at the log file, after which the extra descriptor can be closed. If
  // the program was started with standard error closed, the open itself may return 2; closing that
  // would lose the log, so only its close-on-exec flag is cleared.
  if (const int fd = KvFileSystem::openPrivateLogFile(logFile); fd >= 0) {
    if (fd != STDERR_FILENO) {
      ::dup2(fd, STDERR_FILENO);
      ::close(fd);
    } else {
      ::fcntl(fd, F_SETFD, 0);  // standard error is inherited, as a reopened stream would be
    }
    std::setvbuf(stderr, nullptr, _IONBF, 0);
  }
  zenoth::module::setServiceLogSink(serviceLine);
#ifdef VOP_TEST_HOOKS
  // Test builds: a line to standard error right after the redirection.
  if (const char* line = std::getenv("VOP_TEST_LOG_LINE"); line != nullptr) std::fprintf(stderr, "%s\n", line);
#endif
  // The extra CA of test-hook builds (none otherwise) for the transfers of this program.
  vop::platform::http::setExtraCaFile(zenoth::module::testCaFile());

  loadMenus();
  configLang(langValue(arguments));
  setupMenuLang();
#ifdef VOP_TEST_HOOKS
  if (const auto container = persistentContainer()) insertTestNews(*container->viewContext());
#endif
  if (hasOption(arguments, kSignOutOption)) {
    // False means that no network was found and nothing was removed. After true, logoutClicked has
    // ended the process or arranged its end, so this returns without startApp and no window opens.
    if (!logoutClicked()) endProcess(-1);
    return;
  }
  startApp();
}

bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed() {
  // Prohibited holds until showMainWindow or showScreen sets Regular again. With the resident
  // setting on, the answer is false and the application lives on without a window.
  if (Application* app = Application::shared()) app->setActivationPolicy(vop::platform::ActivationPolicy::Prohibited);
  return !Defaults().settingsResident();
}

void AppDelegate::applicationWillTerminate() { Scheduler::shared().stopNewsTimer(); }

// A value must equal an entry of the bundle's list: if the list has "pt-BR" but not "pt", then
// "pt" gives "en". An empty value, as from a missing option, takes the default language for the
// offered list instead.
void AppDelegate::configLang(const std::string& value) {
  const std::vector<std::string> offered = vop::platform::bundleLocalizations(vop::platform::mainBundleResources());
  std::string language;
  if (value.empty()) {
    language = vop::platform::defaultLanguage(offered);
  } else {
    const bool known = std::find(offered.begin(), offered.end(), value) != offered.end();
    language = known ? value : "en";
  }
  vop::platform::setCurrentLanguage(language);
  diagnostic("[LANG] setting localization LANG with: " + language);
}

void AppDelegate::startApp() {
  (void)Fetcher::shared();
  vop::platform::http::CookieStore::shared().deleteAll();
  Application* app = Application::shared();
  // A start as a login item opens no window; mainWindowController is then still null and the title
  // and style steps below are skipped.
  const bool loginItem = app && vop::platform::launchedAsLoginItem(app->arguments());
  if (!loginItem) showMainWindow();
  if (mainWindowController) {
    const auto window = mainWindowController->window();
    window->setTitle(localized("STRID_appname_QRW"));
    window->setStyleMask(window->styleMask() & ~(vop::platform::kWindowResizable | vop::platform::kWindowFullScreen));
  }
}

// Serves the first showing, the step from agreement to sign-in page, and repeated calls. The
// controller is made once and kept, and the content is replaced only when it does not fit the
// route, so a second call does not restart a sign-in in progress.
void AppDelegate::showMainWindow() {
  Application* app = Application::shared();
  if (app) app->setActivationPolicy(vop::platform::ActivationPolicy::Regular);
  const auto storyboard = vop::platform::Storyboard::named(kStoryboardName);
  if (!mainWindowController) {
    mainWindowController = storyboard ? storyboard->instantiateController(kMainWindowController) : nullptr;
    if (!mainWindowController) {
      // The layout's scenes are part of the build: without them there is nothing to show.
      if (app) app->terminate();
      return;
    }
    mainWindowController->window()->setDelegate(weak_from_this());
  }
  const auto window = mainWindowController->window();
  // The layout's route: the agreement until it is recorded, then the sign-in page.
  const AgreementRoute route = agreementRoute();
  const auto content = window->contentViewController();
  // Right after an acceptance the route is none while the content is still the agreement:
  // showsSignInPage gives false, so the sign-in page is made and takes its place. Both other
  // routes accept an agreement already on screen.
  const bool routed = route == AgreementRoute::none ? showsSignInPage(content) : showsAgreement(content);
  if (!routed) {
    const auto screen = storyboard ? storyboard->instantiateViewController(
                                         route == AgreementRoute::none ? kMainViewController : kEulaViewController)
                                   : nullptr;
    if (!screen) {
      if (app) app->terminate();
      return;
    }
    // The delegate and the mode are set before the screen becomes the window's content. Route
    // first passes true to updateUI, regionChanged passes false.
    if (const auto eula = std::dynamic_pointer_cast<EulaView>(screen)) {
      eula->delegate = shared_from_this();
      eula->updateUI(route == AgreementRoute::first);
    }
    window->setContentViewController(screen);
    window->makeKeyAndOrderFront();
    // Done only when the content changes, so later calls leave the window where the user has moved
    // it.
    centre(*window);
  }
  window->setBackgroundColor(Constants::backgroundColor.hex, Constants::backgroundColor.opacity);
  window->setStyleMask(window->styleMask() & ~(vop::platform::kWindowResizable | vop::platform::kWindowFullScreen));
  if (app) app->activate(true);
  window->makeKeyAndOrderFront();
  vop::platform::NotificationCenter::defaultCenter().post(kWindowDidShow);
  // Counts completed calls, not windows: a call for a window already visible adds one too, while
  // the early returns above add none.
  Defaults defaults;
  defaults.setMainWindowOpen(defaults.mainWindowOpen() + 1);
}

// The fallback "US" is the one agreementRoute uses; a different one would make a user without a
// locale country look like one whose region changed.
void AppDelegate::onAcceptClicked() {
  const std::string country = TELKOApi::localeCountry();
  Defaults defaults;
  defaults.setLastEulaCountry(country.empty() ? "US" : country);
  defaults.setEulaVersion(Constants::eulaVersion);
}

void AppDelegate::onAcceptClicked(vop::platform::View* sender) {
  (void)sender;
  // Must come first: showMainWindow reads the route from this record and would otherwise keep the
  // agreement on screen.
  onAcceptClicked();
  showMainWindow();
}

// Acts only on the main window while it still shows the agreement. Once the sign-in page has
// replaced it, closing the window does not end the process here.
void AppDelegate::windowWillClose(vop::platform::Window& window) {
  if (!mainWindowController || &window != mainWindowController->window().get()) return;
  if (!showsAgreement(window.contentViewController())) return;
  // The agreement was not accepted: the waiting plug-in gets its answer once the window has gone.
  if (Application* app = Application::shared())
    app->post([] { endProcess(0); });
  else
    endProcess(0);
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
  (void)hasVisibleWindows;
  // A reopen does not create or unhide the main window; false tells that nothing was done.
  if (!mainWindowController || !mainWindowController->window()->isVisible()) return false;
  showMainWindow();
  return true;
}

// A visible window is only brought forward, without prepare, so its state is kept. Otherwise a new
// instance replaces the old one in the caller's field, which is why controller is a reference.
// When the scene cannot be made, both the field and the result are null.
std::shared_ptr<vop::platform::WindowController> AppDelegate::showScreen(
    std::shared_ptr<vop::platform::WindowController>& controller, const char* identifier,
    const std::function<void(vop::platform::WindowController&)>& prepare) {
  Application* app = Application::shared();
  if (app) app->setActivationPolicy(vop::platform::ActivationPolicy::Regular);
  if (controller && controller->window()->isVisible()) {
    if (app) app->activate(true);
    controller->window()->makeKeyAndOrderFront();
    return controller;
  }
  const auto storyboard = vop::platform::Storyboard::named(kStoryboardName);
  controller = storyboard ? storyboard->instantiateController(identifier) : nullptr;
  if (!controller) return nullptr;
  const auto window = controller->window();
  window->setTitle(localized("STRID_appname_QRW"));
  window->setBackgroundColor(Constants::backgroundColor.hex, Constants::backgroundColor.opacity);
  window->setStyleMask(window->styleMask() & ~(vop::platform::kWindowResizable | vop::platform::kWindowFullScreen));
  if (prepare) prepare(*controller);
  if (app) app->activate(true);
  window->makeKeyAndOrderFront();
  centre(*window);
  return controller;
}

void AppDelegate::showSettings() { showScreen(settingsWindowController, kSettingsViewController); }

void AppDelegate::showPrivacyPolicy() {
  showScreen(ppWindowController, kPpViewController, [](vop::platform::WindowController& controller) {
    const auto pp = std::dynamic_pointer_cast<PpView>(controller.contentViewController());
    if (!pp || !pp->webView) return;
    // Held weakly because the handler lives in the window's own content: with a strong pointer the
    // two would keep each other alive.
    std::weak_ptr<vop::platform::Window> window = controller.window();
    pp->onSuccess = [window](const PpView::Info&) {
      logLine("Privacy policy answered");
      if (const auto shown = window.lock()) shown->performClose();
    };
    pp->onFailed = [] { logLine("Privacy policy: the closing step did not match its server date"); };
    // Loaded after both handlers are set, since a navigation that reaches the closing step calls
    // one of them.
    pp->webView->load(Constants::ppUrl(), std::chrono::seconds(60));
  });
}

// Signs out in two parts that may finish in either order: the removal of what is stored here, and
// the server's answer to the revocation. m_revocationPending and m_signOutDone tell which is still
// open, and the part that finishes second ends the process. True is also returned while the
// revocation is still running.
bool AppDelegate::logoutClicked() {
  const auto monitor = vop::platform::Reachability::make();
  if (!monitor) {
    diagnostic("[Error] Reachability init failed, when logout clicked");
    Alerts::showErrorAlertNetwork();
    return false;
  }
  if (!monitor->isReachable()) {
    Alerts::showErrorAlertNetwork();
    return false;
  }
  // Read before removeTokens deletes the files. When nothing can be read there is no token to
  // revoke, and only the local removal is done.
  const std::vector<std::string> lines = readTokenInfo();
  if (!lines.empty()) {
    // Set before the call because logout may complete at once on this thread. The callback then
    // clears it while m_signOutDone is still false, so it does not end the process; the code below
    // finishes the removal and does so.
    m_revocationPending = true;
    TELKOApi::shared().logout(lines.front(), [this](const nlohmann::json& dictionary, TELKOApiError error) {
      if (error != TELKOApiError::noError) {
        diagnostic("Error, logout failed");
        Alerts::showErrorAlertCommunication();
      } else {
        diagnostic("logout done " + dictionary.dump());
      }
      // A failed revocation counts as finished too: it has shown its alert, and the process still
      // ends with status 0.
      m_revocationPending = false;
      if (m_signOutDone) endProcess(0);
    });
  }
  (void)Fetcher::shared();
  vop::platform::http::CookieStore::shared().deleteAll();
  removeTokens();
  vop::platform::WebsiteDataStore::defaultStore().removeAllData(std::chrono::system_clock::time_point{}, [] {});
  m_signOutDone = true;
  if (!m_revocationPending) {
    endProcess(0);
    return true;
  }
  // The revocation is on its way: its answer (or the longest wait) ends the process.
  if (Application* app = Application::shared()) {
    // Bounds the wait for a server that does not answer; the timer and the callback both end with
    // status 0, whichever comes first.
    app->postAfter(std::chrono::seconds(kRevocationWaitSeconds), [] { endProcess(0); });
  } else {
    endProcess(0);
  }
  return true;
}

// ---- menus ----

void AppDelegate::loadMenus() {
  const MenuLayout layout = makeMenuLayout(menuApps);
  // The order must match kMenuOutlets name for name, and that list may not be longer than these
  // ten entries, since the loop runs to its size. The outlets are weak and do not keep the items
  // alive, so each use locks them first.
  std::weak_ptr<vop::platform::MenuItem>* outlets[] = {&menu1_1, &menu1_2, &menu1_3, &menu1_4, &menu1_5,
                                                       &menu2_0, &menu2_2, &menu2_3, &menu3_0, &menu3_1};
  for (std::size_t i = 0; i < kMenuOutlets.size(); ++i) {
    *outlets[i] = layout.mainMenu->itemNamed(kMenuOutlets[i]);
  }
  if (const auto quit = menu1_5.lock())
    quit->setAction([] {
      if (Application* app = Application::shared()) app->terminate();
    });
  if (const auto licence = menu3_1.lock()) licence->setAction([this] { showLicense(); });
  if (const auto save = layout.mainMenu->itemNamed(kSaveItem)) save->setAction([this] { saveAction(); });
  if (const auto settings = layout.mainMenu->itemNamed(kSettingsItem)) settings->setAction([this] { showSettings(); });
  if (const auto pp = layout.mainMenu->itemNamed(kPrivacyPolicyItem)) pp->setAction([this] { showPrivacyPolicy(); });
  for (const auto& item : layout.statusMenu->items()) {
    if (item->name() == kStatusExitItem) item->setAction([this] { onExit(); });
    if (item->name() == kStatusLicenseItem) item->setAction([this] { showLicense(); });
    if (item->name() == kStatusSettingsItem) item->setAction([this] { showSettings(); });
    if (item->name() == kStatusPrivacyPolicyItem) item->setAction([this] { showPrivacyPolicy(); });
  }
  layout.statusMenu->setDelegate(weak_from_this());
  vop::platform::setMainMenu(layout.mainMenu);
  vop::platform::setStatusMenu(layout.statusMenu);
}

// Titles come from two sources: the screens' items use the strings table, the others fixed rows
// chosen by exact language code. A language without a builder still gets the first kind, but the
// other titles stay as loadMenus left them and a diagnostic line is written.
void AppDelegate::setupMenuLang() {
  if (const auto edit = menu2_0.lock(); edit && edit->submenu()) {
    const auto copy = menu2_2.lock(), paste = menu2_3.lock();
    for (const auto& item : edit->submenu()->items()) {
      if (item != copy && item != paste) item->setHidden(true);
    }
  }
  // The screens' items, in the interface language whatever it is.
  for (const auto& [name, key] :
       {std::pair{kSettingsItem, kSettingsTitleKey}, std::pair{kPrivacyPolicyItem, kPrivacyPolicyTitleKey},
        std::pair{kStatusSettingsItem, kSettingsTitleKey},
        std::pair{kStatusPrivacyPolicyItem, kPrivacyPolicyTitleKey}}) {
    if (const auto item = vop::platform::findMenuItem(name)) item->setTitle(localized(key));
  }
  const std::string& language = vop::platform::currentLanguage();
  using Builder = void (AppDelegate::*)();
  static const std::pair<const char*, Builder> builders[] = {
      {"en", &AppDelegate::setupMenuLangEn},      {"de", &AppDelegate::setupMenuLangDe},
      {"es", &AppDelegate::setupMenuLangEs},      {"fr", &AppDelegate::setupMenuLangFr},
      {"it", &AppDelegate::setupMenuLangIt},      {"ja", &AppDelegate::setupMenuLangJa},
      {"ko", &AppDelegate::setupMenuLangKo},      {"nl", &AppDelegate::setupMenuLangNl},
      {"pl", &AppDelegate::setupMenuLangPl},      {"pt-BR", &AppDelegate::setupMenuLangPt},
      {"ru", &AppDelegate::setupMenuLangRu},      {"sv", &AppDelegate::setupMenuLangSv},
      {"zh-Hans", &AppDelegate::setupMenuLangCN}, {"zh-Hant", &AppDelegate::setupMenuLangTW},
  };
  for (const auto& [code, builder] : builders) {
    if (language == code) {
      (this->*builder)();
      // A language without a row here keeps its file menu titles unchanged. Entry 0 is the menu's
      // title, entry 1 the save item's.
      if (const auto* file = fileMenuTitlesFor(language)) {
        if (const auto menu = vop::platform::findMenuItem(kFileMenuItem); menu && menu->submenu()) {
          menu->submenu()->setTitle((*file)[0]);
        }
        if (const auto save = vop::platform::findMenuItem(kSaveItem)) save->setTitle((*file)[1]);
      }
      return;
    }
  }
  diagnostic("[setupMenuLang] Not Supported Lang " + language);
}

// The position in the row decides the target: 5 and 8 title the submenus of menu2_0 and menu3_0,
// the other eight title the items themselves. A row in another order would still compile but
// mislabel the menus. An outlet whose item is gone is skipped.
void AppDelegate::setMenuTitles(const MenuTitleRow& titles) {
  auto title = [](const std::weak_ptr<vop::platform::MenuItem>& outlet, const char* text) {
    if (const auto item = outlet.lock()) item->setTitle(text);
  };
  auto submenuTitle = [](const std::weak_ptr<vop::platform::MenuItem>& outlet, const char* text) {
    if (const auto item = outlet.lock(); item && item->submenu()) item->submenu()->setTitle(text);
  };
  title(menu1_1, titles[0]);
  title(menu1_2, titles[1]);
  title(menu1_3, titles[2]);
  title(menu1_4, titles[3]);
  title(menu1_5, titles[4]);
  submenuTitle(menu2_0, titles[5]);
  title(menu2_2, titles[6]);
  title(menu2_3, titles[7]);
  submenuTitle(menu3_0, titles[8]);
  title(menu3_1, titles[9]);
}

// Each of these methods needs a row for its code, as the result of menuTitlesFor is dereferenced
// without a test. The codes must be those of the builders table, such as "zh-Hans" for CN and
// "zh-Hant" for TW.
void AppDelegate::setupMenuLangEn() { setMenuTitles(*menuTitlesFor("en")); }
void AppDelegate::setupMenuLangDe() { setMenuTitles(*menuTitlesFor("de")); }
void AppDelegate::setupMenuLangEs() { setMenuTitles(*menuTitlesFor("es")); }
void AppDelegate::setupMenuLangFr() { setMenuTitles(*menuTitlesFor("fr")); }
void AppDelegate::setupMenuLangIt() { setMenuTitles(*menuTitlesFor("it")); }
void AppDelegate::setupMenuLangJa() { setMenuTitles(*menuTitlesFor("ja")); }
void AppDelegate::setupMenuLangKo() { setMenuTitles(*menuTitlesFor("ko")); }
void AppDelegate::setupMenuLangNl() { setMenuTitles(*menuTitlesFor("nl")); }
void AppDelegate::setupMenuLangPl() { setMenuTitles(*menuTitlesFor("pl")); }
void AppDelegate::setupMenuLangPt() { setMenuTitles(*menuTitlesFor("pt-BR")); }
void AppDelegate::setupMenuLangRu() { setMenuTitles(*menuTitlesFor("ru")); }
void AppDelegate::setupMenuLangSv() { setMenuTitles(*menuTitlesFor("sv")); }
void AppDelegate::setupMenuLangCN() { setMenuTitles(*menuTitlesFor("zh-Hans")); }
void AppDelegate::setupMenuLangTW() { setMenuTitles(*menuTitlesFor("zh-Hant")); }

// Lets the status menu act as a button on a left click: all items are hidden, and a main window
// that is visible comes forward. Other events unhide the items, which is needed because the same
// menu object keeps their hidden state between openings.
void AppDelegate::menuWillOpen(vop::platform::Menu& menu) {
  const vop::platform::EventType event = vop::platform::currentEvent();
  if (event == vop::platform::EventType::None) return;
  if (event == vop::platform::EventType::LeftMouseDown) {
    for (const auto& item : menu.items()) item->setHidden(true);
    if (!mainWindowController || !mainWindowController->window()->isVisible()) return;
    showMainWindow();
  } else {
    for (const auto& item : menu.items()) item->setHidden(false);
  }
  // Entries and items are matched by title, so the two texts must be equal. An item is enabled
  // only if its bundle identifier is found now; the test is repeated on later openings, so an
  // application installed meanwhile is noticed.
  for (const LaunchEntry& entry : menuApps) {
    const auto title = entry.find("title");
    const auto bundleId = entry.find("bundleId");
    if (title == entry.end() || bundleId == entry.end()) continue;
    if (const auto item = menu.itemWithTitle(title->second)) {
      item->setEnabled(vop::platform::applicationEntryForBundleIdentifier(bundleId->second).has_value());
    }
  }
}

void AppDelegate::showLicense() { SettingsView::showLicense(); }

void AppDelegate::onExit() {
  if (Application* app = Application::shared()) app->terminate();
}

// ---- the local data store ----

std::shared_ptr<vop::platform::PersistentContainer> AppDelegate::persistentContainer() {
  // Made at first use and kept even when loading fails, so the load is not tried again and its
  // error is logged once.
  if (!m_persistentContainer) {
    m_persistentContainer = std::make_shared<vop::platform::PersistentContainer>("Model", dataModel());
    // A store that does not load stays unusable (its saves fail); the application goes on.
    if (const auto error = m_persistentContainer->loadPersistentStores()) {
      logLine("Unresolved error " + *error);
    }
  }
  return m_persistentContainer;
}

// Unlike at quitting, an edit that cannot be committed is only logged, and any changes the context
// has are still saved.
void AppDelegate::saveAction() {
  const auto context = persistentContainer()->viewContext();
  if (!context->commitEditing())
    logLine(std::string(kAppDelegateClassName) + " unable to commit editing before saving");
  if (!context->hasChanges()) return;
  if (std::string error; !context->save(&error)) presentError(error);
}

// The quit goes on when there is nothing to save, when the save works, or when the user chooses so
// after a failed save. An edit that cannot be committed cancels it without a question.
vop::platform::TerminateReply AppDelegate::applicationShouldTerminate() {
  using vop::platform::TerminateReply;
  const auto context = persistentContainer()->viewContext();
  if (!context->commitEditing()) {
    logLine(std::string(kAppDelegateClassName) + " unable to commit editing to terminate");
    return TerminateReply::Cancel;
  }
  if (!context->hasChanges()) return TerminateReply::Now;
  std::string error;
  if (context->save(&error)) return TerminateReply::Now;
  if (presentError(error)) return TerminateReply::Cancel;
  const int pressed =
      vop::platform::ui()->showAlert({systemLocalized(kQuitAnywayMessage),
                                      systemLocalized(kQuitAnywayInfo),
                                      {systemLocalized(kQuitAnywayButton), systemLocalized(kCancelButton)}});
  // Buttons count from 0, so 1 is the cancel button. Any other answer lets the application end
  // without the changes that could not be saved.
  return pressed == 1 ? TerminateReply::Cancel : TerminateReply::Now;
}

std::shared_ptr<const vop::platform::Storyboard> makeMainStoryboard() {
  // The main window, whose content showMainWindow routes, and the sign-in page.
  vop::platform::WindowLayout main;
  main.identifier = kMainWindowController;
  main.title = "VopExternalTool";
  main.width = Constants::maxSize.width;
  main.height = Constants::maxSize.height;
  // Copied while main has only its identifier, title and size, so the page shares the size and
  // main itself stays without controls or content.
  vop::platform::WindowLayout page = main;
  page.identifier = kMainViewController;
  page.controls = {
      {vop::platform::ControlKind::WebView, "webView", "", "", false},
      {vop::platform::ControlKind::ProgressIndicator, "Indicator", "", "", true},
  };
  page.makeContent = [] { return std::make_shared<ViewController>(); };
  std::vector<vop::platform::WindowLayout> scenes{main, page};
  for (vop::platform::WindowLayout& screen : screenScenes()) scenes.push_back(std::move(screen));
  return std::make_shared<vop::platform::Storyboard>(kStoryboardName, std::move(scenes));
}

}  // namespace signin
