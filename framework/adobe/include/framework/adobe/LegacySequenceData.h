// The sequence-data record of the earlier plug-in generation (read only, for migration into the
// hidden parameters): at least 1080 bytes, version byte 2, fields at fixed offsets in the
// machine's byte order; a record of kind 1 carries lens-distortion fields up to 1108 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace zenoth::framework::adobe {

class AdobeParamSettingHandler;

struct LegacySequenceRecord {
  static constexpr std::size_t kMinSize = 1080;
  static constexpr std::size_t kKind1Size = 1108;
  static constexpr std::uint8_t kVersion = 2;
  static constexpr std::size_t kClipPathOffset = 181;
  static constexpr std::size_t kClipPathBytes = 768;
  // Automatic stabilisation cropping beyond this (single precision 0.142857) is cut back to it
  // unless horizon lock was on.
  static constexpr double kStabilizeAutoCroppingLimit = 0.14285700023174286;

  std::uint8_t kind = 0;
  bool enableAnalyze = false, analyzed = false, neverAnalyzed = false, nonguaranteedMetadata = false;
  bool canceled = false, stabilizationMetadata = false, breathingMetadata = false;
  std::uint8_t horizonLockMetaStatus = 0, rollingShutterMetaStatus = 0;
  bool stabilization = false, breathing = false, lensDistortion = false, rollingShutter = false;
  std::int32_t stabilizeMetaStatus = 0, breathingMetaStatus = 0;
  bool analyzeResult = false;
  std::string clipPath;
  bool stabilizeApply = false;
  double stabilizeAutoCropping = 0, stabilizeMinCropping = 0, stabilizeMaxCropping = 0, stabilizeManualCropping = 0;
  bool breathingApply = false;
  double breathingAutoCropping = 0, breathingAutoCroppingB = 0, breathingAutoCroppingSB = 0;
  double breathingMinCropping = 0, breathingMinCroppingB = 0, breathingMinCroppingSB = 0;
  double breathingMaxCropping = 0, breathingManualCropping = 0;
  bool horizonLockApply = false, lensDistortionApply = false, rollingShutterApply = false, allowBlackAreaApply = false;
  // Kind 1, when the record holds them.
  bool hasKind1Fields = false;
  std::int32_t lensDistortionMetaStatus = 0;
  bool cameraworkApply = false;
  std::int32_t cameraworkMetaStatus = 0;
  bool cameraOptimization = false, qvrn = false;
  std::int32_t rotate = 0;
};

// The record in size bytes, or nothing when they are no record of that generation (shorter than
// 1080 bytes, or a version byte other than 2). Reads nothing beyond size.
std::optional<LegacySequenceRecord> readLegacySequenceData(const void* bytes, std::size_t size);

// Copies the record into the instance's hidden and visible parameters, then marks the instance
// migrated ("Migrated" on, the default of "isDataFromOldVer" on). width and height: the input's.
void migrateLegacySequenceData(const LegacySequenceRecord& record, AdobeParamSettingHandler& handler,
                               std::int32_t width, std::int32_t height);

}  // namespace zenoth::framework::adobe
