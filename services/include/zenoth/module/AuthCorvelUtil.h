// The regional authentication client (form-encoded OAuth 2 requests): token refresh, revocation
// and account information, with its request methods.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

using CURLU = struct Curl_URL;

namespace zenoth::module {

class AuthCorvelUtil {
 public:
  struct Response {
    int status = 0;                              // HTTP status; 0 when no transfer took place
    std::shared_ptr<const nlohmann::json> json;  // the parsed reply; null when none or unparsable
    std::string body;                            // the reply body
  };
  struct AccountInfo {
    std::string id, email, name, last_name, signinid, sub;
    bool valid = false;
  };

  // "QA_AUTH" selects the test base address and client id, every other name the production set.
  explicit AuthCorvelUtil(const std::string& environment);

  bool updateToken();
  bool revokeToken();
  AccountInfo requestAccountInfo();
  // The production account settings page with the user id as "login_hint" (percent-encoded).
  std::string accountSettingsUrl(const std::string& userId) const;

  // Request methods.
  static CURLU* makeRequestUrl(const std::string& base, const std::string& path,
                               const std::map<std::string, std::string>& query);
  static Response sendRequest(CURLU* url, const std::string& method, const std::string& token, const std::string& body,
                              const std::string& contentType);
  static Response getRequest(const std::string& base, const std::string& path, const std::string& token,
                             const std::map<std::string, std::string>& query);
  static Response postFormRequest(const std::string& base, const std::string& path, const std::string& token,
                                  const std::map<std::string, std::string>& form);
  // The encoded form text of the entries in key order ("a=1&b=x+y").
  static std::string formText(const std::map<std::string, std::string>& form);
  static std::size_t curlWriteCallback(char* data, std::size_t size, std::size_t count, void* userData);

  const std::string& baseUrl() const { return m_baseUrl; }
  const std::string& clientId() const { return m_clientId; }

  std::string accessToken, refreshToken;
  std::uint64_t accessExpiry = 0, refreshExpiry = 0;

 private:
  std::string m_baseUrl, m_clientId;
};

}  // namespace zenoth::module
