// Acquisition metadata packets written out in hexadecimal, shared by the acquisition tests, the
// dump program that the Python cross-check reads and the parser benchmark.
//
// Each item is "TTTT LLLL value": local tag, value length, value. A set is its key, its BER
// length and its items; a packet is a run of sets.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace acqtest {

using Bytes = std::vector<std::uint8_t>;

// Hexadecimal digits to bytes; blanks and '.' are ignored.
inline Bytes hex(std::string_view text) {
  Bytes out;
  int high = -1;
  for (const char c : text) {
    int v = -1;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else if (c == ' ' || c == '.' || c == '\n')
      continue;
    else
      throw std::invalid_argument("not a hexadecimal digit");
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hexadecimal digits");
  return out;
}

// Key, BER length (short or two-byte long form), then the items.
inline Bytes localSet(std::string_view keyHex, std::initializer_list<std::string_view> items) {
  Bytes body;
  for (const auto item : items) {
    const Bytes b = hex(item);
    body.insert(body.end(), b.begin(), b.end());
  }
  Bytes out = hex(keyHex);
  if (body.size() < 0x80) {
    out.push_back(static_cast<std::uint8_t>(body.size()));
  } else {
    out.push_back(0x82);
    out.push_back(static_cast<std::uint8_t>(body.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(body.size()));
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

inline Bytes join(std::initializer_list<Bytes> sets) {
  Bytes out;
  for (const auto& s : sets) out.insert(out.end(), s.begin(), s.end());
  return out;
}

inline constexpr std::string_view kLensSetKey = "06.0e.2b.34.02.53.01.01.0c.02.01.01.01.01.00.00";
inline constexpr std::string_view kCameraSetKey = "06.0e.2b.34.02.53.01.01.0c.02.01.01.02.01.00.00";
inline constexpr std::string_view kGpsSetKey = "06.0e.2b.34.02.53.01.01.0c.02.01.01.06.01.00.00";
inline constexpr std::string_view kUserSetKey = "06.0e.2b.34.02.53.01.01.0c.02.01.01.7f.01.00.00";

// Every lens item, well formed; instance UID 10 11 ... 1F.
inline Bytes lensSet() {
  return localSet(kLensSetKey, {
                                   "3C0A 0010 101112131415161718191A1B1C1D1E1F",
                                   "8000 0002 1234",      // irisInFNumber 0x1234
                                   "8008 0002 1280",      // irisInTNumber
                                   "8009 0002 8000",      // irisRingPosition
                                   "8001 0002 8ABC",      // focusPositionFromImagePlane: exponent -8, mantissa 0xABC
                                   "8002 0002 7FFF",      // focusPositionFromFrontLensVertex: 7, 4095
                                   "800A 0002 4000",      // focusRingPosition
                                   "8003 0001 02",        // macroSetting: true
                                   "8004 0002 D018",      // lensZoom35mmStillCameraEquivalent: -3, 24
                                   "8005 0002 000A",      // lensZoomActualFocalLength: 0, 10
                                   "800B 0002 2000",      // zoomRingPosition
                                   "800C 0001 FF",        // anamorphicLensSqueezeRatio
                                   "800D 0001 00",        // opticalInversion
                                   "8006 0002 00C8",      // opticalExtenderMagnification 200
                                   "8007 0004 5A4F4F4D",  // lensAttributes "ZOOM"
                               });
}

// Every camera unit item, well formed; instance UID 20 21 ... 2F.
inline Bytes cameraSet() {
  return localSet(kCameraSetKey,
                  {
                      "3C0A 0010 202122232425262728292A2B2C2D2E2F",
                      "8100 0010 060E2B34040101010510010101010000",  // autoExposureMode
                      "8115 0002 0320",                              // exposureIndexOfPhotoMeter 800
                      "8119 0004 00000320",                          // exposureIndexOfPhotoMeterInLongInteger 800
                      "8101 0001 02",                                // autoFocusSensingAreaSetting
                      "8102 0001 01",                                // colourCorrectionFilterWheelSetting
                      "8103 0002 0004",                              // neutralDensityFilterWheelSetting
                      "811A 0001 02",                                // rotaryShutter: true
                      "811B 0001 00",                                // opticalAntiAliasingFilter
                      "8104 0002 0F00",                              // imageSensorEffectiveWidth 3840
                      "8105 0002 0870",                              // imageSensorEffectiveHeight 2160
                      "8106 0008 00005DC0000003E9",                  // captureFrameRate 24000/1001
                      "8107 0001 03",                                // imageSensorReadoutMode
                      "811C 0001 01",                                // imageSensorDecimationRatio
                      "811D 0001 00",                                // imageScanDirection
                      "8108 0004 00002A30",                          // shutterSpeedAngle 10800
                      "8109 0008 0000000100000030",                  // shutterSpeedTime 1/48
                      "810A 0002 FF38",                              // cameraMasterGainAdjustment -200
                      "810B 0002 0320",                              // isoSensitivity 800
                      "811E 0004 00000320",                          // isoSensitivityInLongInteger 800
                      "8118 0018 00000002 00000008 00000001 00000001 FFFFFFFF 00000002",  // colourMatrix 1/1, -1/2
                      "810C 0002 0064",                              // electricalExtenderMagnification 100
                      "810D 0001 00",                                // autoWhiteBalanceMode
                      "810E 0002 157C",                              // whiteBalance 5500
                      "811F 0002 FFF6",                              // tintCorrection -10
                      "810F 0002 FFFE",                              // cameraMasterBlackLevel -2
                      "8110 0002 2328",                              // cameraKneePoint 9000
                      "8111 0008 0000000300000004",                  // cameraKneeSlope 3/4
                      "8112 0002 0258",                              // cameraLuminanceDynamicRange 600
                      "3210 0010 060E2B340401010D0401010101080000",  // captureGammaEquation
                      "3219 0010 060E2B34040101060401010103030000",  // captureColourPrimaries
                      "321A 0010 060E2B34040101010401010102020000",  // codingEquations
                      "8120 0001 01",                                // luminanceCodeRange
                      "8121 0001 03",                                // colourForCDL
                      "8116 0001 02",                                // gammaForCDL
                      "8117 000E 00000003 00000002 BC00 3C00 3801",  // ascCDL: -1.0, 1.0, 0.5 (fraction 1)
                      "8122 0004 4155544F",                          // acquisitionSettingProcedure "AUTO"
                      "8113 0006 66696C653A61",                      // cameraSettingFileURI "file:a"
                      "8114 0002 5831",                              // cameraAttributes "X1"
                  });
}

// The rotation set of a user-defined set identifier with version 1 and two maker's items.
inline Bytes userSet() {
  return localSet(kUserSetKey,
                  {
                      "3C0A 0010 303132333435363738393A3B3C3D3E3F",
                      "E000 0010 851008004678031C515E1A1933F911E0",  // udamSetIdentifier (the rotation set)
                      "E010 0002 0001",                              // udamSetVersion 1
                      "8417 0001 01",                                // rotation code: 90 degrees
                      "8410 0002 ABCD",
                  });
}

// Every Exif GPS item, well formed; no instance UID item.
inline Bytes gpsSet() {
  return localSet(kGpsSetKey,
                  {
                      "E021 0002 0005",                                                   // freshnessOfGPSData
                      "8500 0004 02020000",                                               // gpsVersionID
                      "8501 0001 4E",                                                     // gpsLatitudeRef 'N'
                      "8502 0018 00000023 00000001 0000002A 00000001 00000BB8 00000064",  // gpsLatitude
                      "8503 0001 45",                                                     // gpsLongitudeRef 'E'
                      "8504 0018 0000008B 00000001 00000029 00000001 00001388 00000064",  // gpsLongitude
                      "8505 0001 00",                                                     // gpsAltitudeRef
                      "8506 0008 00000000 00000000",                                      // gpsAltitude 0/0
                      "8507 0018 0000000C 00000001 0000001E 00000001 0000002D 00000001",  // gpsTimeStamp 12:30:45
                      "8508 0002 3037",                                                   // gpsSatellites "07"
                      "8509 0001 41",                                                     // gpsStatus 'A'
                      "850A 0001 33",                                                     // gpsMeasureMode '3'
                      "850B 0008 0000000F 0000000A",                                      // gpsDOP 15/10
                      "850C 0001 4B",                                                     // gpsSpeedRef 'K'
                      "850D 0008 00000000 00000001",                                      // gpsSpeed 0/1
                      "850E 0001 54",                                                     // gpsTrackRef 'T'
                      "850F 0008 00002D3C 00000064",                                      // gpsTrack 11580/100
                      "8510 0001 4D",                                                     // gpsImageDirectionRef 'M'
                      "8511 0008 0000005A 00000001",                                      // gpsImageDirection 90/1
                      "8512 0000",                                                        // gpsMapDatum ""
                      "851D 000B 323032343A30353A313700",                                 // gpsDateStamp, NUL kept
                      "851E 0002 0001",                                                   // gpsDifferential
                  });
}

// A typical frame: lens, camera unit and user-defined sets.
inline Bytes typicalFrame() { return join({lensSet(), cameraSet(), userSet()}); }

// Sets with malformed items next to good ones.
inline Bytes badLensSet() {
  return localSet(kLensSetKey, {
                                   "8000 0003 123456",  // irisInFNumber: one byte too many
                                   "800A 0001 40",      // focusRingPosition: one byte short
                                   "800B 0002 2000",    // zoomRingPosition: good
                                   "8004 0002 D018",    // lensZoom35mmStillCameraEquivalent: good
                               });
}

inline Bytes badCameraSet() {
  return localSet(kCameraSetKey, {
                                     "8100 000F 060E2B340401010105100101010100",       // autoExposureMode: 15 bytes
                                     "8106 0009 00005DC0000003E900",                   // captureFrameRate: 9 bytes
                                     "8108 0000",                                      // shutterSpeedAngle: empty
                                     "810B 0002 0320",                                 // isoSensitivity: good
                                     "8118 0010 00000001 00000004 00000001 00000001",  // colourMatrix: element length 4
                                     "8117 000C 00000003 00000002 BC00 3C00",          // ascCDL: count beyond the bytes
                                     "8114 0000",                                      // cameraAttributes: empty, good
                                 });
}

inline Bytes badUserSet() {
  return localSet(kUserSetKey, {
                                   "E000 000F 851008004678031C515E1A1933F911",  // udamSetIdentifier: 15 bytes
                                   "E010 0001 01",                              // udamSetVersion: 1 byte
                                   "E001 0001 07",
                               });
}

inline Bytes badGpsSet() {
  return localSet(kGpsSetKey,
                  {
                      "E021 0001 05",                                   // freshnessOfGPSData: short
                      "8502 0010 00000023 00000001 0000002A 00000001",  // gpsLatitude: 16 bytes
                      "8504 001C 0000008B 00000001 00000029 00000001 00001388 00000064 00000000",  // gpsLongitude: 28
                      "8501 0001 53",  // gpsLatitudeRef: good
                  });
}

}  // namespace acqtest
