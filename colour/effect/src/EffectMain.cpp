// The colour effect's entry: its identity texts, how its entry behaves and its account rows; the
// entry's work is the shared host layer's (framework/adobe/EffectHost.h).
#include "framework/adobe/EffectMain.h"

#include "kv/KvCommon.h"
#include "colour/effect/AdobeParamSettingHandler.h"
#include "colour/effect/AdobePluginMain2.h"
#include "framework/adobe/AdobeAccountSettingHandler.h"
#include "framework/adobe/EffectHost.h"
#include "framework/adobe/PluginInfo.h"

namespace zenoth::framework::adobe {

namespace PLUGIN_INFO {

void buildTexts() {
  DESCRIPTION = hostText(L"Applies the exposure index and look table the camera recorded.");
  PLUGIN_NAME = hostText(L"Vireon Omnel Plugin");
  NAME = hostText(L"Adjust color");
}

}  // namespace PLUGIN_INFO

namespace {

struct PluginInfoInitialiser {
  PluginInfoInitialiser() { PLUGIN_INFO::buildTexts(); }
} g_pluginInfoInitialiser;

// Sequence set-down reaches the object (it gives back the instance's opaque data); every exception
// ends a command with 512.
const EffectEntryOptions kEntryOptions{[]() -> EffectCommands& { return AdobePluginMain2::getInstance(); },
                                       /*dispatchesSequenceSetdown=*/true, /*hostCodeIsResult=*/false};

}  // namespace

const AccountRows& effectAccountRows() {
  namespace P = ParamIndex;
  static constexpr AccountRows rows{P::ACCOUNT_GROUP,     P::SIGN_IN, P::SIGN_OUT,         P::VIEW_ACCOUNT,
                                    P::ACCOUNT_GROUP_END, P::HELP,    P::CHECK_INFORMATION};
  return rows;
}

FxErr pluginDataEntry(void* inPtr, FxPluginDataCallback callback) noexcept { return registerEffect(inPtr, callback); }

FxErr effectMain(std::int32_t cmd, FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output,
                 void* extra) noexcept {
  return runEffectCommand(kEntryOptions, cmd, in_data, out_data, params, output, extra);
}

}  // namespace zenoth::framework::adobe
