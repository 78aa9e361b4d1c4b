/*
 * Converts between text and length-value fields written as hexadecimal digits: a length, then that
 * many bytes of value. MakeLV chooses single bytes or UTF-16 units, writes length and value into
 * one stringstream, and reports its choice through the unicode argument. GetValue needs the same
 * flag back, because nothing in the digits records the choice. Reading turns failures into an
 * empty string, while writing lets exceptions reach the caller.
 */
#include "arvo/importer/NRTTextLVParser.h"

#include <boost/numeric/conversion/cast.hpp>
#include <utf8.h>

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <locale>
#include <stdexcept>
#include <vector>

#include "arvo/importer/ImporterCommon.h"
#include "arvo/importer/LtcValue.h"
#include "arvo/importer/TextNormalize.h"

namespace KORVANEUtils::NRT {
namespace {

// The largest value the three length bytes of the long form can carry.
constexpr unsigned long kMaxValueBytes = 0xFFFFFF;

// Index of the first value digit: the value is the last 2 x L digits of the text. npos-like
// (not below the size) when they do not fit.
std::size_t valueStart(const std::string& text, unsigned long length) {
  // The subtraction wraps to a huge index when the text is too short, and the callers' start >=
  // text.size() test then yields an empty value. For "03414243" and length 3 the result is 8 - 6 =
  // 2.
  return static_cast<std::size_t>(text.size() - 2 * static_cast<std::size_t>(length));
}

// Writes plain hexadecimal digits whatever flags the caller set (no base prefix, no sign), and
// restores the stream's format flags when it goes out of scope.
class FlagsScope {
 public:
  explicit FlagsScope(std::ios_base& stream) : stream_(stream), flags_(stream.flags()) {
    stream.flags(std::ios_base::hex | std::ios_base::right);
  }
  ~FlagsScope() { stream_.flags(flags_); }
  FlagsScope(const FlagsScope&) = delete;
  FlagsScope& operator=(const FlagsScope&) = delete;

 private:
  std::ios_base& stream_;
  std::ios_base::fmtflags flags_;
};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of the digit group at [i, i + width) (shorter at the end of the text), read as
// hexTextToInt reads it; plain digits are read directly.
int groupValue(const std::string& text, std::size_t i, std::size_t width) {
  const std::size_t end = std::min(text.size(), i + width);
  int value = 0;
  for (std::size_t k = i; k < end; ++k) {
    const int digit = hexDigit(text[k]);
    if (digit < 0) return arvo::util::hexTextToInt(text.substr(i, width));
    value = value * 16 + digit;
  }
  if (end == i) return arvo::util::hexTextToInt(std::string());
  return value;
}

}  // namespace

std::uint32_t NRTTextLVParser::getLength(const std::string& text) {
  using arvo::util::hexTextToInt;
  // After a leading 8 the second digit counts the length bytes: "83000005" has the three groups
  // 00, 00 and 05, so the length is 5. A group that would start past the end of the text makes
  // substr throw, which GetValue catches.
  if (!text.empty() && text[0] == '8') {
    const int count = hexTextToInt(text.substr(1, 1));
    if (count < 1) return 0;
    std::uint32_t length = 0;
    for (int k = 1; k <= count; ++k) {
      const auto group = text.substr(static_cast<std::size_t>(2 * k), 2);
      length = length * 256u + static_cast<std::uint32_t>(hexTextToInt(group));
    }
    return length;
  }
  return static_cast<std::uint32_t>(hexTextToInt(text.substr(0, 2)));
}

std::string NRTTextLVParser::getAsciiValue(const std::string& text, unsigned long length) {
  std::string value;
  const std::size_t start = valueStart(text, length);
  if (start >= text.size()) return value;
  for (std::size_t i = start; i < text.size(); i += 2) {
    const int byte = groupValue(text, i, 2);
    // The checked cast throws for a byte above 127, so one such byte makes GetValue return an
    // empty string instead of a partly decoded value.
    value.push_back(static_cast<char>(boost::numeric_cast<signed char>(byte)));
  }
  return value;
}

std::string NRTTextLVParser::getUnicodeValue(const std::string& text, unsigned long length) {
  std::string value;
  const std::size_t start = valueStart(text, length);
  if (start >= text.size()) return value;
  std::vector<std::uint16_t> units;
  for (std::size_t i = start; i < text.size(); i += 4) {
    units.push_back(static_cast<std::uint16_t>(groupValue(text, i, 4)));
  }
  // Joins surrogate pairs into one code point and throws on an unpaired surrogate. The digits 00E9
  // become the two bytes C3 A9.
  utf8::utf16to8(units.begin(), units.end(), std::back_inserter(value));
  return value;
}

std::string NRTTextLVParser::GetValue(const std::string& text, bool unicode) {
  if (text.empty()) return {};
  try {
    const std::uint32_t length = getLength(text);
    return unicode ? getUnicodeValue(text, length) : getAsciiValue(text, length);
  } catch (const std::exception& error) {
    std::cerr << error.what() << std::endl;
  } catch (...) {
    std::cerr << "unknown error" << std::endl;
  }
  return {};
}

void NRTTextLVParser::writeLength(std::stringstream& out, unsigned long length) {
  if (length > kMaxValueBytes) {
    throw std::length_error("length-value text longer than 16777215 bytes");
  }
  FlagsScope flags(out);
  out << std::setfill('0');
  // Lengths up to 127 take one byte, so their first digit is at most 7 and getLength cannot
  // mistake them for the long form. Length 5 gives "05"; 200 gives "83" followed by 0000c8.
  if (length < 128) {
    out << std::setw(2) << length;
    return;
  }
  out << "83";
  for (int shift : {16, 8, 0}) out << std::setw(2) << ((length >> shift) & 0xFF);
}

void NRTTextLVParser::writeAsciiLV(std::stringstream& out, const std::string& text) {
  // The length goes first, and it throws before anything is written when the text is too long.
  writeLength(out, text.size());
  FlagsScope flags(out);
  out << std::setfill('0');
  for (char c : text) out << std::setw(2) << static_cast<unsigned>(static_cast<unsigned char>(c));
}

void NRTTextLVParser::writeUnicodeLV(std::stringstream& out, const std::string& utf8) {
  std::vector<std::uint16_t> units;
  for (auto it = utf8.begin(); it != utf8.end();) {
    const std::uint32_t cp = utf8::next(it, utf8.end());
    if (cp < 0x10000) {
      units.push_back(static_cast<std::uint16_t>(cp));
    } else {
      // 0xD7C0 is 0xD800 less 0x40, which takes off the 0x10000 offset in the same addition.
      // U+1F600 gives 0xD7C0 + 0x7D = 0xD83D, then 0xDC00 | 0x200 = 0xDE00.
      units.push_back(static_cast<std::uint16_t>(0xD7C0 + (cp >> 10)));
      units.push_back(static_cast<std::uint16_t>(0xDC00 | (cp & 0x3FF)));
    }
  }
  // The length counts bytes, not units or characters, so the units have to be collected before it
  // can be written.
  writeLength(out, 2 * units.size());
  FlagsScope flags(out);
  out << std::setfill('0');
  for (std::uint16_t unit : units) out << std::setw(4) << unit;
}

std::string NRTTextLVParser::MakeLV(const std::string& text, bool& unicode) {
  unicode = false;
  for (char c : text) {
    // As a signed char, a byte from 0x80 up is negative, so this one test catches control
    // characters and all non-ASCII bytes. Those are just the bytes getAsciiValue would refuse,
    // plus the control characters.
    if (static_cast<signed char>(c) < 32) {
      unicode = true;
      break;
    }
  }
  std::stringstream out;
  if (unicode)
    writeUnicodeLV(out, arvo::string::normalize(text));
  else
    writeAsciiLV(out, text);
  std::string field = out.str();
  const std::locale global;
  // Only the digits a to f can change, since the field holds nothing but hexadecimal digits by
  // now: "AB" has become "024142".
  for (char& c : field) c = std::toupper(c, global);
  return field;
}

}  // namespace KORVANEUtils::NRT
