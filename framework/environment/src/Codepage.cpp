// Conversion into the legacy Mac encodings through the C library's iconv. Where the iconv
// encoding and the Mac table disagree, a small substitution table brings them together:
//  - Mac Roman is glibc's MACINTOSH, except that the Mac table puts U+2206 INCREMENT at 0xC6
//    and U+F8FF (the maker's logo) at 0xF0, where glibc has U+0394 and U+E01E;
//  - Mac Japanese is glibc's SHIFT_JIS (JIS X 0208), without the fullwidth cent, pound and not
//    signs that glibc also accepts (the Mac table has only U+00A2, U+00A3 and U+00AC there);
//  - Mac Simplified Chinese is glibc's EUC-CN (GB 2312).
#include "zenoth/module/Codepage.h"

#include <errno.h>
#include <iconv.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "kv/KvCommon.h"
#include "zenoth/core/HostLanguage.h"
#include "zenoth/module/Language.h"
#include "zenoth/module/Translation.h"

namespace zenoth::module {
namespace {

constexpr char32_t kUnencodable = 0xFFFFFFFF;

struct Substitution {
  char32_t from;
  char32_t to;  // kUnencodable: the encoding has no such character
};

constexpr Substitution kMacRomanSubstitutions[] = {
    {0x2206, 0x0394}, {0xF8FF, 0xE01E}, {0x0394, kUnencodable}, {0xE01E, kUnencodable}};
constexpr Substitution kMacJapaneseSubstitutions[] = {
    {0xFFE0, kUnencodable}, {0xFFE1, kUnencodable}, {0xFFE2, kUnencodable}};

struct EncodingInfo {
  const char* iconvName;
  const Substitution* substitutions;
  std::size_t substitutionCount;
};

enum EncodingSlot : std::size_t { kSlotRoman, kSlotJapanese, kSlotChinese, kSlotCount };

constexpr EncodingInfo kEncodings[kSlotCount] = {
    {"MACINTOSH", kMacRomanSubstitutions, std::size(kMacRomanSubstitutions)},
    {"SHIFT_JIS", kMacJapaneseSubstitutions, std::size(kMacJapaneseSubstitutions)},
    {"EUC-CN", nullptr, 0},
};

EncodingSlot slotFor(int encoding) {
  switch (encoding) {
    case kEncodingMacJapanese: return kSlotJapanese;
    case kEncodingMacChineseSimplified: return kSlotChinese;
    default: return kSlotRoman;
  }
}

// One conversion descriptor per encoding, opened on first use and used under the lock.
class Converters {
 public:
  ~Converters() {
    for (iconv_t cd : converters_)
      if (cd != invalid()) iconv_close(cd);
  }
  std::mutex mutex;
  // Null when the C library lacks the encoding. Call with the mutex held.
  iconv_t get(EncodingSlot slot) {
    iconv_t& cd = converters_[slot];
    if (cd == invalid()) cd = iconv_open(kEncodings[slot].iconvName, "UTF-32LE");
    return cd == invalid() ? nullptr : cd;
  }

 private:
  static iconv_t invalid() { return reinterpret_cast<iconv_t>(-1); }
  std::array<iconv_t, kSlotCount> converters_{invalid(), invalid(), invalid()};
};

Converters& converters() {
  static Converters instance;
  return instance;
}

bool isScalarValue(wchar_t c) {
  const auto v = static_cast<std::uint32_t>(c);
  return v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF);
}

void appendUtf32Le(std::vector<char>& out, char32_t c) {
  out.push_back(static_cast<char>(c & 0xFF));
  out.push_back(static_cast<char>((c >> 8) & 0xFF));
  out.push_back(static_cast<char>((c >> 16) & 0xFF));
  out.push_back(static_cast<char>((c >> 24) & 0xFF));
}

std::string convertOrFailureText(const std::wstring& text) {
  std::string out;
  if (!convertToLegacyEncoding(text, codepage_for_locale(zenoth::core::get_premiere_language()), out))
    return std::string(kCharsetConversionError);
  return out;
}

}  // namespace

bool convertToLegacyEncoding(const std::wstring& text, int encoding, std::string& out) {
  out.clear();
  const EncodingSlot slot = slotFor(encoding);
  const EncodingInfo& info = kEncodings[slot];

  // ASCII is itself in Mac Roman: the English texts of registration need no converter (opening
  // one loads two of the C library's conversion modules).
  if (slot == kSlotRoman) {
    std::size_t ascii = 0;
    while (ascii < text.size() && static_cast<std::uint32_t>(text[ascii]) < 0x80) ++ascii;
    if (ascii == text.size()) {
      for (wchar_t c : text) {
        if (c == L'\0') break;  // the text ends at a NUL, as the converted text does
        out.push_back(static_cast<char>(c));
      }
      return true;
    }
  }

  std::vector<char> input;
  input.reserve(text.size() * 4);
  for (wchar_t element : text) {
    if (!isScalarValue(element)) return false;
    char32_t c = static_cast<char32_t>(element);
    for (std::size_t i = 0; i < info.substitutionCount; ++i) {
      if (info.substitutions[i].from == c) {
        c = info.substitutions[i].to;
        break;
      }
    }
    if (c == kUnencodable) return false;
    appendUtf32Le(input, c);
  }
  if (input.empty()) return true;

  // Two bytes per character at most in these encodings; one more for safety.
  std::string buffer(text.size() * 2 + 1, '\0');
  char* in = input.data();
  std::size_t inLeft = input.size();
  char* outPtr = buffer.data();
  std::size_t outLeft = buffer.size();
  {
    Converters& all = converters();
    std::lock_guard<std::mutex> lock(all.mutex);
    iconv_t cd = all.get(slot);
    if (cd == nullptr) return false;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0) return false;
    if (iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) return false;
  }
  buffer.resize(buffer.size() - outLeft);

  const std::size_t zero = buffer.find('\0');
  if (zero != std::string::npos) buffer.resize(zero);
  out = std::move(buffer);
  return true;
}

std::string utf8_to_system_codepage(std::wstring text, bool /*flag*/) { return convertOrFailureText(text); }

std::string utf8_to_system_codepageEx(std::wstring text, bool flag) {
  return convertOrFailureText(utf8_to_system_codepage_direct(std::move(text), flag));
}

}  // namespace zenoth::module
