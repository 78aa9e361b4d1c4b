#include "kv/KvCommon.h"
#include "kv/KvUtil.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/lexical_cast.hpp>

#include <climits>
#include <cwchar>
#include <exception>
#include <iomanip>
#include <iostream>
#include <locale>
#include <sstream>
#include <vector>

#include "kv/KvFileSystem.h"
#include "kv/KvPath.h"

namespace arvo::util {
namespace {

using Parts = std::vector<std::wstring>;

Parts split(const std::wstring& text, const wchar_t* separators) {
  Parts parts;
  boost::algorithm::split(parts, text, boost::algorithm::is_any_of(separators), boost::algorithm::token_compress_on);
  return parts;
}

// Decimal digits with an optional sign; throws boost::bad_lexical_cast otherwise.
std::int32_t toInt(const std::wstring& text) { return boost::lexical_cast<std::int32_t>(text); }

// The characters from index `from` on, at most two; empty when the text is shorter.
std::wstring twoFrom(const std::wstring& text, std::size_t from) {
  return from < text.size() ? text.substr(from, 2) : std::wstring();
}

// The trailing zeros that the bias term of myatof stands for.
constexpr double kMyatofBias = 5e-12;

}  // namespace

_KvString<wchar_t> makeUniqueFilename(const _KvString<wchar_t>& path, std::unordered_set<_KvString<wchar_t>>& taken) {
  const _KvString<wchar_t> stem = arvo::path::ReplaceExtension(path, L"");
  const _KvString<wchar_t> extension = arvo::path::GetExtension(path);
  _KvString<wchar_t> candidate = path;
  // An address counts as present without looking, so only the set can tell for it.
  const bool address = KvFileSystem::isStreamingBased(path);
  for (int counter = 1;
       counter < INT_MAX && ((!address && arvo::file::exists(candidate)) || taken.count(candidate) != 0); ++counter) {
    KvSprintf(candidate, L"%ls (%d)%ls", stem.c_str(), counter, extension.c_str());
  }
  taken.insert(candidate);
  return candidate;
}

_KvString<wchar_t> doubleToString(double value, std::int32_t precision, bool trim) {
  _KvString<wchar_t> text;
  KvSprintf(text, L"%.*f", precision, value);
  if (trim && text.find_first_of(L".,") != _KvString<wchar_t>::npos) {
    while (!text.empty() && text.back() == L'0') text.pop_back();
    while (!text.empty() && (text.back() == L'.' || text.back() == L',')) text.pop_back();
  }
  return text;
}

_KvString<wchar_t> doubleToString(double value, std::int32_t decimalsA, std::int32_t decimalsB) {
  const std::int32_t most = std::max(decimalsA, decimalsB);
  const std::int32_t least = std::min(decimalsA, decimalsB);
  _KvString<wchar_t> text;
  KvSprintf(text, L"%.*f", most, value);
  // Unsigned on purpose: a negative count keeps every decimal.
  const auto kept = static_cast<std::size_t>(static_cast<std::int64_t>(least) + (least > 0 ? 1 : 0));
  _KvString<wchar_t> fraction = arvo::path::GetExtension(text);
  while (fraction.size() > kept && (fraction.back() == L'0' || fraction.back() == L'.')) fraction.pop_back();
  return arvo::path::ReplaceExtension(text, fraction);
}

void date_from_utc_string(const std::wstring& text, std::tm& record) {
  if (text.empty()) return;
  try {
    const Parts parts = split(text, L"-");
    if (parts.size() > 3) return;
    std::int32_t year = 0, month = 0, day = 0;
    if (parts.size() == 1) {
      year = toInt(text.substr(0, 4));
      if (text.size() >= 5) month = toInt(twoFrom(text, 4));
      if (text.size() >= 7) day = toInt(twoFrom(text, 6));
    } else {
      year = toInt(parts[0]);
      month = toInt(parts[1]);
      if (parts.size() == 3) day = toInt(parts[2]);
    }
    record.tm_year = year - 1900;
    record.tm_mon = month < 1 ? 0 : month - 1;
    record.tm_mday = day;
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
  }
}

void time_from_utc_string(const std::wstring& text, std::tm& record) {
  if (text.empty()) return;
  try {
    const std::wstring clock = split(text, L"-+Z").front();
    const Parts parts = split(clock, L":");
    if (parts.size() > 3) return;
    std::int32_t hour = 0, minute = 0, second = 0;
    if (parts.size() == 1) {
      if (!clock.empty()) {
        hour = toInt(clock.substr(0, 2));
        if (clock.size() >= 3) minute = toInt(twoFrom(clock, 2));
        if (clock.size() >= 5) second = toInt(twoFrom(clock, 4));
      }
    } else {
      hour = toInt(parts[0]);
      minute = toInt(parts[1]);
      if (parts.size() == 3) second = toInt(parts[2]);
    }
    record.tm_hour = hour;
    record.tm_min = minute;
    record.tm_sec = second;
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
  }
}

std::tm date_time_from_utc_string(const std::wstring& text) {
  std::tm record{};
  if (text.empty()) return record;
  const Parts parts = split(text, L"T");
  date_from_utc_string(parts[0], record);
  if (parts.size() > 1) time_from_utc_string(parts[1], record);
  return record;
}

std::wstring utc_string_from_date_time(const std::tm& record) {
  std::wostringstream out;
  out << std::put_time(&record, L"%Y-%m-%dT%H:%M:%S");
  return out.str();
}

// Reading rules: leading blanks and tabs are skipped; a leading '-' makes the number negative;
// digits accumulate, thousands separators are skipped; only the last decimal point starts the
// fraction (an earlier one adds nothing). A character that is none of these stops reading and is
// returned, with the unsigned integer read so far as the result. A blank or tab stops reading and
// the character after it is returned. Every other end gives the signed value plus a bias of
// 5e-12 of the same sign.
std::int32_t myatof(wchar_t* text, double* result) {
  double ignored = 0;
  if (result == nullptr) result = &ignored;
  *result = 0;
  if (text == nullptr) return 0;

  const auto& punct = std::use_facet<std::numpunct<wchar_t>>(std::locale());
  const wchar_t point = punct.decimal_point();
  const wchar_t thousands = punct.thousands_sep();

  wchar_t* p = text;
  while (*p == L' ' || *p == L'\t') ++p;
  if (*p == L'\0') return 0;
  std::size_t length = std::wcslen(p);
  while (length > 0 && (p[length - 1] == L' ' || p[length - 1] == L'\t' || p[length - 1] == L'%')) {
    p[--length] = L'\0';
  }
  const wchar_t* lastPoint = std::wcsrchr(p, point);

  bool negative = false;
  if (*p == L'-') {
    negative = true;
    ++p;
  }
  double value = 0;
  const auto finish = [&](wchar_t stop) {
    *result = negative ? -value - kMyatofBias : value + kMyatofBias;
    return static_cast<std::int32_t>(stop);
  };

  while (*p != L'\0') {
    const wchar_t c = *p;
    if (p == lastPoint) {
      ++p;
      double divisor = 10;
      for (; *p >= L'0' && *p <= L'9'; ++p, divisor *= 10) value += (*p - L'0') / divisor;
      return finish(*p);
    }
    if (c >= L'0' && c <= L'9') {
      value = value * 10 + (c - L'0');
      *result = value;
    } else if (c == L' ' || c == L'\t') {
      return finish(p[1]);
    } else if (c != thousands && c != point) {
      *result = value;
      return static_cast<std::int32_t>(c);
    }
    ++p;
  }
  return finish(L'\0');
}

}  // namespace arvo::util
