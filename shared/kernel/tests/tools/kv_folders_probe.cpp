// Prints what the library knows of the running program: its path, folder, name and resource folder,
// one per line, so that tests can run it from inside a bundle.
#include <cstdio>

#include "kv/KvFileSystem.h"

int main() {
  _KvString<wchar_t> path, folder, name, resources;
  KvFileSystem::getExecutablePath(path);
  KvFileSystem::getExecutableFolder(folder);
  KvFileSystem::getExecutableName(name);
  KvFileSystem::getResourceFolder(resources);
  for (const auto* text : {&path, &folder, &name, &resources}) std::printf("%s\n", KvWideToUtf8(*text).c_str());
  return 0;
}
