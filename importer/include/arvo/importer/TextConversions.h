// Conversions between the host's UTF-16 paths, the clip readers' wide texts and UTF-8.
#pragma once

#include <string>

namespace arvo {

// The units up to the terminating NUL; a null pointer gives the empty string. No validation.
std::u16string to_u16string(const char16_t* text);

// UTF-16 to UTF-32 (surrogate pairs combined). An unpaired surrogate throws std::range_error
// "wstring_convert: from_bytes error".
std::wstring to_wide(const std::u16string& text);

// UTF-16 to UTF-8. An unpaired surrogate throws std::range_error
// "wstring_convert: to_bytes error".
std::string to_narrow(const std::u16string& text);

// A host's path to the bytes that name the file: UTF-16 to UTF-8, where an unpaired surrogate
// U+DC80-U+DCFF stands for the byte 0x80-0xFF of a file name that is not UTF-8 (the host writes
// such a byte so). Any other unpaired surrogate throws std::range_error
// "wstring_convert: to_bytes error".
std::string to_native_path(const std::u16string& text);

}  // namespace arvo
