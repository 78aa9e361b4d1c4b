// Command handlers of the host layer.
#include <cstdio>
#include <cstring>

#include "PluginEnvironmentLink.h"
#include "SuiteScoper.h"
#include "kv/KvCommon.h"
#include "framework/adobe/AdobeEffectParamUiHandler.h"
#include "framework/adobe/AdobeEffectUtil.h"
#include "framework/adobe/AdobePluginMain2.h"
#include "framework/adobe/NleLogger.h"
#include "framework/adobe/PluginInfo.h"
#include "zenoth/core/EffectParamUiLabel.h"
#include "zenoth/core/OnlineServiceHandler.h"

namespace zenoth::framework::adobe {

using zenoth::module::utils::__nle_logger;
using zenoth::module::utils::nle_log;
using zenoth::module::utils::NLE_INFO;
using zenoth::module::utils::NLE_WARN;

namespace {

constexpr char kCore[] = "CORE";

// The online services write their lines into the plug-in's log.
void serviceLogLine(int level, const char* category, const char* message) {
  nle_log(__nle_logger, level, category, "%s", message);
}
constexpr std::uint64_t kSequenceDataSize = 4;

// A new 4-byte sequence-data handle holding the filter instance id; null when none can be made.
FxHandle newSequenceData(const FxInData* in_data, std::int32_t filterId) {
  if (in_data->utils == nullptr || in_data->utils->new_handle == nullptr) return nullptr;
  FxHandle handle = in_data->utils->new_handle(kSequenceDataSize);
  if (handle == nullptr) return nullptr;
  void* bytes = in_data->utils->lock_handle(handle);
  if (bytes == nullptr) {
    in_data->utils->dispose_handle(handle);
    return nullptr;
  }
  std::memcpy(bytes, &filterId, sizeof filterId);
  in_data->utils->unlock_handle(handle);
  return handle;
}

std::uint64_t handleSize(const FxInData* in_data, FxHandle handle) {
  if (in_data->utils == nullptr || in_data->utils->get_handle_size == nullptr) return 0;
  return in_data->utils->get_handle_size(handle);
}

int bytesPerPixel(std::uint32_t format) {
  switch (format) {
    case FX_PIXEL_FORMAT_BGRA_8U: return 4;
    case FX_PIXEL_FORMAT_BGRA_16U: return 8;
    case FX_PIXEL_FORMAT_BGRA_32F: return 16;
    default: return 0;
  }
}

}  // namespace

FxErr AdobePluginMain2::About(FxInData* in_data, FxOutData* out_data, FxParamDef*[], FxLayer*) {
  const char* format = "%s, v%d.%d\r%s";
  if (in_data->utils != nullptr && in_data->utils->format != nullptr) {
    in_data->utils->format(out_data->return_msg, sizeof out_data->return_msg, format,
                           PLUGIN_INFO::PLUGIN_NAME.c_str(), PLUGIN_INFO::MAJOR_VERSION, PLUGIN_INFO::MINOR_VERSION,
                           PLUGIN_INFO::DESCRIPTION.c_str());
  } else {
    std::snprintf(out_data->return_msg, sizeof out_data->return_msg, format, PLUGIN_INFO::PLUGIN_NAME.c_str(),
                  PLUGIN_INFO::MAJOR_VERSION, PLUGIN_INFO::MINOR_VERSION, PLUGIN_INFO::DESCRIPTION.c_str());
  }
  return FX_ERR_NONE;
}

FxErr AdobePluginMain2::GlobalSetup(FxInData* in_data, FxOutData* out_data, FxParamDef*[], FxLayer*) {
  const std::string language = AdobeEffectUtil::getLanguageInfo(in_data, out_data);
  nle_log(__nle_logger, NLE_INFO, kCore, "Global Setup, Version: %d.%d.%d.%d.%d, Lang: %s",
          PLUGIN_INFO::MAJOR_VERSION, PLUGIN_INFO::MINOR_VERSION, PLUGIN_INFO::BUG_VERSION,
          PLUGIN_INFO::STAGE_VERSION, PLUGIN_INFO::BUILD_VERSION, language.c_str());
  nle_log(__nle_logger, NLE_INFO, kCore, "ofx folder: %s", env::ofxFolder().c_str());
  nle_log(__nle_logger, NLE_INFO, kCore, "resource folder: %s", env::resourceFolder().c_str());
  nle_log(__nle_logger, NLE_INFO, kCore, "token folder: %s", env::tokenFolder().c_str());
  env::setHostLanguage(language);
  env::installLibraryFolderSource();
  zenoth::core::EFFECT_PARAM_UI_LABEL_COMMON::init();
  zenoth::core::EFFECT_PARAM_UI_LABEL::init();
  zenoth::core::installOnlineServices(serviceLogLine);

  out_data->my_version = packVersion(PLUGIN_INFO::MAJOR_VERSION, PLUGIN_INFO::MINOR_VERSION,
                                     PLUGIN_INFO::BUG_VERSION, PLUGIN_INFO::STAGE_VERSION,
                                     PLUGIN_INFO::BUILD_VERSION);
  out_data->out_flags = FX_OUT_FLAG_DEEP_COLOR_AWARE;
  out_data->out_flags2 = FX_OUT_FLAG2_FLOAT_COLOR_AWARE;

  if (in_data->appl_id == FX_APPL_ID_PREMIERE) {
    SuiteScoper<FxPixelFormatSuite> pixelFormats(in_data, out_data, FX_PIXEL_FORMAT_SUITE,
                                                 FX_PIXEL_FORMAT_SUITE_VERSION);
    pixelFormats->clear_supported_pixel_formats(in_data->effect_ref);
    pixelFormats->add_supported_pixel_format(in_data->effect_ref, FX_PIXEL_FORMAT_BGRA_16U);
    pixelFormats->add_supported_pixel_format(in_data->effect_ref, FX_PIXEL_FORMAT_BGRA_8U);
  }

  // The host must offer per-instance data blocks for the effect to load.
  SuiteScoper<FxOpaqueDataSuite> opaqueData(in_data, out_data, FX_OPAQUE_DATA_SUITE, FX_OPAQUE_DATA_SUITE_VERSION);

  std::int32_t major = 0, minor = 0, patch = 0;
  AdobeEffectUtil::getAppVersion(in_data, out_data, major, minor, patch);

  OptionalSuite<FxAppInfoSuite> appInfo(in_data, FX_APP_INFO_SUITE, FX_APP_INFO_SUITE_VERSION);
  if (appInfo && appInfo->get_app_info != nullptr) {
    std::uint32_t fourCC = 0;
    if (appInfo->get_app_info(FX_APP_INFO_FOURCC, &fourCC) == FX_ERR_NONE) m_fourCC.store(fourCC);
  }
  return FX_ERR_NONE;
}

FxErr AdobePluginMain2::GlobalSetdown(FxInData*, FxOutData*, FxParamDef*[], FxLayer*) {
  nle_log(__nle_logger, NLE_INFO, kCore, "Global Setdown.");
  return FX_ERR_NONE;
}

FxErr AdobePluginMain2::ParamsSetup(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer*) {
  const FxErr err = AdobeUIManager::setInitialUi(AdobeUsecases2::createEffectParamUiHandler(in_data, out_data, params));
  // The input layer and the declared parameters.
  out_data->num_params = AdobeUIManager::kParamCount;
  return err;
}

FxErr AdobePluginMain2::SequenceSetup(FxInData* in_data, FxOutData* out_data, FxParamDef*[], FxLayer*) {
  const std::int32_t filterId = getFilterInstanceID(in_data, out_data);
  if (in_data->sequence_data == nullptr) {
    FxHandle handle = newSequenceData(in_data, filterId);
    if (handle != nullptr) out_data->sequence_data = handle;
    else nle_log(__nle_logger, NLE_WARN, kCore, "Sequence Setup, no sequence data for filter id: 0x%x", filterId);
  }
  getPtrData(filterId);
  takeCoreNotLoaded();
  nle_log(__nle_logger, NLE_INFO, kCore, "Sequence Setup, filter id: 0x%x", filterId);
  return FX_ERR_NONE;
}

FxErr AdobePluginMain2::SequenceResetup(FxInData* in_data, FxOutData* out_data, FxParamDef*[], FxLayer*) {
  std::lock_guard lock(m_instanceMutex);
  const std::int32_t filterId = getFilterInstanceID(in_data, out_data);
  getPtrData(filterId);
  if (in_data->sequence_data != nullptr) {
    const std::uint64_t size = handleSize(in_data, in_data->sequence_data);
    if (size != kSequenceDataSize) {
      // Anything but our own 4-byte handle is replaced by one.
      if (in_data->utils != nullptr && in_data->utils->dispose_handle != nullptr) {
        in_data->utils->dispose_handle(in_data->sequence_data);
      }
      out_data->sequence_data = newSequenceData(in_data, filterId);
    }
  }
  takeCoreNotLoaded();
  nle_log(__nle_logger, NLE_INFO, kCore, "Sequence Resetup, filter id: 0x%x, clip path: %s", filterId, "");
  return FX_ERR_NONE;
}

FxErr AdobePluginMain2::Render(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output) {
  std::lock_guard lock(m_instanceMutex);
  SuiteScoper<FxPixelFormatSuite> pixelFormats(in_data, out_data, FX_PIXEL_FORMAT_SUITE,
                                               FX_PIXEL_FORMAT_SUITE_VERSION);
  getPtrData(in_data, out_data);
  if (params == nullptr || params[0] == nullptr || output == nullptr) return FX_ERR_NONE;
  const FxLayer& input = params[0]->u.layer;
  std::uint32_t inFormat = 0, outFormat = 0;
  pixelFormats->get_pixel_format(&input, &inFormat);
  pixelFormats->get_pixel_format(output, &outFormat);
  const int bpp = bytesPerPixel(inFormat);
  // Until the correction runs, frames pass through unchanged.
  if (bpp == 0 || inFormat != outFormat || input.data == nullptr || output->data == nullptr ||
      input.width != output->width || input.height != output->height || input.width <= 0) {
    return FX_ERR_NONE;
  }
  const std::size_t rowBytes = static_cast<std::size_t>(input.width) * bpp;
  for (std::int32_t y = 0; y < input.height; ++y) {
    const auto* src = static_cast<const std::uint8_t*>(input.data) + static_cast<std::ptrdiff_t>(y) * input.rowbytes;
    auto* dst = static_cast<std::uint8_t*>(output->data) + static_cast<std::ptrdiff_t>(y) * output->rowbytes;
    std::memcpy(dst, src, rowBytes);
  }
  return FX_ERR_NONE;
}

FxErr AdobePluginMain2::UserChangedParam(FxInData* in_data, FxOutData* out_data, FxParamDef*[], FxLayer*,
                                         const FxUserChangedParamExtra*) {
  getPtrData(in_data, out_data);
  return FX_ERR_NONE;
}

FxErr AdobePluginMain2::UpdateParameterUI(FxInData* in_data, FxOutData* out_data, FxParamDef*[], FxLayer*) {
  getPtrData(in_data, out_data);
  return FX_ERR_NONE;
}

FxErr AdobePluginMain2::HandleEvent(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output,
                                    FxEventExtra* event) {
  if (event != nullptr && event->kind == FX_EVENT_DRAW) return DrawEvent(in_data, out_data, params, output, event);
  return FX_ERR_NONE;
}

FxErr AdobePluginMain2::DrawEvent(FxInData*, FxOutData*, FxParamDef*[], FxLayer*, FxEventExtra*) {
  return FX_ERR_NONE;
}

}  // namespace zenoth::framework::adobe
