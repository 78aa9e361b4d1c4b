/*
 * Sends HTTP requests asynchronously and reports the outcome as body, response and an optional
 * error kind. A request is checked, handed to the platform's HTTP layer, classified when its
 * result arrives, and then delivered to the completion on the application's main queue if one is
 * running. Transport errors and HTTP status codes are both reduced to the same small set of error
 * kinds, which can be turned into names.
 */
#include "signin/Fetcher.h"

#include <chrono>
#include <cstdlib>

#include "vop/platform/Application.h"

namespace signin {

using vop::platform::http::TransportError;

namespace {

// Test builds can shorten the wait through the environment. Text that isn't a number parses as 0
// and, like a negative value, leaves the 30 seconds in force.
std::chrono::milliseconds timeout() {
#ifdef VOP_TEST_HOOKS
  if (const char* text = std::getenv("VOP_TEST_FETCH_TIMEOUT_MS"); text != nullptr) {
    const long value = std::strtol(text, nullptr, 10);
    if (value > 0) return std::chrono::milliseconds(value);
  }
#endif
  return std::chrono::seconds(30);
}

}  // namespace

Fetcher& Fetcher::shared() {
  static Fetcher fetcher;
  return fetcher;
}

// The completion may run before this returns: an invalid address is reported at once on the
// calling thread. Callers must not hold a lock that the completion also needs.
void Fetcher::request(const std::string& urlString, const std::string& method, const std::optional<std::string>& data,
                      const std::map<std::string, std::string>& headers, Completion completion) {
  if (!vop::platform::http::isValidAddress(urlString)) {
    completion(std::nullopt, std::nullopt, FetcherError::invalidURL);
    return;
  }
  vop::platform::http::Request request;
  request.url = urlString;
  request.method = method;
  request.body = data;
  for (const auto& [name, value] : headers) request.headers.emplace_back(name, value);
  request.timeout = timeout();
  request.followRedirects = true;
  vop::platform::http::performAsync(std::move(request), [completion = std::move(completion)](
                                                            vop::platform::http::Result result) {
    // Classified before the result is moved into the closure below, which would leave nothing
    // reliable to inspect. Body and response are passed on even with an error, so a caller can
    // still read what a 404 contained.
    const std::optional<FetcherError> kind = classify(result);
    auto deliver = [completion, result = std::move(result), kind] { completion(result.body, result.response, kind); };
    // To the running application's main queue, or on this thread when none runs: one decision, so
    // that an application that starts or ends meanwhile neither loses the answer nor gets it on
    // another thread than its main one.
    if (!vop::platform::Application::postToRunning(deliver)) deliver();
  });
}

// Later checks override earlier ones: a missing body is weakest, then the status, then a transport
// error. A 404 without a body gives badHTTPRequest400Range, not noData, and a 200 with a body
// gives no error.
std::optional<Fetcher::FetcherError> Fetcher::classify(const vop::platform::http::Result& result) {
  std::optional<FetcherError> kind;
  if (!result.body) kind = FetcherError::noData;
  if (result.response) {
    if (result.response->status > 499)
      kind = FetcherError::serverError500Range;
    else if (result.response->status >= 400)
      kind = FetcherError::badHTTPRequest400Range;
  }
  if (result.error != TransportError::None) kind = errorParsing(result.error);
  return kind;
}

Fetcher::FetcherError Fetcher::errorParsing(TransportError error) {
  switch (error) {
    case TransportError::UnsupportedURL:
    case TransportError::BadURL: return FetcherError::invalidURL;
    case TransportError::NotConnectedToInternet:
    case TransportError::NetworkConnectionLost: return FetcherError::noIternet;
    case TransportError::SecureConnectionFailed:
    case TransportError::SecureConnectionRequired: return FetcherError::securityIssue;
    case TransportError::CannotConnectToHost:
    case TransportError::TimedOut:
    case TransportError::CannotFindHost: return FetcherError::serverUnreachable;
    // Transport errors not listed above end up here, so a new one needs its own case to be told
    // apart.
    default: return FetcherError::unknown;
  }
}

const char* Fetcher::name(FetcherError error) {
  switch (error) {
    case FetcherError::invalidURL: return "invalidURL";
    case FetcherError::badHTTPRequest400Range: return "badHTTPRequest400Range";
    case FetcherError::serverError500Range: return "serverError500Range";
    case FetcherError::serverUnreachable: return "serverUnreachable";
    case FetcherError::noIternet: return "noIternet";
    case FetcherError::securityIssue: return "securityIssue";
    case FetcherError::parsingError: return "parsingError";
    case FetcherError::noData: return "noData";
    case FetcherError::unknown: return "unknown";
  }
  // Reached only by a value outside the enumerators; leaving out a default lets the compiler warn
  // about an unhandled one.
  return "unknown";
}

}  // namespace signin
