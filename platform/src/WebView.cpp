/*
 * Runs web view navigations as plain HTTP requests, without rendering pages or running scripts,
 * and reports its steps to the user interface and to a delegate. load() numbers the navigation and
 * calls hop(), which sends one request; hopDone() then fails, finishes or calls hop() again for a
 * redirect. Delegate calls may stop the view or start another load, so m_navigation and m_loading
 * are compared again after them. Once a load has ended, loadEnded() lets a scripted interface
 * choose the next step. A progress indicator and the store for the website data folder complete
 * the code.
 */
#include "vop/platform/WebView.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "kv/KvCommon.h"
#include "kv/KvFileSystem.h"
#include "kv/KvString.h"
#include "vop/platform/Application.h"
#include "vop/platform/HeadlessUi.h"
#include "vop/platform/SystemServices.h"
#include "vop/platform/UserDefaults.h"

namespace vop::platform {

namespace {

// Server redirects followed by one load at most.
constexpr int kMaxHops = 20;

void record(const std::string& event, const std::string& detail = {}) { ui()->showChange("web", event, detail); }

}  // namespace

// Cuts at the first "?" or "#", so "/login?code=1#top" becomes "/login". With neither,
// find_first_of gives npos and substr keeps the whole text.
std::string addressWithoutQuery(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

WebView::WebView(std::string name, bool hidden) : Control(ControlKind::WebView, std::move(name), hidden) {}

WebView::~WebView() {
  // A request under way may outlive the view; the shared flag asks it to give up. The pointer is
  // null until the first load.
  if (m_cancel) m_cancel->store(true);
}

// Without an Application the task runs at once, so callers must expect it to have run before
// post() returns.
void WebView::post(std::function<void()> task) {
  if (Application* app = Application::shared())
    app->post(std::move(task));
  else
    task();
}

void WebView::load(const std::string& url, std::chrono::milliseconds timeout) {
  // The flag of the former request is set and then replaced by a new one, so that this
  // cancellation cannot reach the load starting here.
  if (m_cancel) m_cancel->store(true);
  m_cancel = std::make_shared<std::atomic<bool>>(false);
  const std::uint64_t navigation = ++m_navigation;
  m_timeout = timeout;
  m_hops = 0;
  m_loading = true;
  m_url = url;
  record("load", addressWithoutQuery(url));
  // The data folder exists once the view has loaded something.
  KvFileSystem::createPrivateFolder(utf8ToWstring(WebsiteDataStore::defaultStore().folder()));
  if (auto delegate = m_delegate.lock()) {
    if (delegate->decidePolicyForNavigationAction(*this, {url, false}) == PolicyDecision::Cancel) {
      m_loading = false;
      return;
    }
    // The delegate may have called stopLoading() or load() meanwhile. Both raise m_navigation, and
    // this older navigation must then send nothing.
    if (navigation != m_navigation) return;
    delegate->didStartProvisionalNavigation(*this);
  }
  if (navigation != m_navigation) return;
  hop(navigation, url);
}

void WebView::hop(std::uint64_t navigation, const std::string& url) {
  http::Request request;
  request.url = url;
  request.timeout = m_timeout;
  // Redirects come back as ordinary responses, so that hopDone() can count them and tell the
  // delegate.
  request.followRedirects = false;
  request.userAgent = kWebViewUserAgent;
  request.headers = {{"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"}};
  std::weak_ptr<WebView> self = weak_from_this();
  if (Application* app = Application::shared()) {
    http::performAsync(
        std::move(request),
        [self, navigation, url](http::Result result) {
          // The view is locked only when the posted task runs; the weak pointer keeps a pending
          // request from prolonging the view's life.
          Application::postToRunning([self, navigation, url, result = std::move(result)] {
            if (auto view = self.lock()) view->hopDone(navigation, url, result);
          });
        },
        m_cancel);
    (void)app;
  } else {
    // Here the request blocks, and a chain of redirects nests hop() and hopDone() calls, to a
    // depth bounded by kMaxHops.
    hopDone(navigation, url, http::perform(request, m_cancel.get()));
  }
}

void WebView::hopDone(std::uint64_t navigation, const std::string& url, const http::Result& result) {
  if (navigation != m_navigation || !m_loading) return;  // stopped, or a newer load
  const auto delegate = m_delegate.lock();
  // m_loading falls before the delegate is told, so the delegate can start a new load from the
  // callback. If it did, the check afterwards skips loadEnded().
  const auto fail = [&](int code, const std::string& description) {
    m_loading = false;
    record("fail", std::to_string(code) + " " + addressWithoutQuery(url));
    if (delegate) delegate->didFailProvisionalNavigation(*this, {code, description});
    if (!m_loading) loadEnded();
  };
  if (result.error != http::TransportError::None || !result.response) {
    fail(http::errorCode(result.error == http::TransportError::None ? http::TransportError::Unknown : result.error),
         result.errorText);
    return;
  }
  const http::Response& response = *result.response;
  if (response.status >= 300 && response.status < 400 && response.location && !response.location->empty()) {
    // The counter is raised first: with a limit of 20, the twentieth redirect is still followed
    // and the twenty-first fails.
    if (++m_hops > kMaxHops) {
      fail(-1007, "too many HTTP redirects");
      return;
    }
    m_url = *response.location;
    record("redirect", addressWithoutQuery(*m_url));
    if (delegate) delegate->didReceiveServerRedirect(*this);
    if (navigation != m_navigation || !m_loading) return;
    hop(navigation, *m_url);
    return;
  }
  record("response", std::to_string(response.status) + " " + addressWithoutQuery(url));
  if (delegate &&
      delegate->decidePolicyForNavigationResponse(*this, {url, response.status}) == PolicyDecision::Cancel) {
    if (m_loading && navigation != m_navigation) return;  // a newer load took over
    // The load ends as interrupted, also when the delegate stopped it.
    fail(kFrameLoadInterruptedByPolicyChange, "Frame load interrupted");
    return;
  }
  if (navigation != m_navigation || !m_loading) return;
  m_loading = false;
  record("finish", addressWithoutQuery(url));
  if (delegate) delegate->didFinishNavigation(*this);
  if (!m_loading) loadEnded();
}

void WebView::stopLoading() {
  if (!m_loading) return;
  m_loading = false;
  // A result that arrives in spite of the cancel flag carries the old number, and hopDone() drops
  // it.
  ++m_navigation;
  if (m_cancel) m_cancel->store(true);
  record("stop");
}

void WebView::loadEnded() {
  // The user's turn: one scripted action of the headless UI, if any.
  auto headless = std::dynamic_pointer_cast<HeadlessUi>(ui());
  if (!headless) return;
  std::weak_ptr<WebView> self = weak_from_this();
  post([self, headless] {
    auto view = self.lock();
    // Checked before takeAnswer(), so that an answer is not used up while a newer load is running.
    if (!view || view->isLoading()) return;
    const auto answer = headless->takeAnswer("web");
    if (!answer || answer->size() < 2) return;
    const std::string& verb = (*answer)[0];
    if (verb == "go" || verb == "open") {
      view->userNavigate({(*answer)[1], verb == "open"});
    }
  });
}

void WebView::userNavigate(const NavigationAction& action) {
  record(action.targetFrameIsNone ? "link-new-window" : "go", addressWithoutQuery(action.url));
  if (action.targetFrameIsNone) {
    // No new window is made here: the delegate decides what happens with the address.
    if (auto delegate = m_delegate.lock()) delegate->decidePolicyForNavigationAction(*this, action);
    // No load follows from this branch, so the next scripted action has to be asked for here.
    loadEnded();
    return;
  }
  load(action.url, m_timeout);
}

void WebView::evaluateJavaScript(
    const std::string& script,
    std::function<void(const std::optional<std::string>&, const std::optional<WebError>&)> done) {
  // No script is run: one exact text is answered with the user agent constant, and everything else
  // gets error 4.
  post([script, done = std::move(done)] {
    if (script == "navigator.userAgent")
      done(std::string(kWebViewUserAgent), std::nullopt);
    else
      done(std::nullopt, WebError{4, "A JavaScript exception occurred"});
  });
}

// ---- progress indicator ----

ProgressIndicator::ProgressIndicator(std::string name, bool hidden)
    : Control(ControlKind::ProgressIndicator, std::move(name), hidden) {}

void ProgressIndicator::startAnimation() {
  m_animating = true;
  ui()->showChange("indicator", name(), "start");
}

void ProgressIndicator::stopAnimation() {
  m_animating = false;
  ui()->showChange("indicator", name(), "stop");
}

void ProgressIndicator::setAppearance(const std::string& appearance) {
  ui()->showChange("indicator", name(), "appearance " + appearance);
}

// ---- website data ----

WebsiteDataStore& WebsiteDataStore::defaultStore() {
  static WebsiteDataStore store;
  return store;
}

std::string WebsiteDataStore::folder() const {
  _KvString<wchar_t> library;
  // The empty result makes removeAllData() report the data as kept without touching the disk.
  if (KvFileSystem::getSysFolder(library, KvFileSystem::eUserLibrary) != 0) return {};
  std::string path = KvWideToUtf8(library);
  if (!path.empty() && path.back() != '/') path += '/';
  return path + "WebKit/" + mainBundleIdentifier();
}

void WebsiteDataStore::removeAllData(std::chrono::system_clock::time_point since, std::function<void()> done) {
  (void)since;  // everything the headless view keeps is newer than any time asked for
  const std::string path = folder();
  std::error_code error;
  // Only the user's own folder goes: a link at its name, or another user's folder, stays as it is.
  // The data counts as removed only when nothing stands at the name any more.
  bool removed = !path.empty();
  struct stat info {};
  if (removed && ::lstat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()) {
      std::filesystem::remove_all(path, error);
      // errno belongs to the lstat just before it, so no other call may come between them. It is
      // not read if remove_all reported an error.
      removed = !error && ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
    } else {
      logUserFileRefusal("website data", path, "removed");
      removed = false;
    }
  } else if (removed) {
    removed = errno == ENOENT;
  }
  if (removed)
    record("data-removed");
  else
    record("data-kept", path);
  // The callback follows in either case; it does not tell whether the data was removed.
  if (!done) return;
  if (Application* app = Application::shared())
    app->post(std::move(done));
  else
    done();
}

}  // namespace vop::platform
