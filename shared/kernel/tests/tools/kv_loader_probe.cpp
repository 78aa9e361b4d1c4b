// Opens a library in a process of its own, so that a test can give it an environment:
//   kv_loader_probe loader <search folder> <name>   through KvSharedLibrary (search method 2)
//   kv_loader_probe dlopen <file name>              the platform loader itself, for comparison
// Prints "loaded" or "failed: <reason>" and exits 0 when loaded, 1 otherwise.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kv/KvCommon.h"
#include "kv/KvSharedLibrary.h"

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "loader") == 0) {
    KvSharedLibrary::SetLibrarySearchMode(KvSharedLibrary::PathSearchFolder, argv[2]);
    KvSharedLibrary library;
    std::string error;
    if (library.Load(argv[3], error, KvSharedLibrary::kKindDylib, KvSharedLibrary::kOpenLocal) &&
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
  std::fprintf(stderr, "usage: kv_loader_probe loader <folder> <name> | dlopen <file>\n");
  return 2;
}
