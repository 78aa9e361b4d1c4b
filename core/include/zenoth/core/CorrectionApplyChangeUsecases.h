// What a change of the correction settings means for the clip's analysis object: the settings
// handed over, whether the Analyze button is needed again, and the stabilisation graph text.
#pragma once

#include <memory>

#include "zenoth/core/IParamSettingHandler.h"

namespace tamsa_ofx::status {
struct CorrectionParamState;
}

namespace zenoth::core {

class CorrectionApplyChangeUsecases {
 public:
  using Params = std::shared_ptr<IParamSettingHandler>;

  // True when the settings went to an idle analysis object of an analysed clip; needsWork (set
  // false by the caller) tells whether the clip needs a new analysis or calculation.
  static bool applyChange(const Params& params, bool& needsWork);
  // True when the graph was refreshed (analysed clip, idle analysis object).
  static bool setStabilizeGraph(const Params& params);
  static bool isApplyChangedFromLastAnalyze(const Params& params, const tamsa_ofx::status::CorrectionParamState& state);
};

}  // namespace zenoth::core
