/*
 * Implements the parts of an effect that talk to the host: the About text, the instance id and the
 * sequence data that carries it, the description of a host layer, and the steps of global setup.
 * Host functions are reached through in_data or through a suite held for one scope. A missing
 * utility suite or handle allocator gives 0 or null, whereas a missing pixel format suite under
 * Premiere ends the command with an exception. The strings in PLUGIN_INFO are shared state: they
 * are empty until an effect's initialiser fills them, so About must run after that.
 */
#include "framework/adobe/EffectHost.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kv/KvCommon.h"
#include "SuiteScoper.h"
#include "framework/adobe/AdobeEffectUtil.h"
#include "framework/adobe/NleLogger.h"
#include "framework/adobe/PluginInfo.h"
#include "zenoth/core/FrameData.h"
#include "zenoth/core/HostLanguage.h"
#include "zenoth/core/OnlineServiceHandler.h"
#include "zenoth/core/PluginFolders.h"
#include "zenoth/core/TQPHandlerSink.h"
#include "zenoth/module/Codepage.h"
#include "zenoth/module/Language.h"
#include "zenoth/module/Translation.h"

namespace zenoth::framework::adobe {

namespace PLUGIN_INFO {
// Constant-initialised (empty) before any load-time initialiser runs, so an effect's initialiser may
// fill them whatever the order of units.
constinit std::string NAME;
constinit std::string PLUGIN_NAME;
constinit std::string DESCRIPTION;
}  // namespace PLUGIN_INFO

using zenoth::module::utils::__nle_logger;
using zenoth::module::utils::NLE_INFO;
using zenoth::module::utils::nle_log;

namespace {

// Log category of the lines that logGlobalSetup writes.
constexpr char kCore[] = "CORE";

// The online services write their lines into the plug-in's log.
void serviceLogLine(int level, const char* category, const char* message) {
  // The message is passed as an argument and not as the format, so a percent sign in a service's
  // text is printed as it stands.
  nle_log(__nle_logger, level, category, "%s", message);
}

}  // namespace

// Builds the text in return_msg with the host's formatter when there is one and with snprintf
// otherwise; both get the same format and the buffer's size. Version 3.0 of a plug-in named X
// gives "X, v3.0", a carriage return and the description.
FxErr EffectCommands::About(FxInData* in_data, FxOutData* out_data, FxParamDef*[], FxLayer*) {
  const char* format = "%s, v%d.%d\r%s";
  if (in_data->utils != nullptr && in_data->utils->format != nullptr) {
    in_data->utils->format(out_data->return_msg, sizeof out_data->return_msg, format, PLUGIN_INFO::PLUGIN_NAME.c_str(),
                           PLUGIN_INFO::MAJOR_VERSION, PLUGIN_INFO::MINOR_VERSION, PLUGIN_INFO::DESCRIPTION.c_str());
  } else {
    std::snprintf(out_data->return_msg, sizeof out_data->return_msg, format, PLUGIN_INFO::PLUGIN_NAME.c_str(),
                  PLUGIN_INFO::MAJOR_VERSION, PLUGIN_INFO::MINOR_VERSION, PLUGIN_INFO::DESCRIPTION.c_str());
  }
  return FX_ERR_NONE;
}

FxErr EffectCommands::SequenceSetdown(FxInData*, FxOutData*, FxParamDef*[], FxLayer*) { return FX_ERR_NONE; }

// Returns 0 when the suite is missing, lacks the function or reports an error, so a caller cannot
// tell these cases apart from a real id of 0. The suite is released on every return by the
// destructor of the scoped object.
std::int32_t filterInstanceId(const FxInData* in_data) {
  OptionalSuite<FxUtilitySuite> utility(in_data, FX_UTILITY_SUITE, FX_UTILITY_SUITE_VERSION);
  if (!utility || utility->get_filter_instance_id == nullptr) return 0;
  std::int32_t id = 0;
  if (utility->get_filter_instance_id(in_data->effect_ref, &id) != FX_ERR_NONE) return 0;
  return id;
}

// Allocates kSequenceDataSize bytes from the host and stores the id at their start. The handle
// comes back unlocked and belongs to the caller; null means that nothing was allocated or that the
// block could not be locked.
FxHandle newSequenceData(const FxInData* in_data, std::int32_t filterId) {
  if (in_data->utils == nullptr || in_data->utils->new_handle == nullptr) return nullptr;
  FxHandle handle = in_data->utils->new_handle(kSequenceDataSize);
  if (handle == nullptr) return nullptr;
  void* bytes = in_data->utils->lock_handle(handle);
  if (bytes == nullptr) {
    // Nobody else knows the handle yet, so it would leak if it were not disposed of here.
    in_data->utils->dispose_handle(handle);
    return nullptr;
  }
  // Copying bytes asks nothing of the block's alignment. The id takes the first four bytes, so
  // kSequenceDataSize must not be smaller than that.
  std::memcpy(bytes, &filterId, sizeof filterId);
  in_data->utils->unlock_handle(handle);
  return handle;
}

// A result of 0 also stands for a host without the size function.
std::uint64_t sequenceDataSize(const FxInData* in_data, FxHandle handle) {
  if (in_data->utils == nullptr || in_data->utils->get_handle_size == nullptr) return 0;
  return in_data->utils->get_handle_size(handle);
}

// Describes the layer without copying its pixels: the frame points into the host's buffer and must
// not be used after the host takes that buffer back.
std::shared_ptr<zenoth::core::FrameData> describeFrame(const FxLayer& layer, const FxPixelFormatSuite& pixelFormats) {
  using namespace zenoth::core;
  auto frame = std::make_shared<FrameData>();
  std::uint32_t format = 0;
  const bool known =
      pixelFormats.get_pixel_format != nullptr && pixelFormats.get_pixel_format(&layer, &format) == FX_ERR_NONE;
  // A failed query and a format outside these three both end as COLOR_TYPE_UNKNOWN. The frame is
  // still returned, so the caller has to look at colorType.
  frame->colorType = !known                               ? COLOR_TYPE_UNKNOWN
                     : format == FX_PIXEL_FORMAT_BGRA_8U  ? COLOR_TYPE_BGRA_8U
                     : format == FX_PIXEL_FORMAT_BGRA_16U ? COLOR_TYPE_BGRA_16U
                     : format == FX_PIXEL_FORMAT_BGRA_32F ? COLOR_TYPE_BGRA_32F
                                                          : COLOR_TYPE_UNKNOWN;
  frame->memoryType = MEMORY_TYPE_HOST;
  frame->width = layer.width;
  frame->height = layer.height;
  // The sign of rowbytes carries the row order. A value of -7680 becomes isBottomUp 1 with a
  // rowBytes of 7680, and later code can work with a positive stride.
  frame->isBottomUp = layer.rowbytes < 0 ? 1 : 0;
  frame->rowBytes = layer.rowbytes < 0 ? -layer.rowbytes : layer.rowbytes;
  // A negative height counts as zero; converted to unsigned as it is, it would turn into a huge
  // size.
  frame->size = static_cast<std::uint32_t>(frame->rowBytes) * static_cast<std::uint32_t>(std::max(layer.height, 0));
  auto* data = static_cast<std::uint8_t*>(layer.data);
  if (data != nullptr && layer.rowbytes < 0 && layer.height > 0) {
    // With a negative stride the layer's pointer is at the row with the highest address, so it is
    // moved back to the lowest one. For 1080 rows of -7680 bytes that is 7680 * 1079 = 8286720
    // bytes, and data then starts a block of size bytes. The cast keeps the product from being
    // computed in 32 bits.
    data -= static_cast<std::ptrdiff_t>(frame->rowBytes) * (layer.height - 1);
  }
  frame->data = data;
  return frame;
}

void logGlobalSetup(const std::string& language) {
  nle_log(__nle_logger, NLE_INFO, kCore, "Global Setup, Version: %d.%d.%d.%d.%d, Lang: %s", PLUGIN_INFO::MAJOR_VERSION,
          PLUGIN_INFO::MINOR_VERSION, PLUGIN_INFO::BUG_VERSION, PLUGIN_INFO::STAGE_VERSION, PLUGIN_INFO::BUILD_VERSION,
          language.c_str());
  // The folder functions return strings by value; each temporary lives until its log call ends,
  // which keeps c_str() valid.
  nle_log(__nle_logger, NLE_INFO, kCore, "ofx folder: %s", ofxFolder().c_str());
  nle_log(__nle_logger, NLE_INFO, kCore, "resource folder: %s", resourceFolder().c_str());
  nle_log(__nle_logger, NLE_INFO, kCore, "token folder: %s", tokenFolder().c_str());
}

void setHostLanguage(const std::string& language) {
  // The core's part (the host language and a fresh dictionary), then the environment's own step.
  zenoth::core::set_premiere_language(language);
  zenoth::module::initialize_lang();
  zenoth::module::init_locale(language);
}

void installServices() { zenoth::core::installOnlineServices(serviceLogLine); }

void reportCapabilities(FxInData* in_data, FxOutData* out_data) {
  out_data->my_version = packVersion(PLUGIN_INFO::MAJOR_VERSION, PLUGIN_INFO::MINOR_VERSION, PLUGIN_INFO::BUG_VERSION,
                                     PLUGIN_INFO::STAGE_VERSION, PLUGIN_INFO::BUILD_VERSION);
  // Both flag fields are assigned, not combined, so flags set in out_data before this call are
  // lost.
  out_data->out_flags = FX_OUT_FLAG_DEEP_COLOR_AWARE;
  out_data->out_flags2 = FX_OUT_FLAG2_FLOAT_COLOR_AWARE;
  if (in_data->appl_id == FX_APPL_ID_PREMIERE) {
    // If the suite is missing, this puts an error message in out_data and throws; the version and
    // flags above are already set by then.
    SuiteScoper<FxPixelFormatSuite> pixelFormats(in_data, out_data, FX_PIXEL_FORMAT_SUITE,
                                                 FX_PIXEL_FORMAT_SUITE_VERSION);
    // Clearing first leaves just the two formats added below in the host's list for this effect.
    // describeFrame also recognises 32-bit float, which is not registered here.
    pixelFormats->clear_supported_pixel_formats(in_data->effect_ref);
    pixelFormats->add_supported_pixel_format(in_data->effect_ref, FX_PIXEL_FORMAT_BGRA_16U);
    pixelFormats->add_supported_pixel_format(in_data->effect_ref, FX_PIXEL_FORMAT_BGRA_8U);
  }
}

void recordHostVersion(FxInData* in_data, FxOutData* out_data) {
  // The zeros are what analytics receives if getAppVersion leaves the numbers untouched.
  std::int32_t major = 0, minor = 0, patch = 0;
  AdobeEffectUtil::getAppVersion(in_data, out_data, major, minor, patch);
  zenoth::core::setAnalyticsHostVersion(major, minor, patch);
}

std::string hostText(const std::wstring& english) { return zenoth::module::utf8_to_system_codepageEx(english); }

std::string ofxFolder() { return zenoth::core::get_ofx_folder(); }
std::string resourceFolder() { return zenoth::core::get_resource_folder(); }
std::string tokenFolder() { return zenoth::core::get_token_folder(); }

}  // namespace zenoth::framework::adobe
