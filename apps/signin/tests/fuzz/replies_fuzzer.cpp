// What the services and the web pages hand the sign-in application, through the code that reads
// it: the imaging service's answers, the regional token reply, and the addresses of finished pages
// and redirects, the privacy-policy pages' addresses with their answer values, and colour texts.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "signin/AuthCorvelUtil.h"
#include "signin/Controls.h"
#include "signin/PpView.h"
#include "signin/TELKOApi.h"
#include "signin/Url.h"
#include "signin/ViewController.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  vop::platform::http::Response response;
  response.status = size > 0 ? 200 + data[0] % 400 : 200;
  signin::TELKOApi::handleAnswer(input, response, std::nullopt, false, [](const auto&, auto) {});
  signin::AuthCorvelUtil::handleTokenReply(input, std::nullopt, 1700000000000, [](const auto&, auto) {});
  (void)signin::pageOutcome(input);
  (void)signin::queryItems(input);
  (void)signin::isOnHostOf(input, {"https://127.0.0.1:8443/imaging/PROD"});
  (void)signin::urlComponents(input);
  (void)signin::colorFromHex(input, 1.0);
  // The privacy-policy screen gathers values across navigations, as it does on screen.
  static const auto pp = std::make_shared<signin::PpView>();
  static vop::platform::WebView web("webView", false);
  (void)pp->decidePolicyForNavigationAction(web, {input, false});
  return 0;
}
