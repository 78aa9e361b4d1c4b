// Prints the open-file limits and the character-type locale as this program sees them after the
// library's load-time set-up: "<soft> <hard> <LC_CTYPE>".
#include <locale.h>
#include <sys/resource.h>

#include <cstdio>

#include "kv/KvCommon.h"

int main() {
  rlimit limits{};
  if (getrlimit(RLIMIT_NOFILE, &limits) != 0) return 1;
  const char* ctype = setlocale(LC_CTYPE, nullptr);
  std::printf("%llu %llu %s\n", static_cast<unsigned long long>(limits.rlim_cur),
              static_cast<unsigned long long>(limits.rlim_max), ctype ? ctype : "?");
  return 0;
}
