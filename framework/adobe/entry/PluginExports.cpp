// The two symbols an effect plug-in's bundle exports; everything else stays hidden.
#include "kv/KvCommon.h"
#include "framework/adobe/EffectMain.h"

extern "C" {

// The suite and both strings stay unnamed because registration uses only inPtr and the callback,
// but the signature must still list them to match the host's call.
__attribute__((visibility("default"))) FxErr PluginDataEntryFunction(void* inPtr, FxPluginDataCallback callback,
                                                                     const FxBasicSuite*, const char*, const char*) {
  return zenoth::framework::adobe::pluginDataEntry(inPtr, callback);
}

// Holds no state of its own: each command's result is whatever effectMain returns.
__attribute__((visibility("default"))) FxErr EffectMain(std::int32_t cmd, FxInData* in_data, FxOutData* out_data,
                                                        FxParamDef* params[], FxLayer* output, void* extra) {
  return zenoth::framework::adobe::effectMain(cmd, in_data, out_data, params, output, extra);
}

}  // extern "C"

#include <type_traits>
// C linkage drops parameter types from the symbol name, so a signature that drifted from the
// host's function type would still link; these checks stop the build instead.
static_assert(std::is_same_v<decltype(&PluginDataEntryFunction), FxPluginDataEntryFn>);
static_assert(std::is_same_v<decltype(&EffectMain), FxEffectMainFn>);
