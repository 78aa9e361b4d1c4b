// What the engine keeps of a clip and the steps that turn it into corrections.
#pragma once

#include "FrameMetadata.h"
#include "Motion.h"
#include "velm/VelmLib.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velm_engine {

// The parsed clip: one sample per frame record, in frame order.
struct ParsedClip {
  velm::Format format = velm::kFormatOther;
  std::int32_t rotation = 0;
  bool quickCheck = false;
  std::vector<FrameSample> frames;
  std::uint32_t motionFrames = 0;
  std::uint32_t lensFrames = 0;
  bool notGuaranteed = false;
  double aspect = 16.0 / 9.0;  // picture width / height: the first frame's sensor size, else 16:9
  std::string nrtXml;
  std::vector<std::uint8_t> nrtBinary;

  std::uint32_t frameCount() const { return static_cast<std::uint32_t>(frames.size()); }
  // Recounts motionFrames, lensFrames, notGuaranteed and aspect from the samples.
  void summarize();
};

// Corrections the clip's metadata supports (stabilisation with horizon lock and camerawork
// optimisation when at least half of the frames carry motion; lens breathing when at least half carry
// lens data), limited to what `correction` asks; lens distortion and rolling shutter are not modelled.
struct Support {
  velm::Flag flag = 0;
  velm::Capability capability = 0;
};
Support supportOf(const ParsedClip& clip, velm::Correction correction);

// A calculation is kept per setting; only the settings that change the result take part in the key.
struct CalcKey {
  velm::Flag flag = 0;
  std::int32_t strength = 0;
  bool operator==(const CalcKey&) const = default;
};
CalcKey stabilizeKey(velm::Flag flag, std::int32_t strength);  // horizon lock, camerawork, strength
CalcKey breathingKey(velm::Flag flag, std::int32_t strength);  // as above plus the stabilisation bit

struct StabilizeCalc {
  CalcKey key;
  StabilizeCorrection correction;
};

struct BreathingCalc {
  CalcKey key;
  // Per frame: the lens zoom of the breathing compensation. With stabilisation it is the same: the
  // stabilisation's own magnification is recommended by the stabilisation and multiplied in once,
  // where the frame is rendered.
  std::vector<float> combined;
};

// Told after each unit of work; answers false to stop (and sets stopReason).
class FrameProgress {
 public:
  virtual bool frameDone(std::uint64_t done, std::uint64_t total) = 0;
  velm::Result stopReason = velm::kErrCancelled;

 protected:
  ~FrameProgress() = default;
};

// Runs without pause or stop (loading a saved analysis).
class NoProgress final : public FrameProgress {
 public:
  bool frameDone(std::uint64_t, std::uint64_t) override { return true; }
};

velm::Result analyzeStabilize(const ParsedClip& clip, FrameProgress& progress, MotionPath& path);
velm::Result analyzeBreathing(const ParsedClip& clip, FrameProgress& progress, std::vector<float>& zoom);
velm::Result calculateStabilize(const ParsedClip& clip, const MotionPath& path, CalcKey key, FrameProgress& progress,
                                StabilizeCalc& calc);
velm::Result calculateBreathing(const std::vector<float>& zoom, CalcKey key, FrameProgress& progress,
                                BreathingCalc& calc);

// Recommended magnification over frames [start, start + duration) of a per-frame series (duration 0:
// to the end): the largest value, which is also the smallest every frame can be rendered at (at
// least 1). kErrInvalidArg when start lies beyond the clip.
velm::Result recommend(const std::vector<float>& series, std::uint32_t start, std::uint32_t duration,
                       velm::Magnification& out);

}  // namespace velm_engine
