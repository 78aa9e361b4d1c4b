// The correction model of the engine.
//
// Stabilisation: the camera's per-frame roll and displacement are smoothed with a centred moving
// average (see smoothingHalfWidth; near the clip's ends the window keeps its length and is moved
// inward, so the first and last frames are steadied as much as the middle ones); each frame is
// turned and shifted onto the smoothed path. With horizon lock the roll is taken back to level
// instead of to the smoothed roll. The recorded values are the camera's: a camera rolled by r and
// displaced by d (in its own orientation) shows at pixel p what a level camera at rest shows at
// c + R(-r) (p - c + d), so its picture turns by r and moves by -d. Geometry, in pixels with x to
// the right and y down, c the picture centre: the corrected picture shows the source point q at
// p = c + s R(angle) (q - c) + s u, R turning clockwise on screen for a positive angle and s the
// magnification. It shows what the smoothed camera (rs, ds) shows, enlarged s times about the
// centre, when angle = rs - r and u = R(angle) d - ds (d in pixels): the shift grows with the
// magnification, as the picture does. Lens breathing: each frame is zoomed by v_max / v, v being
// its thin-lens image distance, so that every frame shows the narrowest field of view of the clip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velm_engine {

struct MotionPath {
  std::vector<float> roll, x, y;  // per frame, gaps filled
};

struct StabilizeCorrection {
  std::vector<float> angle;     // degrees
  std::vector<float> tx, ty;    // u, in fractions of the picture width and height (before magnification)
  std::vector<float> required;  // magnification that hides the picture's edges at the clip's aspect ratio
};

// Fills a per-frame series frame by frame from the frames that carry a value: linear between two
// such frames, held before the first and after the last.
class GapFill {
 public:
  explicit GapFill(std::vector<float>& values) : m_values(values) {}
  // Frame i carries v; frames are given in increasing order.
  void known(std::size_t i, float v);
  // Fills the frames after the last known one; answers false when no frame was known.
  bool finish();

 private:
  std::vector<float>& m_values;
  std::size_t m_previous = 0;
  bool m_any = false;
};

// Half-width h of the smoothing window (2h + 1 frames) for a strength of 0 to 100: 1 + 0.14 x
// strength, rounded (1, 4, 8, 11 and 15 for the panel's five strengths 0, 20, 50, 70 and 100),
// doubled with camerawork optimisation. The weakest strength still smooths over three frames.
std::uint32_t smoothingHalfWidth(std::int32_t strength, bool cameraworkOptimization);

// Moving average over 2 x halfWidth + 1 frames (all of them in a shorter clip), centred on the frame
// and moved inward where it would reach beyond the clip's ends (the end frames are not repeated,
// which would pull the path towards them); `out` may not alias `in`.
void smooth(const std::vector<float>& in, std::uint32_t halfWidth, std::vector<float>& out);

// Correction of one frame onto the smoothed path, for frames [begin, end) (lets a task report progress).
void computeStabilizeCorrection(const MotionPath& path, const MotionPath& smoothed, bool horizonLock, double aspect,
                                std::uint32_t begin, std::uint32_t end, StabilizeCorrection& out);

// Magnification s >= 1 with which the picture, turned by angle, enlarged s times and shifted by
// s (ux, uy) pixels, covers a width x height frame again; kMaxCoverScale when no magnification does
// (the shift reaches half the picture).
double coverScale(double angleDegrees, double ux, double uy, double width, double height);
inline constexpr double kMaxCoverScale = 10.0;

// The magnification that hides the edges of a picture of the given width / height turned by the
// manual roll angle of horizon lock.
inline double manualRollScale(double angleDegrees, double aspect) {
  return coverScale(angleDegrees, 0, 0, aspect, 1.0);
}

}  // namespace velm_engine
