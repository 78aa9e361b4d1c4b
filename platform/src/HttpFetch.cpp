/*
 * Runs HTTPS requests through libcurl and keeps cookies between them in a text file of
 * tab-separated lines. perform() checks the address, sets up the callbacks, sends the stored
 * cookies and, after the transfer, merges those the answer set back into the file. The cookie
 * mutex is held for each access to the file but not during a transfer, so merging reads the file
 * again instead of trusting the earlier copy. CookieStore lists and deletes entries of the same
 * file. An HTTP error status is a response like another; TransportError is for transfers that
 * failed or were refused.
 */
#include "vop/platform/HttpFetch.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "kv/KvCommon.h"
#include "kv/KvFileSystem.h"
#include "kv/KvHostName.h"
#include "kv/KvString.h"
#include "vop/platform/Limits.h"

namespace vop::platform::http {

namespace {

// Guards g_extraCa, which may be changed while transfers start on other threads.
std::mutex g_settingsMutex;
std::string g_extraCa;
std::mutex g_cookieMutex;            // the cookie file: one writer at a time
bool g_cookieRefusalLogged = false;  // the line on a cookie file left as it is (under g_cookieMutex)

// One line for the process on a cookie file that is left as it is: the ownership rule refuses it
// (0x8004E01B) or it cannot be set aside.
void cookieFileLeft(const std::string& file, const char* what, KvResult code) {
  // The callers already hold g_cookieMutex, which is not recursive, so it must not be locked here.
  if (g_cookieRefusalLogged) return;
  g_cookieRefusalLogged = true;
  std::fprintf(stderr, "cookie file %s %s (0x%08X): left as it is; cookies are not kept\n", file.c_str(), what,
               static_cast<unsigned>(code));
  std::fflush(stderr);
}

// One deleter for three kinds of libcurl objects: the pointer type picks the matching clean-up
// call.
struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// What the callbacks of one transfer write to. It lives on the stack of perform(), and cancel may
// be null for a transfer that cannot be cancelled.
struct Transfer {
  std::string body;
  Headers headers;
  bool overflow = false;
  const std::atomic<bool>* cancel = nullptr;
};

std::size_t writeBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  // Tested before appending, so the body never grows past the limit. Returning 0 for a non-empty
  // block makes libcurl abort with a write error, and the flag tells perform() the cause.
  if (transfer->body.size() + bytes > kMaxBodyBytes) {
    transfer->overflow = true;
    return 0;
  }
  transfer->body.append(data, bytes);
  return bytes;
}

// Called once per header line. It returns the full size even for lines it drops, because a smaller
// number would abort the transfer.
std::size_t writeHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  std::string line(data, bytes);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    transfer->headers.clear();  // a new answer (after a redirect or 100 Continue)
  } else if (const std::size_t colon = line.find(':'); colon != std::string::npos && transfer->headers.size() < 512) {
    // "Server:  x" is stored as "Server" and "x". Only the first colon splits, so values may
    // contain colons. Past 512 entries further headers are dropped and the transfer goes on.
    std::size_t start = colon + 1;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
    transfer->headers.emplace_back(line.substr(0, colon), line.substr(start));
  }
  return bytes;
}

// A result other than zero makes libcurl stop with CURLE_ABORTED_BY_CALLBACK, which fromCurl()
// turns into Cancelled. Cancelling therefore takes effect at libcurl's next call here, not at
// once.
int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* transfer = static_cast<const Transfer*>(user);
  return transfer->cancel && transfer->cancel->load() ? 1 : 0;
}

// Called by libcurl before each name lookup (redirects included): a host that never resolves
// fails here, so no query for it leaves the machine; the transfer ends as a host not found.
int refuseNeverResolvedHost(void*, void*, void* user) {
  // The user pointer is the easy handle itself, needed to ask for the address now being fetched.
  // After a redirect that is the new address, not the one in the request.
  CURL* curl = user;
  const char* address = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &address) != CURLE_OK || address == nullptr) return 0;
  std::unique_ptr<CURLU, CurlDeleter> parsed(curl_url());
  char* host = nullptr;
  // The host is percent-decoded, so an encoded spelling of a name is checked in its plain form.
  // When the address cannot be taken apart, the lookup goes ahead.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, address, 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_HOST, &host, CURLU_URLDECODE) != CURLUE_OK || host == nullptr) {
    return 0;
  }
  const bool never = KvHostName::isNeverResolved(host);
  curl_free(host);
  return never ? 1 : 0;
}

TransportError fromCurl(CURLcode code) {
  switch (code) {
    case CURLE_OK: return TransportError::None;
    case CURLE_URL_MALFORMAT: return TransportError::BadURL;
    // The first address is known to be https when the transfer starts, so this code comes up when
    // a redirect leads to another scheme.
    case CURLE_UNSUPPORTED_PROTOCOL: return TransportError::SecureConnectionRequired;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return TransportError::CannotFindHost;
    case CURLE_COULDNT_CONNECT: return TransportError::CannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT: return TransportError::TimedOut;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE: return TransportError::NetworkConnectionLost;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED: return TransportError::SecureConnectionFailed;
    case CURLE_ABORTED_BY_CALLBACK: return TransportError::Cancelled;
    default: return TransportError::Unknown;
  }
}

// Empty when the library folder cannot be found; perform() and CookieStore then work without
// stored cookies.
std::string cookieFile() {
  _KvString<wchar_t> library;
  if (KvFileSystem::getSysFolder(library, KvFileSystem::eUserLibrary) != 0) return {};
  std::string folder = KvWideToUtf8(library);
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + "Cookies/Cookies.txt";
}

// The scheme of an address, lower case; empty when it has none.
std::string schemeOf(const std::string& url) {
  // The flag lets schemes unknown to libcurl parse as well, so perform() can report them as
  // unsupported instead of as a bad address.
  std::unique_ptr<CURLU, CurlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return {};
  char* scheme = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || scheme == nullptr) return {};
  std::string out(scheme);
  curl_free(scheme);
  return out;
}

// The cookies an answer set (those the transfer knows that were not stored when it began) go into
// the file, replacing entries of the same domain, path and name; cookies removed meanwhile stay
// removed.
void storeNewCookies(CURL* curl, const std::string& file, const std::set<std::string>& storedLines) {
  curl_slist* known = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_COOKIELIST, &known) != CURLE_OK) return;
  std::vector<std::string> fresh;
  for (const curl_slist* item = known; item != nullptr; item = item->next) {
    // Whole lines are compared, so a cookie whose value or expiry changed counts as new. The text
    // is copied because the list is freed right after the loop.
    if (item->data && storedLines.count(item->data) == 0) fresh.emplace_back(item->data);
  }
  curl_slist_free_all(known);
  if (fresh.empty()) return;
  // Takes g_cookieMutex itself, so it must not be held here.
  storeCookieLines(file, fresh);
}

}  // namespace

// Zero stands for success alone and the errors are negative. A value outside the enum gives the
// same -1 as Unknown. A new error needs an entry both here and in errorName().
int errorCode(TransportError error) {
  switch (error) {
    case TransportError::None: return 0;
    case TransportError::BadURL: return -1000;
    case TransportError::UnsupportedURL: return -1002;
    case TransportError::CannotFindHost: return -1003;
    case TransportError::CannotConnectToHost: return -1004;
    case TransportError::TimedOut: return -1001;
    case TransportError::NetworkConnectionLost: return -1005;
    case TransportError::NotConnectedToInternet: return -1009;
    case TransportError::SecureConnectionFailed: return -1200;
    case TransportError::SecureConnectionRequired: return -1022;
    case TransportError::Cancelled: return -999;
    case TransportError::Unknown: return -1;
  }
  return -1;
}

const char* errorName(TransportError error) {
  switch (error) {
    case TransportError::None: return "none";
    case TransportError::BadURL: return "badURL";
    case TransportError::UnsupportedURL: return "unsupportedURL";
    case TransportError::CannotFindHost: return "cannotFindHost";
    case TransportError::CannotConnectToHost: return "cannotConnectToHost";
    case TransportError::TimedOut: return "timedOut";
    case TransportError::NetworkConnectionLost: return "networkConnectionLost";
    case TransportError::NotConnectedToInternet: return "notConnectedToInternet";
    case TransportError::SecureConnectionFailed: return "secureConnectionFailed";
    case TransportError::SecureConnectionRequired: return "appTransportSecurityRequiresSecureConnection";
    case TransportError::Cancelled: return "cancelled";
    case TransportError::Unknown: return "unknown";
  }
  return "unknown";
}

bool isValidAddress(const std::string& url) {
  std::unique_ptr<CURLU, CurlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return false;
  }
  char* host = nullptr;
  const bool hasHost = curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host;
  // host is still null when the lookup failed, which curl_free() accepts.
  curl_free(host);
  return hasHost;
}

// Applies to transfers that start afterwards; an empty path goes back to libcurl's default
// certificates.
void setExtraCaFile(std::string path) {
  std::lock_guard lock(g_settingsMutex);
  g_extraCa = std::move(path);
}

// Blocks until the transfer ends. A result can hold both a response and an error, for example when
// the connection drops after the headers; the body is filled in only on success.
Result perform(const Request& request, const std::atomic<bool>* cancel) {
  Result result;
  if (!isValidAddress(request.url)) {
    result.error = TransportError::BadURL;
    return result;
  }
  const std::string scheme = schemeOf(request.url);
  // Plain http gets an error of its own, so callers can tell it from a scheme that is not handled
  // at all.
  if (scheme == "http") {
    result.error = TransportError::SecureConnectionRequired;
    return result;
  }
  if (scheme != "https") {
    result.error = TransportError::UnsupportedURL;
    return result;
  }
  static std::once_flag global;
  // Global set-up has to happen once, before the first handle, and transfers may start on several
  // threads at the same time.
  std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) {
    result.error = TransportError::Unknown;
    return result;
  }
  CURL* curl = handle.get();
  Transfer transfer;
  transfer.cancel = cancel;
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  // Redirects are held to https as well; the check of the scheme above sees just the first
  // address.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // Keeps libcurl from using signals for timeouts, which matters because performAsync() runs
  // transfers on threads of their own.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_RESOLVER_START_FUNCTION, refuseNeverResolvedHost);
  curl_easy_setopt(curl, CURLOPT_RESOLVER_START_DATA, curl);
  // Progress reports are off by default, and without this line the progress callback, and with it
  // cancelling, would not work.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, writeHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  // Limits the whole transfer, including connecting and redirects. For libcurl, 0 means no limit.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
  // A 17th redirect ends the transfer with an error that fromCurl() maps to Unknown.
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 16L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 demands that the certificate names the host, on top of the check of its chain
  // above.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  {
    // libcurl copies string options, so the lock is needed only while they are set.
    std::lock_guard lock(g_settingsMutex);
    if (!g_extraCa.empty()) {
      // The extra CA file, and the system's certificates through their folder.
      curl_easy_setopt(curl, CURLOPT_CAINFO, g_extraCa.c_str());
      curl_easy_setopt(curl, CURLOPT_CAPATH, "/etc/ssl/certs");
    }
  }
  if (!request.userAgent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, request.userAgent.c_str());
  if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    // Tells libcurl to expect no body. Setting just the method name to HEAD would leave it waiting
    // for one.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    // The size is given explicitly, so a body may contain zero bytes. libcurl does not copy the
    // data, so the request must stay unchanged until the transfer is over.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
  }
  // Appending returns the head of the list, so the pointer is released first; otherwise reset()
  // would free the list being extended. A name with a colon and nothing after it removes a header
  // libcurl would add itself.
  std::unique_ptr<curl_slist, CurlDeleter> headers;
  // No transport defaults: "Expect" and "Accept" are left out unless given.
  for (const char* cleared : {"Expect:", "Accept:"}) headers.reset(curl_slist_append(headers.release(), cleared));
  // With a body libcurl would add a form content type of its own. A type given in request.headers
  // is still sent.
  if (request.body) headers.reset(curl_slist_append(headers.release(), "Content-Type:"));
  for (const auto& [name, value] : request.headers) {
    // A line break in a name or value would begin another header line, so such a header is skipped
    // and the rest are sent.
    if (name.find_first_of(":\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) continue;
    // libcurl sends an empty header when the name ends in a semicolon: "X-A" with no value becomes
    // "X-A;". With a colon it would be left out.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  // The stored cookies go with the request; the file as it was is kept to tell which cookies the
  // answer set.
  const std::string cookies = cookieFile();
  std::set<std::string> storedLines;
  if (!cookies.empty()) {
    std::string stored;
    {
      // Held just for the read, so one slow transfer does not keep others from the cookie file.
      std::lock_guard lock(g_cookieMutex);
      KvFileSystem::readWholeFile(utf8ToWstring(cookies), stored, kMaxCookieFileBytes);
    }
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");  // the cookie engine, without a file
    std::istringstream in(stored);
    for (std::string line; std::getline(in, line);) {
      // Lines beginning with '#' are comments, except those with the "#HttpOnly_" prefix, which
      // are real cookies.
      if (line.empty() || (line[0] == '#' && line.rfind("#HttpOnly_", 0) != 0)) continue;
      // Kept exactly as written, since storeNewCookies() compares these with the lines libcurl
      // reports afterwards.
      storedLines.insert(line);
      curl_easy_setopt(curl, CURLOPT_COOKIELIST, line.c_str());
    }
  }

  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // The status stays 0 when no answer arrived, and the result then has no response.
  if (status > 0) {
    Response response;
    response.status = status;
    response.headers = transfer.headers;
    char* effective = nullptr;
    // These strings belong to the handle and go away with it, so they are copied into the
    // response.
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) response.url = effective;
    char* location = nullptr;
    // libcurl gives this address only for a redirect it did not follow, already resolved to a full
    // address.
    if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) response.location = location;
    result.response = std::move(response);
  }
  if (code == CURLE_OK) {
    result.body = std::move(transfer.body);
  } else {
    // An oversized body reaches this point as a write error of libcurl; the flag reports it as
    // Unknown.
    result.error = transfer.overflow ? TransportError::Unknown : fromCurl(code);
    result.errorText = curl_easy_strerror(code);
  }
  // Done after failed transfers too, so cookies from headers that did arrive are not lost.
  if (!cookies.empty()) storeNewCookies(curl, cookies, storedLines);
  return result;
}

// done runs on the new thread, not on the caller's. The thread shares ownership of the cancel
// flag, so the caller may drop its copy; a null flag means the transfer cannot be cancelled.
void performAsync(Request request, std::function<void(Result)> done, std::shared_ptr<std::atomic<bool>> cancel) {
  std::thread([request = std::move(request), done = std::move(done), cancel = std::move(cancel)] {
    done(perform(request, cancel.get()));
  }).detach();
}

// ---- cookies ----

bool storeCookieLines(const std::string& file, const std::vector<std::string>& fresh) {
  // Two lines are the same cookie when domain, path and name agree. The tab-separated fields d,
  // TRUE, /p, FALSE, 0, n, v give the key d, /p, n, so a new value or expiry replaces the old
  // line. A line with fewer than seven fields is its own key.
  const auto identity = [](std::string line) {
    // The prefix is ten characters long. Dropping it lets a cookie replace its older entry even if
    // the HttpOnly mark changed.
    if (line.rfind("#HttpOnly_", 0) == 0) line.erase(0, 10);
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
      fields.push_back(line.substr(start, tab - start));
    }
    // The part after the last tab, which may be empty: a cookie without a value still has seven
    // fields.
    fields.push_back(line.substr(start));
    return fields.size() >= 7 ? fields[0] + "\t" + fields[2] + "\t" + fields[5] : line;
  };
  std::set<std::string> replaced;
  for (const std::string& line : fresh) replaced.insert(identity(line));
  // Held from reading to writing, so a change another thread makes to the file in between cannot
  // be overwritten.
  std::lock_guard lock(g_cookieMutex);
  std::string current;
  const _KvString<wchar_t> path = utf8ToWstring(file);
  const KvResult read = KvFileSystem::readWholeFile(path, current, kMaxCookieFileBytes);
  if (read == KV_E_FILE_TOO_LARGE) {
    // No cookie file the transfers write: kept aside for a look under a name nothing stands at,
    // and a new one begun. One that cannot be set aside stays where it is, untouched.
    std::string aside;
    if (const KvResult moved = KvFileSystem::setAsideUserFile(file, ".corrupt", aside); moved != KV_OK) {
      cookieFileLeft(file, moved == KV_E_READ_ONLY ? "may not be set aside" : "could not be set aside", moved);
      return false;
    }
    std::fprintf(stderr, "cookie file %s is too large: set aside as %s\n", file.c_str(), aside.c_str());
    std::fflush(stderr);
    // The new file then starts with only the fresh cookies.
    current.clear();
  } else if (read != KV_OK && read != KV_E_NOT_FOUND) {
    return false;  // cannot be read now: left as it is, the new cookies are not kept
  }
  // Written anew each time. The loop below drops old comment lines, so the heading does not pile
  // up.
  std::string out = "# Netscape HTTP Cookie File\n";
  std::istringstream in(current);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || (line[0] == '#' && line.rfind("#HttpOnly_", 0) != 0)) continue;
    // Old entries stay in their order unless a fresh line has the same identity; the fresh ones
    // follow at the end.
    if (replaced.count(identity(line)) == 0) out += line + "\n";
  }
  for (const std::string& line : fresh) out += line + "\n";
  // The folder may not exist before the first cookie is stored, and the write needs it.
  KvFileSystem::createPrivateFolder(utf8ToWstring(file.substr(0, file.rfind('/'))));
  if (const KvResult written = KvFileSystem::writeFileAtomically(path, out, 0600); written != KV_OK) {
    // Only a refusal by the ownership rule is logged; other failures are reported by the result
    // alone.
    if (written == KV_E_READ_ONLY) cookieFileLeft(file, "may not be replaced", written);
    return false;
  }
  ::chmod(file.c_str(), 0600);  // session cookies are secrets of the user
  return true;
}

CookieStore& CookieStore::shared() {
  // The path is worked out once, at the first call, and kept for the life of the process.
  static CookieStore store(cookieFile());
  return store;
}

// A missing or unreadable file gives an empty list, the same as a file without cookies.
std::vector<Cookie> CookieStore::cookies() const {
  std::vector<Cookie> out;
  std::string bytes;
  {
    std::lock_guard lock(g_cookieMutex);
    if (m_path.empty() || KvFileSystem::readWholeFile(utf8ToWstring(m_path), bytes, kMaxCookieFileBytes) != 0)
      return out;
  }
  std::istringstream in(bytes);
  for (std::string line; std::getline(in, line);) {
    std::string entry = line;
    if (entry.rfind("#HttpOnly_", 0) == 0)
      entry.erase(0, 10);
    else if (entry.empty() || entry[0] == '#')
      continue;
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t tab; (tab = entry.find('\t', start)) != std::string::npos; start = tab + 1) {
      fields.push_back(entry.substr(start, tab - start));
    }
    fields.push_back(entry.substr(start));
    // Lines with too few fields are passed over in the list but stay in the file.
    if (fields.size() < 7) continue;
    // The raw line goes along, prefix included, because deleteCookie() finds the entry by it.
    out.push_back({fields[0], fields[2], fields[5], fields[6], line});
  }
  return out;
}

// Matches the whole line, so a cookie that was renewed since it was listed, with another value or
// expiry, is not deleted. Other lines, comments included, are written back unchanged.
void CookieStore::deleteCookie(const Cookie& cookie) {
  std::lock_guard lock(g_cookieMutex);
  std::string bytes;
  if (m_path.empty() || KvFileSystem::readWholeFile(utf8ToWstring(m_path), bytes, kMaxCookieFileBytes) != 0) return;
  std::istringstream in(bytes);
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    if (line == cookie.line) continue;
    kept += line + "\n";
  }
  if (KvFileSystem::writeFileAtomically(utf8ToWstring(m_path), kept, 0600) == KV_E_READ_ONLY) {
    cookieFileLeft(m_path, "may not be replaced", KV_E_READ_ONLY);
  }
}

// Works through a snapshot and takes the lock for one cookie at a time, since deleteCookie() locks
// it itself. Cookies stored in the meantime remain.
void CookieStore::deleteAll() {
  for (const Cookie& cookie : cookies()) deleteCookie(cookie);
}

}  // namespace vop::platform::http
