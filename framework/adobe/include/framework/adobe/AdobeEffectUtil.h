// Questions the host layer asks the editor about its surroundings.
#pragma once

#include <cstdint>
#include <string>

#include "vop/host/FxEffect.h"

namespace zenoth::framework::adobe {

class AdobeEffectUtil {
 public:
  // The editor's UI language ("en_US"); empty without the app-information suite.
  static std::string getLanguageInfo(const FxInData* in_data, FxOutData* out_data);
  // The editor's major, minor and patch version; throws the host error 13 without the suite.
  static void getAppVersion(const FxInData* in_data, FxOutData* out_data, std::int32_t& major,
                            std::int32_t& minor, std::int32_t& patch);
};

}  // namespace zenoth::framework::adobe
