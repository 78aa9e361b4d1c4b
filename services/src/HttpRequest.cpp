/*
 * Runs blocking HTTP transfers with libcurl, each on a fresh handle, and gathers the reply in a
 * string. applyCommon sets the shared options and calls applyTrust, which the connection probe
 * calls on its own because it reads no body. write_callback appends each block to the string and
 * stops the transfer past kMaxReplyBytes. Requests with a token or a JSON body go through
 * transfer, which hands over reply and status only once the transfer has succeeded.
 */
#include "zenoth/module/HttpRequest.h"

#include <algorithm>

#include "CurlSupport.h"
#include "kv/KvHostName.h"
#include "zenoth/module/ServiceLimits.h"
#include "zenoth/module/ServiceSettings.h"

namespace zenoth::module {

namespace detail {

namespace {

// Called by libcurl before it resolves a name: a transfer to a host under ".invalid" (a name that
// never resolves) fails here, so no name lookup leaves the machine for it.
int refuseInvalidHost(void*, void*, void* clientData) {
  CURL* handle = clientData;
  const char* address = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &address) != CURLE_OK || address == nullptr) return 0;
  CurlUrl url(curl_url());
  char* host = nullptr;
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address, 0) != CURLUE_OK ||
      curl_url_get(url.get(), CURLUPART_HOST, &host, CURLU_URLDECODE) != CURLUE_OK || host == nullptr) {
    // Zero lets the transfer go on, so an address that cannot be taken apart is left for libcurl
    // to judge.
    return 0;
  }
  const bool invalid = KvHostName::isNeverResolved(host);
  curl_free(host);
  return invalid ? 1 : 0;
}

}  // namespace

void applyTrust(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_RESOLVER_START_FUNCTION, refuseInvalidHost);
  // The callback gets the handle as its data because it asks that handle for the address in use.
  curl_easy_setopt(handle, CURLOPT_RESOLVER_START_DATA, handle);
  // libcurl copies string options, so this local may end before the transfer starts.
  const std::string ca = testCaFile();
  if (!ca.empty()) {
    // The test's CA file, and the system's certificates through their folder.
    curl_easy_setopt(handle, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(handle, CURLOPT_CAPATH, "/etc/ssl/certs");
  }
}

void applyCommon(CURL* handle, std::string* reply, curl_write_callback sink) {
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, 102400L);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 1L);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "curl/8.10.1");
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 50L);
  curl_easy_setopt(handle, CURLOPT_CERTINFO, 1L);
  curl_easy_setopt(handle, CURLOPT_FTP_SKIP_PASV_IP, 1L);
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
  // Time limits without signals: transfers run on any thread of the host.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, sink);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, reply);
  applyTrust(handle);
}

long statusCode(CURL* handle) {
  long code = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

std::string statusText(CURL* handle) { return std::to_string(statusCode(handle)); }

}  // namespace detail

std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* userData) {
  auto* reply = static_cast<std::string*>(userData);
  // The min below keeps the subtraction from wrapping once the reply is over the limit. With 10
  // bytes of room left, a block of 10 is kept and one of 11 ends the transfer.
  const std::size_t bytes = size * count;
  // Beyond the limit nothing is kept and the transfer ends (a short count fails it).
  if (bytes > kMaxReplyBytes - std::min(reply->size(), kMaxReplyBytes)) return 0;
  reply->append(data, bytes);
  return bytes;
}

// reply is appended to, so it must come in empty, and after a failure it may hold part of a body.
// timedOut is only ever set to true, so the caller starts it at false.
bool execute_curl(const std::string& url, std::string& reply, bool& timedOut) {
  detail::CurlHandle handle(curl_easy_init());
  if (!handle) return false;
  detail::applyCommon(handle.get(), &reply, write_callback);
  curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT_MS, 3000L);
  const CURLcode result = curl_easy_perform(handle.get());
  if (result == CURLE_OPERATION_TIMEDOUT) timedOut = true;
  return result == CURLE_OK;
}

namespace {

bool transfer(CURL* handle, curl_slist* headers, const std::string& url, std::string& reply, std::string& status) {
  std::string body;
  detail::applyCommon(handle, &body, write_callback);
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  // An HTTP error such as 404 still counts as a finished transfer: it returns true with status
  // "404". On false, reply and status keep the caller's values.
  if (curl_easy_perform(handle) != CURLE_OK) return false;
  status = detail::statusText(handle);
  reply = std::move(body);
  return true;
}

}  // namespace

bool execute_curl(const std::string& token, const std::string& url, std::string& reply, std::string& status) {
  detail::CurlHandle handle(curl_easy_init());
  if (!handle) {
    status = "0";
    reply.clear();
    return true;
  }
  detail::CurlHeaders headers(curl_slist_append(nullptr, ("Authorization: Bearer " + token).c_str()));
  return transfer(handle.get(), headers.get(), url, reply, status);
}

bool execute_post_curl(const std::string& body, const std::string& url, std::string& reply, std::string& status) {
  detail::CurlHandle handle(curl_easy_init());
  if (!handle) {
    status = "0";
    reply.clear();
    return true;
  }
  detail::CurlHeaders headers(curl_slist_append(nullptr, "Content-Type: application/json"));
  curl_easy_setopt(handle.get(), CURLOPT_POST, 1L);
  curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  // libcurl keeps this pointer without copying, so body must live until the transfer ends; the
  // size set above lets it hold null bytes.
  curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDS, body.c_str());
  return transfer(handle.get(), headers.get(), url, reply, status);
}

bool isConnectionVersionServer(const std::string& url) {
  detail::CurlHandle handle(curl_easy_init());
  if (!handle) return false;
  curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle.get(), CURLOPT_NOBODY, 1L);
  curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT_MS, 3000L);
  curl_easy_setopt(handle.get(), CURLOPT_NOSIGNAL, 1L);
  detail::applyTrust(handle.get());
  // Any HTTP answer, even a 500, counts as connected; only a failed transfer gives false.
  return curl_easy_perform(handle.get()) == CURLE_OK;
}

}  // namespace zenoth::module
