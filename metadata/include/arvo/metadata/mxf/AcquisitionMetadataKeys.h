// Keys of the acquisition metadata sets: the set keys, every item key with its local tag, and the
// library's private keys (dark keys of unknown local tags, the item-list key).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "arvo/metadata/klv/KLVKey.h"

// One item of an acquisition set: the property it fills, its local tag and its 16-byte key.
struct AcquisitionItemKey {
  std::string_view property;
  std::uint16_t localTag;
  KLVKey key;
};

namespace acquisitionkeys {

// A key written as 16 two-digit hexadecimal bytes joined by '.', byte 0 first.
consteval KLVKey ul(std::string_view text) {
  if (text.size() != 47) throw std::invalid_argument("a key has 16 bytes");
  const auto digit = [](char c) -> std::uint8_t {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    throw std::invalid_argument("hexadecimal digit");
  };
  KLVKey key{};
  for (std::size_t i = 0; i < 16; ++i) {
    if (i > 0 && text[3 * i - 1] != '.') throw std::invalid_argument("bytes joined by '.'");
    key[i] = static_cast<std::uint8_t>(digit(text[3 * i]) << 4 | digit(text[3 * i + 1]));
  }
  return key;
}

// Set keys: local sets with 2-byte local tags and 2-byte lengths (byte 5 53h).
inline constexpr KLVKey lensUnitSetKey = ul("06.0e.2b.34.02.53.01.01.0c.02.01.01.01.01.00.00");
inline constexpr KLVKey cameraUnitSetKey = ul("06.0e.2b.34.02.53.01.01.0c.02.01.01.02.01.00.00");
inline constexpr KLVKey exifGPSSetKey = ul("06.0e.2b.34.02.53.01.01.0c.02.01.01.06.01.00.00");
inline constexpr KLVKey userDefinedSetKey = ul("06.0e.2b.34.02.53.01.01.0c.02.01.01.7f.01.00.00");

// Instance UID of every set (MetadataRootFactory registers it with local tag 3C0Ah).
inline constexpr KLVKey instanceUIDKey = ul("06.0e.2b.34.01.01.01.01.01.01.15.02.00.00.00.00");

// Private keys 9C EF 38 E7 D8 04 25 C1 C3 <kind> <hi> <lo> 9C AD 11 E0 (not SMPTE labels).
inline constexpr KLVKey privateKey(std::uint8_t kind, std::uint16_t number) {
  return KLVKey{0x9C,
                0xEF,
                0x38,
                0xE7,
                0xD8,
                0x04,
                0x25,
                0xC1,
                0xC3,
                kind,
                static_cast<std::uint8_t>(number >> 8),
                static_cast<std::uint8_t>(number & 0xFF),
                0x9C,
                0xAD,
                0x11,
                0xE0};
}

// The key under which an item with a local tag that no tag map knows is kept.
inline constexpr KLVKey darkKey(std::uint16_t localTag) { return privateKey(0xD1, localTag); }

// Where a set factory's write stores the batch of the set's item keys.
inline constexpr KLVKey itemListKey = privateKey(0xD2, 0x0001);

// LensUnitMetadata, in the order its factory registers, reads and writes the items.
inline constexpr std::array<AcquisitionItemKey, 14> lensUnitItems{{
    {"irisInFNumber", 0x8000, ul("06.0e.2b.34.01.01.01.0d.04.20.02.02.01.00.00.00")},
    {"irisInTNumber", 0x8008, ul("06.0e.2b.34.01.01.01.0d.04.20.02.02.08.00.00.00")},
    {"irisRingPosition", 0x8009, ul("06.0e.2b.34.01.01.01.0d.04.20.02.02.09.00.00.00")},
    {"focusPositionFromImagePlane", 0x8001, ul("06.0e.2b.34.01.01.01.0d.04.20.02.02.02.00.00.00")},
    {"focusPositionFromFrontLensVertex", 0x8002, ul("06.0e.2b.34.01.01.01.0d.04.20.02.02.03.00.00.00")},
    {"focusRingPosition", 0x800A, ul("06.0e.2b.34.01.01.01.0d.04.20.02.02.0a.00.00.00")},
    {"macroSetting", 0x8003, ul("06.0e.2b.34.01.01.01.0d.04.20.02.02.04.00.00.00")},
    {"lensZoom35mmStillCameraEquivalent", 0x8004, ul("06.0e.2b.34.01.01.01.0d.04.20.02.02.05.00.00.00")},
    {"lensZoomActualFocalLength", 0x8005, ul("06.0e.2b.34.01.01.01.0d.04.20.02.02.06.00.00.00")},
    {"zoomRingPosition", 0x800B, ul("06.0e.2b.34.01.01.01.0d.04.20.02.02.0b.00.00.00")},
    {"anamorphicLensSqueezeRatio", 0x800C, ul("06.0e.2b.34.01.01.01.0d.04.20.02.02.0c.00.00.00")},
    {"opticalInversion", 0x800D, ul("06.0e.2b.34.01.01.01.0d.04.20.02.02.0d.00.00.00")},
    {"opticalExtenderMagnification", 0x8006, ul("06.0e.2b.34.01.01.01.0d.04.20.02.02.07.00.00.00")},
    {"lensAttributes", 0x8007, ul("06.0e.2b.34.01.01.01.0d.03.02.03.02.02.10.01.00")},
}};

// CameraUnitMetadata, in the order its factory registers, reads and writes the items.
inline constexpr std::array<AcquisitionItemKey, 38> cameraUnitItems{{
    {"autoExposureMode", 0x8100, ul("06.0e.2b.34.01.01.01.0d.04.20.01.03.01.01.00.00")},
    {"exposureIndexOfPhotoMeter", 0x8115, ul("06.0e.2b.34.01.01.01.0e.04.20.01.03.01.0c.00.00")},
    {"exposureIndexOfPhotoMeterInLongInteger", 0x8119, ul("06.0e.2b.34.01.01.01.0e.04.20.01.03.01.0c.01.00")},
    {"autoFocusSensingAreaSetting", 0x8101, ul("06.0e.2b.34.01.01.01.0d.04.20.01.03.01.02.00.00")},
    {"colourCorrectionFilterWheelSetting", 0x8102, ul("06.0e.2b.34.01.01.01.0d.04.20.01.03.01.03.00.00")},
    {"neutralDensityFilterWheelSetting", 0x8103, ul("06.0e.2b.34.01.01.01.0d.04.20.01.03.01.04.00.00")},
    {"rotaryShutter", 0x811A, ul("06.0e.2b.34.01.01.01.0d.04.20.01.03.01.0e.00.00")},
    {"opticalAntiAliasingFilter", 0x811B, ul("06.0e.2b.34.01.01.01.0d.04.20.01.03.01.0f.00.00")},
    {"imageSensorEffectiveWidth", 0x8104, ul("06.0e.2b.34.01.01.01.0d.04.20.01.03.01.05.00.00")},
    {"imageSensorEffectiveHeight", 0x8105, ul("06.0e.2b.34.01.01.01.0d.04.20.01.03.01.06.00.00")},
    {"captureFrameRate", 0x8106, ul("06.0e.2b.34.01.01.01.0d.04.01.03.01.03.01.00.00")},
    {"imageSensorReadoutMode", 0x8107, ul("06.0e.2b.34.01.01.01.0d.04.20.01.03.01.07.00.00")},
    {"imageSensorDecimationRatio", 0x811C, ul("06.0e.2b.34.01.01.01.0d.04.20.01.03.01.10.00.00")},
    {"imageScanDirection", 0x811D, ul("06.0e.2b.34.01.01.01.0d.04.20.01.03.01.11.00.00")},
    {"shutterSpeedAngle", 0x8108, ul("06.0e.2b.34.01.01.01.0d.04.20.01.03.01.08.00.00")},
    {"shutterSpeedTime", 0x8109, ul("06.0e.2b.34.01.01.01.0d.04.20.01.03.01.08.01.00")},
    {"cameraMasterGainAdjustment", 0x810A, ul("06.0e.2b.34.01.01.01.0d.04.20.01.03.01.09.00.00")},
    {"isoSensitivity", 0x810B, ul("06.0e.2b.34.01.01.01.0d.04.20.01.03.01.0a.00.00")},
    {"isoSensitivityInLongInteger", 0x811E, ul("06.0e.2b.34.01.01.01.0d.04.20.01.03.01.0a.01.00")},
    {"colourMatrix", 0x8118, ul("06.0e.2b.34.01.01.01.0d.04.20.01.03.01.0d.00.00")},
    {"electricalExtenderMagnification", 0x810C, ul("06.0e.2b.34.01.01.01.0d.04.20.01.03.01.0b.00.00")},
    {"autoWhiteBalanceMode", 0x810D, ul("06.0e.2b.34.01.01.01.0d.04.20.01.03.02.01.00.00")},
    {"whiteBalance", 0x810E, ul("06.0e.2b.34.01.01.01.0d.04.20.01.03.02.02.00.00")},
    {"tintCorrection", 0x811F, ul("06.0e.2b.34.01.01.01.0d.04.20.01.03.02.09.00.00")},
    {"cameraMasterBlackLevel", 0x810F, ul("06.0e.2b.34.01.01.01.0d.04.20.01.03.02.03.00.00")},
    {"cameraKneePoint", 0x8110, ul("06.0e.2b.34.01.01.01.0d.04.20.01.03.02.04.00.00")},
    {"cameraKneeSlope", 0x8111, ul("06.0e.2b.34.01.01.01.0d.04.20.01.03.02.05.00.00")},
    {"cameraLuminanceDynamicRange", 0x8112, ul("06.0e.2b.34.01.01.01.0d.04.20.01.03.02.06.00.00")},
    {"captureGammaEquation", 0x3210, ul("06.0e.2b.34.01.01.01.02.04.01.02.01.01.01.02.00")},
    {"captureColourPrimaries", 0x3219, ul("06.0e.2b.34.01.01.01.09.04.01.02.01.01.06.01.00")},
    {"codingEquations", 0x321A, ul("06.0e.2b.34.01.01.01.02.04.01.02.01.01.03.01.00")},
    {"luminanceCodeRange", 0x8120, ul("06.0e.2b.34.01.01.01.0d.04.20.01.03.01.12.00.00")},
    {"gammaForCDL", 0x8116, ul("06.0e.2b.34.01.01.01.0d.04.20.01.03.02.07.00.00")},
    {"colourForCDL", 0x8121, ul("06.0e.2b.34.01.01.01.0d.04.20.01.03.02.0a.00.00")},
    {"ascCDL", 0x8117, ul("06.0e.2b.34.01.01.01.0d.04.20.01.03.02.08.00.00")},
    {"acquisitionSettingProcedure", 0x8122, ul("06.0e.2b.34.01.01.01.0d.04.20.01.03.01.13.00.00")},
    {"cameraSettingFileURI", 0x8113, ul("06.0e.2b.34.01.01.01.0d.01.02.01.08.02.00.00.00")},
    {"cameraAttributes", 0x8114, ul("06.0e.2b.34.01.01.01.0d.03.02.03.02.02.10.02.00")},
}};

// ExifGPSMetadata, in the order its factory registers, reads and writes the items.
inline constexpr std::array<AcquisitionItemKey, 22> exifGPSItems{{
    {"freshnessOfGPSData", 0xE021, ul("06.0e.2b.34.01.01.01.0e.07.02.07.02.01.01.00.00")},
    {"gpsVersionID", 0x8500, ul("06.0e.2b.34.01.01.01.0e.07.01.01.06.00.00.00.00")},
    {"gpsLatitudeRef", 0x8501, ul("06.0e.2b.34.01.01.01.0e.07.01.02.01.02.05.03.00")},
    {"gpsLatitude", 0x8502, ul("06.0e.2b.34.01.01.01.0e.07.01.02.01.02.04.03.00")},
    {"gpsLongitudeRef", 0x8503, ul("06.0e.2b.34.01.01.01.0e.07.01.02.01.02.07.03.00")},
    {"gpsLongitude", 0x8504, ul("06.0e.2b.34.01.01.01.0e.07.01.02.01.02.06.03.00")},
    {"gpsAltitudeRef", 0x8505, ul("06.0e.2b.34.01.01.01.0e.07.01.02.01.02.03.03.00")},
    {"gpsAltitude", 0x8506, ul("06.0e.2b.34.01.01.01.0e.07.01.02.01.02.02.03.00")},
    {"gpsTimeStamp", 0x8507, ul("06.0e.2b.34.01.01.01.0e.07.02.01.04.01.01.02.00")},
    {"gpsSatellites", 0x8508, ul("06.0e.2b.34.01.01.01.0e.07.01.02.01.04.01.01.00")},
    {"gpsStatus", 0x8509, ul("06.0e.2b.34.01.01.01.0e.07.01.02.01.04.02.01.00")},
    {"gpsMeasureMode", 0x850A, ul("06.0e.2b.34.01.01.01.0e.07.01.02.01.04.03.01.00")},
    {"gpsDOP", 0x850B, ul("06.0e.2b.34.01.01.01.0e.07.01.02.01.04.04.01.00")},
    {"gpsSpeedRef", 0x850C, ul("06.0e.2b.34.01.01.01.0e.07.01.03.01.01.01.02.00")},
    {"gpsSpeed", 0x850D, ul("06.0e.2b.34.01.01.01.0e.07.01.03.01.01.01.01.00")},
    {"gpsTrackRef", 0x850E, ul("06.0e.2b.34.01.01.01.0e.07.01.03.01.01.02.02.00")},
    {"gpsTrack", 0x850F, ul("06.0e.2b.34.01.01.01.0e.07.01.03.01.01.02.01.00")},
    {"gpsImageDirectionRef", 0x8510, ul("06.0e.2b.34.01.01.01.0e.07.01.10.01.06.02.00.00")},
    {"gpsImageDirection", 0x8511, ul("06.0e.2b.34.01.01.01.0e.07.01.10.01.06.01.00.00")},
    {"gpsMapDatum", 0x8512, ul("06.0e.2b.34.01.01.01.0e.07.01.01.05.00.00.00.00")},
    {"gpsDateStamp", 0x851D, ul("06.0e.2b.34.01.01.01.0e.07.02.01.04.01.01.01.00")},
    {"gpsDifferential", 0x851E, ul("06.0e.2b.34.01.01.01.0e.07.01.02.01.04.05.01.00")},
}};

// UserDefinedAcquisitionMetadata, in the order its factory registers, reads and writes the items.
inline constexpr std::array<AcquisitionItemKey, 2> userDefinedItems{{
    {"udamSetIdentifier", 0xE000, ul("06.0e.2b.34.01.01.01.0d.04.06.08.05.00.00.00.00")},
    {"udamSetVersion", 0xE010, ul("a9.19.92.eb.cb.67.fe.33.b5.b1.20.a4.40.6a.11.e7")},
}};

// Index of a property's row in a table; the table's size when it has none.
template <std::size_t N>
constexpr std::size_t itemIndex(const std::array<AcquisitionItemKey, N>& table, std::string_view property) {
  for (std::size_t i = 0; i < N; ++i) {
    if (table[i].property == property) return i;
  }
  return N;
}

}  // namespace acquisitionkeys
