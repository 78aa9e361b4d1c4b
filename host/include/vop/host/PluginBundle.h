// A plug-in bundle loaded into the process: <name>.plugin/Contents/MacOS/<name>, opened by its
// absolute path, with its two entry points.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "vop/host/FxEntry.h"

namespace vop::host {

class PluginBundle {
 public:
  // The shared object's path inside a bundle folder ("<name>.plugin").
  static std::filesystem::path executablePath(const std::filesystem::path& bundle);
  static std::unique_ptr<PluginBundle> open(const std::filesystem::path& bundle, std::string& error);
  ~PluginBundle();
  PluginBundle(const PluginBundle&) = delete;
  PluginBundle& operator=(const PluginBundle&) = delete;

  FxPluginDataEntryFn dataEntry() const { return dataEntry_; }
  FxEffectMainFn effectMain() const { return effectMain_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  PluginBundle() = default;
  void* handle_ = nullptr;
  std::filesystem::path path_;
  FxPluginDataEntryFn dataEntry_ = nullptr;
  FxEffectMainFn effectMain_ = nullptr;
};

}  // namespace vop::host
