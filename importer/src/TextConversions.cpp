/*
 * Converts UTF-16 text to wide strings, UTF-8 and native path bytes. Malformed input surfaces as
 * std::range_error, except that the path conversion turns the low surrogates DC80 to DCFF into raw
 * bytes when they stand alone.
 */
#include "arvo/importer/TextConversions.h"

#include <utf8.h>

#include <iterator>
#include <stdexcept>

#include "arvo/importer/ImporterCommon.h"

namespace arvo {

std::u16string to_u16string(const char16_t* text) {
  // Building a std::u16string from a null pointer is undefined, so null becomes the empty text.
  if (text == nullptr) return {};
  return std::u16string(text);
}

std::wstring to_wide(const std::u16string& text) {
  // Valid UTF-16 yields only scalar values up to U+10FFFF, which wchar_t holds as they are.
  std::wstring out;
  try {
    std::string utf8;
    utf8::utf16to8(text.begin(), text.end(), std::back_inserter(utf8));
    utf8::utf8to32(utf8.begin(), utf8.end(), std::back_inserter(out));
  } catch (const utf8::exception&) {
    throw std::range_error("wstring_convert: from_bytes error");
  }
  return out;
}

std::string to_narrow(const std::u16string& text) {
  std::string out;
  try {
    utf8::utf16to8(text.begin(), text.end(), std::back_inserter(out));
  } catch (const utf8::exception&) {
    throw std::range_error("wstring_convert: to_bytes error");
  }
  return out;
}

std::string to_native_path(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // The pre-increment consumes the low half too: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
      // 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (c >= 0xDC80 && c <= 0xDCFF) {
      out.push_back(static_cast<char>(c - 0xDC00));  // a byte of a name that is not UTF-8
      continue;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // This range overlaps the raw-byte one, so it must be tested after it.
      throw std::range_error("wstring_convert: to_bytes error");
    }
    utf8::append(c, std::back_inserter(out));
  }
  return out;
}

}  // namespace arvo
