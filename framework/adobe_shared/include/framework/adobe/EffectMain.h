// The two entry points' bodies; the plug-in bundle exports them under the host's names.
#pragma once

#include <cstdint>

#include "vop/host/FxEntry.h"

namespace zenoth::framework::adobe {

FxErr pluginDataEntry(void* inPtr, FxPluginDataCallback callback) noexcept;
FxErr effectMain(std::int32_t cmd, FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output,
                 void* extra) noexcept;

}  // namespace zenoth::framework::adobe
