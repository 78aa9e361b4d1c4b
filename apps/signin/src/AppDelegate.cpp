#include "signin/AppDelegate.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "kv/KvCommon.h"
#include "kv/KvFileSystem.h"
#include "kv/KvString.h"
#include "signin/StartOptions.h"
#include "signin/TokenStore.h"
#include "vop/platform/Localization.h"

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

  configLang(langValue(arguments));
  if (hasOption(arguments, kSignOutOption)) {
    logoutClicked();
    return;
  }
  startApp();
}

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
  auto storyboard = vop::platform::Storyboard::named(kStoryboardName);
  mainWindowController = storyboard ? storyboard->instantiateController(kMainWindowController) : nullptr;
  if (!mainWindowController) {
    if (Application* app = Application::shared()) app->terminate();
    return;
  }
  mainWindowController->showWindow();
}

void AppDelegate::logoutClicked() {
  removeTokens();
  if (Application* app = Application::shared()) app->terminate();
}

std::shared_ptr<const vop::platform::Storyboard> makeMainStoryboard() {
  vop::platform::WindowLayout main;
  main.identifier = kMainWindowController;
  main.title = "VopExternalTool";
  main.width = 720;
  main.height = 500;
  return std::make_shared<vop::platform::Storyboard>(kStoryboardName, std::vector<vop::platform::WindowLayout>{main});
}

}  // namespace signin
