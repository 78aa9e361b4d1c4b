/*
 * Finds the executable inside a .plugin directory, loads it and looks up its two entry points.
 * open hands out an object only when every step has worked, and otherwise returns null with a
 * message in error. The object owns the library handle, so the entry points are valid only as long
 * as it lives.
 */
#include "vop/host/PluginBundle.h"

#include <dlfcn.h>

namespace vop::host {

// The executable bears the bundle's name without its extension: /x/Foo.plugin/ gives
// /x/Foo.plugin/Contents/MacOS/Foo. The file need not exist.
std::filesystem::path PluginBundle::executablePath(const std::filesystem::path& bundle) {
  std::filesystem::path dir = bundle;
  if (!dir.has_filename()) dir = dir.parent_path();  // trailing separator
  const std::string name = dir.stem().string();
  return std::filesystem::absolute(dir) / "Contents" / "MacOS" / name;
}

std::unique_ptr<PluginBundle> PluginBundle::open(const std::filesystem::path& bundle, std::string& error) {
  std::filesystem::path dir = bundle;
  if (!dir.has_filename()) dir = dir.parent_path();
  if (dir.extension() != ".plugin") {
    error = bundle.string() + ": not a plug-in bundle (<name>.plugin)";
    return nullptr;
  }
  const std::filesystem::path exe = executablePath(dir).lexically_normal();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(exe, ec)) {
    // A path that cannot be looked at (too long, no permission) says why; a missing file is missing.
    error = exe.string() +
            (ec && ec != std::errc::no_such_file_or_directory ? ": " + ec.message() : ": no such plug-in file");
    return nullptr;
  }
  // Created before the library is opened, so that the destructor closes it on the early returns
  // below.
  std::unique_ptr<PluginBundle> plugin(new PluginBundle);
  plugin->path_ = exe;
  // Absolute path only: never resolved through the library search path.
  plugin->handle_ = dlopen(exe.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (plugin->handle_ == nullptr) {
    const char* message = dlerror();
    error = message ? message : "cannot load plug-in";
    return nullptr;
  }
  plugin->dataEntry_ = reinterpret_cast<FxPluginDataEntryFn>(dlsym(plugin->handle_, FX_ENTRY_REGISTRATION));
  plugin->effectMain_ = reinterpret_cast<FxEffectMainFn>(dlsym(plugin->handle_, FX_ENTRY_COMMAND));
  if (plugin->dataEntry_ == nullptr || plugin->effectMain_ == nullptr) {
    error = exe.string() + ": entry points " FX_ENTRY_REGISTRATION " and " FX_ENTRY_COMMAND " not found";
    return nullptr;
  }
  return plugin;
}

PluginBundle::~PluginBundle() {
  // Null when dlopen failed.
  if (handle_ != nullptr) dlclose(handle_);
}

}  // namespace vop::host
