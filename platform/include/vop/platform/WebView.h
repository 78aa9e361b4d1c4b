// A web view and a progress indicator for application windows, and the website data store.
//
// The headless web view loads for real (HttpFetch.h), one hop at a time on a worker thread, and
// reports on the main queue to its navigation delegate: the start, each server redirect, the
// response for the policy decision, the finish, and failures with the URL-loading codes (-1004:
// cannot connect to the host; 102: the load was interrupted by a policy decision). stopLoading
// and a newer load drop what the current load still brings. Scripts: only "navigator.userAgent"
// is answered. Records: "web load <address>", "web redirect <address>", "web response <status>
// <address>", "web finish <address>", "web fail <code> <address>", "web stop" (addresses
// without their query).
//
// The user's scripted actions (HeadlessUi answers "web ..."), taken each time a load has ended:
//   web go ADDRESS     the user goes to an address (a navigation action in the main frame)
//   web open ADDRESS   a link that opens a new window (a navigation action without target frame)
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vop/platform/HttpFetch.h"
#include "vop/platform/Window.h"

namespace vop::platform {

struct WebError {
  int code = 0;
  std::string description;
};

struct NavigationAction {
  std::string url;
  bool targetFrameIsNone = false;  // a link or script asks for a new window
};

struct NavigationResponse {
  std::string url;
  long status = 0;  // the HTTP status
};

enum class PolicyDecision { Allow, Cancel };

class WebView;

class IWebNavigationDelegate {
 public:
  virtual ~IWebNavigationDelegate() = default;
  virtual void didStartProvisionalNavigation(WebView&) {}
  virtual PolicyDecision decidePolicyForNavigationAction(WebView&, const NavigationAction&) {
    return PolicyDecision::Allow;
  }
  virtual PolicyDecision decidePolicyForNavigationResponse(WebView&, const NavigationResponse&) {
    return PolicyDecision::Allow;
  }
  virtual void didReceiveServerRedirect(WebView&) {}
  virtual void didFinishNavigation(WebView&) {}
  virtual void didFailNavigation(WebView&, const WebError&) {}
  virtual void didFailProvisionalNavigation(WebView&, const WebError&) {}
};

// The web view's user agent.
inline constexpr const char* kWebViewUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)";
// The code of a load interrupted by a policy decision.
inline constexpr int kFrameLoadInterruptedByPolicyChange = 102;

class WebView : public Control, public std::enable_shared_from_this<WebView> {
 public:
  WebView(std::string name, bool hidden);
  ~WebView() override;

  // The delegate is not owned.
  void setNavigationDelegate(std::weak_ptr<IWebNavigationDelegate> delegate) { m_delegate = std::move(delegate); }
  // The current address: the one being loaded or shown; none before the first load.
  const std::optional<std::string>& url() const { return m_url; }
  bool isLoading() const { return m_loading; }

  // Loads an address (main thread); an address that is no address fails at once (-1000).
  void load(const std::string& url, std::chrono::milliseconds timeout = std::chrono::seconds(60));
  void stopLoading();
  // Runs a script; the result (a text) or an error comes on the main queue.
  void evaluateJavaScript(const std::string& script,
                          std::function<void(const std::optional<std::string>&, const std::optional<WebError>&)> done);
  // The user's action: a link or an address typed; a link to a new window only asks the delegate.
  void userNavigate(const NavigationAction& action);

 private:
  void hop(std::uint64_t navigation, const std::string& url);
  void hopDone(std::uint64_t navigation, const std::string& url, const http::Result& result);
  void loadEnded();
  void post(std::function<void()> task);

  std::weak_ptr<IWebNavigationDelegate> m_delegate;
  std::optional<std::string> m_url;
  bool m_loading = false;
  std::uint64_t m_navigation = 0;
  std::chrono::milliseconds m_timeout{60000};
  int m_hops = 0;
  std::shared_ptr<std::atomic<bool>> m_cancel;
};

class ProgressIndicator : public Control {
 public:
  ProgressIndicator(std::string name, bool hidden);
  void startAnimation();
  void stopAnimation();
  bool isAnimating() const { return m_animating; }
  void setAppearance(const std::string& name);

 private:
  bool m_animating = false;
};

// The web view's data folder: <Library>/WebKit/<bundle identifier>.
class WebsiteDataStore {
 public:
  static WebsiteDataStore& defaultStore();
  std::string folder() const;
  // Removes every data type changed since the time given; done runs on the main queue (or at
  // once without a running application). The UI is shown "web data-removed" when the folder is
  // gone (or was never there), otherwise "web data-kept FOLDER".
  void removeAllData(std::chrono::system_clock::time_point since, std::function<void()> done);
};

// The address without its query and fragment.
std::string addressWithoutQuery(const std::string& url);

}  // namespace vop::platform
