// Command handlers of the host layer.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "PluginEnvironmentLink.h"
#include "SuiteScoper.h"
#include "kv/KvCommon.h"
#include "framework/adobe/AdobeEffectParamUiHandler.h"
#include "framework/adobe/AdobeParamSettingHandler.h"
#include "framework/adobe/AdobeEffectUtil.h"
#include "framework/adobe/AdobePluginMain2.h"
#include "framework/adobe/NleLogger.h"
#include "framework/adobe/PluginInfo.h"
#include "framework/adobe/OpaqueData.h"
#include "zenoth/core/EffectParamUiLabel.h"
#include "zenoth/core/OnlineServiceHandler.h"
#include "zenoth/core/RenderingUsecases.h"

namespace zenoth::framework::adobe {

using zenoth::module::utils::__nle_logger;
using zenoth::module::utils::nle_log;
using zenoth::module::utils::NLE_DEBUG;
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

}  // namespace

// The descriptor of a host frame: data at the lowest-addressed row, the stride made positive.
std::shared_ptr<zenoth::core::FrameData> describeFrame(const FxLayer& layer, const FxPixelFormatSuite& pixelFormats) {
  using namespace zenoth::core;
  auto frame = std::make_shared<FrameData>();
  std::uint32_t format = 0;
  const bool known = pixelFormats.get_pixel_format != nullptr &&
                     pixelFormats.get_pixel_format(&layer, &format) == FX_ERR_NONE;
  frame->colorType = !known                                 ? COLOR_TYPE_UNKNOWN
                     : format == FX_PIXEL_FORMAT_BGRA_8U  ? COLOR_TYPE_BGRA_8U
                     : format == FX_PIXEL_FORMAT_BGRA_16U ? COLOR_TYPE_BGRA_16U
                     : format == FX_PIXEL_FORMAT_BGRA_32F ? COLOR_TYPE_BGRA_32F
                                                          : COLOR_TYPE_UNKNOWN;
  frame->memoryType = MEMORY_TYPE_HOST;
  frame->width = layer.width;
  frame->height = layer.height;
  frame->isBottomUp = layer.rowbytes < 0 ? 1 : 0;
  frame->rowBytes = layer.rowbytes < 0 ? -layer.rowbytes : layer.rowbytes;
  frame->size = static_cast<std::uint32_t>(frame->rowBytes) * static_cast<std::uint32_t>(std::max(layer.height, 0));
  auto* data = static_cast<std::uint8_t*>(layer.data);
  if (data != nullptr && layer.rowbytes < 0 && layer.height > 0) {
    data -= static_cast<std::ptrdiff_t>(frame->rowBytes) * (layer.height - 1);
  }
  frame->data = data;
  return frame;
}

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
  velm::createOpaqueDataManager(in_data);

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
  velm::destroyOpaqueDataManager();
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
  AdobePtrData& record = getPtrData(in_data, out_data);
  if (params == nullptr || params[0] == nullptr || output == nullptr) return FX_ERR_OPERATION_FAILED;
  const std::shared_ptr<zenoth::core::FrameData> input = describeFrame(params[0]->u.layer, *pixelFormats.get());
  const std::shared_ptr<zenoth::core::FrameData> result = describeFrame(*output, *pixelFormats.get());
  const auto handler = AdobeUsecases2::getParamSetting(in_data, out_data, params, &record);
  const std::int32_t frame = AdobeEffectUtil::GetCurrentFrameId(in_data, out_data, handler->clipDuration()->get());
  const bool hasClip = handler->hasExistingClipPath();
  const bool rendered = zenoth::core::RenderingUsecases::render(input, result, frame, handler,
                                                                zenoth::core::MEMORY_TYPE_HOST, nullptr, hasClip);
  nle_log(__nle_logger, NLE_DEBUG, kCore, "Render, frame: %d, %dx%d, color type: %d/%d, bottom-up: %d/%d, %s", frame,
          input->width, input->height, input->colorType, result->colorType, input->isBottomUp, result->isBottomUp,
          zenoth::core::RenderingUsecases::pathName(zenoth::core::RenderingUsecases::lastPath()));
  return rendered ? FX_ERR_NONE : FX_ERR_OPERATION_FAILED;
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
