// The analysis object's phases and statuses, and the per-clip correction parameter state that the
// effect core shares with it.
#pragma once

#include <cstdint>
#include <vector>

namespace tamsa_ofx::status {

enum TaskPhase : std::int32_t {
  NONE = 0,
  PRE_PARSE_CHECK = 1,
  READ_METADATA = 2,
  PARSE = 3,
  POST_PARSE_CHECK = 4,
  ANALYZE = 5,
  CALCULATE = 6,
  COMPLETED = 7,
};

enum class TaskStatus : std::int32_t {
  NONE = 0,
  RUNNING = 1,
  COMPLETED = 2,
  CANCELING = 3,
  WAITING = 4,
  FAILED = -1,
  CANCELED = -2,
};

// Support of one correction, as the support check writes it.
enum MetaStatus : std::int32_t {
  META_NOT_CHECKED = 0,
  META_SUPPORTED = 1,
  META_NONGUARANTEED = 2,   // stabilisation and lens distortion only
  META_EXCLUDED_QUICK = 3,  // excluded by a quick check; stays through later checks
  META_UNSUPPORTED = -2,    // unsupported after the engine parsed the clip
};

// The analysed section of the clip (frames).
struct Section {
  std::uint32_t startFrame = 0;
  std::uint32_t duration = 0;
};

struct Magnification {
  float val = 1.0f;
  float min = 1.0f;
};

struct CorrectionParamState {
  bool stabilizeEnable = false;
  bool stabilizeApply = false;
  std::int32_t stabStrength = 50;
  Magnification stabilizeMagnification;
  std::int32_t stabilizeMetaStatus = META_NOT_CHECKED;
  bool stabilizeNeedsAnalysis = true;
  bool stabilizeNeedsCalculation = true;
  std::vector<double> stabilizeGraphData;
  bool horizonLockEnable = false;
  bool horizonLockApply = false;
  std::int32_t horizonLockMetaStatus = META_NOT_CHECKED;
  bool cameraworkOptimizationEnable = false;
  bool cameraworkOptimizationApply = false;
  std::int32_t cameraworkOptimizationMetaStatus = META_NOT_CHECKED;
  bool reservedFlag = false;  // read and written by nothing here
  std::int32_t reservedValue = 0;
  bool breathingEnable = false;
  bool breathingApply = false;
  Magnification breathingMagnification_SB;
  Magnification breathingMagnification__B;
  std::int32_t breathingMetaStatus = META_NOT_CHECKED;
  bool breathingNeedsAnalysis = true;
  bool breathingNeedsCalculation = true;
  bool lensDistortionEnable = false;
  bool lensDistortionApply = false;
  std::int32_t lensDistortionMetaStatus = META_NOT_CHECKED;
  bool rollingShutterEnable = false;
  bool rollingShutterApply = false;
  std::int32_t rollingShutterMetaStatus = META_NOT_CHECKED;
  Section section;
};

}  // namespace tamsa_ofx::status
