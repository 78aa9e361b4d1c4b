/*
 * Corrects one host frame with the stabilisation engine. The current settings go to the plug-in
 * first, then both host frames are described as engine images, and the plug-in's own getFrame
 * fills the output from the input. A refusal of the settings or a failed correction is noted on
 * the plug-in together with whether the engine is at fault, and a success is noted as well. Null
 * arguments and colour types without an engine format return false with nothing noted.
 */
#include "zenoth/core/CorrectedFrame.h"

#include <string>

#include "kv/KvCommon.h"
#include "tamsa_ofx/KvTamsaPlugin.h"
#include "tamsa_ofx/util/Logger.h"
#include "zenoth/core/CorrectionState.h"

namespace zenoth::core {

// RGBA and BGRA of one depth give the same format, so the channel order is not part of the result.
// A type outside the list gives no value, on which getFrame gives up.
std::optional<std::uint32_t> PixelAdapter::colorTypeToPixel(std::int32_t type) {
  switch (type) {
    case COLOR_TYPE_RGBA_8U:
    case COLOR_TYPE_BGRA_8U: return velm::kImageFormat8;
    case COLOR_TYPE_RGBA_16U:
    case COLOR_TYPE_BGRA_16U: return velm::kImageFormat16;
    case COLOR_TYPE_RGBA_16F:
    case COLOR_TYPE_BGRA_16F: return velm::kImageFormat16Float;
    case COLOR_TYPE_RGBA_32F:
    case COLOR_TYPE_BGRA_32F: return velm::kImageFormat32Float;
    default: return std::nullopt;
  }
}

namespace {

// The image points at the host's own pixels, so the frame has to outlive it. Only a bottomUp of
// exactly 1 sets the flag; other values give 0.
velm::Image imageOf(const FrameData& frame, std::uint32_t pixel, std::int32_t bottomUp) {
  velm::Image image{};
  image.width = static_cast<std::uint32_t>(frame.width);
  image.height = static_cast<std::uint32_t>(frame.height);
  image.format = pixel;
  image.data = frame.data;
  image.bottomUp = bottomUp == 1 ? 1u : 0u;
  image.rowBytes = static_cast<std::uint32_t>(frame.rowBytes);
  return image;
}

}  // namespace

bool getFrame(const std::shared_ptr<tamsa_ofx::KvTamsaPlugin>& plugin,
              const std::shared_ptr<IParamSettingHandler>& params, const std::shared_ptr<FrameData>& input,
              const std::shared_ptr<FrameData>& output, std::uint32_t frame) {
  using tamsa_ofx::util::LogLine;
  if (!plugin || !input || !output) return false;
  // Given anew for each frame, so that a setting changed since the previous frame takes effect in
  // this one. The params pointer is not tested before it is used and must not be null.
  if (!setParam(plugin, params)) {
    // Refused for a complete analysis the engine's own fault; before one, the analysis is missing.
    if (plugin->phase() == tamsa_ofx::status::COMPLETED) {
      plugin->noteFrameFailure("the stabilisation engine refused the correction settings", true);
    } else {
      plugin->noteFrameFailure("the clip's analysis is not complete: no correction settings can be given", false);
    }
    return false;
  }
  const PixelAdapter in(input->colorType), out(output->colorType);
  if (!in.has_value() || !out.has_value()) return false;
  const velm::Image inputImage = imageOf(*input, in.value(), input->isBottomUp);
  // The engine writes the output in the input's row order.
  const velm::Image outputImage = imageOf(*output, out.value(), input->isBottomUp);
  const velm::ImageConfig rotation = params->isExportingProcess()->get() ? 0 : params->rotate()->get();
  LogLine(tamsa_ofx::util::LOG_DEBUG) << "getFrame frame: " << frame;
  if (KvFailed(plugin->getFrame(outputImage, inputImage, frame, rotation))) {
    LogLine(tamsa_ofx::util::LOG_ERROR) << "getFrame : tamsa->getFrame() is failed";
    // An analysis that does not hold the correction for the settings asks for a new one; an engine
    // that fails with a complete analysis is at fault itself.
    const bool engine = plugin->lastFrameFailedInEngine();
    plugin->noteFrameFailure(engine ? "the stabilisation engine could not correct frame " + std::to_string(frame)
                                    : "the clip's analysis does not give frame " + std::to_string(frame) +
                                          " a correction for the current settings",
                             engine);
    return false;
  }
  plugin->noteFrameCorrected();
  return true;
}

}  // namespace zenoth::core
