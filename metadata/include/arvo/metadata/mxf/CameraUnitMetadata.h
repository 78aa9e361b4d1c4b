// The camera unit acquisition metadata set: the camera settings recorded with each frame.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "arvo/metadata/mxf/AcquisitionMetadataObject.h"
#include "arvo/metadata/util/RecyclingAllocator.h"

// Their memory is used again by the next set a thread makes once a set is dropped.
using RationalArray = std::vector<Rational, util::RecyclingAllocator<Rational>>;
using HalfValueArray = std::vector<HalfValue, util::RecyclingAllocator<HalfValue>>;

// The 38 properties in declaration order: X(type, name, Name).
#define ARVO_CAMERA_UNIT_PROPERTIES(X)                                                             \
  X(KLVKey, autoExposureMode, AutoExposureMode)                                                    \
  X(std::uint16_t, exposureIndexOfPhotoMeter, ExposureIndexOfPhotoMeter)                           \
  X(std::uint32_t, exposureIndexOfPhotoMeterInLongInteger, ExposureIndexOfPhotoMeterInLongInteger) \
  X(std::uint8_t, autoFocusSensingAreaSetting, AutoFocusSensingAreaSetting)                        \
  X(std::uint8_t, colourCorrectionFilterWheelSetting, ColourCorrectionFilterWheelSetting)          \
  X(std::uint16_t, neutralDensityFilterWheelSetting, NeutralDensityFilterWheelSetting)             \
  X(bool, rotaryShutter, RotaryShutter)                                                            \
  X(std::uint8_t, opticalAntiAliasingFilter, OpticalAntiAliasingFilter)                            \
  X(std::uint16_t, imageSensorEffectiveWidth, ImageSensorEffectiveWidth)                           \
  X(std::uint16_t, imageSensorEffectiveHeight, ImageSensorEffectiveHeight)                         \
  X(Rational, captureFrameRate, CaptureFrameRate)                                                  \
  X(std::uint8_t, imageSensorReadoutMode, ImageSensorReadoutMode)                                  \
  X(std::uint8_t, imageSensorDecimationRatio, ImageSensorDecimationRatio)                          \
  X(std::uint8_t, imageScanDirection, ImageScanDirection)                                          \
  X(std::uint32_t, shutterSpeedAngle, ShutterSpeedAngle)                                           \
  X(Rational, shutterSpeedTime, ShutterSpeedTime)                                                  \
  X(std::int16_t, cameraMasterGainAdjustment, CameraMasterGainAdjustment)                          \
  X(std::uint16_t, isoSensitivity, IsoSensitivity)                                                 \
  X(std::uint32_t, isoSensitivityInLongInteger, IsoSensitivityInLongInteger)                       \
  X(RationalArray, colourMatrix, ColourMatrix)                                                     \
  X(std::uint16_t, electricalExtenderMagnification, ElectricalExtenderMagnification)               \
  X(std::uint8_t, autoWhiteBalanceMode, AutoWhiteBalanceMode)                                      \
  X(std::uint16_t, whiteBalance, WhiteBalance)                                                     \
  X(std::int16_t, tintCorrection, TintCorrection)                                                  \
  X(std::int16_t, cameraMasterBlackLevel, CameraMasterBlackLevel)                                  \
  X(std::uint16_t, cameraKneePoint, CameraKneePoint)                                               \
  X(Rational, cameraKneeSlope, CameraKneeSlope)                                                    \
  X(std::uint16_t, cameraLuminanceDynamicRange, CameraLuminanceDynamicRange)                       \
  X(KLVKey, captureGammaEquation, CaptureGammaEquation)                                            \
  X(KLVKey, captureColourPrimaries, CaptureColourPrimaries)                                        \
  X(KLVKey, codingEquations, CodingEquations)                                                      \
  X(std::uint8_t, luminanceCodeRange, LuminanceCodeRange)                                          \
  X(std::uint8_t, gammaForCDL, GammaForCDL)                                                        \
  X(std::uint8_t, colourForCDL, ColourForCDL)                                                      \
  X(HalfValueArray, ascCDL, AscCDL)                                                                \
  X(std::string, acquisitionSettingProcedure, AcquisitionSettingProcedure)                         \
  X(std::string, cameraSettingFileURI, CameraSettingFileURI)                                       \
  X(std::string, cameraAttributes, CameraAttributes)

// Every property is optional: set stores a copy and marks it present, get throws
// util::assertion_failure "CameraUnitMetadata.<name> is present" when it is absent.
class CameraUnitMetadata final : public AcquisitionMetadataObject {
 public:
  // A new set with every property absent, linked to its shared-from-this base.
  static std::shared_ptr<CameraUnitMetadata> create();
  // The same with this instance UID (none drawn).
  static std::shared_ptr<CameraUnitMetadata> create(const UUID& instanceUID);
  // Each property is an empty std::optional at this point, so every has<Name>() answers false and
  // every get<Name>() throws until a value is set. The factories take and return sets as
  // shared_ptr, so a set meant for them comes from create() and not from a local variable.
  CameraUnitMetadata();
  // Explicit, so that a bare UUID never turns silently into an empty set where a
  // CameraUnitMetadata is expected. The properties start absent here too.
  explicit CameraUnitMetadata(const UUID& instanceUID);
  // Declaring the destructor keeps the compiler from adding move operations, so std::move on a
  // whole set never takes over its arrays or strings; move single values through the rvalue
  // setters instead.
  ~CameraUnitMetadata() override;

// Puts the class name in front of the three arguments each list row supplies. X(Rational,
// captureFrameRate, CaptureFrameRate) thus gives setCaptureFrameRate, getCaptureFrameRate,
// hasCaptureFrameRate and the field captureFrameRate_, with "CameraUnitMetadata.captureFrameRate"
// as the name reported when absent. A row's type has to be free of bare commas, since the
// preprocessor would split it into further arguments; RationalArray and HalfValueArray give the
// two vector types such a name.
#define ARVO_CAMERA_UNIT_PROPERTY(Type, name, Name) ARVO_ACQUISITION_PROPERTY(CameraUnitMetadata, Type, name, Name)
  // Every row ends in a private section and the next reopens public, so a member added below needs
  // its own access label. Presence is separate from the value: setIsoSensitivity(0) makes
  // hasIsoSensitivity() true, and no accessor makes a property absent again. Setters don't touch
  // related properties, so setting isoSensitivityInLongInteger leaves isoSensitivity as it was.
  // Getters return references into the set, which must outlive them. ItemViews finds items by
  // declaration row in a 64-bit mask: 38 rows use bits 0 to 37, and a row from 64 on would always
  // read as missing.
  ARVO_CAMERA_UNIT_PROPERTIES(ARVO_CAMERA_UNIT_PROPERTY)
#undef ARVO_CAMERA_UNIT_PROPERTY
};
