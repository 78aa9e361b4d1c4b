/*
 * Supplies the sign-in app's addresses and its lookups in property lists. ppUrl joins the support
 * site's address with a code that ppLangCode gets by reading LANG from config.plist through
 * Helper::readPlist and translating it with langMap. loadPpMode uses the same reader for a
 * preference under the user's library folder.
 */
#include "signin/Constants.h"

#include <cstdio>

#include "kv/KvCommon.h"
#include "kv/KvFileSystem.h"
#include "kv/KvPlatform.h"
#include "kv/KvString.h"
#include "vop/platform/Localization.h"

#ifndef VOP_SUPPORT_SITE_URL
#error "the support site's address is a build setting"
#endif

namespace signin {

namespace Constants {

std::string supportSiteUrl() { return VOP_SUPPORT_SITE_URL; }
std::string downloadUrl() { return VOP_SIGNIN_DOWNLOAD_URL; }
std::string qrwDownloadUrl() { return VOP_QRW_DOWNLOAD_URL; }

const std::map<std::string, std::string>& langMap() {
  static const std::map<std::string, std::string> map = {
      {"Base", "us"}, {"de", "de"},    {"zh-Hans", "cs"}, {"ja", "jp"}, {"en", "us"},
      {"es", "es"},   {"it", "it"},    {"sv", "se"},      {"ko", "kr"}, {"zh-Hant", "ct"},
      {"pl", "pl"},   {"pt-BR", "pt"}, {"ru", "ru"},      {"fr", "fr"}, {"nl", "nl"},
  };
  return map;
}

std::string ppLangCode(const std::string& resourcesFolder) {
  const auto settings = Helper::readPlist({"LANG"}, resourcesFolder + "/config.plist");
  // The match is exact: "ja" in the file gives "jp", and ppUrl then ends in /pp/qv/jp.html. A
  // missing or unlisted value gives "en".
  if (const auto lang = vop::platform::textValue(settings, "LANG")) {
    if (const auto found = langMap().find(*lang); found != langMap().end()) return found->second;
  }
  return "en";
}

std::string ppLangCode() { return ppLangCode(vop::platform::mainBundleResources()); }

std::string ppUrl() { return supportSiteUrl() + "/pp/qv/" + ppLangCode() + ".html"; }

}  // namespace Constants

namespace Helper {

vop::platform::PropertyDictionary readPlist(const std::vector<std::string>& keys, const std::string& path) {
  std::string error;
  auto dictionary = vop::platform::readPropertyListFile(path, &error);
  // A file that cannot be read gives an empty dictionary, so callers cannot tell it from an empty
  // one; the reason goes only to stdout.
  if (!dictionary) {
    std::printf("[Error] Read plist configs failed: %s\n", error.c_str());
    std::fflush(stdout);
    return {};
  }
  // An empty key list means no filter; otherwise keys absent from the file are skipped.
  if (keys.empty()) return *dictionary;
  vop::platform::PropertyDictionary kept;
  for (const std::string& key : keys) {
    if (const auto found = dictionary->find(key); found != dictionary->end()) kept.insert(*found);
  }
  return kept;
}

std::optional<std::string> loadPpMode() {
  const std::string library = KvWideToUtf8(KvPlatform::userLibraryFolder());
  if (library.empty()) return std::nullopt;
  const std::string path = library + "/Preferences/com.arvo.Ulvane-Checker.plist";
  if (!KvFileSystem::isFolderPresent(utf8ToWstring(path))) return std::nullopt;
  return vop::platform::textValue(readPlist({}, path), "PP/mode");
}

}  // namespace Helper

}  // namespace signin
