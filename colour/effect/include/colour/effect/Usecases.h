// The colour effect's host-independent use cases: clip metadata into parameters and the exposure
// pass, the exposure-index operations of the panel, frame rendering, and the reactions to a new
// clip and to the user's changes. All reach parameters through the call's parameter handler.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "colour/effect/IParamSettingHandler.h"
#include "zenoth/core/FrameData.h"

namespace zenoth::core {

class IAccountSettingHandler;

class MetadataParseUsecases {
 public:
  // The first frame's exposure index and ISO into "Has EI", "EI" and "ISO"; false (and those reset)
  // when the clip is not usable or has no reader. Never throws.
  static bool parse(const std::shared_ptr<IParamSettingHandler>& handler);
  // The clip's embedded look table into "Has LUT", the look-table name and, under the render mutex,
  // the instance's exposure pass. Never throws.
  static void lut(const std::shared_ptr<IParamSettingHandler>& handler);
  // The frame's values into ei and iso (values the frame lacks leave them); true when the clip has
  // a reader. Reader faults propagate.
  static bool cine(const std::shared_ptr<IParamSettingHandler>& handler, std::uint64_t frame, std::uint32_t& ei,
                   std::uint32_t& iso);
  // The look table of a clip path; empty when it has none.
  static std::vector<float> getLut(const std::string& clipPath);
};

class EffectParamUiUsecases {
 public:
  // Which controls are shown and editable, from the clip and the EI mode. True.
  static bool updateUiState(const std::shared_ptr<IParamSettingHandler>& handler);
  // The exposure slider's default (value) and its range: the offsets that keep iso's index inside
  // the table, to two decimals ([0, 0] for an ISO outside the table).
  static void setUiDoubleSlider(const std::shared_ptr<IParamSettingHandler>& handler, std::uint32_t iso, float value);
  // In Manual mode: the frame's ISO and the exposure index the slider (in thirds, at most 13 stops
  // either way) makes of it; false in the other modes.
  static bool getEiIsoManualMode(const std::shared_ptr<IParamSettingHandler>& handler, std::uint64_t frame,
                                 std::uint32_t& ei, std::uint32_t& iso, float& stops);
  // Slider default, range and summary for the current EI mode; false only in Manual mode without
  // manual values.
  static bool updateExposure(const std::shared_ptr<IParamSettingHandler>& handler, std::uint64_t frame);
  // updateExposure, then in Metadata mode the slider set to the clip's offset. True.
  static bool initExposure(const std::shared_ptr<IParamSettingHandler>& handler, std::uint64_t frame);
};

class RenderingUsecases {
 public:
  // The process-wide mutex held for a whole frame (and while a look table enters a pass).
  static std::mutex& renderMutex();
  // The frame through Vulkan: with a clip, the exposure pass (and the look table when checked);
  // without one, copied unchanged. False when the instance has no buffer manager or pass, or a
  // copy or the pass fails (the host layer then passes the input through).
  static bool render(const std::shared_ptr<FrameData>& input, const std::shared_ptr<FrameData>& output,
                     std::uint64_t frame, const std::shared_ptr<IParamSettingHandler>& handler, MEMORY_TYPE memoryType,
                     std::uint32_t ei, std::uint32_t iso, void* commandQueue);
};

class PluginCoreMain {
 public:
  // 1 when the frame was rendered, 2 otherwise.
  static std::int32_t render(const std::shared_ptr<FrameData>& input, const std::shared_ptr<FrameData>& output,
                             std::uint64_t frame, const std::shared_ptr<IParamSettingHandler>& handler,
                             MEMORY_TYPE memoryType, void* commandQueue);
  static bool updateUiState(const std::shared_ptr<IParamSettingHandler>& handler);
  // 1 done, 2 the clip's metadata could not be read.
  static std::int32_t initializeInstance(const std::shared_ptr<IParamSettingHandler>& handler,
                                         const std::shared_ptr<IAccountSettingHandler>& account);
  // True when the clip's metadata was read.
  static bool onClipPathChanged(const std::shared_ptr<IParamSettingHandler>& handler, std::uint64_t frame);
  static void onEIModeSelected(const std::shared_ptr<IParamSettingHandler>& handler, std::uint64_t frame);
  static void onLUTApplied(const std::shared_ptr<IParamSettingHandler>& handler);
  static void onManualExposureChanged(const std::shared_ptr<IParamSettingHandler>& handler, std::uint64_t frame);
  // Lets the user choose a clip, then as onClipPathChanged: 1 or 2.
  static std::int32_t openClipPathDialog(const std::shared_ptr<IParamSettingHandler>& handler, std::uint64_t frame);
};

}  // namespace zenoth::core
