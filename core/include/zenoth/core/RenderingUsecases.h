// The render of one frame: the host's input into Vulkan through the instance's buffer manager,
// the output decided by the instance's analysis state, and back into the host's output frame.
#pragma once

#include <cstdint>
#include <memory>

#include "zenoth/core/FrameData.h"
#include "zenoth/core/IParamSettingHandler.h"

namespace zenoth::core {

class RenderingUsecases {
 public:
  // The way a frame went.
  enum class Path : std::int32_t {
    None = 0,
    PassThrough = 1,         // the input, unchanged, through Vulkan
    NotAnalysedMessage = 2,  // never analysed: the not-analysed message over the input
    ReanalyseMessage = 3,    // metadata and the Analyze button enabled: the re-analyse message
    Corrected = 4,           // the engine's corrected frame
    CpuCopy = 5,             // frames the GPU cannot take: the overlapping rows copied on the CPU
    Refused = 6,             // nothing done (no buffer manager, or frames of unknown or different layouts)
  };

  // Renders one frame under the process-wide render mutex. False when the instance has no buffer
  // manager or the frames' layouts are unknown or differ (the host layer answers 515); true
  // otherwise. Frames whose GPU description would be empty, whose sizes or row orders differ do
  // not reach the GPU: their overlapping rows are copied on the CPU.
  static bool render(const std::shared_ptr<FrameData>& input, const std::shared_ptr<FrameData>& output,
                     std::int32_t frame, const std::shared_ptr<IParamSettingHandler>& params, MEMORY_TYPE memoryType,
                     void* gpuContext, bool hasClip);

  // Hands the analysis object the compute device on which the instance's frames are rendered, as
  // a render does, under the render mutex; false when the engine refused it (no frame could be
  // corrected). True when frames are not rendered on a device of the plug-in's own.
  static bool offerDevice(IParamSettingHandler& params, tamsa_ofx::KvTamsaPlugin& plugin);

  // The way the last render went (any thread's), for tracing and tests.
  static Path lastPath();
  static const char* pathName(Path path);
};

// Copies the rows both host frames have, picture row by picture row (each frame in its own row
// order and stride), as many bytes of each row as both hold. False when there is nothing to copy.
bool copyOverlappingRows(const FrameData& from, const FrameData& to);

}  // namespace zenoth::core
