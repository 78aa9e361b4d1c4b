// Readers of the service replies (nlohmann-json). Each takes the reply body as it came; a reply
// of the wrong shape raises ReplyError or the JSON library's exception (both std::exception),
// which the callers turn into their failure paths.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace zenoth::module {

struct ReplyError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The version reply's six texts, taken in this order; on an error the texts taken before the
// failing key keep their new values.
struct VersionFields {
  std::string status, productName, lastVersion, minVersion, url, details;
};
void parseVersionReply(const std::string& body, VersionFields& fields);

// One news item.
struct NotificationData {
  std::string date, title, description, link, version, api_version, delay;
};
// False when the reply is no JSON object or holds no "notification" (nothing is there). A key
// that is absent or null leaves its field empty; another type, or a "notification" that is no
// object, raises.
bool parseNotificationReply(const std::string& body, NotificationData& data);

// Token refresh of the imaging web service: true when the object holds non-null
// "access_token", "access_token_ttl", "refresh_token" and "refresh_token_ttl" (taken into the
// outputs; a floating-point expiry is cut to its integer part); false when one is missing.
struct TokenSet {
  std::string accessToken, refreshToken;
  std::uint64_t accessExpiry = 0, refreshExpiry = 0;
};
bool parseTokenReply(const std::string& body, TokenSet& tokens);
// User information: true when "email" and "user_id" are both present and not null.
bool parseUserInfoReply(const std::string& body, std::string& email, std::string& userId);

// Regional token refresh reply (status 200) applied over tokens at time nowSeconds: "token_type"
// must be exactly "Bearer"; missing members count as empty or 0. True when both tokens are
// non-empty afterwards. Members replaced before an error stay replaced.
bool applyRegionalTokenReply(const std::string& body, std::int64_t nowSeconds, TokenSet& tokens);
// Regional account information: the six texts (absent or null: empty).
struct RegionalAccount {
  std::string id, email, name, last_name, signinid, sub;
};
void parseRegionalAccountReply(const std::string& body, RegionalAccount& account);

// The news click counter file's text: a count as the notifier writes it, "0" or digits without a
// leading zero within the signed 64-bit range; one line break may follow (a count written by
// hand). False for anything else (a sign, a blank, another form of a number), count untouched.
bool parseClickCount(const std::string& text, std::int64_t& count);

}  // namespace zenoth::module
