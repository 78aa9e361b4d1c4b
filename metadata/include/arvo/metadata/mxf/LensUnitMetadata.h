// The lens unit acquisition metadata set: iris, focus and zoom of each frame, as the camera coded
// them.
#pragma once

#include <memory>
#include <string>

#include "arvo/metadata/mxf/AcquisitionMetadataObject.h"

// A 12-bit mantissa (0 to 4095) with a 4-bit signed exponent (-8 to 7); kept as coded, never
// turned into a number here. On the wire: one big-endian word, exponent in bits 15-12.
class Decimal16 {
 public:
  // util::assertion_failure "valid Decimal16 exponent" outside -8..7; the value stays unchanged.
  void setExponent(std::int8_t exponent);
  // util::assertion_failure "valid Decimal16 mantissa" from 4096 on; the value stays unchanged.
  void setMantissa(unsigned mantissa);
  // From its 16-bit coding: bits 15-12 the exponent (two's complement), bits 11-0 the mantissa;
  // every word is a valid value.
  static Decimal16 fromWord(std::uint16_t word) {
    Decimal16 value;
    value.exponent_ = static_cast<std::int8_t>(static_cast<std::int16_t>(word) >> 12);
    value.mantissa_ = static_cast<std::uint16_t>(word & 0xFFFu);
    return value;
  }
  std::int8_t exponent() const { return exponent_; }
  std::uint16_t mantissa() const { return mantissa_; }
  friend bool operator==(const Decimal16&, const Decimal16&) = default;

 private:
  std::uint16_t mantissa_ = 0;
  std::int8_t exponent_ = -8;
};

// The 14 properties in declaration order: X(type, name, Name).
#define ARVO_LENS_UNIT_PROPERTIES(X)                                                 \
  X(std::uint16_t, irisInFNumber, IrisInFNumber)                                     \
  X(std::uint16_t, irisInTNumber, IrisInTNumber)                                     \
  X(std::uint16_t, irisRingPosition, IrisRingPosition)                               \
  X(Decimal16, focusPositionFromImagePlane, FocusPositionFromImagePlane)             \
  X(Decimal16, focusPositionFromFrontLensVertex, FocusPositionFromFrontLensVertex)   \
  X(std::uint16_t, focusRingPosition, FocusRingPosition)                             \
  X(bool, macroSetting, MacroSetting)                                                \
  X(Decimal16, lensZoom35mmStillCameraEquivalent, LensZoom35mmStillCameraEquivalent) \
  X(Decimal16, lensZoomActualFocalLength, LensZoomActualFocalLength)                 \
  X(std::uint16_t, zoomRingPosition, ZoomRingPosition)                               \
  X(std::uint8_t, anamorphicLensSqueezeRatio, AnamorphicLensSqueezeRatio)            \
  X(std::uint8_t, opticalInversion, OpticalInversion)                                \
  X(std::uint16_t, opticalExtenderMagnification, OpticalExtenderMagnification)       \
  X(std::string, lensAttributes, LensAttributes)

// Every property is optional: set stores a copy and marks it present, get throws
// util::assertion_failure "LensUnitMetadata.<name> is present" when it is absent.
class LensUnitMetadata final : public AcquisitionMetadataObject {
 public:
  // A new set with every property absent, linked to its shared-from-this base.
  static std::shared_ptr<LensUnitMetadata> create();
  // The same with this instance UID (none drawn).
  static std::shared_ptr<LensUnitMetadata> create(const UUID& instanceUID);
  LensUnitMetadata();
  explicit LensUnitMetadata(const UUID& instanceUID);
  ~LensUnitMetadata() override;

#define ARVO_LENS_UNIT_PROPERTY(Type, name, Name) ARVO_ACQUISITION_PROPERTY(LensUnitMetadata, Type, name, Name)
  ARVO_LENS_UNIT_PROPERTIES(ARVO_LENS_UNIT_PROPERTY)
#undef ARVO_LENS_UNIT_PROPERTY
};
