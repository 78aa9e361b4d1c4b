// The render command of the host layer.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kv/KvCommon.h"
#include "CoreLink.h"
#include "PluginEnvironmentLink.h"
#include "SuiteScoper.h"
#include "framework/adobe/AdobeEffectParamUiHandler.h"
#include "framework/adobe/AdobeEffectUtil.h"
#include "framework/adobe/AdobeParamSettingHandler.h"
#include "framework/adobe/AdobePluginMain2.h"
#include "framework/adobe/NleLogger.h"
#include "framework/adobe/OpaqueData.h"
#include "framework/adobe/PluginInfo.h"
#include "tamsa_ofx/KvTamsaPlugin.h"
#include "zenoth/core/EffectParamUiLabel.h"
#include "zenoth/core/OnlineServiceHandler.h"
#include "zenoth/core/PluginCoreMain.h"
#include "zenoth/core/RenderingUsecases.h"
#include "zenoth/module/EffectCommonProgressHandler.h"

namespace zenoth::framework::adobe {

using zenoth::module::utils::__nle_logger;
using zenoth::module::utils::NLE_DEBUG;
using zenoth::module::utils::NLE_INFO;
using zenoth::module::utils::nle_log;
using zenoth::module::utils::NLE_WARN;

namespace {

constexpr char kCore[] = "CORE";

}  // namespace

// Renders one frame on the host's memory: both layers are wrapped as FrameData, the instance's
// settings are reached through its record, and the core does the work. A false result from the
// core becomes FX_ERR_OPERATION_FAILED.
FxErr AdobePluginMain2::Render(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output) {
  // Held until the call returns. SequenceResetup takes the same mutex, so a re-set-up, which may
  // overwrite parameters from a legacy record, does not run in the middle of a render.
  std::lock_guard lock(m_instanceMutex);
  SuiteScoper<FxPixelFormatSuite> pixelFormats(in_data, out_data, FX_PIXEL_FORMAT_SUITE, FX_PIXEL_FORMAT_SUITE_VERSION);
  AdobePtrData& record = getPtrData(in_data, out_data);
  // Entry 0 of params is the input layer; the declared parameters follow it. It is checked before
  // describeFrame reads the layer.
  if (params == nullptr || params[0] == nullptr || output == nullptr) return FX_ERR_OPERATION_FAILED;
  const std::shared_ptr<zenoth::core::FrameData> input = describeFrame(params[0]->u.layer, *pixelFormats.get());
  const std::shared_ptr<zenoth::core::FrameData> result = describeFrame(*output, *pixelFormats.get());
  const auto handler = AdobeUsecases2::getParamSetting(in_data, out_data, params, &record);
  // A frame of another clip than the instance's is rendered as that clip's.
  core_link::followHostClip(handler);
  // Taken after followHostClip, which may have moved the instance to another clip: the duration
  // used for the frame number has to be that clip's.
  const std::int32_t frame = AdobeEffectUtil::GetCurrentFrameId(in_data, out_data, handler->clipDuration()->get());
  const bool hasClip = handler->hasExistingClipPath();
  const bool rendered = zenoth::core::RenderingUsecases::render(input, result, frame, handler,
                                                                zenoth::core::MEMORY_TYPE_HOST, nullptr, hasClip);
  // Logged after the render and still under the lock, so that lastPath() can name the path this
  // frame took.
  nle_log(__nle_logger, NLE_DEBUG, kCore, "Render, frame: %d, %dx%d, color type: %d/%d, bottom-up: %d/%d, %s", frame,
          input->width, input->height, input->colorType, result->colorType, input->isBottomUp, result->isBottomUp,
          zenoth::core::RenderingUsecases::pathName(zenoth::core::RenderingUsecases::lastPath()));
  return rendered ? FX_ERR_NONE : FX_ERR_OPERATION_FAILED;
}

}  // namespace zenoth::framework::adobe
