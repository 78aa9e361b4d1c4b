// The colour effect's entry translation unit: its identity texts, registration and the command table.
#include "framework/adobe/EffectMain.h"

#include <exception>
#include <optional>
#include <stdexcept>

#include "kv/KvCommon.h"
#include "colour/effect/AdobePluginMain2.h"
#include "colour/effect/ColourEnvironment.h"
#include "framework/adobe/AdobeArbitrary.h"
#include "framework/adobe/NleLogger.h"
#include "framework/adobe/PluginInfo.h"

namespace zenoth::framework::adobe {

namespace PLUGIN_INFO {
std::string NAME;
std::string PLUGIN_NAME;
std::string DESCRIPTION;

void buildTexts() {
  DESCRIPTION = colourenv::hostText(L"Applies the exposure index and look table the camera recorded.");
  PLUGIN_NAME = colourenv::hostText(L"Vireon Omnel Plugin");
  NAME = colourenv::hostText(L"Adjust color");
}
}  // namespace PLUGIN_INFO

namespace {

struct PluginInfoInitialiser {
  PluginInfoInitialiser() { PLUGIN_INFO::buildTexts(); }
} g_pluginInfoInitialiser;

constexpr char kEntryPointName[] = "EffectMain";
constexpr std::int32_t kApiVersion = 13;
constexpr std::int32_t kApiSubVersion = 17;
constexpr std::int32_t kReservedInfo = 8;

#ifdef VOP_TEST_HOOKS
struct UnknownTestFault {};

// Test builds fail a command the way a test host's fault suite says.
void applyTestFault(std::int32_t cmd, const FxInData* in_data) {
  if (in_data == nullptr || in_data->basic == nullptr || in_data->basic->acquire_suite == nullptr) return;
  const void* suite = nullptr;
  if (in_data->basic->acquire_suite(FX_TEST_FAULT_SUITE, FX_TEST_FAULT_SUITE_VERSION, &suite) != FX_ERR_NONE ||
      suite == nullptr) {
    return;
  }
  std::int32_t value = 0;
  const std::int32_t kind = static_cast<const FxTestFaultSuite*>(suite)->fault_for_command(cmd, &value);
  if (in_data->basic->release_suite != nullptr) {
    in_data->basic->release_suite(FX_TEST_FAULT_SUITE, FX_TEST_FAULT_SUITE_VERSION);
  }
  switch (kind) {
    case FX_TEST_FAULT_STD_EXCEPTION: throw std::runtime_error("injected fault");
    case FX_TEST_FAULT_BAD_ALLOC: throw std::bad_alloc();
    case FX_TEST_FAULT_HOST_CODE: throw FxErr{value};
    case FX_TEST_FAULT_UNKNOWN: throw UnknownTestFault{};
    default: break;
  }
}
#else
inline void applyTestFault(std::int32_t, const FxInData*) {}
#endif

void logException(std::int32_t cmd, const char* what) noexcept {
  try {
    using namespace zenoth::module::utils;
    nle_log(__nle_logger, NLE_WARN, "CORE", "cmd: %d, exception occurred, what: %s", cmd, what);
  } catch (...) {
    // A log that cannot be written must not end the command differently.
  }
}

FxErr dispatch(std::int32_t cmd, FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output,
               void* extra) {
  switch (cmd) {
    case FX_CMD_ABOUT:
    case FX_CMD_GLOBAL_SETUP:
    case FX_CMD_GLOBAL_SETDOWN:
    case FX_CMD_PARAMS_SETUP:
    case FX_CMD_SEQUENCE_SETUP:
    case FX_CMD_SEQUENCE_RESETUP:
    case FX_CMD_SEQUENCE_SETDOWN:
    case FX_CMD_RENDER:
    case FX_CMD_USER_CHANGED_PARAM:
    case FX_CMD_UPDATE_PARAMS_UI:
    case FX_CMD_EVENT:
    case FX_CMD_ARBITRARY_CALLBACK: break;
    default: return FX_ERR_NONE;
  }
  if (in_data == nullptr || out_data == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  applyTestFault(cmd, in_data);
  if (cmd == FX_CMD_ARBITRARY_CALLBACK) {
    return HandleArbitrary(in_data, out_data, params, output, static_cast<FxArbitraryExtra*>(extra));
  }
  AdobePluginMain2& main = AdobePluginMain2::getInstance();
  switch (cmd) {
    case FX_CMD_ABOUT: return main.About(in_data, out_data, params, output);
    case FX_CMD_GLOBAL_SETUP: return main.GlobalSetup(in_data, out_data, params, output);
    case FX_CMD_GLOBAL_SETDOWN: return main.GlobalSetdown(in_data, out_data, params, output);
    case FX_CMD_PARAMS_SETUP: return main.ParamsSetup(in_data, out_data, params, output);
    case FX_CMD_SEQUENCE_SETUP: return main.SequenceSetup(in_data, out_data, params, output);
    case FX_CMD_SEQUENCE_RESETUP: return main.SequenceResetup(in_data, out_data, params, output);
    case FX_CMD_SEQUENCE_SETDOWN: return main.SequenceSetdown(in_data, out_data, params, output);
    case FX_CMD_RENDER: return main.Render(in_data, out_data, params, output);
    case FX_CMD_USER_CHANGED_PARAM:
      return main.UserChangedParam(in_data, out_data, params, output,
                                   static_cast<const FxUserChangedParamExtra*>(extra));
    case FX_CMD_UPDATE_PARAMS_UI: return main.UpdateParameterUI(in_data, out_data, params, output);
    case FX_CMD_EVENT: return main.HandleEvent(in_data, out_data, params, output, static_cast<FxEventExtra*>(extra));
    default: return FX_ERR_NONE;
  }
}

}  // namespace

FxErr pluginDataEntry(void* inPtr, FxPluginDataCallback callback) noexcept {
  if (callback == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  const char* name = PLUGIN_INFO::NAME.c_str();
  return callback(inPtr, name, name, PLUGIN_INFO::PLUGIN_NAME.c_str(), kEntryPointName, FX_PLUGIN_KIND_EFFECT,
                  kApiVersion, kApiSubVersion, kReservedInfo);
}

FxErr effectMain(std::int32_t cmd, FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output,
                 void* extra) noexcept {
  // The one place where exceptions stop: every one ends the command with 512; a standard exception
  // is logged first.
  try {
    return dispatch(cmd, in_data, out_data, params, output, extra);
  } catch (const std::exception& e) {
    logException(cmd, e.what());
    return FX_ERR_INTERNAL;
  } catch (...) {
    return FX_ERR_INTERNAL;
  }
}

}  // namespace zenoth::framework::adobe
