// ISO 8601 date-time texts of clip metadata (2014-05-12T10:24:31+09:00).
#pragma once

#include <cstdint>
#include <ctime>
#include <ostream>
#include <string>

namespace arvo::util {

struct Timestamp {
  std::uint16_t year = 0;
  std::uint8_t month = 0;
  std::uint8_t day = 0;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  std::uint8_t quarterMilliseconds = 0;  // units of 4 ms
};

// YYYY-MM-DDTHH:MM:SS.mmm with classic digits; the stream's flags, precision, fill and locale are
// restored afterwards.
template <class CharT>
void writeTimestamp(std::basic_ostream<CharT>& out, const Timestamp& stamp);

// The current UTC time as YYYY-MM-DDTHH:MM:SS+00:00.
std::string createUTCString();

// The zone offset of a text in tm_hour and tm_min (unsigned: the sign goes to zoneSign as "+",
// "-" or "Z"). A text without a time part or a zone gives 0 and leaves zoneSign as it was; a bad
// number writes its error to standard error and gives 0.
std::tm get_timezone_from_utc_string(const std::wstring& text, std::wstring& zoneSign);

// The text's instant in UTC (weekday and day of year filled, tm_isdst -1). Any error (a date
// outside 1400-9999, a bad day, a bad zone) writes one line to standard error and gives the zero
// record.
std::tm get_comparable_date_time_utc_from_string(const std::wstring& text);

}  // namespace arvo::util
