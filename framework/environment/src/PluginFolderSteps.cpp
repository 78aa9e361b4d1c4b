/*
 * Holds one process-wide table of plug-in folder functions, copied and replaced whole under a
 * mutex.
 */
#include "zenoth/module/PluginFolderSteps.h"

#include <mutex>

#include "kv/KvCommon.h"
#include "zenoth/core/PluginFolders.h"

namespace zenoth::module {
namespace {

std::mutex& stepsMutex() {
  static std::mutex mutex;
  return mutex;
}

// The plug-in folder functions, until a test puts its own steps in.
PluginFolderSteps& stepsInForce() {
  static PluginFolderSteps steps{core::get_resource_folder, core::init_module_id, core::init_library};
  return steps;
}

}  // namespace

PluginFolderSteps pluginFolderSteps() {
  std::lock_guard<std::mutex> lock(stepsMutex());
  return stepsInForce();
}

// Returns the replaced table, so a caller can restore it with a second call.
PluginFolderSteps setPluginFolderSteps(const PluginFolderSteps& steps) {
  std::lock_guard<std::mutex> lock(stepsMutex());
  const PluginFolderSteps previous = stepsInForce();
  stepsInForce() = steps;
  return previous;
}

std::string pluginResourceFolder() {
  // The step runs from a copy after the lock is released, so it may call setPluginFolderSteps
  // itself without deadlock.
  const PluginFolderSteps steps = pluginFolderSteps();
  return steps.resourceFolder != nullptr ? steps.resourceFolder() : std::string();
}

}  // namespace zenoth::module
