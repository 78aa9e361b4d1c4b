// Small conversions between values and text: free file names "name (2).ext", decimal text of a
// double, ISO 8601 date and time texts to and from the C library's tm record, and a tolerant
// decimal reader.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <unordered_set>

#include "kv/KvString.h"

namespace arvo::util {

// The path itself, or "<stem> (n)<extension>" for the first n from 1 on, whichever names no
// existing regular file and is not in taken; the result is added to taken. Callers sharing one
// set between threads lock around the call.
_KvString<wchar_t> makeUniqueFilename(const _KvString<wchar_t>& path, std::unordered_set<_KvString<wchar_t>>& taken);

// "%.*f" of value; with trim, trailing '0's and then trailing '.'/',' are removed from a text
// that has a decimal point or comma ("2.500" -> "2.5", "2.000" -> "2", "100" stays).
_KvString<wchar_t> doubleToString(double value, std::int32_t precision, bool trim);
// Formatted with the larger count of decimals; trailing zeros are removed down to the smaller
// count (a negative smaller count keeps every decimal).
_KvString<wchar_t> doubleToString(double value, std::int32_t decimalsA, std::int32_t decimalsB);

// Reads YYYY-MM-DD, YYYY-MM or YYYYMMDD into tm_year, tm_mon and tm_mday. A text that does not
// read leaves the record as it was (and a conversion error is written to standard error).
void date_from_utc_string(const std::wstring& text, std::tm& record);
// Reads HH:MM:SS, HH:MM or HHMMSS (a zone designator or offset is cut off, not applied) into
// tm_hour, tm_min and tm_sec, on the same terms.
void time_from_utc_string(const std::wstring& text, std::tm& record);
// A zeroed record filled from "<date>T<time>".
std::tm date_time_from_utc_string(const std::wstring& text);
// "%Y-%m-%dT%H:%M:%S" of the record's fields as they are.
std::wstring utc_string_from_date_time(const std::tm& record);

// Reads a decimal number with the global locale's decimal point and thousands separator.
// Trailing blanks, tabs and '%' are cut off in text itself. Returns 0 when the whole text was
// read, else the character at which reading stopped (see the source for the exact rules).
std::int32_t myatof(wchar_t* text, double* result);

}  // namespace arvo::util
