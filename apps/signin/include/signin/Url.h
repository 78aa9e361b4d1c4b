// Addresses of the sign-in application: query items appended to an address, and the two
// encodings it uses (query and form values; the host-character set of the revocation's redirect
// value).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace signin {

struct QueryItem {
  std::string name;
  std::optional<std::string> value;  // none: the name alone
};

// The address with the items appended after its own query items, in order (names may repeat);
// none when the address cannot be read or the result is no address.
std::optional<std::string> queryItemsAdded(const std::string& url, const std::vector<QueryItem>& items);
// The query items of an address (decoded), in order; none when it cannot be read or has no query.
std::optional<std::vector<QueryItem>> queryItems(const std::string& url);

// The parts of an address that the pages' answers are read from: the path (percent-decoded) and
// the query items in order (decoded; none without a query). None when the address cannot be read.
struct UrlComponents {
  std::string path;
  std::vector<QueryItem> queryItems;
};
std::optional<UrlComponents> urlComponents(const std::string& url);

// A query or form value: every character but letters, digits and -._~:/?@!$'()*,; becomes its
// upper-case percent escapes (so '&', '=', '+', '#', '%', blanks and non-ASCII are escaped; an
// ordinary value stays as it is).
std::string queryValueEncoded(const std::string& text);
// "name=value" pairs joined by '&', values (and names) encoded as above.
std::string formBody(const std::vector<std::pair<std::string, std::string>>& pairs);
// Letters, digits and !$&'()*+,-.:;=[]_~ stay; every other byte becomes its upper-case percent
// escape.
std::string hostCharactersEncoded(const std::string& text);

}  // namespace signin
