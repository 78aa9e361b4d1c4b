/*
 * Asks the host application for its language and version through the application information
 * suite; a query that cannot be made gives an empty language or version 0.0.0.
 */
#include "framework/adobe/AdobeEffectUtil.h"

#include <cstring>

#include "SuiteScoper.h"
#include "kv/KvCommon.h"

namespace zenoth::framework::adobe {

std::string AdobeEffectUtil::getLanguageInfo(const FxInData* in_data, FxOutData*) {
  OptionalSuite<FxAppInfoSuite> appInfo(in_data, FX_APP_INFO_SUITE, FX_APP_INFO_SUITE_VERSION);
  if (!appInfo || appInfo->get_app_info == nullptr) return {};
  char language[8] = {};
  if (appInfo->get_app_info(FX_APP_INFO_LANGUAGE, language) != FX_ERR_NONE) return {};
  // The length is bounded by the buffer, so eight bytes without a closing zero are still read
  // correctly.
  return std::string(language, strnlen(language, sizeof language));
}

void AdobeEffectUtil::getAppVersion(const FxInData* in_data, FxOutData* out_data, std::int32_t& major,
                                    std::int32_t& minor, std::int32_t& patch) {
  SuiteScoper<FxAppInfoSuite> appInfo(in_data, out_data, FX_APP_INFO_SUITE, FX_APP_INFO_SUITE_VERSION);
  // The zeros stay when the host offers no such function.
  std::int32_t version[3] = {0, 0, 0};
  if (appInfo->get_app_info != nullptr) appInfo->get_app_info(FX_APP_INFO_VERSION, version);
  major = version[0];
  minor = version[1];
  patch = version[2];
}

}  // namespace zenoth::framework::adobe
