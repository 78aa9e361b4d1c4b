/*
 * Encodes, extends and takes apart addresses. libcurl decides whether an address parses and
 * supplies its raw parts, while the percent coding and the splitting of the query are done here.
 * Parts are split before they are decoded, so an encoded "&" or "=" inside a value does not act as
 * a separator.
 */
#include "signin/Url.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <string_view>

#include "vop/platform/HttpFetch.h"

namespace signin {

namespace {

struct UrlFree {
  // curl_url_cleanup runs on every return path through this deleter, so the functions can leave
  // early.
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlFree>;

std::string escaped(const std::string& text, std::string_view keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up are escaped one by one whatever the C locale says about letters: "é" in
    // UTF-8 becomes %C3%A9.
    if (u < 0x80 && (std::isalnum(u) || keep.find(c) != std::string_view::npos)) {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0x0F];
    }
  }
  return out;
}

std::string decoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" without two hex digits after it is kept as text: "100%" stays as it is, while "a%2Fb"
    // becomes "a/b". A "+" is not turned into a space.
    if (text[i] == '%' && i + 2 < text.size() + 0 && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  // libcurl allocated the text, so it is copied and then released with curl_free.
  curl_free(text);
  return out;
}

}  // namespace

// "&", "=", "+", "#" and "%" are not in the kept set, so a value cannot end its own item or start
// a fragment.
std::string queryValueEncoded(const std::string& text) { return escaped(text, "-._~:/?@!$'()*,;"); }

std::string hostCharactersEncoded(const std::string& text) { return escaped(text, "!$&'()*+,-.:;=[]_~"); }

std::string formBody(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out += queryValueEncoded(name) + "=" + queryValueEncoded(value);
  }
  return out;
}

std::optional<std::string> queryItemsAdded(const std::string& url, const std::vector<QueryItem>& items) {
  UrlHandle parsed(curl_url());
  // The handle serves only to check that the address parses; the flag admits schemes that libcurl
  // itself does not support.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  // The address's own text is kept as it is; the items go after its query, before a fragment.
  const std::size_t hash = url.find('#');
  std::string out = url.substr(0, hash);
  const std::string fragment = hash == std::string::npos ? std::string() : url.substr(hash);
  for (const QueryItem& item : items) {
    // The search is repeated for each item because the first may have added the "?". Adding y=2 to
    // "p?x=1#f" gives "p?x=1&y=2#f", and an address ending in "?" gets no "&".
    const std::size_t question = out.find('?');
    if (question == std::string::npos)
      out += '?';
    else if (question + 1 < out.size())
      out += '&';
    out += queryValueEncoded(item.name);
    if (item.value) out += "=" + queryValueEncoded(*item.value);
  }
  out += fragment;
  if (!vop::platform::http::isValidAddress(out)) return std::nullopt;
  return out;
}

namespace {

std::vector<QueryItem> splitQuery(const std::string& query) {
  std::vector<QueryItem> items;
  std::size_t start = 0;
  // When no "&" remains, amp is the query's size and start becomes size + 1, which ends the loop.
  while (start <= query.size()) {
    const std::size_t amp = std::min(query.find('&', start), query.size());
    const std::string pair = query.substr(start, amp - start);
    // Empty pieces are skipped: "a=1&&b&c=" gives a with "1", b with no value and c with an empty
    // value. Only the first "=" divides, so "a=b=c" has the value "b=c".
    if (!pair.empty()) {
      const std::size_t eq = pair.find('=');
      if (eq == std::string::npos)
        items.push_back({decoded(pair), std::nullopt});
      else
        items.push_back({decoded(pair.substr(0, eq)), decoded(pair.substr(eq + 1))});
    }
    start = amp + 1;
  }
  return items;
}

}  // namespace

std::optional<std::vector<QueryItem>> queryItems(const std::string& url) {
  UrlHandle parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  const auto query = part(parsed.get(), CURLUPART_QUERY);
  // No query and an unparsable address both give nullopt here; urlComponents tells them apart by
  // returning an empty item list for the former.
  if (!query) return std::nullopt;
  return splitQuery(*query);
}

std::optional<UrlComponents> urlComponents(const std::string& url) {
  UrlHandle parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  UrlComponents components;
  components.path = decoded(part(parsed.get(), CURLUPART_PATH).value_or(""));
  if (const auto query = part(parsed.get(), CURLUPART_QUERY)) components.queryItems = splitQuery(*query);
  return components;
}

}  // namespace signin
