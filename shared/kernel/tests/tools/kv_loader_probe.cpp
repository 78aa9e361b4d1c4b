// Opens a library in a process of its own, so that a test can give it an environment:
//   kv_loader_probe loader <search folder> <name>   through KvSharedLibrary (search method 2)
//   kv_loader_probe standard <name> [<kind>]        through KvSharedLibrary (search method 0)
//   kv_loader_probe dlopen <file name>              the platform loader itself, for comparison
// Prints "loaded" or "failed: <reason>" and exits 0 when loaded, 1 otherwise.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kv/KvCommon.h"
#include "kv/KvSharedLibrary.h"

int main(int argc, char** argv) {
  const bool folder = argc == 4 && std::strcmp(argv[1], "loader") == 0;
  const bool standard = (argc == 3 || argc == 4) && std::strcmp(argv[1], "standard") == 0;
  if (folder || standard) {
    if (folder)
      KvSharedLibrary::SetLibrarySearchMode(KvSharedLibrary::PathSearchFolder, argv[2]);
    else
      KvSharedLibrary::SetLibrarySearchMode(KvSharedLibrary::PathSearchStandard, "");
    KvSharedLibrary library;
    std::string error;
    const char* name = folder ? argv[3] : argv[2];
    const int kind = standard && argc == 4 ? std::atoi(argv[3]) : KvSharedLibrary::kKindDylib;
    if (library.Load(name, error, kind, KvSharedLibrary::kOpenLocal) &&
        library.GetSymbol("kv_loader_fixture_answer") != nullptr) {
      std::printf("loaded\n");
      return 0;
    }
    std::printf("failed: %s\n", error.c_str());
    return 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "dlopen") == 0) {
    if (::dlopen(argv[2], RTLD_NOW | RTLD_LOCAL) != nullptr) {
      std::printf("loaded\n");
      return 0;
    }
    std::printf("failed: %s\n", ::dlerror());
    return 1;
  }
  std::fprintf(stderr, "usage: kv_loader_probe loader <folder> <name> | standard <name> [<kind>] | dlopen <file>\n");
  return 2;
}
