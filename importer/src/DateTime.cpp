/*
 * Writes timestamps as text and turns zoned date-time text into UTC values that can be compared.
 * createUTCString fills a Timestamp from the system clock and prints it through writeTimestamp. In
 * the other direction, get_comparable_date_time_utc_from_string takes the zone offset from
 * get_timezone_from_utc_string and the local time from date_time_from_utc_string, then combines
 * them with Boost's calendar types. Parsing errors caught here go to std::cerr and yield zeroed
 * fields instead of reaching the caller.
 */
#include "arvo/importer/DateTime.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/lexical_cast.hpp>

#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <locale>
#include <vector>

#include "arvo/importer/ImporterCommon.h"
#include "dexolib/ClassicStringStream.h"
#include "kv/KvUtil.h"

namespace arvo::util {
namespace {

// The whole text must be a number: "5x" throws, and the caller's catch handles it.
int toInt(const std::wstring& text) { return boost::lexical_cast<int>(text); }

}  // namespace

// The stream's locale, fill, precision and flags are saved first and put back after writing, so
// the caller's formatting carries on as before.
template <class CharT>
void writeTimestamp(std::basic_ostream<CharT>& out, const Timestamp& stamp) {
  const std::ios_base::fmtflags flags = out.flags();
  const std::streamsize precision = out.precision();
  const CharT fill = out.fill();
  const std::locale locale = out.getloc();
  const auto& ctype = std::use_facet<std::ctype<CharT>>(locale);
  // Only the numeric facets become classic, which keeps digit grouping from turning the year 2024
  // into "2,024".
  out.imbue(std::locale(locale, std::locale::classic(), std::locale::numeric));
  out.flags(std::ios_base::dec);
  out.fill(ctype.widen('0'));
  // The casts make the byte-sized fields print as numbers, not characters. The last field counts
  // steps of 4 ms, so 125 prints as .500; values up to 249 fit the three digits.
  out << std::setw(4) << static_cast<unsigned>(stamp.year) << ctype.widen('-') << std::setw(2)
      << static_cast<unsigned>(stamp.month) << ctype.widen('-') << std::setw(2) << static_cast<unsigned>(stamp.day)
      << ctype.widen('T') << std::setw(2) << static_cast<unsigned>(stamp.hour) << ctype.widen(':') << std::setw(2)
      << static_cast<unsigned>(stamp.minute) << ctype.widen(':') << std::setw(2) << static_cast<unsigned>(stamp.second)
      << ctype.widen('.') << std::setw(3) << static_cast<unsigned>(stamp.quarterMilliseconds) * 4u;
  out.imbue(locale);
  out.fill(fill);
  out.precision(precision);
  out.flags(flags);
}

// The template body is visible only here, so other sources can link just these two character
// types.
template void writeTimestamp<char>(std::basic_ostream<char>&, const Timestamp&);
template void writeTimestamp<wchar_t>(std::basic_ostream<wchar_t>&, const Timestamp&);

std::string createUTCString() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  Timestamp stamp;
  stamp.year = static_cast<std::uint16_t>(utc.tm_year + 1900);
  stamp.month = static_cast<std::uint8_t>(utc.tm_mon + 1);
  stamp.day = static_cast<std::uint8_t>(utc.tm_mday);
  stamp.hour = static_cast<std::uint8_t>(utc.tm_hour);
  stamp.minute = static_cast<std::uint8_t>(utc.tm_min);
  stamp.second = static_cast<std::uint8_t>(utc.tm_sec);
  dexolib::ostringstream_classic out;
  writeTimestamp(out, stamp);
  std::string text = out.str();
  // Drops the fraction, so the result looks like 2024-05-01T10:00:00+00:00.
  const auto dot = text.rfind('.');
  if (dot != std::string::npos) text.erase(dot);
  return text + "+00:00";
}

// Returns the offset as unsigned amounts in tm_hour and tm_min, with its direction in zoneSign.
// Text without a zone gives zeros and leaves zoneSign as it was.
std::tm get_timezone_from_utc_string(const std::wstring& text, std::wstring& zoneSign) {
  std::tm result{};
  if (text.empty()) return result;
  try {
    std::vector<std::wstring> parts;
    boost::split(parts, text, boost::is_any_of(L"T"), boost::token_compress_on);
    if (parts.size() < 2) return result;
    // Only the part after T is searched, because the date has hyphens of its own.
    const std::wstring& timePart = parts[1];
    for (wchar_t sign : {L'+', L'-', L'Z'}) {
      if (timePart.find(sign) != std::wstring::npos) zoneSign.assign(1, sign);
    }
    std::vector<std::wstring> pieces;
    boost::split(pieces, timePart, boost::is_any_of(L"-+Z"), boost::token_compress_on);
    if (pieces.size() < 2) return result;
    std::vector<std::wstring> zone;
    boost::split(zone, pieces[1], boost::is_any_of(L":"));
    if (zone.size() == 2) {
      result.tm_hour = toInt(zone[0]);
      // A zone may be written 05:30, 0530 or 05. After Z the piece is empty and the offset stays
      // zero.
      result.tm_min = toInt(zone[1]);
    } else if (zone.size() == 1 && !zone[0].empty()) {
      result.tm_hour = toInt(zone[0].substr(0, 2));
      if (zone[0].size() >= 3) result.tm_min = toInt(zone[0].substr(2, 2));
    }
  } catch (const std::exception& error) {
    std::cerr << error.what() << std::endl;
    // Clears both fields so that a zone such as 05:xx does not leave a half-read offset of five
    // hours.
    result.tm_hour = 0;
    result.tm_min = 0;
  }
  return result;
}

std::tm get_comparable_date_time_utc_from_string(const std::wstring& text) {
  namespace bg = boost::gregorian;
  namespace bp = boost::posix_time;
  try {
    std::wstring sign;
    const std::tm zone = get_timezone_from_utc_string(text, sign);
    const std::tm local = date_time_from_utc_string(text);
    // Checked before the calendar types see them: they keep only 16 bits of each value.
    const long year = static_cast<long>(local.tm_year) + 1900;
    // Without this check a year of 67560 would be cut to 2024 and pass as valid. The throws end in
    // the catch below.
    if (year < 1400 || year > 9999) throw bg::bad_year();
    if (local.tm_mon < 0 || local.tm_mon > 11) throw bg::bad_month();
    if (local.tm_mday < 1 || local.tm_mday > 31) throw bg::bad_day_of_month();
    const bg::date date(static_cast<unsigned short>(year), static_cast<unsigned short>(local.tm_mon + 1),
                        static_cast<unsigned short>(local.tm_mday));
    bp::ptime time(date, bp::hours(local.tm_hour) + bp::minutes(local.tm_min) + bp::seconds(local.tm_sec));
    const bp::time_duration offset = zone.tm_hour < 0 || zone.tm_min < 0
                                         ? -(bp::hours(std::abs(zone.tm_hour)) + bp::minutes(std::abs(zone.tm_min)))
                                         : bp::hours(zone.tm_hour) + bp::minutes(zone.tm_min);
    // Local time is ahead of UTC for a plus sign, so the offset is subtracted:
    // 2024-03-01T01:00:00+05:30 becomes 19:30 on 29 February. With Z or no sign the time stays as
    // it is.
    if (sign == L"+")
      time -= offset;
    else if (sign == L"-")
      time += offset;
    std::tm utc = bp::to_tm(time);
    utc.tm_isdst = -1;
    return utc;
  } catch (const std::exception& error) {
    std::cerr << error.what() << std::endl;
  }
  // A failure is recognisable by tm_mday 0, which no converted date has.
  return std::tm{};
}

}  // namespace arvo::util
