// Frame rates of clip metadata: formatFps texts ("59.94i", "25p"), exact edit rates and the
// timecode base (24, 25 or 30) with its multiplier.
#pragma once

#include <cstdint>
#include <string>

namespace arvo::util {

struct EditRate {
  std::int32_t numerator = 0;
  std::int32_t denominator = 1;
};

// The characters before the first blank; the whole text when it has none or starts with one.
std::string fixFormatFps(const std::string& text);

// Frames per second of a formatFps text: 0.0 for an empty text; the exact rate of a known
// formatFps; otherwise the leading decimal number (halved for "i"), 0.0 when there is none.
// A text ending in neither "p" nor "i" throws util::assertion_failure "valid formatFps".
double getEditRate(const std::string& formatFps);

// getEditRate of the UTF-8 form of a wide text (an invalid character makes the text empty).
double frameRateFromString(const std::wstring& formatFps);

// "59.94i", "25p", "23.976p": the rate (doubled when interlaced) with up to three decimals.
std::wstring frameRateToString(double rate, bool interlaced);

// The timecode base of a known formatFps as decimal text ("30" for "59.94p").
std::string getTcFps(const std::string& formatFps);

// True for the rates whose LTC counts every second frame: 48000/1001, 48, 50, 60000/1001, 60.
bool getLtcHalfStep(const std::string& formatFps);

// True when the rate is 48000/1001, 48, 50, 60000/1001 or 60 (compared exactly); false for a
// zero denominator.
bool isHalfStepRate(const EditRate& rate);

// The exact rate of one of the 18 known formatFps texts (compared exactly, no blank handling);
// any other text throws util::assertion_failure "valid formatFps".
EditRate formatFpsToEditRate(const std::string& formatFps);

// True for a last character "p", false for "i"; anything else throws "valid formatFps".
bool isProgressiveFormatFps(const std::string& formatFps);

// The rate rounded up, in 16 bits; a zero denominator throws util::assertion_failure
// "rounded timecode base non-zero edit rate denominator".
std::uint16_t roundedTimecodeBase(const EditRate& rate);

// 30, 25 or 24 (tested in that order) dividing the rounded rate, with multiplier = rounded rate
// / base; any other rate throws util::assertion_failure "valid roundedTiemcodeBase".
std::uint8_t timecodeBase(const EditRate& rate, std::uint8_t& multiplier);

}  // namespace arvo::util

namespace util {
// The same operation as arvo::util::getEditRate.
double getEditRate(const std::string& formatFps);
}  // namespace util
