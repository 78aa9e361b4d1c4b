/*
 * Reads start arguments by plain scanning and builds the folder and file name of the log. The
 * functions keep no state and create nothing on disk.
 */
#include "signin/StartOptions.h"

#include <cstdio>

#include "kv/KvCommon.h"
#include "kv/KvPlatform.h"
#include "kv/KvString.h"

namespace signin {

std::string langValue(const Arguments& arguments) {
  std::string value;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    // The last occurrence wins: option, "ja", option gives an empty string, because the final
    // option has no argument after it.
    if (arguments[i] == kLangOption) value = i + 1 < arguments.size() ? arguments[i + 1] : std::string();
  }
  return value;
}

bool hasOption(const Arguments& arguments, std::string_view option) {
  for (const std::string& a : arguments) {
    if (a == option) return true;
  }
  return false;
}

std::string logFolder() {
  const std::string support = KvWideToUtf8(KvPlatform::applicationSupportFolder());
  // Without a support folder the result is empty rather than a path starting at the root.
  if (support.empty()) return {};
  return support + "/Arvo/nle_plugin/VopExternalTool";
}

std::string logFileName(const std::tm& localDate) {
  char name[32];
  std::snprintf(name, sizeof name, "%04d%02d%02d.log", localDate.tm_year + 1900, localDate.tm_mday,
                localDate.tm_mon + 1);
  return name;
}

}  // namespace signin
