// The regional sign-in (OAuth 2 authorisation code with PKCE, S256): the sign-in address with its
// state and code challenge, and the exchange of the code that the service's redirect carries for
// the token dictionary ("access_token", "refresh_token", "access_token_ttl", "refresh_token_ttl":
// expiry times in milliseconds since 1970, saturating at the 64-bit limits).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "signin/Fetcher.h"
#include "signin/Process.h"
#include "signin/TELKOApi.h"

namespace signin {

class AuthCorvelUtil {
 public:
  using Completion = std::function<void(const std::optional<nlohmann::json>& tokens, TELKOApiError error)>;

  // "QA_AUTH" exactly: the test service and client; anything else or none: production.
  explicit AuthCorvelUtil(const std::optional<std::string>& host);

  // The sign-in address; empty when the service's base address cannot be read.
  std::string generateSignInUrl();
  // Exchanges the code of the service's redirect (the whole address). Without a readable address,
  // a query, a code, or with a state other than this sign-in's, the process ends with -1 at once.
  void handleAuthorizeRedirect(const std::string& url, Completion completion);

  // The reply handling, with the request time T in milliseconds.
  static void handleTokenReply(const std::optional<std::string>& data,
                               const std::optional<Fetcher::FetcherError>& error, std::int64_t requestTime,
                               const Completion& completion);

  // The redirect address of the regional flow (production imaging service).
  static std::string redirectAddress();
  // The S256 challenge of a verifier (base64url of its SHA-256, no padding).
  static std::string codeChallenge(const std::string& verifier);
  // len characters drawn uniformly from the 66-character alphabet (getrandom).
  static std::string generateRandomString(std::size_t len);
  static const std::vector<int>& kCodeLengths();
  // lifetime × 1000 + T, saturating at the 64-bit limits.
  static std::int64_t expiryTime(std::int64_t lifetimeSeconds, std::int64_t requestTime);

  const std::string& codeVerifier() const { return _codeVerifier; }
  const std::optional<std::string>& state() const { return _state; }
  const std::string& authBaseUri() const { return _authBaseUri; }
  const std::string& clientId() const { return _clientId; }

 private:
  std::string _codeVerifier;
  std::optional<std::string> _state;
  std::string _authBaseUri;
  std::string _clientId;
};

}  // namespace signin
