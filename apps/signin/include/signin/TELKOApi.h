// The imaging web service's account interface: the sign-in page's address, the exchange of an
// authorisation code for the tokens, the revocation of an access token, and the texts of the
// sign-in page's error codes. Completions run at most once, on the main queue, or at once on the
// caller's thread when the request fails before it is sent.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "signin/Fetcher.h"

namespace signin {

enum class TELKOApiError { noError, http, unknown, jsonParse, authCode, accessToken, refreshToken, http401, http503 };
const char* errorName(TELKOApiError error);

class TELKOApi {
 public:
  using Completion = std::function<void(const nlohmann::json& dictionary, TELKOApiError error)>;

  static TELKOApi& shared();

  // <ppModeBaseUrlStr>/api/v1/oauth2/auth with lang, country, redirect_url, device_id,
  // device_name, device_type and app_type; none when no address can be made.
  std::optional<std::string> getLoginUrl() const;
  // The same from given values (language in force, locale country or empty, computer name or
  // empty, device identifier).
  static std::optional<std::string> loginUrl(const std::string& base, const std::string& redirectBase,
                                             const std::string& language, const std::string& country,
                                             const std::string& deviceName, const std::string& deviceId);
  void fetchTokens(const std::string& authCode, Completion completion) const;
  void logout(const std::string& accessToken, Completion completion) const;
  static std::optional<std::string> getErrMsg(int code);

  // The answer rules; revocation: a 401 counts as done. An answer with an HTTP error status other
  // than 401 and 503 gives http.
  static void handleAnswer(const std::optional<std::string>& data,
                           const std::optional<vop::platform::http::Response>& response,
                           const std::optional<Fetcher::FetcherError>& error, bool revocation,
                           const Completion& completion);

  // The two values the sign-in address takes from the system.
  static std::string localeCountry();  // empty when the locale has none
  static std::string computerName();   // empty when there is none

 private:
  TELKOApi() = default;
};

}  // namespace signin
