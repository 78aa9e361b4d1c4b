// What the services and the web pages hand the sign-in application, through the code that reads
// it: the imaging service's answers, the regional token reply, and the addresses of finished pages
// and redirects.
#include <cstddef>
#include <cstdint>
#include <string>

#include "signin/AuthCorvelUtil.h"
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
  return 0;
}
