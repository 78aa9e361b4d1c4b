// The corrected frame of one clip frame from the analysis object, and the translation of the
// system's pixel layouts into the engine's pixel kinds.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "zenoth/core/FrameData.h"
#include "zenoth/core/IParamSettingHandler.h"

namespace zenoth::core {

class PixelAdapter {
 public:
  explicit PixelAdapter(COLOR_TYPE type) : m_pixel(colorTypeToPixel(type)) {}
  // 8-bit unsigned 0, 16-bit unsigned 1, 32-bit float 2, 16-bit float 3; none outside 1 to 8.
  static std::optional<std::uint32_t> colorTypeToPixel(std::int32_t type);
  bool has_value() const { return m_pixel.has_value(); }
  // Throws std::bad_optional_access without a pixel kind.
  std::uint32_t value() const { return m_pixel.value(); }

 private:
  std::optional<std::uint32_t> m_pixel;
};

// Hands the current correction parameters to the analysis object and has the engine write the
// corrected frame of the GPU-side input into the GPU-side output; true when it did. False without
// an object, when the engine refuses the parameters or the frame, or for a layout outside 1 to 8.
bool getFrame(const std::shared_ptr<tamsa_ofx::KvTamsaPlugin>& plugin,
              const std::shared_ptr<IParamSettingHandler>& params, const std::shared_ptr<FrameData>& input,
              const std::shared_ptr<FrameData>& output, std::uint32_t frame);

}  // namespace zenoth::core
