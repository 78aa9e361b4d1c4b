/*
 * Drives the sign-in page: a web view loads a login address, and the addresses it moves to carry
 * the result. Whether authCorvelUtil is set, decided once in viewDidLoad, splits the flow: the
 * regional one reads its result from a server redirect, the default one from the address of a
 * finished page. Both hand the tokens to setTokens and end the process with 0 or -1. Navigation
 * callbacks also take down the loading cover and indicator that were put up before the load, and
 * alreadyPoppedAlert links a refused response to the load failure that follows it.
 */
#include "signin/ViewController.h"

#include <curl/curl.h>

#include <chrono>
#include <regex>

#include "signin/Alerts.h"
#include "signin/Scenes.h"
#include "signin/ServiceEnvironment.h"
#include "signin/StartOptions.h"
#include "signin/TELKOApi.h"
#include "signin/TokenStore.h"
#include "vop/platform/Application.h"
#include "vop/platform/HttpFetch.h"
#include "vop/platform/SystemServices.h"
#include "vop/platform/Workspace.h"

namespace signin {

using vop::platform::PolicyDecision;

namespace {

std::string cutBeforeQuery(const std::string& url) { return url.substr(0, url.find('?')); }

// Equality compares all three parts, so the same host on another port or scheme is a different
// origin.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> originOf(const std::string& url) {
  CURLU* parsed = curl_url();
  if (!parsed) return std::nullopt;
  std::optional<Origin> out;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(parsed, CURLUPART_HOST, &host, 0);
    curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
    if (scheme && host) {
      Origin origin{scheme, host, port ? port : ""};
      for (char& c : origin.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      for (char& c : origin.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      out = origin;
    }
    // curl_url_get allocates each string for the caller; curl_free accepts the ones left null.
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(parsed);
  return out;
}

// The search restarts at the beginning after each erase, so a part formed by the joining goes too:
// "aabb" without "ab" is "". The part must not be empty, because an empty one is found at 0 for
// ever.
std::string removeAll(std::string text, const std::string& part) {
  for (std::size_t at; (at = text.find(part)) != std::string::npos;) text.erase(at, part.size());
  return text;
}

// Cookies and website data go; the removal is not waited for.
void clearWebTraces() {
  vop::platform::http::CookieStore::shared().deleteAll();
  vop::platform::WebsiteDataStore::defaultStore().removeAllData(std::chrono::system_clock::time_point{}, [] {});
}

}  // namespace

// Flattens the matches into one list: for each match the whole text first, then its capture
// groups. A pattern without groups therefore gives one entry per match. A malformed pattern gives
// the same empty list as no match.
std::vector<std::string> getMatches(const std::string& text, const std::string& pattern) {
  std::vector<std::string> out;
  std::regex expression;
  try {
    expression = std::regex(pattern, std::regex::ECMAScript);
  } catch (const std::regex_error&) {
    return out;
  }
  for (auto it = std::sregex_iterator(text.begin(), text.end(), expression); it != std::sregex_iterator(); ++it) {
    for (std::size_t group = 0; group < it->size(); ++group) out.push_back((*it)[group].str());
  }
  return out;
}

bool isOnHostOf(const std::string& url, const std::vector<std::string>& bases) {
  const auto origin = originOf(url);
  // Must come before the loop: an unreadable url and an unreadable base would both be empty
  // optionals, which compare equal.
  if (!origin) return false;
  for (const std::string& base : bases) {
    if (originOf(base) == origin) return true;
  }
  return false;
}

// Both patterns begin with "?", so the item must be the first of the query:
// "?auth_code=AC-1&lang=en" gives "AC-1", "?lang=en&auth_code=X" gives nothing. An error code
// needs six digits that end the address: "?code=100101" gives 100101, "?code=10010" nothing. The
// code is taken as it stands, without percent-decoding.
PageOutcome pageOutcome(const std::string& url) {
  PageOutcome outcome;
  const auto codes = getMatches(url, R"(\?auth_code=[^&]+)");
  for (const std::string& match : codes) outcome.authCode = removeAll(match, "?auth_code=");
  const auto errors = getMatches(url, R"(\?code=[0-9]{6,6}$)");
  for (const std::string& match : errors) {
    const std::string digits = removeAll(match, "?code=");
    if (!digits.empty()) outcome.errorCode = std::stol(digits);
  }
  outcome.matched = !codes.empty() || !errors.empty();
  return outcome;
}

// The regional option is read before showLoginView, which chooses the address by it.
void ViewController::viewDidLoad() {
  auto* app = vop::platform::Application::shared();
  const Arguments arguments = app ? app->arguments() : Arguments{};
  // "--ver VERSION" is accepted and changes nothing.
  if (hasOption(arguments, kRegionalOption)) authCorvelUtil.emplace(getEnvInfo());
  const auto webView = view().firstWebView();
  if (!webView) return;
  webView->evaluateJavaScript("navigator.userAgent", [](const auto& result, const auto& error) {
    if (error)
      logLine("unable to get user agent.");
    else if (result)
      logLine("original user agent: " + *result);
  });
  startIndicator();
  const auto monitor = vop::platform::Reachability::make();
  if (!monitor) {
    printLine("[Error] Reachability init failed, when login clicked");
    Alerts::showErrorAlertNetwork();
  } else if (!monitor->isReachable()) {
    Alerts::showErrorAlertNetwork();
  } else {
    showLoginView();
  }
}

void ViewController::showLoginView() {
  std::optional<std::string> url;
  if (authCorvelUtil)
    url = authCorvelUtil->generateSignInUrl();
  else
    url = TELKOApi::shared().getLoginUrl();
  // Returning before the cover goes up matters: without a navigation no callback would take it
  // down again.
  if (!url || !vop::platform::http::isValidAddress(*url)) return;
  showLoadingView();
  load(*url);
}

void ViewController::showLoadingView() {
  if (loadingView) return;
  const auto storyboard = vop::platform::Storyboard::named(kStoryboardName);
  loadingView = storyboard ? storyboard->instantiateViewController(kLoadingViewController) : nullptr;
  if (!loadingView) return;
  // The page's view holds the loading screen's view, which keeps its controller alive.
  const std::shared_ptr<vop::platform::View> cover(loadingView, &loadingView->view());
  cover->setFrame(view().bounds());
  view().addSubview(cover);
  cover->setHidden(false);
  // The loading controller learns of its appearance here if the window is already showing;
  // otherwise viewDidAppear passes it on later.
  if (const auto window = view().window(); window && window->isVisible()) loadingView->viewDidAppear();
}

// Moving the pointer out first leaves loadingView null, so the several callbacks that end a
// navigation may each call this. The local copy keeps the controller alive until its
// viewDidDisappear has run.
void ViewController::hideLoadingView() {
  const std::shared_ptr<vop::platform::ViewController> loading = std::move(loadingView);
  if (!loading) return;
  loading->view().setHidden(true);
  loading->view().removeFromSuperview();
  loading->viewDidDisappear();
}

void ViewController::viewDidAppear() {
  vop::platform::ViewController::viewDidAppear();
  if (loadingView) loadingView->viewDidAppear();
}

void ViewController::load(const std::string& url) {
  const auto webView = view().firstWebView();
  if (!webView) return;
  // The delegate is set before the load so that no callback is missed. shared_from_this needs a
  // controller that a shared_ptr owns.
  webView->setNavigationDelegate(std::static_pointer_cast<vop::platform::IWebNavigationDelegate>(shared_from_this()));
  webView->load(url, std::chrono::seconds(60));
}

void ViewController::startIndicator() {
  if (auto indicator = view().progressIndicator("Indicator")) {
    indicator->setAppearance("NSAppearanceNameVibrantDark");
    indicator->startAnimation();
    indicator->setHidden(false);
  }
}

// A delay of 0.5 is posted as 500 ms; with no delay or no application the stop runs at once. The
// weak pointer lets a posted stop find the page gone and do nothing.
void ViewController::stopIndicator(double delaySeconds) {
  std::weak_ptr<ViewController> self = weak_from_this();
  auto stop = [self] {
    auto page = self.lock();
    if (!page) return;
    if (auto indicator = page->view().progressIndicator("Indicator")) {
      indicator->stopAnimation();
      indicator->setHidden(true);
    }
  };
  auto* app = vop::platform::Application::shared();
  if (delaySeconds <= 0 || !app) {
    stop();
    return;
  }
  app->postAfter(std::chrono::milliseconds(static_cast<long>(delaySeconds * 1000)), stop);
}

void ViewController::didStartProvisionalNavigation(vop::platform::WebView& webView) {
  if (webView.url()) logLine("Navigating to: " + cutBeforeQuery(*webView.url()));
}

// The answer is Allow in every case; handing a new-window address to the browser is a side effect.
// The scheme comparison relies on originOf having lower-cased it.
PolicyDecision ViewController::decidePolicyForNavigationAction(vop::platform::WebView&,
                                                               const vop::platform::NavigationAction& action) {
  if (action.targetFrameIsNone && !action.url.empty()) {
    // Only web addresses go to the browser.
    const auto origin = originOf(action.url);
    if (origin && (origin->scheme == "http" || origin->scheme == "https"))
      vop::platform::openAddress(action.url);
    else
      logLine("Not opened: a new window for an address that is not http or https");
  }
  return PolicyDecision::Allow;
}

PolicyDecision ViewController::decidePolicyForNavigationResponse(vop::platform::WebView& webView,
                                                                 const vop::platform::NavigationResponse& response) {
  if (response.status != 503) return PolicyDecision::Allow;
  Alerts::showErrorAlertMaintain();
  // Set before the load is stopped: the cancelled load comes back as a provisional failure, which
  // would otherwise show a second alert.
  alreadyPoppedAlert = true;
  webView.stopLoading();
  return PolicyDecision::Cancel;
}

void ViewController::didReceiveServerRedirect(vop::platform::WebView& webView) {
  if (!webView.url()) return;
  const std::string url = *webView.url();
  logLine("Redirecting to: " + cutBeforeQuery(url));
  // rfind at position 0 is a starts-with test; other redirects, and the whole default flow, stop
  // here.
  if (!authCorvelUtil || url.rfind(AuthCorvelUtil::redirectAddress(), 0) != 0) return;
  authCorvelUtil->handleAuthorizeRedirect(url, [](const std::optional<nlohmann::json>& tokens, TELKOApiError error) {
    if (error != TELKOApiError::noError || !tokens) {
      logLine("Unable to get token, exiting...");
      endProcess(-1);
      return;
    }
    endProcess(setTokens(*tokens) ? 0 : -1);
  });
}

void ViewController::didFinishNavigation(vop::platform::WebView& webView) {
  hideLoadingView();
  if (!webView.url()) return;
  const std::string url = *webView.url();
  stopIndicator(0.5);
  // The regional flow took its result from the redirect, so a finished page means nothing more to
  // it.
  if (authCorvelUtil) return;
  const PageOutcome outcome = pageOutcome(url);
  if (!outcome.matched) return;
  if (!isOnHostOf(url, {baseUrlStr(), ppModeBaseUrlStr()})) {
    // Only the imaging service's own pages report the sign-in's outcome.
    logLine("Ignored a sign-in result on another host: " + cutBeforeQuery(url));
    return;
  }
  webView.stopLoading();
  if (const auto message = TELKOApi::getErrMsg(static_cast<int>(outcome.errorCode))) {
    printLine("Error, " + *message);
  } else if (!outcome.authCode.empty()) {
    // An answer that arrives after the page is gone is dropped, since the request holds only a
    // weak pointer.
    std::weak_ptr<ViewController> self = weak_from_this();
    TELKOApi::shared().fetchTokens(outcome.authCode, [self](const nlohmann::json& tokens, TELKOApiError error) {
      if (auto page = self.lock()) page->tokensFetched(tokens, error);
    });
  } else {
    printLine("Error, can not parse auth_code in url: " + url);
  }
}

// find on JSON that is not an object returns end(), so a body such as [1] counts as unusable
// instead of throwing. A failure leaves the process running with the page open.
void ViewController::tokensFetched(const nlohmann::json& tokens, TELKOApiError error) {
  const auto access = tokens.find("access_token");
  const bool usable = access != tokens.end() && access->is_string() && !access->get<std::string>().empty();
  if (error != TELKOApiError::noError || !usable) {
    // Also a success without a usable access token: the stored set stays.
    printLine("Error: fetch tokens failed");
    return;
  }
  endProcess(setTokens(tokens) ? 0 : -1);
}

void ViewController::didFailNavigation(vop::platform::WebView&, const vop::platform::WebError&) {
  hideLoadingView();
  stopIndicator(0.5);
}

void ViewController::didFailProvisionalNavigation(vop::platform::WebView& webView,
                                                  const vop::platform::WebError& error) {
  hideLoadingView();
  // The flag swallows one failure and is reset, so a later one shows its alert again.
  if (alreadyPoppedAlert) {
    alreadyPoppedAlert = false;
    return;
  }
  if (error.code == -1004)
    Alerts::showErrorAlertCommunication();
  else
    Alerts::showErrorAlertUnknown();
  webView.stopLoading();
}

// Closing the window ends the process with 0 even if nobody signed in. Web traces are cleared
// first, as nothing is to run after endProcess.
void ViewController::viewDidDisappear() {
  hideLoadingView();
  clearWebTraces();
  endProcess(0);
}

}  // namespace signin
