#include "kv/KvCommon.h"

#include <locale.h>
#include <sys/resource.h>

#include "kv/KvPlatform.h"

namespace {

void raiseOpenFileLimit() noexcept {
  rlimit limits{};
  if (getrlimit(RLIMIT_NOFILE, &limits) != 0) return;
  const rlim_t wanted = kKvOpenFileSoftLimit;
  if (limits.rlim_cur == RLIM_INFINITY || limits.rlim_cur >= wanted) return;
  if (limits.rlim_max != RLIM_INFINITY && limits.rlim_max < wanted) return;
  limits.rlim_cur = wanted;
  setrlimit(RLIMIT_NOFILE, &limits);  // a refusal leaves the limits as they were
}

}  // namespace

int kvLoadTimeSetup() noexcept {
  static const int done = [] {
    raiseOpenFileLimit();
    setlocale(LC_CTYPE, KvPlatform::kCtypeLocaleName);
    return 1;
  }();
  return done;
}
