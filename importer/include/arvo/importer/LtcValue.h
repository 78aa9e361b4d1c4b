// LTC change values (eight hexadecimal digits: the BCD timecode bytes frames, seconds, minutes,
// hours with their flag bits) and packed BCD timecode words.
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <string>

#include "arvo/importer/FrameRate.h"

namespace arvo::hex {

// One value whose text extraction reads hexadecimal.
template <class T>
struct HexTo {
  T value{};
  operator T() const { return value; }
};

template <class T>
std::istream& operator>>(std::istream& in, HexTo<T>& out) {
  return in >> std::hex >> out.value;
}

}  // namespace arvo::hex

namespace arvo::util {

// The four timecode bytes in value order.
struct LtcBytes {
  std::uint8_t frames = 0;
  std::uint8_t seconds = 0;
  std::uint8_t minutes = 0;
  std::uint8_t hours = 0;
};

// units + 10 x tens of one byte (flag bits ignored); a units digit above 9 throws
// util::assertion_failure "valid timecode decimal units".
std::uint8_t bcdHours(std::uint8_t hours);
std::uint8_t bcdMinutes(std::uint8_t minutes);
std::uint8_t bcdSeconds(std::uint8_t seconds);
std::uint8_t bcdFrames(std::uint8_t frames);

// Write value as BCD into the byte, keeping its flag bits; a value at or above 30 (hours),
// 80 (minutes, seconds) or 40 (frames) throws util::assertion_failure "valid timecode tens".
void setBcdHours(std::uint8_t& hours, std::uint8_t value);
void setBcdMinutes(std::uint8_t& minutes, std::uint8_t value);
void setBcdSeconds(std::uint8_t& seconds, std::uint8_t value);
void setBcdFrames(std::uint8_t& frames, std::uint8_t value);

// A whole hexadecimal text (leading white space allowed) as 32 bits; anything else throws
// util::assertion_failure "valid UInt32 (hex)".
std::uint32_t hexToUInt32(const std::string& text);

// The sub-frame number carried in the flag bits when a frame has perFrame sub-frames: bit 0 from
// 2 on, bit 1 from 4, bit 2 from 8, bit 3 from 16, bit 4 from 32; base 25 uses H7, F7, S7, H6, M7,
// bases 24 and 30 use S7, F7, M7, H6, H7.
std::uint8_t ltcSubFrame(const LtcBytes& bytes, std::uint8_t base, unsigned perFrame);

// Reads an LTC change value at a rounded timecode base (24, 25 or 30) with the given number of
// sub-frames per frame. The drop-frame flag is written before anything can fail.
void ltcValueToTicks(std::uint8_t roundedBase, std::uint8_t subFramesPerFrame, const std::string& value,
                     std::int64_t& ticks, bool& dropFrame);

// The four bytes of a tick count (wrapped to one day) at an edit rate; rates with a half step
// carry the sub-frame in bit 7 of the seconds byte (base 24, 30) or the hours byte (base 25).
LtcBytes ticksToLtcValue(const EditRate& rate, bool dropFrame, std::uint32_t ticks);

// The bytes as eight upper-case hexadecimal digits, frames first.
std::string bytesToHexText(const LtcBytes& bytes);

// The LTC change value of a frame position at a known formatFps ("valid formatFps" otherwise).
std::string getLtcChangeValue(std::int64_t position, const std::string& formatFps, bool dropFrame);

// A packed BCD word (frames byte lowest) as a time in 100-nanosecond units at fps. False, with
// time unchanged, for a rate that is not finite or not supported and for a bad word.
bool smpteBCDtoTime(std::uint32_t word, double fps, std::int64_t& time);

// A whole hexadecimal text as int; otherwise std::invalid_argument
// "String<text>is not valid hex".
int hexTextToInt(const std::string& text);

// The frame rate an LTC change table implies: tcFps (doubled with halfStep), times 1000/1001 when
// the value's drop-frame flag is set. Never throws.
double frameRateFromLtcChange(std::uint16_t tcFps, bool halfStep, const std::string& value);

}  // namespace arvo::util
