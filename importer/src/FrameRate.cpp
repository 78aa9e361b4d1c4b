/*
 * Translates format texts such as "59.94i" into edit rates, timecode bases and half-step
 * decisions. The number in an interlaced text counts fields, so its frame rate is half of it. Most
 * functions first cut the text at a blank and look it up in one table of exact fractions;
 * getEditRate alone falls back to parsing the number when the table has no match.
 */
#include "arvo/importer/FrameRate.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>

#include "arvo/importer/ImporterCommon.h"
#include "arvo/metadata/klv/KLVErrors.h"
#include "dexolib/ClassicStringStream.h"
#include "kv/KvString.h"
#include "kv/KvUtil.h"

namespace arvo::util {
namespace {

struct FormatFpsRow {
  const char* text;
  EditRate rate;
};

constexpr FormatFpsRow kFormatFpsTable[] = {
    {"23.98p", {24000, 1001}},
    {"23.976p", {24000, 1001}},
    {"24p", {24, 1}},
    {"25p", {25, 1}},
    {"50i", {25, 1}},
    {"29.97p", {30000, 1001}},
    {"59.94i", {30000, 1001}},
    {"30p", {30, 1}},
    {"60i", {30, 1}},
    {"47.95p", {48000, 1001}},
    {"47.952p", {48000, 1001}},
    {"48p", {48, 1}},
    {"50p", {50, 1}},
    {"59.94p", {60000, 1001}},
    {"60p", {60, 1}},
    {"100p", {100, 1}},
    {"119.88p", {120000, 1001}},
    {"120p", {120, 1}},
};

// strtod in the "C" locale, whatever the process's numeric locale is.
double readLeadingNumber(const std::string& text) {
  // Created once and kept for the life of the process. A locale with a decimal comma would stop
  // reading "29.97" at the point.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return strtod_l(text.c_str(), nullptr, cLocale);
}

}  // namespace

std::string fixFormatFps(const std::string& text) {
  const auto blank = text.find(' ');
  // Text that starts with a blank is returned whole, since cutting there would leave nothing.
  if (blank == std::string::npos || blank == 0) return text;
  return text.substr(0, blank);
}

EditRate formatFpsToEditRate(const std::string& formatFps) {
  for (const auto& row : kFormatFpsTable) {
    if (formatFps == row.text) return row.rate;
  }
  throw ::util::assertion_failure("valid formatFps");
}

bool isProgressiveFormatFps(const std::string& formatFps) {
  if (!formatFps.empty()) {
    if (formatFps.back() == 'p') return true;
    if (formatFps.back() == 'i') return false;
  }
  throw ::util::assertion_failure("valid formatFps");
}

// The table comes first because its fractions are exact: "29.97p" gives 30000/1001, not 29.97.
// Unlisted texts are parsed, so "72p" gives 72.0 and "72i" 36.0. Empty text gives 0.0, but a text
// ending in neither 'p' nor 'i' still throws, as that check is outside the try.
double getEditRate(const std::string& formatFps) {
  if (formatFps.empty()) return 0.0;
  const std::string text = fixFormatFps(formatFps);
  try {
    const EditRate rate = formatFpsToEditRate(text);
    return static_cast<double>(rate.numerator) / static_cast<double>(rate.denominator);
  } catch (const ::util::assertion_failure&) {}
  const bool progressive = isProgressiveFormatFps(text);
  const double number = readLeadingNumber(text);
  return progressive ? number : number / 2.0;
}

double frameRateFromString(const std::wstring& formatFps) { return getEditRate(KvWideToUtf8(formatFps)); }

// Takes a frame rate: 25.0 interlaced is printed from 50.0 and gets the suffix 'i'.
std::wstring frameRateToString(double rate, bool interlaced) {
  std::wstring text = arvo::util::doubleToString(interlaced ? rate * 2.0 : rate, 0, 3);
  text += interlaced ? L'i' : L'p';
  return text;
}

std::string getTcFps(const std::string& formatFps) {
  std::uint8_t multiplier = 0;
  const std::uint8_t base = timecodeBase(formatFpsToEditRate(fixFormatFps(formatFps)), multiplier);
  dexolib::ostringstream_classic out;
  // Without the cast the 8-bit value would be written as a character instead of a number.
  out << static_cast<unsigned>(base);
  return out.str();
}

bool isHalfStepRate(const EditRate& e) {
  // With a zero denominator and numerator, the products below would all be equal.
  if (e.denominator == 0) return false;
  const std::int64_t n = e.numerator, d = e.denominator;
  // Cross-multiplied to compare fractions exactly, reduced or not: 100/2 matches 50 because 2 * 50
  // == 100.
  return d * 48000 == n * 1001 || d * 48 == n || d * 50 == n || d * 60000 == n * 1001 || d * 60 == n;
}

bool getLtcHalfStep(const std::string& formatFps) {
  return isHalfStepRate(formatFpsToEditRate(fixFormatFps(formatFps)));
}

std::uint16_t roundedTimecodeBase(const EditRate& rate) {
  ::util::require(rate.denominator != 0, "rounded timecode base non-zero edit rate denominator");
  // In 64 bits so that a numerator near the top of the range cannot overflow.
  const std::int64_t rounded = (static_cast<std::int64_t>(rate.numerator) + rate.denominator - 1) / rate.denominator;
  // Rounded up, so 30000/1001 becomes 31000 / 1001 = 30.
  return static_cast<std::uint16_t>(rounded);
}

std::uint8_t timecodeBase(const EditRate& rate, std::uint8_t& multiplier) {
  const std::uint16_t rounded = roundedTimecodeBase(rate);
  std::uint8_t base = 0;
  // The order matters where several bases divide the rate: 120 is a multiple of both 30 and 24 and
  // gets 30, with multiplier 4. A rate of 50 gets base 25 and multiplier 2.
  if (rounded % 30 == 0)
    base = 30;
  else if (rounded % 25 == 0)
    base = 25;
  else if (rounded % 24 == 0)
    base = 24;
  else
    throw ::util::assertion_failure("valid roundedTiemcodeBase");
  multiplier = static_cast<std::uint8_t>(rounded / base);
  return base;
}

}  // namespace arvo::util

namespace util {
double getEditRate(const std::string& formatFps) { return arvo::util::getEditRate(formatFps); }
}  // namespace util
