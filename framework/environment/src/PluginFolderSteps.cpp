#include "zenoth/module/PluginFolderSteps.h"

#include <mutex>

#include "kv/KvCommon.h"

namespace zenoth::module {
namespace {

std::mutex& stepsMutex() {
  static std::mutex mutex;
  return mutex;
}

// Until the plug-in folder code is wired in here, no resource folder is known and the module
// identifier and library search steps do nothing.
PluginFolderSteps& stepsInForce() {
  static PluginFolderSteps steps;
  return steps;
}

}  // namespace

PluginFolderSteps pluginFolderSteps() {
  std::lock_guard<std::mutex> lock(stepsMutex());
  return stepsInForce();
}

PluginFolderSteps setPluginFolderSteps(const PluginFolderSteps& steps) {
  std::lock_guard<std::mutex> lock(stepsMutex());
  const PluginFolderSteps previous = stepsInForce();
  stepsInForce() = steps;
  return previous;
}

std::string pluginResourceFolder() {
  const PluginFolderSteps steps = pluginFolderSteps();
  return steps.resourceFolder != nullptr ? steps.resourceFolder() : std::string();
}

}  // namespace zenoth::module
