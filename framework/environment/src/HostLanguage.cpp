/*
 * Keeps one language code for the whole process behind a mutex, and maps five-character locale
 * codes to shorter language tags.
 */
#include "zenoth/core/HostLanguage.h"

#include <mutex>
#include <utility>

#include "kv/KvCommon.h"

namespace zenoth::core {
namespace {

struct HostLanguage {
  std::mutex mutex;
  std::string text = "en_US";
};

// Made on first use, so that texts translated while the plug-in loads already see "en_US".
HostLanguage& hostLanguage() {
  static HostLanguage language;
  return language;
}

}  // namespace

void set_premiere_language(std::string language) {
  HostLanguage& host = hostLanguage();
  std::lock_guard<std::mutex> lock(host.mutex);
  host.text = std::move(language);
}

std::string get_premiere_language() {
  HostLanguage& host = hostLanguage();
  std::lock_guard<std::mutex> lock(host.mutex);
  // The copy is made while the lock is held, so a later set cannot change the caller's string.
  return host.text;
}

std::string get_ofx_language() { return "en_US"; }

std::string lang_string_to_exttool_param(std::string language) {
  // Matching is exact: "ja_JP" gives "ja", but a bare "ja" fails this length test and gives "en".
  if (language.size() != 5) return "en";
  if (language == "ja_JP") return "ja";
  if (language == "zh_CN") return "zh-Hans";
  if (language == "de_DE") return "de";
  if (language == "fr_FR") return "fr";
  return "en";
}

}  // namespace zenoth::core
