// The stabilisation effect's entry: its identity texts, how its entry behaves and its account rows;
// the entry's work is the shared host layer's (framework/adobe/EffectHost.h).
#include "framework/adobe/EffectMain.h"

#include "kv/KvCommon.h"
#include "framework/adobe/AccountIndex.h"
#include "framework/adobe/AdobeAccountSettingHandler.h"
#include "framework/adobe/AdobePluginMain2.h"
#include "framework/adobe/EffectHost.h"
#include "framework/adobe/PluginInfo.h"

namespace zenoth::framework::adobe {

namespace PLUGIN_INFO {

void buildTexts() {
  DESCRIPTION = hostText(L"Stabilises clips and corrects their lenses with the metadata the camera recorded.");
  PLUGIN_NAME = hostText(L"Vireon Omnel Plugin");
  NAME = hostText(L"Adjust clip");
}

}  // namespace PLUGIN_INFO

namespace {

// Builds the identity texts when the plug-in loads.
struct PluginInfoInitialiser {
  PluginInfoInitialiser() { PLUGIN_INFO::buildTexts(); }
} g_pluginInfoInitialiser;

// Sequence set-down is not dispatched; a host error code thrown by a failed suite acquisition is the
// command's result.
const EffectEntryOptions kEntryOptions{[]() -> EffectCommands& { return AdobePluginMain2::getInstance(); },
                                       /*dispatchesSequenceSetdown=*/false, /*hostCodeIsResult=*/true};

}  // namespace

const AccountRows& effectAccountRows() {
  namespace A = AccountIndex;
  static constexpr AccountRows rows{A::GROUP,     A::SIGN_IN, A::SIGN_OUT,         A::VIEW_ACCOUNT,
                                    A::GROUP_END, A::HELP,    A::CHECK_INFORMATION};
  return rows;
}

FxErr pluginDataEntry(void* inPtr, FxPluginDataCallback callback) noexcept { return registerEffect(inPtr, callback); }

FxErr effectMain(std::int32_t cmd, FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output,
                 void* extra) noexcept {
  return runEffectCommand(kEntryOptions, cmd, in_data, out_data, params, output, extra);
}

}  // namespace zenoth::framework::adobe
