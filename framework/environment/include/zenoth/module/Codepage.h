// Wide UI texts to narrow texts in the legacy Mac encoding of the host UI language, as the
// editor takes parameter names and option lists: Mac Japanese for "ja_JP", Mac Simplified Chinese
// for "zh_CN", Mac Roman otherwise.
#pragma once

#include <string>
#include <string_view>

namespace zenoth::module {

// What a conversion gives in place of a text that the encoding cannot hold.
inline constexpr std::string_view kCharsetConversionError = "Charset Conversion Error";

// The text converted unchanged. The whole text is converted and the result ends at its first zero
// byte; a character that the encoding lacks, or an element that is no Unicode scalar value, makes
// the result kCharsetConversionError. The flag is not read.
std::string utf8_to_system_codepage(std::wstring text, bool flag = false);
// The text first translated into the host language (utf8_to_system_codepage_direct), then
// converted as above.
std::string utf8_to_system_codepageEx(std::wstring text, bool flag = false);

// The conversion itself, into one of the encodings numbered in Language.h (kEncodingMacRoman,
// kEncodingMacJapanese, kEncodingMacChineseSimplified; any other number is taken as Mac Roman).
// Returns false and leaves out empty when the text does not convert; out is cut at its first zero.
bool convertToLegacyEncoding(const std::wstring& text, int encoding, std::string& out);

}  // namespace zenoth::module
