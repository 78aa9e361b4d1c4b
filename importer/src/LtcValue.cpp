/*
 * Converts timecodes between hex text, packed BCD bytes and tick counts. Reading goes from text
 * through hexToUInt32 and bytesOfValue to bytesToTicks; writing goes from ticks through
 * ticksToLtcValue to bytesToHexText. A calculator created for each conversion does the tick
 * arithmetic. Bits above the BCD tens carry flags: bit 6 of the frames byte marks drop-frame and
 * others hold the sub-frame, so readers mask them off and writers preserve them.
 */
#include "arvo/importer/LtcValue.h"

#include <boost/lexical_cast.hpp>

#include <cmath>
#include <iomanip>
#include <stdexcept>

#include "arvo/importer/ImporterCommon.h"
#include "arvo/importer/TimecodeCalculator.h"
#include "arvo/metadata/klv/KLVErrors.h"
#include "dexolib/ClassicStringStream.h"

namespace arvo::util {
namespace {

constexpr std::uint8_t kBit7 = 0x80;
constexpr std::uint8_t kBit6 = 0x40;

// The mask strips flag bits above the tens: frames 0x52 has tens 5 & 3 = 1 and reads as 12. Only
// the units digit is checked, so a minutes byte of 0x75 reads as 75.
std::uint8_t bcdValue(std::uint8_t byte, std::uint8_t tensMask) {
  const std::uint8_t units = byte & 0x0F;
  ::util::require(units <= 9, "valid timecode decimal units");
  return static_cast<std::uint8_t>(units + 10 * ((byte >> 4) & tensMask));
}

// The bound keeps the tens digit inside its bits, not the time in its real range: 79 minutes would
// pass. keepMask preserves flags already set, so a frames byte of 0x40 given 29 becomes 0x69.
void setBcd(std::uint8_t& byte, std::uint8_t value, std::uint8_t bound, std::uint8_t keepMask) {
  ::util::require(value < bound, "valid timecode tens");
  byte = static_cast<std::uint8_t>((byte & keepMask) | ((value / 10) << 4) | (value % 10));
}

LtcBytes bytesOfValue(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

// The value of a text of 1 to 8 hexadecimal digits and nothing else; false for any other text,
// which the stream readers then judge. Both readers give the same answers on such texts; this
// only spares building a stream per field.
bool plainHexDigits(const std::string& text, std::uint32_t& value) {
  // Eight digits fill 32 bits exactly, so the shift below cannot push one out.
  if (text.empty() || text.size() > 8) return false;
  std::uint32_t v = 0;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return false;
    v = (v << 4) | digit;
  }
  value = v;
  return true;
}

// Reads the four bytes into ticks with a calculator of the rounded base.
std::int64_t bytesToTicks(const LtcBytes& b, std::uint8_t roundedBase, std::uint8_t perFrame, bool dropFrame) {
  const auto calculator = createTimecodeCalculator(roundedBase, dropFrame, perFrame);
  const std::uint8_t hours = bcdHours(b.hours);
  const std::uint8_t minutes = bcdMinutes(b.minutes);
  const std::uint8_t seconds = bcdSeconds(b.seconds);
  const std::uint8_t frames = bcdFrames(b.frames);
  ::util::require(roundedBase == 24 || roundedBase == 25 || roundedBase == 30, "valid rounded timecode base");
  const std::uint8_t subFrame = ltcSubFrame(b, roundedBase, perFrame);
  return calculator->toTicks(hours, minutes, seconds, frames, subFrame);
}

}  // namespace

std::uint8_t ltcSubFrame(const LtcBytes& b, std::uint8_t base, unsigned perFrame) {
  const bool f7 = b.frames & kBit7, s7 = b.seconds & kBit7, m7 = b.minutes & kBit7;
  const bool h6 = b.hours & kBit6, h7 = b.hours & kBit7;
  // Bit n of the sub-frame is read only when perFrame is at least 2 << n, so two per frame use one
  // bit and four use two. At base 30 with four per frame, bit 7 set in both seconds and frames
  // gives 1 + 2 = 3. Base 25 takes bits 0, 2 and 4 from different bytes.
  const bool bits[5] = {base == 25 ? h7 : s7, f7, base == 25 ? s7 : m7, h6, base == 25 ? m7 : h7};
  std::uint8_t subFrame = 0;
  for (int bit = 0; bit < 5; ++bit) {
    if (perFrame >= (2u << bit) && bits[bit]) subFrame |= static_cast<std::uint8_t>(1u << bit);
  }
  return subFrame;
}

std::uint8_t bcdHours(std::uint8_t hours) { return bcdValue(hours, 0x3); }
std::uint8_t bcdMinutes(std::uint8_t minutes) { return bcdValue(minutes, 0x7); }
std::uint8_t bcdSeconds(std::uint8_t seconds) { return bcdValue(seconds, 0x7); }
std::uint8_t bcdFrames(std::uint8_t frames) { return bcdValue(frames, 0x3); }

void setBcdHours(std::uint8_t& hours, std::uint8_t value) { setBcd(hours, value, 30, 0xC0); }
void setBcdMinutes(std::uint8_t& minutes, std::uint8_t value) { setBcd(minutes, value, 80, 0x80); }
void setBcdSeconds(std::uint8_t& seconds, std::uint8_t value) { setBcd(seconds, value, 80, 0x80); }
void setBcdFrames(std::uint8_t& frames, std::uint8_t value) { setBcd(frames, value, 40, 0xC0); }

std::uint32_t hexToUInt32(const std::string& text) {
  std::uint32_t plain = 0;
  if (plainHexDigits(text, plain)) return plain;
  // The stream also takes forms such as leading blanks or a 0x prefix. fail() is tested before
  // peek(), because peeking at a stream already at its end sets the fail bit itself.
  dexolib::istringstream_classic in(text);
  std::uint32_t value = 0;
  in >> std::hex >> value;
  ::util::require(!in.fail() && in.peek() == std::char_traits<char>::eof(), "valid UInt32 (hex)");
  return value;
}

void ltcValueToTicks(std::uint8_t roundedBase, std::uint8_t subFramesPerFrame, const std::string& value,
                     std::int64_t& ticks, bool& dropFrame) {
  const LtcBytes b = bytesOfValue(hexToUInt32(value));
  // Set before the decoding that may throw, so frameRateFromLtcChange still gets the flag when the
  // digits are bad.
  dropFrame = (b.frames & kBit6) != 0;
  ticks = bytesToTicks(b, roundedBase, subFramesPerFrame, dropFrame);
}

LtcBytes ticksToLtcValue(const EditRate& rate, bool dropFrame, std::uint32_t ticks) {
  std::uint8_t multiplier = 0;
  const std::uint8_t base = timecodeBase(rate, multiplier);
  const bool halfStep = isHalfStepRate(rate);
  const auto calculator = createTimecodeCalculator(base, dropFrame, halfStep);
  // A negative position cast to unsigned by getLtcChangeValue becomes negative again here: -1
  // arrives as 0xFFFFFFFF and reaches wrapToDay as -1.
  const std::int32_t t = calculator->wrapToDay(static_cast<std::int32_t>(ticks));
  std::uint8_t hours = 0, minutes = 0, seconds = 0, frames = 0, subFrame = 0;
  calculator->toTimecode(static_cast<std::uint32_t>(t), hours, minutes, seconds, frames, &subFrame);
  LtcBytes b;
  if (dropFrame) b.frames |= kBit6;
  setBcdHours(b.hours, hours);
  setBcdMinutes(b.minutes, minutes);
  setBcdSeconds(b.seconds, seconds);
  setBcdFrames(b.frames, frames);
  // One sub-frame bit is written, in the place where ltcSubFrame reads its lowest bit: hours at
  // base 25, seconds otherwise.
  if (subFrame != 0) (base == 25 ? b.hours : b.seconds) |= kBit7;
  return b;
}

std::string bytesToHexText(const LtcBytes& bytes) {
  dexolib::ostringstream_classic out;
  out << std::hex << std::uppercase << std::setfill('0');
  for (std::uint8_t byte : {bytes.frames, bytes.seconds, bytes.minutes, bytes.hours}) {
    // The width lasts for one output only, and without the cast a uint8_t would print as a
    // character.
    out << std::setw(2) << static_cast<unsigned>(byte);
  }
  return out.str();
}

std::string getLtcChangeValue(std::int64_t position, const std::string& formatFps, bool dropFrame) {
  const EditRate rate = formatFpsToEditRate(fixFormatFps(formatFps));
  return bytesToHexText(ticksToLtcValue(rate, dropFrame, static_cast<std::uint32_t>(position)));
}

bool smpteBCDtoTime(std::uint32_t word, double fps, std::int64_t& time) {
  // A rate that is not finite, or whose whole part does not fit 16 bits, names no timecode base.
  if (!std::isfinite(fps) || fps < 0.5 || fps + 0.5 >= 65536.0) return false;
  try {
    const bool halfStep = fps > 47.0 && fps <= 60.0;
    // 59.94 rounds to 60 and, as a half-step rate, is halved to base 30; 23.976 gives 24.
    auto base = static_cast<std::uint16_t>(static_cast<std::int32_t>(fps + 0.5));
    if (halfStep) base = static_cast<std::uint16_t>(base >> 1);
    // The word holds frames in its lowest byte, the reverse of bytesOfValue.
    const LtcBytes b{static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
                     static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)};
    const bool dropFrame = (b.frames & kBit6) != 0;
    const auto base8 = static_cast<std::uint8_t>(base);
    const auto calculator = createTimecodeCalculator(base8, dropFrame, halfStep);
    const std::uint8_t hours = bcdHours(b.hours);
    const std::uint8_t minutes = bcdMinutes(b.minutes);
    const std::uint8_t seconds = bcdSeconds(b.seconds);
    const std::uint8_t frames = bcdFrames(b.frames);
    ::util::require(base8 == 24 || base8 == 25 || base8 == 30, "valid rounded timecode base");
    const bool subBit = ((base8 == 25 ? b.hours : b.seconds) & kBit7) != 0;
    const std::uint8_t subFrame = subBit ? 1 : 0;
    const std::uint32_t ticks = calculator->toTicks(hours, minutes, seconds, frames, subFrame);
    // Ticks over fps are seconds, so time is in units of 100 nanoseconds. Together with the next
    // step this rounds down, the small addition absorbing floating-point error: one tick at 30 fps
    // gives 333333, two give 666666.
    const double value = static_cast<double>(ticks) * 10000000.0 / fps + 0.00001;
    time = static_cast<std::int64_t>(std::llround(value - 0.499999985));
    return true;
  } catch (...) {
    return false;
  }
}

int hexTextToInt(const std::string& text) {
  std::uint32_t plain = 0;
  if (plainHexDigits(text, plain) && plain <= 0x7FFFFFFFu) return static_cast<int>(plain);
  try {
    return boost::lexical_cast<arvo::hex::HexTo<int>>(text);
  } catch (const boost::bad_lexical_cast&) {
    throw std::invalid_argument("String" + text + "is not valid hex");
  }
}

// Only the drop-frame flag is taken from the value; the ticks are discarded. When decoding fails
// the bit is tested alone, and if that fails too the flag stays as it was. A tcFps of 30 with
// halfStep and the flag set gives 60000 / 1001, about 59.94.
double frameRateFromLtcChange(std::uint16_t tcFps, bool halfStep, const std::string& value) {
  const int c = tcFps * (halfStep ? 2 : 1);
  bool dropFrame = false;
  try {
    std::int64_t ticks = 0;
    ltcValueToTicks(static_cast<std::uint8_t>(tcFps), static_cast<std::uint8_t>(halfStep ? 2 : 1), value, ticks,
                    dropFrame);
  } catch (...) {
    try {
      dropFrame = (hexTextToInt(value) & 0x40000000) != 0;
    } catch (...) {}
  }
  if (dropFrame) return static_cast<double>(c * 1000) / 1001.0;
  return static_cast<double>(c);
}

}  // namespace arvo::util
