// The sign-in application's one HTTP client: one request per call, no cache, a 30-second
// time-out, redirects followed, its outcome classified as a FetcherError and handed to the
// completion on the main queue (at once, on the calling thread, for an address that is no
// address). Test-hook builds: VOP_TEST_FETCH_TIMEOUT_MS shortens the time-out.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "vop/platform/HttpFetch.h"

namespace signin {

class Fetcher {
 public:
  enum class FetcherError {
    invalidURL,
    badHTTPRequest400Range,
    serverError500Range,
    serverUnreachable,
    noIternet,
    securityIssue,
    parsingError,
    noData,
    unknown,
  };
  using Completion = std::function<void(const std::optional<std::string>& data,
                                        const std::optional<vop::platform::http::Response>& response,
                                        const std::optional<FetcherError>& error)>;

  static Fetcher& shared();

  void request(const std::string& urlString, const std::string& method, const std::optional<std::string>& data,
               const std::map<std::string, std::string>& headers, Completion completion);

  // The kind of a finished transfer (the answer handling's rules).
  static std::optional<FetcherError> classify(const vop::platform::http::Result& result);
  static FetcherError errorParsing(vop::platform::http::TransportError error);
  static const char* name(FetcherError error);

 private:
  Fetcher() = default;
};

}  // namespace signin
