// The stabilisation effect's parameter list.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/adobe/AdobeEffectParamUiHandler.h"

namespace zenoth::framework::adobe {

class AdobeUIManager {
 public:
  // The number of parameters, the input layer included.
  static constexpr std::int32_t kParamCount = 95;
  // Declares the whole list in host order; the results of all declarations or'ed together, and
  // when they are all 0 the result of registering the custom user interface.
  static FxErr setInitialUi(const std::shared_ptr<AdobeEffectParamUiHandler>& handler);
};

}  // namespace zenoth::framework::adobe
