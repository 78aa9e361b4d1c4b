/*
 * Prepares the process once: raises the soft open-file limit, pins matching shared libraries in
 * memory and sets the character-type locale. kvLoadTimeSetup runs these steps in that order on its
 * first call, and later calls only return the stored 1. Failures are not reported to the caller.
 */
#include "kv/KvCommon.h"

#include <dlfcn.h>
#include <link.h>
#include <locale.h>
#include <sys/resource.h>

#include <cstring>
#include <string>
#include <vector>

#include "kv/KvLoadedLibraries.h"
#include "kv/KvPlatform.h"

namespace {

void raiseOpenFileLimit() noexcept {
  rlimit limits{};
  if (getrlimit(RLIMIT_NOFILE, &limits) != 0) return;
  const rlim_t wanted = kKvOpenFileSoftLimit;
  if (limits.rlim_cur == RLIM_INFINITY || limits.rlim_cur >= wanted) return;
  // The limit is raised in full or not at all: a hard limit below the wanted value ends the
  // attempt.
  if (limits.rlim_max != RLIM_INFINITY && limits.rlim_max < wanted) return;
  limits.rlim_cur = wanted;
  setrlimit(RLIMIT_NOFILE, &limits);  // a refusal leaves the limits as they were
}

}  // namespace

int kvLoadTimeSetup() noexcept {
  static const int done = [] {
    raiseOpenFileLimit();
    // ICU (under Boost.Locale) frees its caches only when the whole process is done with it.
    kvKeepLibrariesLoaded("/libicu");
    setlocale(LC_CTYPE, KvPlatform::kCtypeLocaleName);
    return 1;
  }();
  return done;
}

void kvKeepLibrariesLoaded(const char* pathFragment) noexcept {
  if (pathFragment == nullptr || *pathFragment == '\0') return;
  try {
    struct Search {
      const char* fragment;
      std::vector<std::string> names;
    } search{pathFragment, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
          auto* found = static_cast<Search*>(data);
          if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, found->fragment) != nullptr)
            found->names.emplace_back(info->dlpi_name);
          return 0;
        },
        &search);
    // Opened after the walk has ended, not inside its callback. RTLD_NODELETE keeps an already
    // loaded library mapped after a later dlclose.
    for (const std::string& name : search.names) dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  } catch (...) {}
}
