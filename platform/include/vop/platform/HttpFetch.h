// HTTP transfers of the applications (libcurl): one request, its answer and the transport error
// in the URL-loading system's terms, and the shared cookie store (curl's cookie file in the user's
// Library folder, "Cookies/Cookies.txt"). Only https is spoken: a plain http address is refused
// as transport security refuses it. Certificate checks are always on; setExtraCaFile adds a CA
// that is trusted besides the system's (test-hook builds of the applications use it).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vop::platform::http {

// Transport failures, with their URL-loading error codes (errorCode).
enum class TransportError {
  None,
  BadURL,                    // -1000
  UnsupportedURL,            // -1002
  CannotFindHost,            // -1003
  CannotConnectToHost,       // -1004
  TimedOut,                  // -1001
  NetworkConnectionLost,     // -1005
  NotConnectedToInternet,    // -1009
  SecureConnectionFailed,    // -1200
  SecureConnectionRequired,  // -1022 (a plain http address)
  Cancelled,                 // -999
  Unknown,                   // -1
};
int errorCode(TransportError error);
const char* errorName(TransportError error);

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string url;
  std::string method = "GET";
  std::optional<std::string> body;  // none: no body
  Headers headers;                  // only these (no defaults of the transport but Host)
  std::chrono::milliseconds timeout{30000};
  bool followRedirects = true;
  std::string userAgent;  // empty: none sent
};

struct Response {
  long status = 0;
  Headers headers;
  std::string url;                      // the address answered (after redirects)
  std::optional<std::string> location;  // a redirect's target, resolved against url
};

struct Result {
  std::optional<std::string> body;   // none when the transfer failed before a body
  std::optional<Response> response;  // none when no HTTP answer came
  TransportError error = TransportError::None;
  std::string errorText;  // the transport's own description
};

// Reply bodies larger than this end the transfer (Unknown).
inline constexpr std::size_t kMaxBodyBytes = 32u << 20;

// Blocking transfer; cancel (when given) stops it (Cancelled).
Result perform(const Request& request, const std::atomic<bool>* cancel = nullptr);
// The transfer on a worker thread of its own; done runs on that thread.
void performAsync(Request request, std::function<void(Result)> done,
                  std::shared_ptr<std::atomic<bool>> cancel = nullptr);

// A CA file trusted besides the system's; empty: none.
void setExtraCaFile(std::string path);

// Whether an address is one that can be requested (absolute, with a scheme and a host).
bool isValidAddress(const std::string& url);

// The cookie file's entries.
struct Cookie {
  std::string domain, path, name, value;
  std::string line;  // the entry as stored
};

// Adds cookie lines ("Netscape" format) to the cookie file, replacing those of the same domain,
// path and name. A file that cannot be read now is left as it is (false, nothing kept); one over
// kMaxCookieFileBytes is moved aside to "<file>.corrupt" and a new one begun.
bool storeCookieLines(const std::string& file, const std::vector<std::string>& fresh);

class CookieStore {
 public:
  static CookieStore& shared();
  const std::string& path() const { return m_path; }
  std::vector<Cookie> cookies() const;
  // Removes one cookie (by domain, path and name).
  void deleteCookie(const Cookie& cookie);
  // Every cookie, one by one.
  void deleteAll();

 private:
  explicit CookieStore(std::string path) : m_path(std::move(path)) {}
  std::string m_path;
};

}  // namespace vop::platform::http
