#include "arvo/metadata/xml/XmlCharacters.h"

namespace arvo::metadata {

namespace {

// The code point of the character reference whose number starts at text[i] (after "&#"), or a
// value XML allows when it is no well-formed reference (the parser then judges it).
unsigned long referencedCharacter(std::string_view text, std::size_t i) {
  constexpr unsigned long kAllowed = 0x20;
  constexpr unsigned long kBeyond = 0x110000;
  const bool hex = i < text.size() && text[i] == 'x';
  if (hex) ++i;
  unsigned long code = 0;
  std::size_t digits = 0;
  for (; i < text.size() && text[i] != ';'; ++i, ++digits) {
    const char c = text[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return kAllowed;
    code = code * (hex ? 16 : 10) + static_cast<unsigned long>(digit);
    if (code >= kBeyond) code = kBeyond;  // stays beyond, without overflowing
  }
  return digits == 0 || i == text.size() ? kAllowed : code;
}

bool startsWith(std::string_view text, std::size_t i, std::string_view prefix) {
  return text.compare(i, prefix.size(), prefix) == 0;
}

}  // namespace

std::size_t firstForbiddenXmlCharacter(std::string_view text) {
  // Inside a comment or CDATA section: the text that ends it.
  std::string_view closing;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20) {
      if (!isXmlCharacter(byte)) return i;
      continue;
    }
    if (byte == 0xEF && startsWith(text, i + 1, "\xBF") && i + 2 < text.size() &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
      return i;  // U+FFFE, U+FFFF
    }
    if (!closing.empty()) {
      if (startsWith(text, i, closing)) {
        i += closing.size() - 1;
        closing = {};
      }
      continue;
    }
    if (byte == '<') {
      if (startsWith(text, i, "<!--")) {
        closing = "-->";
        i += 3;
      } else if (startsWith(text, i, "<![CDATA[")) {
        closing = "]]>";
        i += 8;
      }
    } else if (byte == '&' && startsWith(text, i, "&#") && !isXmlCharacter(referencedCharacter(text, i + 2))) {
      return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace arvo::metadata
