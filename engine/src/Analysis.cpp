/*
 * Turns the per-frame samples of a clip into correction series in three stages. The analyze
 * functions fill the gaps between sampled frames and give a motion path or a zoom series; the
 * calculate functions turn those into per-frame corrections for one CalcKey; recommend reduces
 * such a series to a single magnification. The long loops report to FrameProgress and return its
 * stopReason when told to stop, which leaves the output half filled, so a caller may use it only
 * after kOk.
 */
#include "Analysis.h"

#include <algorithm>

namespace velm_engine {

void ParsedClip::summarize() {
  motionFrames = lensFrames = 0;
  notGuaranteed = false;
  aspect = 16.0 / 9.0;
  bool haveSensor = false;
  for (const FrameSample& f : frames) {
    if (f.flags & FrameSample::kMotion) {
      ++motionFrames;
      if (f.flags & FrameSample::kNotGuaranteed) notGuaranteed = true;
    }
    if (f.flags & FrameSample::kLens) ++lensFrames;
    // The first frame with sensor data fixes the aspect for the whole clip; later sensor sizes are
    // ignored.
    if (!haveSensor && (f.flags & FrameSample::kSensor)) {
      aspect = double(f.sensorWidth) / double(f.sensorHeight);
      haveSensor = true;
    }
  }
}

Support supportOf(const ParsedClip& clip, velm::Correction correction) {
  Support s;
  const std::uint64_t n = clip.frames.size();
  if (n == 0) return s;
  // At least half the frames must carry motion: of 5 frames 3 are enough and 2 are not. The 2ull
  // makes the product 64-bit, so a large count cannot wrap.
  if (clip.motionFrames > 0 && 2ull * clip.motionFrames >= n) {
    s.flag |= velm::kFlagStabilize | velm::kFlagHorizonLock | velm::kFlagCameraworkOptimization;
    if (clip.notGuaranteed) s.capability |= velm::kCapabilityNotGuaranteed;
  }
  if (clip.lensFrames > 0 && 2ull * clip.lensFrames >= n) s.flag |= velm::kFlagBreathing;
  if (correction == velm::kCorrectionStabilize) {
    s.flag &= ~velm::kFlagBreathing;
  } else if (correction == velm::kCorrectionBreathing) {
    s.flag &= velm::kFlagBreathing;
    s.capability = 0;
  }
  return s;
}

CalcKey stabilizeKey(velm::Flag flag, std::int32_t strength) {
  return {flag & (velm::kFlagHorizonLock | velm::kFlagCameraworkOptimization), strength};
}

CalcKey breathingKey(velm::Flag flag, std::int32_t strength) {
  CalcKey key = stabilizeKey(flag, strength);
  // With stabilisation off all settings collapse to the default key, so one stored calculation
  // serves every strength.
  if (flag & velm::kFlagStabilize) {
    key.flag |= velm::kFlagStabilize;
  } else {
    key = CalcKey{};  // breathing alone depends on no setting
  }
  return key;
}

velm::Result analyzeStabilize(const ParsedClip& clip, FrameProgress& progress, MotionPath& path) {
  const std::uint32_t n = clip.frameCount();
  if (clip.motionFrames == 0) return velm::kErrNoData;
  path.roll.assign(n, 0.0f);
  path.x.assign(n, 0.0f);
  path.y.assign(n, 0.0f);
  GapFill roll(path.roll), x(path.x), y(path.y);
  for (std::uint32_t i = 0; i < n; ++i) {
    const FrameSample& f = clip.frames[i];
    if (f.flags & FrameSample::kMotion) {
      roll.known(i, f.roll);
      x.known(i, f.x);
      y.known(i, f.y);
    }
    if (!progress.frameDone(i + 1, n)) return progress.stopReason;
  }
  roll.finish();
  x.finish();
  y.finish();
  return velm::kOk;
}

velm::Result analyzeBreathing(const ParsedClip& clip, FrameProgress& progress, std::vector<float>& zoom) {
  const std::uint32_t n = clip.frameCount();
  if (clip.lensFrames == 0) return velm::kErrNoData;
  zoom.assign(n, 0.0f);
  GapFill distance(zoom);
  for (std::uint32_t i = 0; i < n; ++i) {
    const FrameSample& f = clip.frames[i];
    if (f.flags & FrameSample::kLens) distance.known(i, f.imageDistance);
    // This is the first of two passes over n frames, so the total is 2n and progress stands at
    // half when the loop ends.
    if (!progress.frameDone(i + 1, 2ull * n)) return progress.stopReason;
  }
  distance.finish();
  // The zoom is relative to the longest image distance: with a longest of 50, a frame at 40 gets
  // 1.25 and the longest itself gets 1. The lensFrames check above ensures that there is an
  // element to dereference.
  const float longest = *std::max_element(zoom.begin(), zoom.end());
  for (std::uint32_t i = 0; i < n; ++i) {
    zoom[i] = longest / zoom[i];
    if (!progress.frameDone(n + i + 1ull, 2ull * n)) return progress.stopReason;
  }
  return velm::kOk;
}

velm::Result calculateStabilize(const ParsedClip& clip, const MotionPath& path, CalcKey key, FrameProgress& progress,
                                StabilizeCalc& calc) {
  const std::uint32_t n = clip.frameCount();
  // The path must have one entry per frame of this clip, as the loop below indexes both with i.
  if (path.roll.size() != n) return velm::kErrState;
  const std::uint32_t h = smoothingHalfWidth(key.strength, (key.flag & velm::kFlagCameraworkOptimization) != 0);
  MotionPath smoothed;
  smooth(path.roll, h, smoothed.roll);
  smooth(path.x, h, smoothed.x);
  smooth(path.y, h, smoothed.y);
  calc.key = key;
  StabilizeCorrection& c = calc.correction;
  c.angle.assign(n, 0.0f);
  c.tx.assign(n, 0.0f);
  c.ty.assign(n, 0.0f);
  c.required.assign(n, 1.0f);
  const bool horizonLock = (key.flag & velm::kFlagHorizonLock) != 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    // Computing one frame per call lets a stop request take effect between frames.
    computeStabilizeCorrection(path, smoothed, horizonLock, clip.aspect, i, i + 1, c);
    if (!progress.frameDone(i + 1, n)) return progress.stopReason;
  }
  return velm::kOk;
}

velm::Result calculateBreathing(const std::vector<float>& zoom, CalcKey key, FrameProgress& progress,
                                BreathingCalc& calc) {
  const std::size_t n = zoom.size();
  calc.key = key;
  calc.combined.assign(n, 1.0f);
  for (std::size_t i = 0; i < n; ++i) {
    calc.combined[i] = zoom[i];
    if (!progress.frameDone(i + 1, n)) return progress.stopReason;
  }
  return velm::kOk;
}

velm::Result recommend(const std::vector<float>& series, std::uint32_t start, std::uint32_t duration,
                       velm::Magnification& out) {
  const std::size_t n = series.size();
  if (start >= n) return velm::kErrInvalidArg;
  // The section is cut at the end of the series: start 10 with duration 20 on 25 frames covers 10
  // to 24. The sum is formed in size_t rather than in 32 bits.
  const std::size_t end = duration == 0 ? n : std::min<std::size_t>(n, std::size_t(start) + duration);
  float largest = 1.0f;
  for (std::size_t i = start; i < end; ++i) largest = std::max(largest, series[i]);
  // Every frame of the section must be renderable at the smallest magnification offered: at a
  // smaller one some frames would need more than the others and the zoom would change from frame
  // to frame.
  out.value = largest;
  out.minimum = largest;
  return velm::kOk;
}

}  // namespace velm_engine
