// What the entry points of both effect plug-ins do: registration, the command table and the one
// place where exceptions stop.
#include <chrono>
#include <exception>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>

#include "kv/KvCommon.h"
#include "framework/adobe/AdobeArbitrary.h"
#include "framework/adobe/EffectHost.h"
#include "framework/adobe/NleLogger.h"
#include "framework/adobe/PluginInfo.h"
#include "zenoth/module/EffectCommonProgressHandler.h"

namespace zenoth::framework::adobe {

namespace {

constexpr char kEntryPointName[] = "EffectMain";
constexpr std::int32_t kApiVersion = 13;
constexpr std::int32_t kApiSubVersion = 17;
constexpr std::int32_t kReservedInfo = 8;

#ifdef VOP_TEST_HOOKS
struct UnknownTestFault {};

// The progress window as the analysis will run it: shown on the host's thread while a worker
// reports; 0 when the worker reached the end, 515 when the window was cancelled.
FxErr runTestProgress(std::int32_t stepPercent) {
  zenoth::module::EffectCommonProgressHandler progress;
  const double step = stepPercent > 0 ? stepPercent / 100.0 : 0.1;
  std::thread worker([&] {
    while (progress.getState() == zenoth::core::ProgressHandler::kClosed) std::this_thread::yield();
    for (double done = step; progress.getState() == zenoth::core::ProgressHandler::kOpen; done += step) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      progress.updateProgress(done >= 1.0 ? 1.0 : done);
    }
  });
  progress.openProgress("Analyzing ...");
  worker.join();
  return progress.getState() == zenoth::core::ProgressHandler::kSucceeded ? FX_ERR_NONE : FX_ERR_OPERATION_FAILED;
}

// Test builds fail a command the way a test host's fault suite says, or run a test hook in its
// place (the hook's result is the command's).
std::optional<FxErr> applyTestFault(std::int32_t cmd, const FxInData* in_data) {
  if (in_data == nullptr || in_data->basic == nullptr || in_data->basic->acquire_suite == nullptr) return std::nullopt;
  const void* suite = nullptr;
  if (in_data->basic->acquire_suite(FX_TEST_FAULT_SUITE, FX_TEST_FAULT_SUITE_VERSION, &suite) != FX_ERR_NONE ||
      suite == nullptr) {
    return std::nullopt;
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
    case FX_TEST_HOOK_PROGRESS: return runTestProgress(value);
    default: break;
  }
  return std::nullopt;
}
#else
inline std::optional<FxErr> applyTestFault(std::int32_t, const FxInData*) { return std::nullopt; }
#endif

void logException(std::int32_t cmd, const char* what) noexcept {
  try {
    using namespace zenoth::module::utils;
    if (what != nullptr)
      nle_log(__nle_logger, NLE_WARN, "CORE", "cmd: %d, exception occurred, what: %s", cmd, what);
    else
      nle_log(__nle_logger, NLE_WARN, "CORE", "cmd: %d, unknown exception occurred", cmd);
  } catch (...) {
    // A log that cannot be written must not end the command differently.
  }
}

FxErr dispatch(const EffectEntryOptions& options, std::int32_t cmd, FxInData* in_data, FxOutData* out_data,
               FxParamDef* params[], FxLayer* output, void* extra) {
  switch (cmd) {
    case FX_CMD_ABOUT:
    case FX_CMD_GLOBAL_SETUP:
    case FX_CMD_GLOBAL_SETDOWN:
    case FX_CMD_PARAMS_SETUP:
    case FX_CMD_SEQUENCE_SETUP:
    case FX_CMD_SEQUENCE_RESETUP:
    case FX_CMD_RENDER:
    case FX_CMD_USER_CHANGED_PARAM:
    case FX_CMD_UPDATE_PARAMS_UI:
    case FX_CMD_EVENT:
    case FX_CMD_ARBITRARY_CALLBACK: break;
    case FX_CMD_SEQUENCE_SETDOWN:
      if (options.dispatchesSequenceSetdown) break;
      return FX_ERR_NONE;
    default: return FX_ERR_NONE;
  }
  if (in_data == nullptr || out_data == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  if (cmd == FX_CMD_ARBITRARY_CALLBACK) {
    if (const auto hooked = applyTestFault(cmd, in_data)) return *hooked;
    return HandleArbitrary(in_data, out_data, params, output, static_cast<FxArbitraryExtra*>(extra));
  }
  EffectCommands& main = options.commands();
  if (const auto hooked = applyTestFault(cmd, in_data)) return *hooked;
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

FxErr registerEffect(void* inPtr, FxPluginDataCallback callback) noexcept {
  if (callback == nullptr) return FX_ERR_BAD_CALLBACK_PARAM;
  const char* name = PLUGIN_INFO::NAME.c_str();
  return callback(inPtr, name, name, PLUGIN_INFO::PLUGIN_NAME.c_str(), kEntryPointName, FX_PLUGIN_KIND_EFFECT,
                  kApiVersion, kApiSubVersion, kReservedInfo);
}

FxErr runEffectCommand(const EffectEntryOptions& options, std::int32_t cmd, FxInData* in_data, FxOutData* out_data,
                       FxParamDef* params[], FxLayer* output, void* extra) noexcept {
  // The one place where exceptions stop: any exception is logged and answered with 512; a host error
  // code thrown by a failed suite acquisition is the command's result where the effect says so.
  try {
    return dispatch(options, cmd, in_data, out_data, params, output, extra);
  } catch (FxErr code) {
    if (options.hostCodeIsResult) return code;
    logException(cmd, nullptr);
    return FX_ERR_INTERNAL;
  } catch (const std::exception& e) {
    logException(cmd, e.what());
    return FX_ERR_INTERNAL;
  } catch (...) {
    logException(cmd, nullptr);
    return FX_ERR_INTERNAL;
  }
}

}  // namespace zenoth::framework::adobe
