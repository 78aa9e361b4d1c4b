#include "zenoth/module/Language.h"

#include "kv/KvCommon.h"
#include "zenoth/module/PluginFolderSteps.h"

namespace zenoth::module {

int getCountryType(std::string language) {
  if (language.size() != 5) return kCountryTypeEnglish;
  if (language == "ja_JP") return kCountryTypeJapanese;
  if (language == "zh_CN") return kCountryTypeChineseSimplified;
  if (language == "fr_FR") return kCountryTypeFrench;
  if (language == "de_DE") return kCountryTypeGerman;
  return kCountryTypeEnglish;
}

int codepage_for_locale(const std::string& language) {
  if (language.size() != 5) return kEncodingMacRoman;
  if (language == "ja_JP") return kEncodingMacJapanese;
  if (language == "zh_CN") return kEncodingMacChineseSimplified;
  return kEncodingMacRoman;
}

void init_locale(std::string /*language*/) {
  const PluginFolderSteps steps = pluginFolderSteps();
  if (steps.initModuleId != nullptr) steps.initModuleId(kPluginModuleId);
  if (steps.initLibrary != nullptr) steps.initLibrary();
  // No message-catalogue locale is built: every UI text comes from the built-in table, and such a
  // locale would be installed nowhere.
}

}  // namespace zenoth::module
