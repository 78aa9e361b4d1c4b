/*
 * Talks to the sign-in service: builds the login address, exchanges an authorization code for
 * tokens and revokes a token. fetchTokens and logout check their input, send through the shared
 * Fetcher and pass the reply to handleAnswer, which turns it into one JSON object and one
 * TELKOApiError for the completion. Requests go to ppModeBaseUrlStr, while redirect addresses are
 * built on baseUrlStr, so the two bases can differ.
 */
#include "signin/TELKOApi.h"

#include <unistd.h>

#include <climits>
#include <cstdio>

#include "kv/KvCommon.h"
#include "kv/KvFileSystem.h"
#include "kv/KvString.h"
#include "signin/Constants.h"
#include "signin/Defaults.h"
#include "signin/Identity.h"
#include "signin/Process.h"
#include "signin/ServiceEnvironment.h"
#include "signin/Url.h"
#include "vop/platform/Localization.h"

namespace signin {

namespace {

std::string redirectAddress() { return baseUrlStr() + "/external/login_process.html"; }

}  // namespace

const char* errorName(TELKOApiError error) {
  // There is no default case, so compilers that check enum switches can report a new enumerator.
  // The return after the switch covers values outside the enum.
  switch (error) {
    case TELKOApiError::noError: return "noError";
    case TELKOApiError::http: return "http";
    case TELKOApiError::unknown: return "unknown";
    case TELKOApiError::jsonParse: return "jsonParse";
    case TELKOApiError::authCode: return "authCode";
    case TELKOApiError::accessToken: return "accessToken";
    case TELKOApiError::refreshToken: return "refreshToken";
    case TELKOApiError::http401: return "http401";
    case TELKOApiError::http503: return "http503";
  }
  return "unknown";
}

TELKOApi& TELKOApi::shared() {
  // A function-local static is created once, even when several threads make the first call
  // together.
  static TELKOApi api;
  return api;
}

std::string TELKOApi::localeCountry() {
  _KvString<wchar_t> locale;
  KvFileSystem::getSysLocale(locale);  // "<language>_<country>"
  const std::string text = KvWideToUtf8(locale);
  const std::size_t underscore = text.find('_');
  // "ja_JP" gives "JP"; a locale without an underscore gives an empty string, which callers
  // replace with "US".
  return underscore == std::string::npos ? std::string() : text.substr(underscore + 1);
}

std::string TELKOApi::computerName() {
  // The array starts zeroed and gethostname is given one byte less, so the name stays terminated
  // even if it is cut.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::optional<std::string> TELKOApi::loginUrl(const std::string& base, const std::string& redirectBase,
                                              const std::string& language, const std::string& country,
                                              const std::string& deviceName, const std::string& deviceId) {
  const std::string address = base + "/api/v1/oauth2/auth";
  // The bare address is checked before items are added, so a bad base, such as the empty one of an
  // unconfigured environment, gives nullopt.
  if (!vop::platform::http::isValidAddress(address)) return std::nullopt;
  const std::vector<QueryItem> items = {
      {"lang", language == "zh-Hans" ? std::string("zh-hans") : language},
      {"country", country.empty() ? std::string("US") : country},
      {"redirect_url", redirectBase + "/external/login_process.html"},
      {"device_id", deviceId},
      {"device_name", deviceName.empty() ? std::string("unknown") : deviceName},
      {"device_type", std::string("pc")},
      {"app_type", std::string(Constants::appType)},
  };
  std::optional<std::string> url = address;
  for (const QueryItem& item : items) {
    // Items are added one at a time in list order. Once one addition fails, url stays empty and
    // the rest are skipped.
    if (url) url = queryItemsAdded(*url, {item});
  }
  return url;
}

std::optional<std::string> TELKOApi::getLoginUrl() const {
  Defaults defaults;
  return loginUrl(ppModeBaseUrlStr(), baseUrlStr(), vop::platform::currentLanguage(), localeCountry(), computerName(),
                  defaults.getDeviceID());
}

void TELKOApi::fetchTokens(const std::string& authCode, Completion completion) const {
  if (authCode.empty()) {
    printLine("auth code is invalid");
    // Here the completion runs before fetchTokens returns, so callers must be ready for a call on
    // their own stack.
    completion(nlohmann::json::object(), TELKOApiError::authCode);
    return;
  }
  std::string body;
  try {
    // dump throws on text that is not valid UTF-8, so the body is built inside the try block.
    body = nlohmann::json{{"auth_code", authCode}, {"app_type", Constants::appType}}.dump();
  } catch (const nlohmann::json::exception&) {  // a code that is no UTF-8 text
    completion(nlohmann::json::object(), TELKOApiError::jsonParse);
    return;
  }
  const std::map<std::string, std::string> headers = {{"Content-Type", "application/json"},
                                                      {"user_agent", Identity::userAgent()}};
  Fetcher::shared().request(ppModeBaseUrlStr() + "/api/v1/oauth2/token", "POST", body, headers,
                            [completion](const auto& data, const auto& response, const auto& error) {
                              handleAnswer(data, response, error, false, completion);
                            });
}

void TELKOApi::logout(const std::string& accessToken, Completion completion) const {
  printLine("***into logout***");
  if (accessToken.empty()) {
    printLine("access token is invalid");
    completion(nlohmann::json::object(), TELKOApiError::accessToken);
    return;
  }
  // The "/" characters of the redirect become %2F, while ":" is kept.
  const std::string redirect = hostCharactersEncoded(redirectAddress());
  const std::string address = ppModeBaseUrlStr() + "/api/v1/oauth2/token?redirect_url=" + redirect;
  Fetcher::shared().request(address, "DELETE", std::nullopt, {{"Authorization", "Bearer " + accessToken}},
                            [completion](const auto& data, const auto& response, const auto& error) {
                              // The true marks a revocation, which changes only how handleAnswer
                              // treats status 401.
                              handleAnswer(data, response, error, true, completion);
                            });
}

// Each path calls the completion exactly once. Failures come with an empty object, so the caller
// can read the JSON without first checking its type.
void TELKOApi::handleAnswer(const std::optional<std::string>& data,
                            const std::optional<vop::platform::http::Response>& response,
                            const std::optional<Fetcher::FetcherError>& error, bool revocation,
                            const Completion& completion) {
  const nlohmann::json empty = nlohmann::json::object();
  if (!error) {
    // With exceptions turned off, bad text yields a discarded value instead of a throw. Missing
    // data is parsed as an empty string and so ends as jsonParse, for a logout as well.
    const nlohmann::json parsed = nlohmann::json::parse(data.value_or(""), nullptr, false);
    if (parsed.is_discarded()) {
      printLine("Parse json failed");
      completion(empty, TELKOApiError::jsonParse);
    } else {
      // Valid JSON that is not an object, such as [1], is reported as noError with an empty
      // object.
      completion(parsed.is_object() ? parsed : empty, TELKOApiError::noError);
    }
    return;
  }
  printLine(std::string("Error: ") + Fetcher::name(*error));
  if (!response) {
    completion(empty, TELKOApiError::http);
    return;
  }
  if (response->status == 503) {
    completion(empty, TELKOApiError::http503);
  } else if (response->status == 401 && !revocation) {
    // On a token request 401 is an error of its own; on a revocation the branch below reports it
    // as noError, so logout can finish with a token the service no longer accepts.
    completion(empty, TELKOApiError::http401);
  } else if (response->status == 401) {
    printLine("GOT 401 when logout");
    completion(empty, TELKOApiError::noError);
  } else {
    // Any other failure status still ends the request for the caller.
    completion(empty, TELKOApiError::http);
  }
}

// Unlisted codes give nullopt, leaving the caller to choose a text.
std::optional<std::string> TELKOApi::getErrMsg(int code) {
  switch (code) {
    case 100001: return "同時サインイン端末画面で戻るボタンが押された";
    case 100002: return "T-ELKOとの通信失敗(unexpected error)";
    case 100003: return "T-ELKOとの通信失敗(javascript error)";
    case 100004: return "T-ELKOサインイン画面で戻るボタン押された";
    case 100101: return "T-ELKOとの通信時ネットワークラー";
    case 100999: return "T-ELKOとの通信失敗(unknown error)";
    default: return std::nullopt;
  }
}

}  // namespace signin
