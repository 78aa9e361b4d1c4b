// Length-value text fields of non-real-time metadata: hexadecimal digits of a BER-style length
// (one byte below 128, else 0x83 and three bytes) followed by the text as ASCII bytes or as
// big-endian UTF-16 units.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>

namespace KORVANEUtils::NRT {

class NRTTextLVParser {
 public:
  // The value length L of a field (errors of the digit conversion propagate).
  static std::uint32_t getLength(const std::string& text);
  // The last 2 x L digits as UTF-16 units, in UTF-8; empty when they do not fit the text.
  static std::string getUnicodeValue(const std::string& text, unsigned long length);
  // The last 2 x L digits as ASCII bytes; a byte above 0x7F throws the numeric-range error.
  static std::string getAsciiValue(const std::string& text, unsigned long length);
  // The text of a field; on any error the error's text goes to standard error and the result is
  // empty. Never throws.
  static std::string GetValue(const std::string& text, bool unicode);

  // Appenders (lower-case digits; the stream's format flags are restored). A length above
  // 16,777,215 throws std::length_error and writes nothing.
  static void writeLength(std::stringstream& out, unsigned long length);
  static void writeUnicodeLV(std::stringstream& out, const std::string& utf8);
  static void writeAsciiLV(std::stringstream& out, const std::string& text);

  // The upper-case field of a text: ASCII when every byte is 0x20 to 0x7F (unicode = false),
  // else the NFC form as UTF-16 (unicode = true). A text too long for the length field throws
  // std::length_error.
  static std::string MakeLV(const std::string& text, bool& unicode);
};

}  // namespace KORVANEUtils::NRT
