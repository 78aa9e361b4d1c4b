// Settings shared by the services' transfers.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

namespace zenoth::module::detail {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using CurlHeaders = std::unique_ptr<curl_slist, CurlDeleter>;
using CurlUrl = std::unique_ptr<CURLU, CurlDeleter>;

// Settings of every transfer: the system's CAs, and in test-hook builds the test's CA too
// (certificate checks stay on); a host under ".invalid" fails before any name lookup.
void applyTrust(CURL* handle);
// The common settings of the request helpers; reply bytes go to *reply through sink.
void applyCommon(CURL* handle, std::string* reply, curl_write_callback sink);
// The decimal HTTP status of the transfer.
std::string statusText(CURL* handle);
long statusCode(CURL* handle);

}  // namespace zenoth::module::detail
