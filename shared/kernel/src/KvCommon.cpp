#include "kv/KvCommon.h"

#include <dlfcn.h>
#include <link.h>
#include <locale.h>
#include <sys/resource.h>

#include <cstring>
#include <string>
#include <vector>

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

// ICU (under Boost.Locale) frees its caches only when the whole process is done with it, so it
// must stay loaded when a host unloads the plug-in: otherwise every load and unload would leave
// its caches behind. The ICU libraries in the process are marked never to be unloaded.
void keepIcuLoaded() noexcept {
  try {
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* found) {
          if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, "/libicu") != nullptr)
            static_cast<std::vector<std::string>*>(found)->emplace_back(info->dlpi_name);
          return 0;
        },
        &names);
    for (const std::string& name : names) dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  } catch (...) {}
}

}  // namespace

int kvLoadTimeSetup() noexcept {
  static const int done = [] {
    raiseOpenFileLimit();
    keepIcuLoaded();
    setlocale(LC_CTYPE, KvPlatform::kCtypeLocaleName);
    return 1;
  }();
  return done;
}
