#include "arvo/importer/TextConversions.h"

#include <utf8.h>

#include <iterator>
#include <stdexcept>

#include "arvo/importer/ImporterCommon.h"

namespace arvo {

std::u16string to_u16string(const char16_t* text) {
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

}  // namespace arvo
