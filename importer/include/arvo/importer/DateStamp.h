// UMIDs and the SMPTE 330M date stamps of body-UMID change tables: hexadecimal texts to bytes,
// units per day of a unit rate, and a row's stamp carried to another frame position.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Change;

namespace arvo::util {

struct MXFRational {
  std::int32_t numerator = 0;
  std::int32_t denominator = 1;
  bool operator==(const MXFRational&) const = default;
};

struct UMID {
  enum Type : std::uint32_t { basicUMID = 0, extendedUMID = 1 };
  std::uint32_t type = basicUMID;
  std::vector<std::uint8_t> bytes;  // 32 (basic) or 64 (extended), in text order
};

// Two hexadecimal digits per byte (a last odd digit is ignored, a pair that is no number gives 0);
// 32 bytes make a basic UMID, 64 an extended one, any other count throws
// util::assertion_failure "valid UMID size".
UMID toUMID(const std::string& hex);
UMID toUMID(const std::string& a, const std::string& b, const std::string& c, const std::string& d);

// The first eight bytes of a hexadecimal text (padded with zeros), byte i in bits 8i to 8i + 7.
std::uint64_t toSMPTE330MDateStampAndUnitCount(const std::string& hex);

// Units of one day, rounded up; a denominator that is not positive throws util::assertion_failure
// "positive unit rate denominator".
std::int64_t getMaximumUnitCount(const MXFRational& rate);

// The unit rate of a date stamp's rate code; unknown codes throw util::assertion_failure
// "supported date stamp unit rate".
MXFRational dateStampUnitRate(unsigned code);

// The row's date stamp carried from the row's frame to `frame` (unitsPerFrame units per frame),
// stepping the MJD date by whole days; when = the new stamp as 16 upper-case hexadecimal digits.
// Errors (util::assertion_failure) leave `when` unchanged: "positive units per day", "date stamp is
// MJD date", "date stamp is valid MJD date", "valid range for date stamp MJD date".
void calculateWhenString(Change change, long long frame, int unitsPerDay, int unitsPerFrame, std::string& when,
                         bool& flag);

}  // namespace arvo::util
