// A plug-in for the environment tests: its entry points report what the plug-in environment
// finds from inside a real bundle (folders, set-up, libraries loaded from the bundle).
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kv/KvCommon.h"
#include "kv/KvSharedLibrary.h"
#include "zenoth/core/PluginFolders.h"
#include "zenoth/module/Language.h"

namespace {

void copyOut(const std::string& text, char* out, std::size_t size) {
  if (out == nullptr || size == 0) return;
  const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

}  // namespace

#define VOP_TEST_EXPORT extern "C" __attribute__((visibility("default")))

// The folders and identity texts, one per line: executable, module, resource, library, token and
// user library folder, module identifier, plug-in name.
VOP_TEST_EXPORT void vop_test_folders(char* out, std::size_t size) {
  using namespace zenoth::core;
  copyOut(get_ofx_folder() + "\n" + get_module_folder() + "\n" + get_resource_folder() + "\n" + get_library_folder() +
              "\n" + get_token_folder() + "\n" + get_user_library_folder() + "\n" + get_module_id() + "\n" +
              get_ofx_name() + "\n",
          out, size);
}

// Runs the language set-up (which records the module identifier and points the loader at the
// bundle through the default folder steps) and reports the loader's search method and folder.
VOP_TEST_EXPORT void vop_test_setup(char* out, std::size_t size) {
  zenoth::module::init_locale("en_US");
  copyOut(std::to_string(KvSharedLibrary::SearchMethod()) + "\n" + KvSharedLibrary::SearchPath() + "\n", out, size);
}

// Loads a library as the plug-in's loaders do: search method 2 with the folder (null: the
// bundle's library folder), then the symbol. Null with the loader's error text on failure. The
// library object is kept, so a loaded library stays loaded.
VOP_TEST_EXPORT void* vop_test_load(const char* folder, const char* name, const char* symbol, char* error,
                                    std::size_t size) {
  KvSharedLibrary::SetLibrarySearchMode(KvSharedLibrary::PathSearchFolder,
                                        folder != nullptr ? folder : zenoth::core::get_library_folder());
  static std::vector<std::unique_ptr<KvSharedLibrary>> kept;
  auto library = std::make_unique<KvSharedLibrary>();
  std::string text;
  if (!library->Load(name, text, KvSharedLibrary::kKindDylib, KvSharedLibrary::kOpenLocal)) {
    copyOut(text, error, size);
    return nullptr;
  }
  void* address = library->GetSymbol(symbol);
  kept.push_back(std::move(library));
  copyOut(address != nullptr ? "" : "no symbol", error, size);
  return address;
}

// Starts a program as the plug-in does (launch_program) and returns its result.
VOP_TEST_EXPORT int vop_test_launch(const char* program, const char* argument, bool open) {
  return zenoth::core::launch_program(program, {argument}, open);
}
