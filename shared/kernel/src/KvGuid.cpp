/*
 * Converts GUIDs to and from hyphenated hexadecimal text, in wide and narrow characters. Reading
 * goes through scan, which splits the text into ten numbers, and toGuid, which packs them; the
 * validity tests stop after scan and look at its count. Text that does not yield all ten numbers
 * becomes the zero GUID.
 */
#include "kv/KvCommon.h"
#include "kv/KvGuid.h"

#include <cstdio>
#include <cwchar>

namespace {

// Used for both printing and scanning. When scanning, the widths are upper limits, so shorter
// fields and either letter case are accepted, while an opening brace fails at once.
constexpr const wchar_t* kWidePattern = L"%08x-%04x-%04x-%04x-%02x%02x%02x%02x%02x%02x";
constexpr const char* kNarrowPattern = "%08x-%04x-%04x-%04x-%02x%02x%02x%02x%02x%02x";
constexpr int kFields = 10;

struct Scanned {
  unsigned int v[kFields] = {};
  int converted = 0;
};

Scanned scan(const wchar_t* text) {
  Scanned s;
  const int n = std::swscanf(text, kWidePattern, &s.v[0], &s.v[1], &s.v[2], &s.v[3], &s.v[4], &s.v[5], &s.v[6], &s.v[7],
                             &s.v[8], &s.v[9]);
  // Empty input makes the scan return a negative EOF, which is stored as zero conversions.
  s.converted = n < 0 ? 0 : n;
  return s;
}

Scanned scan(const char* text) {
  Scanned s;
  const int n = std::sscanf(text, kNarrowPattern, &s.v[0], &s.v[1], &s.v[2], &s.v[3], &s.v[4], &s.v[5], &s.v[6],
                            &s.v[7], &s.v[8], &s.v[9]);
  s.converted = n < 0 ? 0 : n;
  return s;
}

GUID toGuid(const Scanned& s) {
  GUID g{};
  if (s.converted != kFields) return g;
  g.Data1 = s.v[0];
  g.Data2 = static_cast<std::uint16_t>(s.v[1]);
  g.Data3 = static_cast<std::uint16_t>(s.v[2]);
  // The fourth field covers two bytes, high one first: 0x8a1b becomes 0x8a and 0x1b. Fields 4 to 9
  // then fill Data4[2] to Data4[7].
  g.Data4[0] = static_cast<std::uint8_t>(s.v[3] >> 8);
  g.Data4[1] = static_cast<std::uint8_t>(s.v[3]);
  for (int i = 4; i < kFields; ++i) g.Data4[i - 2] = static_cast<std::uint8_t>(s.v[i]);
  return g;
}

}  // namespace

void KvGuidToString(_KvString<wchar_t>& out, const GUID& g) {
  KvSprintf(out, kWidePattern, g.Data1, unsigned{g.Data2}, unsigned{g.Data3}, unsigned{g.Data4[0]} * 256u + g.Data4[1],
            unsigned{g.Data4[2]}, unsigned{g.Data4[3]}, unsigned{g.Data4[4]}, unsigned{g.Data4[5]},
            unsigned{g.Data4[6]}, unsigned{g.Data4[7]});
}

_KvString<wchar_t> KvGuidToString(const GUID& guid) {
  _KvString<wchar_t> out;
  KvGuidToString(out, guid);
  return out;
}

void KvGuidToStringA(_KvString<char>& out, const GUID& g) {
  // kNarrowPattern's text, digit by digit (analytics events make two a record).
  static constexpr char kHex[] = "0123456789abcdef";
  // Exactly 32 digits and 4 hyphens with no terminator, hence the explicit length in assign.
  char text[36];
  char* at = text;
  const auto put = [&at](std::uint32_t value, int digits) {
    // Highest digit first, keeping leading zeros: put(0xa1b, 4) shifts by 12, 8, 4 and 0 and
    // writes "0a1b".
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) *at++ = kHex[(value >> shift) & 0xF];
  };
  put(g.Data1, 8);
  *at++ = '-';
  put(g.Data2, 4);
  *at++ = '-';
  put(g.Data3, 4);
  *at++ = '-';
  put(std::uint32_t{g.Data4[0]} << 8 | g.Data4[1], 4);
  *at++ = '-';
  for (int i = 2; i < 8; ++i) put(g.Data4[i], 2);
  static_cast<std::basic_string<char>&>(out).assign(text, sizeof text);
}

_KvString<char> KvGuidToStringA(const GUID& guid) {
  _KvString<char> out;
  KvGuidToStringA(out, guid);
  return out;
}

void KvGuidFromString(const _KvString<wchar_t>& text, GUID& out) { out = toGuid(scan(text.c_str())); }
void KvGuidFromStringA(const _KvString<char>& text, GUID& out) { out = toGuid(scan(text.c_str())); }
bool KvStringIsGuid(const _KvString<wchar_t>& text) { return scan(text.c_str()).converted == kFields; }
bool KvStringIsGuidA(const _KvString<char>& text) { return scan(text.c_str()).converted == kFields; }
