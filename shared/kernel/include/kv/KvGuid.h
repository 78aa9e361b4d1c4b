// The 16-byte GUID record and its text form "%08x-%04x-%04x-%04x-%02x%02x%02x%02x%02x%02x"
// (36 characters, lower case, no braces).
#pragma once

#include <cstdint>
#include <cstring>

#include "kv/KvString.h"

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);

inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// Text form. The first three groups are the numbers' values, then Data4[0..1], then Data4[2..7].
void KvGuidToString(_KvString<wchar_t>& out, const GUID& guid);
_KvString<wchar_t> KvGuidToString(const GUID& guid);
void KvGuidToStringA(_KvString<char>& out, const GUID& guid);
_KvString<char> KvGuidToStringA(const GUID& guid);

// Reads the text form with the C library's formatted scan (either letter case, blanks before a
// number, shorter groups before a hyphen and trailing text are accepted). A text that does not
// yield all ten numbers leaves out as the all-zero GUID; test with KvStringIsGuid first.
void KvGuidFromString(const _KvString<wchar_t>& text, GUID& out);
void KvGuidFromStringA(const _KvString<char>& text, GUID& out);
// Whether the scan of the text form yields all ten numbers.
bool KvStringIsGuid(const _KvString<wchar_t>& text);
bool KvStringIsGuidA(const _KvString<char>& text);
