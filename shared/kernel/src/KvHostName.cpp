/*
 * Tells whether the last label of a host name is "invalid", in any letter case and with trailing
 * dots ignored.
 */
#include "kv/KvHostName.h"

namespace KvHostName {

namespace {

// Folds ASCII letters of a only, so lower must already be in lower case.
bool equalIgnoringCase(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char c = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

bool isNeverResolved(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  constexpr std::string_view kInvalid = "invalid";
  if (host.size() < kInvalid.size()) return false;
  const std::string_view last = host.substr(host.size() - kInvalid.size());
  if (!equalIgnoringCase(last, kInvalid)) return false;
  // "invalid" and "a.invalid" match, "notinvalid" does not.
  return host.size() == kInvalid.size() || host[host.size() - kInvalid.size() - 1] == '.';
}

}  // namespace KvHostName
