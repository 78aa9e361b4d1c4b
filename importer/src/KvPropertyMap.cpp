/*
 * Turns numbers and UTF-8 strings into wide text, one numberText overload per number type, with
 * doubles formatted through a narrow stream.
 */
#include "arvo/importer/xml/KvPropertyMap.h"

#include "arvo/importer/ImporterCommon.h"
#include "dexolib/ClassicStringStream.h"

namespace kv_property_detail {

std::wstring numberText(long long value) { return std::to_wstring(value); }
std::wstring numberText(unsigned long long value) { return std::to_wstring(value); }

std::wstring numberText(double value) {
  dexolib::ostringstream_classic out;
  out << value;
  const std::string text = out.str();
  // Number text is ASCII, so each char widens unchanged.
  return std::wstring(text.begin(), text.end());
}

std::wstring utf8Text(const std::string& text) { return utf8ToWstring(text); }

}  // namespace kv_property_detail
