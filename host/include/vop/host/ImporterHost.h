// Drives an importer plug-in bundle as the editor does: loads <name>.plugin, resolves its entry,
// answers the basic and app-info suites, hands out zero-filled handles and calls selectors.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "vop/host/ImEntry.h"

namespace vop::host {

struct ImporterSettings {
  std::uint32_t appCode = IM_APP_CODE_EDITOR;  // what the app-info suite answers
  std::int32_t interfaceVersion = 8;           // standard parameters' interface version
  std::string failingSuite;                    // acquiring this suite name fails
};

class ImporterHost {
 public:
  explicit ImporterHost(ImporterSettings settings = {});
  ~ImporterHost();
  ImporterHost(const ImporterHost&) = delete;
  ImporterHost& operator=(const ImporterHost&) = delete;

  bool load(const std::filesystem::path& bundle, std::string& error);
  ImporterSettings& settings() { return settings_; }

  ImErr call(std::int32_t selector, void* param1, void* param2);
  ImErr init(ImImportInfoRec& info) { return call(IM_SEL_INIT, &info, nullptr); }
  ImErr formatDescription(std::intptr_t index, ImFormatDescriptionRec& rec) {
    return call(IM_SEL_FORMAT_DESCRIPTION, reinterpret_cast<void*>(index), &rec);
  }
  // Selector 39 on a UTF-8 path, with a file record that keeps its private-data handle.
  ImErr importMetadata(const std::string& path, ImFileRec& rec);
  ImErr importMetadata(const std::u16string& path, ImFileRec& rec);
  ImErr closeFile(ImFileRec& rec);

  // Suite names acquired and released so far, in order ("+name" / "-name").
  const std::vector<std::string>& suiteLog() const { return suiteLog_; }
  std::size_t liveHandles() const;

 private:
  friend struct ImporterCallbacks;
  ImporterSettings settings_;
  void* library_ = nullptr;
  ImEntryFn entry_ = nullptr;
  ImMemoryFuncs memory_{};
  ImUtilFuncs util_{};
  ImPiSuites suites_{};
  ImStdParms std_{};
  std::vector<std::string> suiteLog_;
  std::int64_t fileReference_ = 0;
};

std::u16string utf16FromUtf8(const std::string& text);

}  // namespace vop::host
