/*
 * The two entry points of an effect plug-in and the registration callback the host passes.
 */
#ifndef VOP_HOST_FX_ENTRY_H
#define VOP_HOST_FX_ENTRY_H

#include "vop/host/FxSuites.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FX_ENTRY_REGISTRATION "PluginDataEntryFunction"
#define FX_ENTRY_COMMAND "EffectMain"

enum { FX_PLUGIN_KIND_EFFECT = 0x65464B54u /* 'eFKT' */ };

/* Called by the plug-in once for each effect it contains. */
typedef FxErr (*FxPluginDataCallback)(void* in_ptr, const char* name, const char* match_name, const char* category,
                                      const char* entry_point_name, uint32_t kind, int32_t api_version,
                                      int32_t api_sub_version, int32_t reserved_info);

/* Registration entry: called when the host scans plug-ins. */
typedef FxErr (*FxPluginDataEntryFn)(void* in_ptr, FxPluginDataCallback callback, const FxBasicSuite* basic,
                                     const char* host_name, const char* host_version);

/* Command entry: every command of every instance. params[0] is the input layer. */
typedef FxErr (*FxEffectMainFn)(int32_t cmd, FxInData* in_data, FxOutData* out_data, FxParamDef* params[],
                                FxLayer* output, void* extra);

#ifdef __cplusplus
}
#endif

#endif
