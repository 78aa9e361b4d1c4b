// The Exif GPS acquisition metadata set: the position fix of each frame in Exif's GPS vocabulary,
// kept as coded.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "arvo/metadata/mxf/AcquisitionMetadataObject.h"

// Exif RATIONAL: unsigned 32-bit numerator and denominator; a zero denominator is kept.
struct ExifRational {
  std::uint32_t numerator = 0;
  std::uint32_t denominator = 0;
  friend bool operator==(const ExifRational&, const ExifRational&) = default;
};

// Three rationals in order (degrees, minutes, seconds; or hours, minutes, seconds).
struct ExifRationalTriple {
  std::array<ExifRational, 3> values{};
  friend bool operator==(const ExifRationalTriple&, const ExifRationalTriple&) = default;
};

// The 22 properties in declaration order: X(type, name, Name).
#define ARVO_EXIF_GPS_PROPERTIES(X)                           \
  X(std::uint16_t, freshnessOfGPSData, FreshnessOfGPSData)    \
  X(std::uint32_t, gpsVersionID, GpsVersionID)                \
  X(std::uint8_t, gpsLatitudeRef, GpsLatitudeRef)             \
  X(ExifRationalTriple, gpsLatitude, GpsLatitude)             \
  X(std::uint8_t, gpsLongitudeRef, GpsLongitudeRef)           \
  X(ExifRationalTriple, gpsLongitude, GpsLongitude)           \
  X(std::uint8_t, gpsAltitudeRef, GpsAltitudeRef)             \
  X(ExifRational, gpsAltitude, GpsAltitude)                   \
  X(ExifRationalTriple, gpsTimeStamp, GpsTimeStamp)           \
  X(std::string, gpsSatellites, GpsSatellites)                \
  X(std::uint8_t, gpsStatus, GpsStatus)                       \
  X(std::uint8_t, gpsMeasureMode, GpsMeasureMode)             \
  X(ExifRational, gpsDOP, GpsDOP)                             \
  X(std::uint8_t, gpsSpeedRef, GpsSpeedRef)                   \
  X(ExifRational, gpsSpeed, GpsSpeed)                         \
  X(std::uint8_t, gpsTrackRef, GpsTrackRef)                   \
  X(ExifRational, gpsTrack, GpsTrack)                         \
  X(std::uint8_t, gpsImageDirectionRef, GpsImageDirectionRef) \
  X(ExifRational, gpsImageDirection, GpsImageDirection)       \
  X(std::string, gpsMapDatum, GpsMapDatum)                    \
  X(std::string, gpsDateStamp, GpsDateStamp)                  \
  X(std::uint16_t, gpsDifferential, GpsDifferential)

// Every property is optional: set stores a copy and marks it present, get throws
// util::assertion_failure "ExifGPSMetadata.<name> is present" when it is absent.
class ExifGPSMetadata final : public AcquisitionMetadataObject {
 public:
  // A new set with every property absent, linked to its shared-from-this base.
  static std::shared_ptr<ExifGPSMetadata> create();
  // The same with this instance UID (none drawn).
  static std::shared_ptr<ExifGPSMetadata> create(const UUID& instanceUID);
  ExifGPSMetadata();
  explicit ExifGPSMetadata(const UUID& instanceUID);
  ~ExifGPSMetadata() override;

#define ARVO_EXIF_GPS_PROPERTY(Type, name, Name) ARVO_ACQUISITION_PROPERTY(ExifGPSMetadata, Type, name, Name)
  ARVO_EXIF_GPS_PROPERTIES(ARVO_EXIF_GPS_PROPERTY)
#undef ARVO_EXIF_GPS_PROPERTY
};
