// The sign-in page: the content of the main window. It loads the account service's sign-in pages
// in its web view, watches the navigation for the outcome (the default flow: an "auth_code" on the
// imaging service's last page; the regional flow, "--cn": the service's redirect with its code),
// exchanges it for the tokens, writes the token files and ends the process. The layout's loading
// screen covers it from the start of its first load until that load ends.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "signin/AuthCorvelUtil.h"
#include "vop/platform/WebView.h"
#include "vop/platform/Window.h"

namespace signin {

class ViewController : public vop::platform::ViewController,
                       public vop::platform::IWebNavigationDelegate,
                       public std::enable_shared_from_this<ViewController> {
 public:
  void viewDidLoad() override;
  void viewDidAppear() override;
  void viewDidDisappear() override;

  void load(const std::string& url);
  void showLoginView();
  void startIndicator();
  void stopIndicator(double delaySeconds);
  // The loading screen ("loadingViewController" of the layout) over the whole page; taken away
  // (it is told it disappeared) when the load ends, fails or the page leaves the screen.
  void showLoadingView();
  void hideLoadingView();

  // ---- navigation ----
  void didStartProvisionalNavigation(vop::platform::WebView& webView) override;
  vop::platform::PolicyDecision decidePolicyForNavigationAction(vop::platform::WebView& webView,
                                                                const vop::platform::NavigationAction& action) override;
  vop::platform::PolicyDecision decidePolicyForNavigationResponse(
      vop::platform::WebView& webView, const vop::platform::NavigationResponse& response) override;
  void didReceiveServerRedirect(vop::platform::WebView& webView) override;
  void didFinishNavigation(vop::platform::WebView& webView) override;
  void didFailNavigation(vop::platform::WebView& webView, const vop::platform::WebError& error) override;
  void didFailProvisionalNavigation(vop::platform::WebView& webView, const vop::platform::WebError& error) override;

  bool alreadyPoppedAlert = false;
  std::optional<AuthCorvelUtil> authCorvelUtil;
  std::shared_ptr<vop::platform::ViewController> loadingView;

 private:
  // The default flow's token reply.
  void tokensFetched(const nlohmann::json& tokens, TELKOApiError error);
};

// Every match of the pattern in the text, each followed by its capture groups; empty for a pattern
// that does not compile.
std::vector<std::string> getMatches(const std::string& text, const std::string& pattern);
// Whether an address is on the same origin (scheme, host, port) as one of the bases.
bool isOnHostOf(const std::string& url, const std::vector<std::string>& bases);
// The page's patterns over a finished page's address: the last auth_code (empty when none) and
// the last six-digit error code (-1 when none); matched tells whether either pattern matched.
struct PageOutcome {
  bool matched = false;
  std::string authCode;
  long errorCode = -1;
};
PageOutcome pageOutcome(const std::string& url);

}  // namespace signin
