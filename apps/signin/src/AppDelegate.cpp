#include "signin/AppDelegate.h"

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
#include "signin/Process.h"
#include "signin/Scenes.h"
#include "signin/StartOptions.h"
#include "signin/TELKOApi.h"
#include "signin/TokenStore.h"
#include "signin/ViewController.h"
#include "vop/platform/HttpFetch.h"
#include "vop/platform/Localization.h"
#include "vop/platform/Notifications.h"
#include "vop/platform/SystemServices.h"
#include "vop/platform/WebView.h"
#include "zenoth/module/ServiceSettings.h"

namespace signin {

using vop::platform::Application;

namespace {

void diagnostic(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

void AppDelegate::applicationDidFinishLaunching() {
  Application* app = Application::shared();
  const Arguments arguments = app ? app->arguments() : Arguments{};

  // The day's log: standard error is appended to <log folder>/<yyyyddMM>.log from here on.
  const std::string folder = logFolder();
  if (folder.empty()) {
    std::fputs("cannot get file path\n", stderr);
    std::exit(EXIT_FAILURE);
  }
  if (const KvResult made = KvFileSystem::createFolder(utf8ToWstring(folder)); made != 0) {
    std::fprintf(stderr, "Unable to create log directory: cannot create %s (0x%08X)\n", folder.c_str(),
                 static_cast<unsigned>(made));
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::fflush(stderr);
  if (std::freopen((folder + "/" + logFileName(local)).c_str(), "a", stderr) != nullptr) {
    std::setvbuf(stderr, nullptr, _IONBF, 0);
  }
#ifdef VOP_TEST_HOOKS
  // Test builds: a line to standard error right after the redirection.
  if (const char* line = std::getenv("VOP_TEST_LOG_LINE"); line != nullptr) std::fprintf(stderr, "%s\n", line);
#endif
  // The extra CA of test-hook builds (none otherwise) for the transfers of this program.
  vop::platform::http::setExtraCaFile(zenoth::module::testCaFile());

  configLang(langValue(arguments));
  if (hasOption(arguments, kSignOutOption)) {
    if (!logoutClicked()) endProcess(-1);
    return;
  }
  startApp();
}

bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed() {
  if (Application* app = Application::shared()) app->setActivationPolicy(vop::platform::ActivationPolicy::Prohibited);
  return !Defaults().settingsResident();
}

void AppDelegate::applicationWillTerminate() { Scheduler::shared().stopNewsTimer(); }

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
  const bool loginItem = app && vop::platform::launchedAsLoginItem(app->arguments());
  if (!loginItem) showMainWindow();
  if (mainWindowController) {
    const auto window = mainWindowController->window();
    window->setTitle(localized("STRID_appname_QRW"));
    window->setStyleMask(window->styleMask() & ~(vop::platform::kWindowResizable | vop::platform::kWindowFullScreen));
  }
}

void AppDelegate::showMainWindow() {
  Application* app = Application::shared();
  if (app) app->setActivationPolicy(vop::platform::ActivationPolicy::Regular);
  bool place = false;
  if (!mainWindowController) {
    auto storyboard = vop::platform::Storyboard::named(kStoryboardName);
    mainWindowController = storyboard ? storyboard->instantiateController(kMainWindowController) : nullptr;
    if (!mainWindowController) {
      // The layout's scenes are part of the build: without them there is nothing to show.
      if (app) app->terminate();
      return;
    }
    place = true;
  }
  const auto window = mainWindowController->window();
  if (place) {
    window->makeKeyAndOrderFront();
    const auto screen = window->screen();
    const Identity::Point origin = Identity::centeredOrigin(
        screen ? std::optional<Identity::Size>(Identity::Size{screen->width, screen->height}) : std::nullopt,
        Identity::Size{static_cast<double>(window->width()), static_cast<double>(window->height())});
    window->setFrameOrigin(origin.x, origin.y);
  }
  window->setBackgroundColor(Constants::backgroundColor.hex, Constants::backgroundColor.opacity);
  window->setStyleMask(window->styleMask() & ~(vop::platform::kWindowResizable | vop::platform::kWindowFullScreen));
  if (app) app->activate(true);
  window->makeKeyAndOrderFront();
  vop::platform::NotificationCenter::defaultCenter().post(kWindowDidShow);
  Defaults defaults;
  defaults.setMainWindowOpen(defaults.mainWindowOpen() + 1);
}

void AppDelegate::onAcceptClicked() {
  const std::string country = TELKOApi::localeCountry();
  Defaults defaults;
  defaults.setLastEulaCountry(country.empty() ? "US" : country);
  defaults.setEulaVersion(Constants::eulaVersion);
}

void AppDelegate::onAcceptClicked(vop::platform::View* sender) {
  (void)sender;
  onAcceptClicked();
}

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
  const std::vector<std::string> lines = readTokenInfo();
  if (!lines.empty()) {
    m_revocationPending = true;
    TELKOApi::shared().logout(lines.front(), [this](const nlohmann::json& dictionary, TELKOApiError error) {
      if (error != TELKOApiError::noError) {
        diagnostic("Error, logout failed");
        Alerts::showErrorAlertCommunication();
      } else {
        diagnostic("logout done " + dictionary.dump());
      }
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
    app->postAfter(std::chrono::seconds(kRevocationWaitSeconds), [] { endProcess(0); });
  } else {
    endProcess(0);
  }
  return true;
}

std::shared_ptr<const vop::platform::Storyboard> makeMainStoryboard() {
  vop::platform::WindowLayout main;
  main.identifier = kMainWindowController;
  main.title = "VopExternalTool";
  main.width = Constants::maxSize.width;
  main.height = Constants::maxSize.height;
  main.controls = {
      {vop::platform::ControlKind::WebView, "webView", "", "", false},
      {vop::platform::ControlKind::ProgressIndicator, "Indicator", "", "", true},
  };
  main.makeContent = [] { return std::make_shared<ViewController>(); };
  std::vector<vop::platform::WindowLayout> scenes{main};
  for (vop::platform::WindowLayout& screen : screenScenes()) scenes.push_back(std::move(screen));
  return std::make_shared<vop::platform::Storyboard>(kStoryboardName, std::move(scenes));
}

}  // namespace signin
