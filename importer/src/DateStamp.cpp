/*
 * Decodes hex text into UMIDs and eight-byte date stamps, and moves a stamp by a number of frames.
 * A stamp is held as a 64-bit value with byte 0 lowest: six bits of rate code, 26 bits of unit
 * count, then the date bytes. calculateWhenString unpacks it, adds the frames to the count,
 * carries whole days into the date through readMjd and writeMjd, and prints the bytes as hex
 * again. Its caller supplies the units per day, which getMaximumUnitCount derives from the rate
 * that dateStampUnitRate finds for the code.
 */
#include "arvo/importer/DateStamp.h"

#include <array>
#include <iomanip>

#include "arvo/importer/LtcChangeTable.h"
#include "arvo/metadata/klv/KLVErrors.h"
#include "dexolib/ClassicStringStream.h"

namespace arvo::util {
namespace {

// The size depends only on the text length: five characters give two bytes, the odd last one being
// dropped. A pair from which no number can be read becomes 0.
std::vector<std::uint8_t> hexBytes(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    dexolib::istringstream_classic in(hex.substr(i, 2));
    unsigned value = 0;
    if (!(in >> std::hex >> value)) value = 0;
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
  }
  return bytes;
}

// Six decimal digits are all that three BCD bytes can hold.
constexpr long long kMaxMjd = 999999;

bool bcdByte(std::uint8_t byte, int& value) {
  const int high = byte >> 4, low = byte & 0x0F;
  if (high > 9 || low > 9) return false;
  value = high * 10 + low;
  return true;
}

// The lowest digit pair comes first: bytes 0x45, 0x23, 0x06 read as 45 + 2300 + 60000 = 62345.
// Nibbles above 9 are refused.
long long readMjd(const std::array<std::uint8_t, 8>& stamp) {
  ::util::require((stamp[7] & 0x80) != 0, "date stamp is MJD date");
  int d4 = 0, d5 = 0, d6 = 0;
  ::util::require(bcdByte(stamp[4], d4) && bcdByte(stamp[5], d5) && bcdByte(stamp[6], d6),
                  "date stamp is valid MJD date");
  return d4 + 100LL * d5 + 10000LL * d6;
}

void writeMjd(std::array<std::uint8_t, 8>& stamp, long long mjd) {
  ::util::require(mjd >= 0 && mjd <= kMaxMjd, "valid range for date stamp MJD date");
  auto bcd = [](long long twoDigits) { return static_cast<std::uint8_t>(((twoDigits / 10) << 4) | (twoDigits % 10)); };
  stamp[4] = bcd(mjd % 100);
  stamp[5] = bcd((mjd / 100) % 100);
  stamp[6] = bcd((mjd / 10000) % 100);
  // Only the top bit, which readMjd checks, is set; the other bits of this byte are kept.
  stamp[7] = static_cast<std::uint8_t>(stamp[7] | 0x80);
}

}  // namespace

UMID toUMID(const std::string& hex) {
  UMID umid;
  umid.bytes = hexBytes(hex);
  if (umid.bytes.size() == 32) {
    umid.type = UMID::basicUMID;
  } else if (umid.bytes.size() == 64) {
    umid.type = UMID::extendedUMID;
  } else {
    throw ::util::assertion_failure("valid UMID size");
  }
  return umid;
}

// The parts are joined before decoding, so a digit pair may straddle two of them.
UMID toUMID(const std::string& a, const std::string& b, const std::string& c, const std::string& d) {
  return toUMID(a + b + c + d);
}

// Missing bytes stay zero and bytes after the eighth are ignored. "8102" gives 0x0281: rate code 1
// and unit count 10.
std::uint64_t toSMPTE330MDateStampAndUnitCount(const std::string& hex) {
  const std::vector<std::uint8_t> bytes = hexBytes(hex);
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < bytes.size() && i < 8; ++i) {
    value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  }
  return value;
}

// Rounds up, so a started unit at the end of the day counts: 30000/1001 gives 2589411, not
// 2589410. The product needs 64 bits.
std::int64_t getMaximumUnitCount(const MXFRational& rate) {
  ::util::require(rate.denominator > 0, "positive unit rate denominator");
  const std::int64_t denominator = rate.denominator;
  return (static_cast<std::int64_t>(rate.numerator) * 86400 + denominator - 1) / denominator;
}

MXFRational dateStampUnitRate(unsigned code) {
  switch (code) {
    case 0: return {750, 1};
    case 1: return {500, 1};
    case 2: return {24, 1};
    case 3: return {24000, 1001};
    case 4: return {25, 1};
    case 6: return {30, 1};
    case 7: return {30000, 1001};
    case 8: return {48, 1};
    case 9: return {48000, 1001};
    case 10: return {50, 1};
    case 12: return {60, 1};
    case 13: return {60000, 1001};
    case 14: return {72, 1};
    case 16: return {75, 1};
    case 18: return {90, 1};
    case 20: return {96, 1};
    case 22: return {100, 1};
    case 24: return {120, 1};
    case 60: return {44100, 64};
    case 61: return {44100000, 64064};
    default: throw ::util::assertion_failure("supported date stamp unit rate");
  }
}

void calculateWhenString(Change change, long long frame, int unitsPerDay, int unitsPerFrame, std::string& when,
                         bool& flag) {
  flag = true;
  ::util::require(unitsPerDay > 0, "positive units per day");
  const std::uint64_t v = toSMPTE330MDateStampAndUnitCount(change.getValue());
  std::array<std::uint8_t, 8> stamp{};
  for (std::size_t i = 0; i < 8; ++i) stamp[i] = static_cast<std::uint8_t>(v >> (8 * i));
  // The cast drops the date half, and the shift drops the rate code.
  const std::int64_t count = static_cast<std::uint32_t>(v) >> 6;
  std::int64_t d = (frame - change.getFrameCount()) * static_cast<std::int64_t>(unitsPerFrame) + count;

  // Whole days by division: floor(d / unitsPerDay) days, d left in [0, unitsPerDay).
  std::int64_t days = d / unitsPerDay;
  // Division truncates towards zero, so a negative remainder needs the step below: d = -5 with
  // 2160000 units per day becomes 2159995 on the previous day.
  d %= unitsPerDay;
  if (d < 0) {
    d += unitsPerDay;
    --days;
  }
  // The date is read only when the day changes, so within one day a stamp without an MJD date
  // still works.
  if (days != 0) {
    const long long mjd = readMjd(stamp);
    // Out-of-range results fail in writeMjd; clamp first so the sum cannot overflow.
    const long long stepped = days > kMaxMjd + 1 ? kMaxMjd + 1 : days < -(kMaxMjd + 1) ? -1 : mjd + days;
    writeMjd(stamp, stepped);
  }
  // The lowest two bits of the count share byte 0 with the rate code, which must survive: count 10
  // with code 1 gives 0x81, then 0x02.
  stamp[0] = static_cast<std::uint8_t>(((d << 6) & 0xC0) | (stamp[0] & 0x3F));
  stamp[1] = static_cast<std::uint8_t>((d >> 2) & 0xFF);
  stamp[2] = static_cast<std::uint8_t>((d >> 10) & 0xFF);
  stamp[3] = static_cast<std::uint8_t>((d >> 18) & 0xFF);

  dexolib::ostringstream_classic out;
  out << std::hex << std::uppercase << std::setfill('0');
  for (std::uint8_t byte : stamp) out << std::setw(2) << static_cast<unsigned>(byte);
  when = out.str();
}

}  // namespace arvo::util
