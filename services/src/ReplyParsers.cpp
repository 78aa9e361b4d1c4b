/*
 * Turns the service's JSON replies, and the text of the click counter, into plain values.
 * Depending on the parser, an unusable reply ends in an exception or in false, so callers have to
 * handle both. Several parsers fill local values first and move them out at the end, so that a
 * throw leaves the caller's data as it was.
 */
#include "zenoth/module/ReplyParsers.h"

#include <cmath>
#include <limits>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zenoth::module {

namespace {

using nlohmann::json;

// json::parse throws on malformed text; the check after it stops arrays and plain values before a
// caller looks up members.
json parseObject(const std::string& body) {
  json value = json::parse(body);
  if (!value.is_object()) throw ReplyError("reply is no JSON object");
  return value;
}

// A present, non-null member that must be a string; absent or null gives empty.
std::string optionalText(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return {};
  if (!found->is_string()) throw ReplyError(std::string("member is no string: ") + key);
  return found->get<std::string>();
}

bool present(const json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && !found->is_null();
}

// A number as an unsigned 64-bit value: negative integers wrap as the store keeps them, a
// floating-point value is cut to its integer part; values no 64-bit integer can hold raise.
std::uint64_t numberValue(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // The bounds are -2^63 and 2^64, which a double holds exactly. Checking first matters because
    // casting a double that is out of range is undefined. NaN and infinity are refused too.
    if (!std::isfinite(d) || d <= -9223372036854775808.0 || d >= 18446744073709551616.0)
      throw ReplyError("number out of range");
    // A negative value goes through the signed type, as a direct cast of -1 or below to unsigned
    // would be undefined: -1.5 becomes -1 and then 18446744073709551615.
    return d < 0 ? static_cast<std::uint64_t>(static_cast<std::int64_t>(d)) : static_cast<std::uint64_t>(d);
  }
  throw ReplyError("member is no number");
}

std::uint64_t optionalNumber(const json& object, const char* key) {
  return present(object, key) ? numberValue(object.at(key)) : 0;
}

}  // namespace

// at() throws when a member is missing, and get() when it is no string. Fields are filled in this
// order, so those before the failing one are already replaced.
void parseVersionReply(const std::string& body, VersionFields& fields) {
  const json value = json::parse(body);
  fields.status = value.at("status").get<std::string>();
  fields.productName = value.at("productName").get<std::string>();
  fields.lastVersion = value.at("lastVersion").get<std::string>();
  fields.minVersion = value.at("minVersion").get<std::string>();
  fields.url = value.at("url").get<std::string>();
  fields.details = value.at("details").get<std::string>();
}

bool parseNotificationReply(const std::string& body, NotificationData& data) {
  // Parsing without exceptions: malformed or empty text gives a discarded value and so false,
  // which means no news. An item of the wrong type still throws.
  const json value = json::parse(body, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return false;
  const auto item = value.find("notification");
  if (item == value.end()) return false;
  if (!item->is_object()) throw ReplyError("notification is no object");
  NotificationData out;
  out.date = optionalText(*item, "date");
  out.title = optionalText(*item, "title");
  out.description = optionalText(*item, "description");
  out.link = optionalText(*item, "link");
  out.version = optionalText(*item, "version");
  out.delay = optionalText(*item, "delayFromInitstart");
  out.api_version = optionalText(value, "api_version");
  data = std::move(out);
  return true;
}

bool parseTokenReply(const std::string& body, TokenSet& tokens) {
  const json value = parseObject(body);
  for (const char* key : {"access_token", "access_token_ttl", "refresh_token", "refresh_token_ttl"})
    if (!present(value, key)) return false;
  TokenSet out;
  out.accessToken = value.at("access_token").get<std::string>();
  out.accessExpiry = numberValue(value.at("access_token_ttl"));
  out.refreshToken = value.at("refresh_token").get<std::string>();
  out.refreshExpiry = numberValue(value.at("refresh_token_ttl"));
  tokens = std::move(out);
  return true;
}

bool parseUserInfoReply(const std::string& body, std::string& email, std::string& userId) {
  const json value = parseObject(body);
  if (!present(value, "email") || !present(value, "user_id")) return false;
  std::string mail = value.at("email").get<std::string>();
  // Read after the address and before email is assigned, so a wrong type in either member throws
  // with both outputs unchanged.
  userId = value.at("user_id").get<std::string>();
  email = std::move(mail);
  return true;
}

bool applyRegionalTokenReply(const std::string& body, std::int64_t nowSeconds, TokenSet& tokens) {
  const json value = parseObject(body);
  if (optionalText(value, "token_type") != "Bearer") return false;
  const std::uint64_t now = static_cast<std::uint64_t>(nowSeconds);
  tokens.accessToken = optionalText(value, "access_token");
  // Lifetimes in seconds become a point in time in milliseconds: 3600 at 1700000000 gives
  // 1700003600000. A missing lifetime counts as 0 and expires at now.
  tokens.accessExpiry = (optionalNumber(value, "expires_in") + now) * 1000u;
  std::string refresh = optionalText(value, "refresh_token");
  // A reply without a new refresh token keeps the one already held.
  if (!refresh.empty()) tokens.refreshToken = std::move(refresh);
  tokens.refreshExpiry = (optionalNumber(value, "refresh_token_expires_in") + now) * 1000u;
  return !tokens.accessToken.empty() && !tokens.refreshToken.empty();
}

void parseRegionalAccountReply(const std::string& body, RegionalAccount& account) {
  const json value = parseObject(body);
  RegionalAccount out;
  out.id = optionalText(value, "id");
  out.email = optionalText(value, "email");
  out.name = optionalText(value, "name");
  out.last_name = optionalText(value, "last_name");
  out.signinid = optionalText(value, "signinid");
  out.sub = optionalText(value, "sub");
  account = std::move(out);
}

bool parseClickCount(const std::string& text, std::int64_t& count) {
  std::string_view digits(text);
  if (!digits.empty() && digits.back() == '\n') digits.remove_suffix(1);
  // Nineteen digits always fit an unsigned 64-bit value, so the loop cannot overflow. A leading
  // zero is refused: "0" and "12" pass, "012" does not.
  if (digits.empty() || digits.size() > 19 || (digits.size() > 1 && digits.front() == '0')) return false;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
  count = static_cast<std::int64_t>(value);
  return true;
}

}  // namespace zenoth::module
