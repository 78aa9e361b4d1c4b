/*
 * Renews and revokes a token pair, reads account details and builds an account settings address
 * for one HTTP service. Each request goes through getRequest or postFormRequest, which build a URL
 * handle with makeRequestUrl and lend it to sendRequest, where libcurl runs the transfer and the
 * outcome becomes a Response. The token fields are the state the requests share: updateToken
 * replaces them, revokeToken clears them after a 200, and requestAccountInfo only reads the access
 * token. The constructor fixes the base address and client id that these requests use.
 */
#include "zenoth/module/AuthCorvelUtil.h"

#include <cctype>
#include <ctime>

#include <nlohmann/json.hpp>

#include "CurlSupport.h"
#include "zenoth/module/HttpRequest.h"
#include "zenoth/module/ReplyParsers.h"
#include "zenoth/module/ServiceLog.h"
#include "zenoth/module/ServiceSettings.h"

namespace zenoth::module {

namespace {

// libcurl allocates the text, so it is copied and then released with curl_free. An empty result
// stands for an absent part as well as for an error.
std::string urlPart(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

// Percent escapes in upper case ("%2F"), as RFC 3986 recommends and form encoders write them.
std::string upperCaseEscapes(std::string text) {
  // The bound guarantees two characters after the percent sign, so a cut-off escape at the end
  // stays as it is. "a%2fb" becomes "a%2Fb"; letters outside escapes keep their case.
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    if (text[i] != '%') continue;
    text[i + 1] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 1])));
    text[i + 2] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 2])));
  }
  return text;
}

// libcurl puts "&" between the pairs and leaves the first "=" of each unencoded, so a key must not
// contain one. {a: "x y", b: "1"} gives "a=x+y&b=1", in the map's key order.
void appendQuery(CURLU* url, const std::map<std::string, std::string>& query) {
  for (const auto& [key, value] : query)
    curl_url_set(url, CURLUPART_QUERY, (key + "=" + value).c_str(), CURLU_APPENDQUERY | CURLU_URLENCODE);
}

std::string percentEncoded(const std::string& text) {
  char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
  if (escaped == nullptr) return {};
  std::string out(escaped);
  curl_free(escaped);
  return out;
}

}  // namespace

AuthCorvelUtil::AuthCorvelUtil(const std::string& environment) {
  const ServiceSettings settings = serviceSettings();
  // Only the exact text "QA_AUTH" selects the test client; any other value, even an empty one,
  // selects production. The reference points into the local settings, so it must not be kept
  // beyond the constructor.
  const ServiceSettings::Client& client =
      environment == "QA_AUTH" ? settings.regionalTest : settings.regionalProduction;
  m_baseUrl = client.base;
  m_clientId = client.clientId;
}

std::size_t AuthCorvelUtil::curlWriteCallback(char* data, std::size_t size, std::size_t count, void* userData) {
  return write_callback(data, size, count, userData);
}

// Returns a handle the caller must free, or null when libcurl rejects the base or the joined path.
// Both request helpers put it straight into a CurlUrl.
CURLU* AuthCorvelUtil::makeRequestUrl(const std::string& base, const std::string& path,
                                      const std::map<std::string, std::string>& query) {
  if (!base.empty()) serviceLog(kServiceLogInfo, kAccountLogCategory, " url: %s%s", base.c_str(), path.c_str());
  detail::CurlUrl url(curl_url());
  if (!url) return nullptr;
  if (!base.empty()) {
    if (curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return nullptr;
    const std::string current = urlPart(url.get(), CURLUPART_PATH);
    // A base without a path of its own gets exactly one leading slash: "token" becomes "/token".
    // Otherwise the two are joined as they stand, so a base path has to end in a slash: "/api/"
    // and "token" give "/api/token".
    const std::string joined =
        current.empty() || current == "/" ? (!path.empty() && path.front() == '/' ? path : "/" + path) : current + path;
    if (curl_url_set(url.get(), CURLUPART_PATH, joined.c_str(), 0) != CURLUE_OK) return nullptr;
  }
  appendQuery(url.get(), query);
  return url.release();
}

// Uses a URL handle without a host purely as an encoder: the fields go in as a query and are read
// back as the form body. An empty form gives an empty string.
std::string AuthCorvelUtil::formText(const std::map<std::string, std::string>& form) {
  detail::CurlUrl url(curl_url());
  if (!url) return {};
  appendQuery(url.get(), form);
  return upperCaseEscapes(urlPart(url.get(), CURLUPART_QUERY));
}

// Borrows url, which must stay alive until the transfer ends because libcurl does not copy it.
// Setup and transfer failures return the Response as constructed, so callers judge success by its
// status.
AuthCorvelUtil::Response AuthCorvelUtil::sendRequest(CURLU* url, const std::string& method, const std::string& token,
                                                     const std::string& body, const std::string& contentType) {
  Response response;
  detail::CurlHandle handle(curl_easy_init());
  if (!handle || url == nullptr) {
    serviceLog(kServiceLogWarn, kAccountLogCategory, "unable to initialize curl.");
    return response;
  }
  detail::CurlHeaders headers;
  // curl_slist_append returns the head of the list, so ownership is given up for the call and
  // taken back from its result.
  if (!token.empty()) headers.reset(curl_slist_append(headers.release(), ("Authorization: Bearer " + token).c_str()));
  if (!contentType.empty())
    headers.reset(curl_slist_append(headers.release(), ("Content-Type: " + contentType).c_str()));
  std::string reply;
  detail::applyCommon(handle.get(), &reply, curlWriteCallback);
  curl_easy_setopt(handle.get(), CURLOPT_CURLU, url);
  curl_easy_setopt(handle.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
  if (headers) curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, headers.get());
  if (method == "POST" && !body.empty()) {
    // The explicit size lets the body contain null bytes. libcurl keeps only the pointer, so body
    // must outlive curl_easy_perform.
    curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDS, body.c_str());
  }
  // Set after applyCommon, so these values override any it chose: 20 seconds for the whole
  // transfer, and a certificate name that must match the host.
  curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(handle.get(), CURLOPT_SSL_VERIFYHOST, 2L);
  const CURLcode result = curl_easy_perform(handle.get());
  if (result != CURLE_OK) {
    serviceLog(kServiceLogWarn, kAccountLogCategory, "request failed: %s", curl_easy_strerror(result));
    return response;
  }
  response.status = static_cast<int>(detail::statusCode(handle.get()));
  response.body = std::move(reply);
  // The two false arguments turn off exceptions and comment support, so bad text yields a
  // discarded value. Status and body are kept even then: an empty 200 reply is logged here, yet
  // revokeToken still succeeds because it looks at the status alone.
  auto parsed = std::make_shared<nlohmann::json>(nlohmann::json::parse(response.body, nullptr, false, false));
  if (parsed->is_discarded())
    serviceLog(kServiceLogWarn, kAccountLogCategory, "unable to parse json: %s", maskTokens(response.body).c_str());
  else
    response.json = std::move(parsed);
  return response;
}

AuthCorvelUtil::Response AuthCorvelUtil::getRequest(const std::string& base, const std::string& path,
                                                    const std::string& token,
                                                    const std::map<std::string, std::string>& query) {
  // Keeps the handle alive during sendRequest. A null handle needs no check here because
  // sendRequest reports it.
  detail::CurlUrl url(makeRequestUrl(base, path, query));
  return sendRequest(url.get(), "GET", token, "", "");
}

AuthCorvelUtil::Response AuthCorvelUtil::postFormRequest(const std::string& base, const std::string& path,
                                                         const std::string& token,
                                                         const std::map<std::string, std::string>& form) {
  detail::CurlUrl url(makeRequestUrl(base, path, {}));
  return sendRequest(url.get(), "POST", token, formText(form), "application/x-www-form-urlencoded");
}

bool AuthCorvelUtil::updateToken() {
  if (refreshToken.empty()) return false;
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  serviceLog(kServiceLogInfo, kAccountLogCategory, "begin update token request.");
  // The empty token argument leaves out the Authorization header; the refresh token in the form
  // identifies the session instead.
  const Response response =
      postFormRequest(m_baseUrl, "token", "",
                      {{"client_id", m_clientId}, {"grant_type", "refresh_token"}, {"refresh_token", refreshToken}});
  serviceLog(kServiceLogInfo, kAccountLogCategory, "end update token request.");
  if (response.status == 200) {
    // Starts from the current values, so a field the parser leaves alone keeps its old value when
    // the set is written back.
    TokenSet tokens{accessToken, refreshToken, accessExpiry, refreshExpiry};
    bool renewed = false;
    try {
      renewed = applyRegionalTokenReply(response.body, now, tokens);
    } catch (const std::exception&) {
      renewed = false;
    }
    accessToken = tokens.accessToken;
    accessExpiry = tokens.accessExpiry;
    refreshToken = tokens.refreshToken;
    refreshExpiry = tokens.refreshExpiry;
    if (renewed) return true;
  }
  serviceLog(kServiceLogWarn, kAccountLogCategory, "unable to update token: %s", maskTokens(response.body).c_str());
  return false;
}

// Sends the access token as the bearer and names the refresh token as the one to revoke. Any
// status but 200 leaves all four fields in place, so the call can be repeated.
bool AuthCorvelUtil::revokeToken() {
  serviceLog(kServiceLogInfo, kAccountLogCategory, "begin revoke token request.");
  const Response response =
      postFormRequest(m_baseUrl, "revoke", accessToken,
                      {{"client_id", m_clientId}, {"token", refreshToken}, {"token_type_hint", "refresh_token"}});
  serviceLog(kServiceLogInfo, kAccountLogCategory, "end revoke token request.");
  if (response.status == 200) {
    accessToken.clear();
    refreshToken.clear();
    accessExpiry = 0;
    refreshExpiry = 0;
    return true;
  }
  serviceLog(kServiceLogWarn, kAccountLogCategory, "unable to revoke token: %s", maskTokens(response.body).c_str());
  return false;
}

AuthCorvelUtil::AccountInfo AuthCorvelUtil::requestAccountInfo() {
  AccountInfo info;
  serviceLog(kServiceLogInfo, kAccountLogCategory, "begin account info request.");
  const Response response = getRequest(m_baseUrl, "account_info", accessToken, {});
  serviceLog(kServiceLogInfo, kAccountLogCategory, "end account info request.");
  if (response.status == 200) {
    try {
      RegionalAccount account;
      parseRegionalAccountReply(response.body, account);
      // Values are matched by position, so their order must follow AccountInfo. This runs only
      // after parsing has finished; if the parser throws, info stays as constructed and the
      // warning below is logged.
      info = {account.id, account.email, account.name, account.last_name, account.signinid, account.sub, true};
      return info;
    } catch (const std::exception&) {}
  }
  // The reply carries the user's sign-in id and e-mail address: only its status and size are logged.
  serviceLog(kServiceLogWarn, kAccountLogCategory, "unable get account info. status: %d, response: %zu bytes",
             response.status, response.body.size());
  return info;
}

// Only builds the address, without sending a request. It reads the production settings rather than
// m_baseUrl, so the environment given to the constructor has no effect. The user id is escaped to
// stay one parameter: "a@b" becomes "a%40b".
std::string AuthCorvelUtil::accountSettingsUrl(const std::string& userId) const {
  const ServiceSettings settings = serviceSettings();
  return settings.regionalProduction.base + "account_settings?client_id=" + settings.regionalProduction.clientId +
         "&login_hint=" + percentEncoded(userId);
}

}  // namespace zenoth::module
