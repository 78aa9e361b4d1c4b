/*
 * Shows a web page in a screen and follows the addresses it navigates to. viewDidLoad looks up the
 * controls and registers the screen as navigation delegate; decidePolicyForNavigationAction then
 * hands the query of a parsed address to saveStatus, which gathers values in ppInfo across
 * navigations. Once a path contains kPpClosingStep, the result of saveStatus for that same address
 * chooses between onSuccess and onFailed.
 */
#include "signin/PpView.h"

#include <cstdio>

#include "signin/Controls.h"
#include "signin/Url.h"

namespace signin {

using vop::platform::PolicyDecision;

namespace {

void printLine(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// The printed form of the gathered values: ["name": "value", ...].
std::string printed(const PpView::Info& info) {
  std::string out = "[";
  for (const auto& [name, value] : info) {
    // The opening bracket already counts as one character, so a size above 1 means that a pair has
    // been written.
    if (out.size() > 1) out += ", ";
    out += "\"" + name + "\": \"" + value + "\"";
  }
  return out + "]";
}

}  // namespace

void PpView::viewDidLoad() {
  ViewController::viewDidLoad();
  webView = view().firstWebView();
  indicator = view().progressIndicator("indicator");
  startIndicator();
  // The delegate is handed over weakly, so this registration does not keep the screen alive.
  if (webView) webView->setNavigationDelegate(std::weak_ptr<vop::platform::IWebNavigationDelegate>(weak_from_this()));
}

void PpView::viewDidAppear() {
  ViewController::viewDidAppear();
  removeFullScreenButton(0.25);
}

void PpView::startIndicator() {
  if (!indicator) return;
  indicator->setAppearance("NSAppearanceNameVibrantDark");
  indicator->startAnimation();
  indicator->setHidden(false);
}

PolicyDecision PpView::decidePolicyForNavigationAction(vop::platform::WebView&,
                                                       const vop::platform::NavigationAction& action) {
  // Every navigation goes on; what follows only reads its address.
  const std::shared_ptr<PpView> keep = weak_from_this().lock();  // a callback may end the screen
  if (action.url.empty()) {
    printLine("Error: Could not found navigated web view url");
    return PolicyDecision::Allow;
  }
  const auto components = urlComponents(action.url);
  if (!components) {
    printLine("Error: Could not parse url components: " + action.url);
    return PolicyDecision::Allow;
  }
  Info query;
  for (const QueryItem& item : components->queryItems) {
    // A name without "=" has no value and is dropped; for a repeated name the last value wins.
    if (item.value) query.insert_or_assign(item.name, *item.value);
  }
  // This runs before the path is checked, so values carried by the closing address itself are in
  // ppInfo when onSuccess receives it.
  const bool ok = saveStatus(query);
  if (components->path.find(kPpClosingStep) == std::string::npos) return PolicyDecision::Allow;
  if (ok) {
    // The local copy keeps the function alive while it runs, even if it replaces the member.
    const auto success = onSuccess;
    if (success) success(ppInfo);
  } else {
    const auto failed = onFailed;
    if (failed) failed();
  }
  return PolicyDecision::Allow;
}

void PpView::didFinishNavigation(vop::platform::WebView&) {
  if (!indicator) return;
  indicator->stopAnimation();
  indicator->setHidden(true);
}

void PpView::didFailNavigation(vop::platform::WebView& webView, const vop::platform::WebError&) {
  didFinishNavigation(webView);
}

// True needs a server_date equal to the first one seen. With checkDate unset, "5" is stored and
// gives false; a later "5" gives true, and a "6" gives false and leaves checkDate at "5".
bool PpView::saveStatus(const Info& query) {
  if (query.empty()) return false;
  bool ok = false;
  if (const auto date = query.find("server_date"); date != query.end()) {
    if (!checkDate) {
      checkDate = date->second;
    } else {
      ok = *checkDate == date->second;
    }
    ppInfo["server_date"] = date->second;
  }
  for (const char* name : {"optin", "region_group", "version"}) {
    if (const auto found = query.find(name); found != query.end()) ppInfo[name] = found->second;
  }
  printLine("Saved temp pp info: " + printed(ppInfo));
  return ok;
}

}  // namespace signin
