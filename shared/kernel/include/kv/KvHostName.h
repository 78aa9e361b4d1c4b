// Host names that never resolve. A transfer to one is refused before any name lookup, so that no
// query for it leaves the machine: every HTTP client of the project asks this one rule.
#pragma once

#include <string_view>

namespace KvHostName {

// True for a name under the reserved top-level domain "invalid" (RFC 6761: "invalid" itself or a
// name ending in ".invalid"), in any letter case, with or without final dots.
bool isNeverResolved(std::string_view host);

}  // namespace KvHostName
