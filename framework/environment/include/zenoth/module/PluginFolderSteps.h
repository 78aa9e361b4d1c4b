// The plug-in folder operations that the language set-up and the resource holder rely on:
// the bundle's resource folder, recording the module identifier and pointing the shared-library
// loader at the bundle. By default the plug-in folder functions answer them
// (zenoth::core::get_resource_folder, init_module_id and init_library, zenoth/core/PluginFolders.h);
// tests put their own steps in.
#pragma once

#include <string>

namespace zenoth::module {

struct PluginFolderSteps {
  // The bundle's "Contents/Resources" folder, without a trailing '/'; empty when unknown.
  std::string (*resourceFolder)() = nullptr;
  void (*initModuleId)(const std::string& id) = nullptr;
  void (*initLibrary)() = nullptr;
};

// The steps in force; a step left null does nothing (an empty folder for resourceFolder).
PluginFolderSteps pluginFolderSteps();
// Replaces the steps in force and returns the previous ones. Set before use, not concurrently.
PluginFolderSteps setPluginFolderSteps(const PluginFolderSteps& steps);

// The steps run through whatever is in force.
std::string pluginResourceFolder();

}  // namespace zenoth::module
