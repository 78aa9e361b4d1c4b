/*
 * Routes version checks, notices, account actions and document opening to one shared service
 * handler, and starts companion programs or the desktop for what is shown outside the host. The
 * handler sits in a global guarded by a mutex; methods take their own shared_ptr copy and call it
 * after the lock is released, so a swap never destroys a handler in use. The version flow has two
 * steps that share state through the handler: checkVersion() stores the flags and
 * runVersionDialog() reads them.
 */
#include "zenoth/core/ServiceHandleManager.h"

#include <mutex>
#include <vector>

#include "kv/KvCommon.h"
#include "zenoth/core/HostLanguage.h"
#include "zenoth/module/EffectCommonProgressHandler.h"
#include "zenoth/module/Translation.h"

#ifndef VOP_HELP_PAGE_URL
#define VOP_HELP_PAGE_URL "https://help.example.invalid/vireon/help/?cid=vop-nle-plugin"
#endif
#ifndef VOP_ACCOUNT_PRIVACY_URL
#define VOP_ACCOUNT_PRIVACY_URL "https://www.example.invalid/privacy/terms.html"
#endif
#ifndef VOP_ACCOUNT_TERMS_URL
#define VOP_ACCOUNT_TERMS_URL "https://shop.example.invalid/terms/"
#endif

namespace zenoth::core {

namespace {

std::mutex g_serviceMutex;
// Null until the first use, and again after setServiceHandler(nullptr); serviceHandler() then
// fills it with the offline handler.
std::shared_ptr<IServiceHandler> g_service;

// The notifier's language word, from the host-framework language.
std::string dialogLanguageWord(const std::string& language) {
  // The match is exact: "ja_JP" gives "ja", but "ja" or "fr_FR" falls through to "en".
  if (language == "ja_JP") return "ja";
  if (language == "zh_CN") return "zh";
  if (language == "fr") return "fr";
  if (language == "de_DE") return "de";
  return "en";
}

void openDocument(const char* name) {
  // The name is appended without a separator, so the folder text has to end in one. With an empty
  // folder nothing is opened, not even the bare file name.
  const std::string folder = pluginDataFolder(false);
  if (!folder.empty()) openWithDesktop(folder + name);
}

}  // namespace

// Returns the handler that was in place, possibly null, so that a caller can put it back later.
// The old handler leaves by the return value, so its destructor does not run under the lock.
std::shared_ptr<IServiceHandler> ServiceHandleManager::setServiceHandler(std::shared_ptr<IServiceHandler> handler) {
  std::lock_guard lock(g_serviceMutex);
  std::shared_ptr<IServiceHandler> previous = std::move(g_service);
  g_service = std::move(handler);
  return previous;
}

std::shared_ptr<IServiceHandler> ServiceHandleManager::serviceHandler() {
  std::lock_guard lock(g_serviceMutex);
  // Made under the lock, so two threads that arrive first get the same object.
  if (!g_service) g_service = std::make_shared<OfflineServiceHandler>();
  return g_service;
}

// Returns false only when the version dialog is due. wantDialog is written on that path alone, so
// the caller sets it to false beforehand.
bool ServiceHandleManager::checkVersion(bool& wantDialog) {
  // One copy serves the whole check, so all flags land on the same handler even if another is
  // installed meanwhile.
  const std::shared_ptr<IServiceHandler> handler = serviceHandler();
  IServiceHandler& s = *handler;
  s.setConstLatestFlg();
  s.setConstNoticeFlg();
  s.setVersionInfo();
  const std::vector<std::string> installed = splitVersion(kInstalledVersion);
  s.checkLatestVersionInfo();
  // Only a result of exactly -1 raises either flag; equal versions leave both down. Both version
  // texts are read after checkLatestVersionInfo() has run.
  s.setLatestFlg(compareVersion(installed, splitVersion(s.getDiffVersion())) == -1);
  s.setMustUpdateFlg(compareVersion(installed, splitVersion(s.getMinVersion())) == -1);
  if (s.getLatestFlg() && !s.isNetworkEnabled() && !s.getNoticeFlg()) {
    wantDialog = true;
    return false;
  }
  return true;
}

void ServiceHandleManager::runVersionDialog() {
  const std::shared_ptr<IServiceHandler> handler = serviceHandler();
  IServiceHandler& s = *handler;
  // The arguments are positional: for "ja_JP" and an optional update they are version, ja, the
  // version text, false and the address.
  const std::vector<std::string> arguments{"version", dialogLanguageWord(get_ofx_language()), s.getDiffVersion(),
                                           s.getMustUpdateFlg() ? "true" : "false", s.getUrl()};
  // Set before the program is started, so the flag stands even if the start fails.
  s.setNoticeFlg(true);
  runCompanionProgram(companionPrograms().notifier, arguments);
}

bool ServiceHandleManager::checkNotification() {
  if (isChinaRegion()) return false;
  // Stays false if the handler leaves it untouched.
  bool show = false;
  serviceHandler()->checkNotification(show);
  return show;
}

void ServiceHandleManager::runNotificationDialog() { serviceHandler()->runNotificationDialog(); }
void ServiceHandleManager::runReNotificationDialog() { serviceHandler()->runReNotificationDialog(); }
std::int32_t ServiceHandleManager::loadDetailButtonCount() { return serviceHandler()->loadDetailButtonCount(); }
std::int32_t ServiceHandleManager::clearDetailButtonClicks() { return serviceHandler()->clearDetailButtonClicks(); }
bool ServiceHandleManager::isNetworkEnabled() { return serviceHandler()->isNetworkEnabled(); }
bool ServiceHandleManager::isChinaRegion() { return systemCountry() == "CN"; }

void ServiceHandleManager::setLanguage(const std::string& language) {
  set_premiere_language(language);
  zenoth::module::initialize_lang();
}

void ServiceHandleManager::checkServiceInfo() {
  // Both calls use one copy; with two lookups, a swap in between could clear one handler and fill
  // another.
  const std::shared_ptr<IServiceHandler> handler = serviceHandler();
  handler->clearServiceInfo();
  handler->CheckServiceInfo();
}

std::string ServiceHandleManager::getEmail() { return serviceHandler()->getEmail(); }

void ServiceHandleManager::signIn(const std::string& language) {
  std::vector<std::string> arguments{"--lang", lang_string_to_exttool_param(language)};
  if (isChinaRegion()) arguments.emplace_back("--cn");
  runCompanionProgram(companionPrograms().signin, arguments);
}

void ServiceHandleManager::signOut() {
  std::vector<std::string> arguments{"--signout"};
  if (isChinaRegion()) arguments.emplace_back("--cn");
  runCompanionProgram(companionPrograms().signin, arguments);
  // The status is cleared once the program call returns, without a look at how the sign-out ended.
  serviceHandler()->ClearStatus();
}

void ServiceHandleManager::openHelpPage() { openWithDesktop(VOP_HELP_PAGE_URL); }

void ServiceHandleManager::openAccountPage() {
  const std::string address = serviceHandler()->getAccountPageUrl();
  if (!address.empty()) openWithDesktop(address);
}

void ServiceHandleManager::openAccountPrivacyPolicyPage() { openWithDesktop(VOP_ACCOUNT_PRIVACY_URL); }

void ServiceHandleManager::openAccountTermsOfServicePage() { openWithDesktop(VOP_ACCOUNT_TERMS_URL); }

void ServiceHandleManager::openEULAFile() { openDocument("vireon_eula.pdf"); }
void ServiceHandleManager::openPrivacyPolicyFile() { openDocument("vireon_pp.pdf"); }

void ServiceHandleManager::openClipPathDialog(bool& chosen, std::string& path) {
  // Both outputs are reset first, so after a dismissed dialog no earlier path survives in the
  // caller's variables.
  chosen = false;
  path.clear();
  const std::string picked = zenoth::module::ClipPathDialog::open();
  if (!picked.empty()) {
    chosen = true;
    path = picked;
  }
}

}  // namespace zenoth::core
