// The privacy-policy screen: its owner loads the policy page into the screen's web view; the
// screen gathers the answer values from the query items of every navigation and, at the page's
// closing step (a path containing "pp_after_step"), reports success with them or failure.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "vop/platform/WebView.h"
#include "vop/platform/Window.h"

namespace signin {

inline constexpr const char* kPpClosingStep = "pp_after_step";

class PpView : public vop::platform::ViewController,
               public vop::platform::IWebNavigationDelegate,
               public std::enable_shared_from_this<PpView> {
 public:
  using Info = std::map<std::string, std::string>;

  // Connects the layout's controls, starts the indicator, becomes the web view's navigation
  // delegate.
  void viewDidLoad() override;
  void viewDidAppear() override;

  // Every navigation is allowed; its address's query items are saved and, at the closing step,
  // onSuccess or onFailed is called.
  vop::platform::PolicyDecision decidePolicyForNavigationAction(vop::platform::WebView& webView,
                                                                const vop::platform::NavigationAction& action) override;
  void didFinishNavigation(vop::platform::WebView& webView) override;
  void didFailNavigation(vop::platform::WebView& webView, const vop::platform::WebError& error) override;

  void startIndicator();
  // Records "server_date", "optin", "region_group" and "version" of one address's query in
  // ppInfo and tells whether its server date matches checkDate (the first one seen becomes
  // checkDate and does not match); an empty query gives false and records nothing.
  bool saveStatus(const Info& query);

  std::shared_ptr<vop::platform::WebView> webView;
  std::shared_ptr<vop::platform::ProgressIndicator> indicator;
  Info ppInfo;
  std::optional<std::string> checkDate;
  std::function<void(const Info&)> onSuccess;
  std::function<void()> onFailed;
};

}  // namespace signin
