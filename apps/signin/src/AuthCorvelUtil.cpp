/*
 * Builds the address for an OAuth sign-in with PKCE and trades the code that comes back for
 * tokens. generateSignInUrl stores a state and a code verifier in the object;
 * handleAuthorizeRedirect later checks the one and sends the other, so the same object must serve
 * both calls, in that order. The reply goes to handleTokenReply, which gives the completion either
 * a JSON token set with expiry times in milliseconds or an error.
 */
#include "signin/AuthCorvelUtil.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "signin/ServiceEnvironment.h"
#include "signin/Url.h"
#include "zenoth/module/ServiceSettings.h"

namespace signin {

namespace {

constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.~";
constexpr std::size_t kAlphabetSize = sizeof kAlphabet - 1;  // 66

// Returns only once all size bytes are filled: getrandom may deliver fewer than asked, so each
// pass requests the rest, and a call that fails adds nothing and is repeated.
void randomBytes(unsigned char* out, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t got = ::getrandom(out + filled, size - filled, 0);
    if (got > 0) filled += static_cast<std::size_t>(got);
  }
}

// A random index from 0 to bound - 1 without bias (bytes at or above the last whole multiple of
// bound are drawn again).
std::size_t randomIndex(std::size_t bound) {
  // For 66 characters, 256 % 66 is 58, so limit is 198 and each index has exactly three bytes
  // leading to it. The bound must lie between 1 and 256: 0 would divide by zero, and a larger one
  // makes limit 0, so the loop would never end.
  const unsigned limit = 256u - 256u % static_cast<unsigned>(bound);
  for (;;) {
    unsigned char byte = 0;
    randomBytes(&byte, 1);
    if (byte < limit) return byte % bound;
  }
}

std::string textMember(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::int64_t integerMember(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) return 0;
  // The unsigned test has to come first, because is_number_integer is also true for unsigned
  // values, and get would then wrap those above the signed maximum. Such values count as 0 here.
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    return value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? static_cast<std::int64_t>(value)
               : 0;
  }
  if (found->is_number_integer()) return found->get<std::int64_t>();
  if (found->is_number_float()) {
    // An exact integer within 64 bits.
    const double value = found->get<double>();
    // Both bounds are 2^63 in size, the upper one excluded because it does not fit. They are
    // checked before the cast, since converting an out-of-range double is undefined. 3600.0 gives
    // 3600, while 3600.5 fails the round trip and gives 0.
    if (value >= -9.2233720368547758e18 && value < 9.2233720368547758e18 &&
        static_cast<double>(static_cast<std::int64_t>(value)) == value) {
      return static_cast<std::int64_t>(value);
    }
  }
  return 0;
}

}  // namespace

AuthCorvelUtil::AuthCorvelUtil(const std::optional<std::string>& host) {
  const zenoth::module::ServiceSettings settings = zenoth::module::serviceSettings();
  const auto& client = host == std::string("QA_AUTH") ? settings.regionalTest : settings.regionalProduction;
  _authBaseUri = client.base;
  _clientId = client.clientId;
}

const std::vector<int>& AuthCorvelUtil::kCodeLengths() {
  static const std::vector<int> lengths = [] {
    std::vector<int> all;
    for (int length = 43; length <= 128; ++length) all.push_back(length);
    return all;
  }();
  return lengths;
}

std::string AuthCorvelUtil::generateRandomString(std::size_t len) {
  std::string out;
  out.reserve(len);
  for (std::size_t i = 0; i < len; ++i) out += kAlphabet[randomIndex(kAlphabetSize)];
  return out;
}

std::string AuthCorvelUtil::codeChallenge(const std::string& verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &digestLength, EVP_sha256(), nullptr);
  // Base64 turns 3 bytes into 4 characters, and EVP_EncodeBlock adds a closing zero byte, hence
  // the + 1. A 32-byte SHA-256 digest gives 44 characters ending in one '=', so 43 remain once the
  // padding is stripped; '+' and '/' are swapped because S256 uses the URL-safe alphabet.
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1] = {};
  const int length = EVP_EncodeBlock(encoded, digest, static_cast<int>(digestLength));
  std::string text(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
  for (char& c : text) {
    if (c == '+')
      c = '-';
    else if (c == '/')
      c = '_';
  }
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

std::string AuthCorvelUtil::redirectAddress() { return productionBaseUrl() + "/external/login_process.html"; }

std::int64_t AuthCorvelUtil::expiryTime(std::int64_t lifetimeSeconds, std::int64_t requestTime) {
  std::int64_t product = 0, sum = 0;
  const bool negative = lifetimeSeconds < 0;
  // Seconds become milliseconds before the request time is added: 3600 with 1700000000000 gives
  // 1700003600000. An overflow is held at the int64 limit on the side of the lifetime's sign.
  if (__builtin_mul_overflow(lifetimeSeconds, std::int64_t{1000}, &product) ||
      __builtin_add_overflow(product, requestTime, &sum)) {
    return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return sum;
}

std::string AuthCorvelUtil::generateSignInUrl() {
  logLine("begin generate sign-in url.");
  // The state is made once and kept for later calls, while the verifier is replaced each time, so
  // only the newest URL carries the challenge that matches _codeVerifier.
  if (!_state) _state = generateRandomString(16);
  const auto& lengths = kCodeLengths();
  _codeVerifier = generateRandomString(static_cast<std::size_t>(lengths[randomIndex(lengths.size())]));
  const std::string challenge = codeChallenge(_codeVerifier);
  // The service's address with the path "/user/authorize".
  const std::size_t scheme = _authBaseUri.find("://");
  if (scheme == std::string::npos || !vop::platform::http::isValidAddress(_authBaseUri)) return {};
  // The search starts past "://" so that its slashes are not taken for the path. A base path such
  // as /v1/ is dropped; with no path, npos keeps the whole base.
  const std::size_t pathStart = _authBaseUri.find_first_of("/?#", scheme + 3);
  const std::string address = _authBaseUri.substr(0, pathStart) + "/user/authorize";
  logLine(" url: " + address);
  const auto url = queryItemsAdded(address, {{"client_id", _clientId},
                                             {"redirect_uri", redirectAddress()},
                                             {"scope", std::string("email profile")},
                                             {"state", *_state},
                                             {"code_challenge", challenge},
                                             {"code_challenge_method", std::string("S256")},
                                             {"response_type", std::string("code")}});
  logLine("end generate sign-in url.");
  return url.value_or("");
}

void AuthCorvelUtil::handleAuthorizeRedirect(const std::string& url, Completion completion) {
  const auto items = queryItems(url);
  std::optional<std::string> code, state;
  if (items) {
    for (const QueryItem& item : *items) {
      if (item.name == "code") code = item.value;
      if (item.name == "state") state = item.value;
    }
  }
  // When an item repeats, its last value counts. A redirect without a state fails too, since an
  // empty optional differs from a set one, and so does one that arrives before generateSignInUrl
  // has run. The completion is not called on this path.
  if (!code || code->empty() || !_state || state != _state) {
    // Also a redirect whose state is not this sign-in's: it is not our answer.
    logLine("Unable to get token, exiting...");
    endProcess(-1);
    return;
  }
  // The token request has to repeat the redirect address and present the verifier whose hash was
  // sent, or an OAuth server refuses the code.
  const std::string body = formBody({{"client_id", _clientId},
                                     {"redirect_uri", redirectAddress()},
                                     {"code_verifier", _codeVerifier},
                                     {"grant_type", "authorization_code"},
                                     {"code", *code}});
  const std::int64_t requestTime =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() *
      1000;
  const std::string tokenAddress = _authBaseUri + "token";
  logLine("begin token request. url: " + tokenAddress);
  // The callback captures no this, so handling the reply does not depend on this object still
  // existing.
  Fetcher::shared().request(
      tokenAddress, "POST", body, {{"Content-Type", "application/x-www-form-urlencoded"}},
      [completion = std::move(completion), requestTime](const auto& data, const auto&, const auto& error) {
        handleTokenReply(data, error, requestTime, completion);
      });
}

void AuthCorvelUtil::handleTokenReply(const std::optional<std::string>& data,
                                      const std::optional<Fetcher::FetcherError>& error, std::int64_t requestTime,
                                      const Completion& completion) {
  logLine("end token request.");
  const std::string size = data ? std::to_string(data->size()) + " bytes" : std::string();
  if (error) {
    printLine(std::string("Unable to get token: ") + Fetcher::name(*error) + " " + size);
    logLine(std::string("token request failed: ") + Fetcher::name(*error));
    completion(std::nullopt, TELKOApiError::http);
    return;
  }
  const nlohmann::json reply = nlohmann::json::parse(data.value_or(""), nullptr, false);
  if (reply.is_discarded() || reply.is_string() || reply.is_number() || reply.is_boolean() || reply.is_null()) {
    printLine("Unable to get token: parse json failed " + size);
    completion(std::nullopt, TELKOApiError::jsonParse);
    return;
  }
  if (!reply.is_object()) {
    completion(std::nullopt, TELKOApiError::jsonParse);
    return;
  }
  const std::string accessToken = textMember(reply, "access_token");
  if (accessToken.empty()) {
    // No usable token: nothing may replace the stored set.
    printLine("Unable to get token: no access token");
    completion(std::nullopt, TELKOApiError::jsonParse);
    return;
  }
  // A missing or unusable lifetime reads as 0, which makes that token expire at the request time.
  // A missing refresh token is passed on as an empty string.
  const nlohmann::json tokens = {
      {"refresh_token", textMember(reply, "refresh_token")},
      {"access_token", accessToken},
      {"refresh_token_ttl", expiryTime(integerMember(reply, "refresh_token_expires_in"), requestTime)},
      {"access_token_ttl", expiryTime(integerMember(reply, "expires_in"), requestTime)},
  };
  completion(tokens, TELKOApiError::noError);
}

}  // namespace signin
