/*
 * Turns the fixed-layout byte block of an older project into the present settings, in two steps.
 * readLegacySequenceData checks the block's size and version and decodes it by byte offset into a
 * LegacySequenceRecord, or returns nothing. migrateLegacySequenceData then writes that record
 * through the handler's parameters, adjusting a few values on the way. The record's kind and its
 * hasKind1Fields mark decide which of the later settings are carried over.
 */
#include "framework/adobe/LegacySequenceData.h"

#include <cstring>

#include "kv/KvCommon.h"
#include "framework/adobe/AdobeParamSettingHandler.h"

namespace zenoth::framework::adobe {

namespace {

template <class T>
T at(const std::uint8_t* bytes, std::size_t offset) {
  // Copied bytewise because the block is raw memory that need not be aligned for T. The value is
  // taken in the machine's own byte order, and the caller must have made sure that offset +
  // sizeof(T) lies within the block.
  T value{};
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}

// Any non-zero byte is true, so a stored 2 reads as true and no odd byte value is ever copied into
// a bool.
bool flag(const std::uint8_t* bytes, std::size_t offset) { return bytes[offset] != 0; }

}  // namespace

std::optional<LegacySequenceRecord> readLegacySequenceData(const void* data, std::size_t size) {
  // This is the bounds check for every read outside the kKind1Size branch. The furthest of those
  // is the byte at 1067, so kMinSize must be at least 1068.
  if (data == nullptr || size < LegacySequenceRecord::kMinSize) return std::nullopt;
  const auto* b = static_cast<const std::uint8_t*>(data);
  if (b[0] != LegacySequenceRecord::kVersion) return std::nullopt;
  LegacySequenceRecord r;
  // Kept as stored, even if it is neither 0 nor 1; the migration then skips both of its kind
  // branches.
  r.kind = b[1];
  // The offsets are the stored layout and have gaps, so they must stay as they are even if the
  // record's fields are reordered.
  r.enableAnalyze = flag(b, 136);
  r.analyzed = flag(b, 137);
  r.neverAnalyzed = flag(b, 138);
  r.nonguaranteedMetadata = flag(b, 139);
  r.canceled = flag(b, 140);
  r.stabilizationMetadata = flag(b, 141);
  r.breathingMetadata = flag(b, 142);
  r.horizonLockMetaStatus = b[143];
  r.rollingShutterMetaStatus = b[144];
  r.stabilization = flag(b, 145);
  r.breathing = flag(b, 146);
  r.lensDistortion = flag(b, 148);
  r.rollingShutter = flag(b, 149);
  r.stabilizeMetaStatus = at<std::int32_t>(b, 152);
  r.breathingMetaStatus = at<std::int32_t>(b, 156);
  r.analyzeResult = flag(b, 180);
  const char* path = reinterpret_cast<const char*>(b + LegacySequenceRecord::kClipPathOffset);
  // strnlen stops at the first zero byte or at the end of the field, so a path that fills the
  // field without a terminator is not read past it.
  r.clipPath.assign(path, strnlen(path, LegacySequenceRecord::kClipPathBytes));
  r.stabilizeApply = flag(b, 949);
  r.stabilizeAutoCropping = at<double>(b, 960);
  r.stabilizeMinCropping = at<double>(b, 968);
  r.stabilizeMaxCropping = at<double>(b, 976);
  r.stabilizeManualCropping = at<double>(b, 984);
  r.breathingApply = flag(b, 992);
  r.breathingAutoCropping = at<double>(b, 1000);
  r.breathingAutoCroppingB = at<double>(b, 1008);
  r.breathingAutoCroppingSB = at<double>(b, 1016);
  r.breathingMinCropping = at<double>(b, 1024);
  r.breathingMinCroppingB = at<double>(b, 1032);
  r.breathingMinCroppingSB = at<double>(b, 1040);
  r.breathingMaxCropping = at<double>(b, 1048);
  r.breathingManualCropping = at<double>(b, 1056);
  r.horizonLockApply = flag(b, 1064);
  r.lensDistortionApply = flag(b, 1065);
  r.rollingShutterApply = flag(b, 1066);
  r.allowBlackAreaApply = flag(b, 1067);
  // The size, not the kind, decides whether these fields are read. The last is four bytes at 1104,
  // so kKind1Size must be at least 1108. In a shorter block they keep the record's initial values
  // and hasKind1Fields is not set here.
  if (size >= LegacySequenceRecord::kKind1Size) {
    r.hasKind1Fields = true;
    r.lensDistortionMetaStatus = at<std::int32_t>(b, 1084);
    r.cameraworkApply = flag(b, 1088);
    r.cameraworkMetaStatus = at<std::int32_t>(b, 1092);
    r.cameraOptimization = flag(b, 1100);
    r.qvrn = flag(b, 1101);
    r.rotate = at<std::int32_t>(b, 1104);
  }
  return r;
}

void migrateLegacySequenceData(const LegacySequenceRecord& r, AdobeParamSettingHandler& h, std::int32_t width,
                               std::int32_t height) {
  h.analyzeButtonEnable()->set(r.enableAnalyze);
  h.isAnalyzed()->set(r.analyzed);
  h.isNeverAnalyzed()->set(r.neverAnalyzed);
  h.isNonGuaranteedMeta()->set(r.nonguaranteedMetadata);
  h.isCanceled()->set(r.canceled);
  h.hasStabilizeMetadata()->set(r.stabilizationMetadata);
  h.hasBreathingMetadata()->set(r.breathingMetadata);
  h.horizonLockMetaStatus()->set(r.horizonLockMetaStatus);
  h.rollingShutterMetaStatus()->set(r.rollingShutterMetaStatus);
  h.stabilizeEnable()->set(r.stabilization);
  h.breathingEnable()->set(r.breathing);
  h.rollingShutterEnable()->set(r.rollingShutter);
  h.stabilizeMetaStatus()->set(r.stabilizeMetaStatus);
  h.breathingMetaStatus()->set(r.breathingMetaStatus);
  h.analyzeResult()->set(r.analyzeResult);
  h.stabilizeApply()->set(r.stabilizeApply);
  h.stabilizeMinCropping()->set(r.stabilizeMinCropping);
  h.stabilizeMaxCropping()->setVal(r.stabilizeMaxCropping);
  h.stabilizeManualCropping()->setVal(r.stabilizeManualCropping, 0.0, 1.0);
  h.breathingApply()->set(r.breathingApply);
  h.breathingAutoCropping()->setVal(r.breathingAutoCropping, 0.0, 1.0);
  h.breathingAutoCropping__B()->set(r.breathingAutoCroppingB);
  h.breathingAutoCropping_SB()->set(r.breathingAutoCroppingSB);
  h.breathingMinCropping()->set(r.breathingMinCropping);
  h.breathingMinCropping__B()->set(r.breathingMinCroppingB);
  h.breathingMinCropping_SB()->set(r.breathingMinCroppingSB);
  h.breathingMaxCropping()->setVal(r.breathingMaxCropping);
  h.breathingManualCropping()->setVal(r.breathingManualCropping, 0.0, 1.0);
  h.horizonLockApply()->set(r.horizonLockApply);
  h.rollingShutterApply()->set(r.rollingShutterApply);
  h.allowBlackAreaApply()->set(r.allowBlackAreaApply);
  h.stabilizeManualCroppingOld()->setDefault(r.stabilizeManualCropping);
  h.breathingAutoCroppingOld()->setDefault(r.breathingAutoCropping);
  h.breathingManualCroppingOld()->setDefault(r.breathingManualCropping);

  // Projects of that generation could hold a larger automatic cropping than this one allows
  // without horizon lock.
  const double autoCropping =
      r.stabilizeAutoCropping > LegacySequenceRecord::kStabilizeAutoCroppingLimit && !r.horizonLockApply
          ? LegacySequenceRecord::kStabilizeAutoCroppingLimit
          : r.stabilizeAutoCropping;
  // The value and its old counterpart both get the limited figure, so they start out equal. With
  // horizon lock applied, a figure above the limit reaches this line unchanged.
  h.stabilizeAutoCropping()->setVal(autoCropping, 0.0, 1.0);
  h.stabilizeAutoCroppingOld()->setDefault(autoCropping);

  h.clipPath()->set(r.clipPath);
  // The stored clip counts as the analysed one only if the block says it was analysed; otherwise
  // analyzedClipPath is left alone.
  if (r.analyzed) h.analyzedClipPath()->set(r.clipPath);

  // Lens distortion is carried over for kind 1 alone. A kind 1 block below kKind1Size still brings
  // these two switches, but the settings in the inner branch stay as the handler has them.
  if (r.kind == 1) {
    h.lensDistortionEnable()->set(r.lensDistortion);
    h.lensDistortionApply()->set(r.lensDistortionApply);
    if (r.hasKind1Fields) {
      h.lensDistortionMetaStatus()->set(r.lensDistortionMetaStatus);
      h.cameraworkOptimizationApply()->set(r.cameraworkApply);
      h.cameraworkOptimizationMetaStatus()->set(r.cameraworkMetaStatus);
      h.cameraworkOptimizationEnable()->set(r.cameraOptimization);
      h.isQRVN()->set(r.qvrn);
      h.rotate()->set(r.rotate);
    }
  } else if (r.kind == 0) {
    // Replaces the stored enableAnalyze set at the top, so it must come after that call: a kind 0
    // instance can be analysed even if its block had the button disabled.
    h.analyzeButtonEnable()->set(true);
  }
  // The block supplies no resolution to the record, so the caller passes the source's size.
  h.sourceResolutionWidth()->set(width);
  h.sourceResolutionHeight()->set(height);
  h.isDataFromOldVer()->setDefault(true);
  h.isMigrated()->set(true);
}

}  // namespace zenoth::framework::adobe
