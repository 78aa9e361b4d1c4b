/*
 * Converts between UTF-8 and wide text, fills strings from raw C pointers, formats printf-style
 * text and hashes byte blocks. The variadic and va_list entry points hand their arguments to
 * kv_vformat_wide or kv_vformat_narrow, which measure the result first and then print it into a
 * buffer of that size, inside a KvUtf8CtypeScope. Failed conversions and formats leave an empty
 * string, and the formatters return 0, so a caller cannot tell failure from empty text.
 */
#include "kv/KvCommon.h"
#include "kv/KvString.h"

#include <utf8.h>

#include <cstdio>
#include <cwchar>
#include <memory>
#include <vector>

#include "KvLocale.h"

namespace {

constexpr int kFirstWideCapacity = 1024;
constexpr int kWideTrials = 10;  // 1024 .. 524,288 characters

}  // namespace

std::wstring utf8ToWstring(const std::string& utf8) {
  std::wstring out;
  try {
    auto it = utf8.begin();
    const auto end = utf8.end();
    out.reserve(utf8.size());
    while (it != end) out.push_back(static_cast<wchar_t>(utf8::next(it, end)));
  } catch (const utf8::exception&) {
    // One malformed sequence drops the whole text, not just the bad part.
    return std::wstring();
  }
  return out;
}

std::string KvWideToUtf8(const _KvString<wchar_t>& wide) {
  std::string out;
  out.reserve(wide.size());
  for (wchar_t ch : wide) {
    const auto cp = static_cast<std::int64_t>(ch);
    // A surrogate or a value outside Unicode empties the whole result; the unchecked append below
    // relies on this test.
    if (cp < 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::string();
    utf8::unchecked::append(static_cast<std::uint32_t>(cp), std::back_inserter(out));
  }
  return out;
}

void kvassign(std::wstring& target, const wchar_t* source) {
  if (source == nullptr) {
    target.clear();
    return;
  }
  target = std::wstring(source);  // copied out first: source may point into target
}

void kvassign(std::string& target, const char* source) {
  if (source == nullptr) {
    target.clear();
    return;
  }
  target = std::string(source);
}

void kvassign(std::wstring& target, const char* utf8Source) {
  if (utf8Source == nullptr || *utf8Source == '\0') {
    target.clear();
    return;
  }
  target = utf8ToWstring(std::string(utf8Source));
}

void kvassign(std::string& target, const wchar_t* source) {
  if (source == nullptr || *source == L'\0') {
    target.clear();
    return;
  }
  target = KvWideToUtf8(_KvString<wchar_t>(source));
}

int kv_vformat_wide_length(const wchar_t* format, va_list args) {
  if (format == nullptr) return -1;
  KvUtf8CtypeScope utf8;
  int capacity = kFirstWideCapacity;
  // vswprintf reports a short buffer only as a negative value, not the size needed, so the buffer
  // doubles until text and terminator fit. The last trial has 524,288 characters, so 524,287 is
  // the longest text; a format that cannot be converted also runs through all ten trials before
  // -1.
  for (int trial = 0; trial < kWideTrials; ++trial, capacity *= 2) {
    std::vector<wchar_t> buffer(static_cast<std::size_t>(capacity), L'\0');
    // Each trial reads the arguments from the start, and the caller's args stay unread for its own
    // printing pass.
    va_list copy;
    va_copy(copy, args);
    const int n = std::vswprintf(buffer.data(), buffer.size(), format, copy);
    va_end(copy);
    if (n >= 0) return n;
  }
  return -1;
}

int kv_vformat_wide(std::wstring& out, const wchar_t* format, va_list args) {
  const int length = kv_vformat_wide_length(format, args);
  if (length <= 0) {
    out.clear();
    return 0;
  }
  KvUtf8CtypeScope utf8;
  std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1, L'\0');
  const int n = std::vswprintf(buffer.data(), buffer.size(), format, args);
  if (n <= 0) {
    out.clear();
    return 0;
  }
  // The text reaches out only here, after printing, so an argument may point into out's old text.
  out.assign(buffer.data(), static_cast<std::size_t>(length));
  return n;
}

int kv_vformat_narrow(std::string& out, const char* format, va_list args) {
  if (format == nullptr) {
    out.clear();
    return 0;
  }
  KvUtf8CtypeScope utf8;
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) {
    out.clear();
    return 0;
  }
  std::vector<char> buffer(static_cast<std::size_t>(length) + 1, '\0');
  const int n = std::vsnprintf(buffer.data(), buffer.size(), format, args);
  if (n <= 0) {
    out.clear();
    return 0;
  }
  out.assign(buffer.data(), static_cast<std::size_t>(length));
  return n;
}

int KvSprintf(_KvString<wchar_t>& out, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = kv_vformat_wide(out, format, args);
  va_end(args);
  return n;
}

int KvVSprintf(_KvString<wchar_t>& out, const wchar_t* format, va_list args) {
  return kv_vformat_wide(out, format, args);
}

int KvVSprintf(_KvString<wchar_t>& out, const _KvString<wchar_t>& format, va_list args) {
  return kv_vformat_wide(out, format.c_str(), args);
}

int KvSprintfA(_KvString<char>& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = kv_vformat_narrow(out, format, args);
  va_end(args);
  return n;
}

int KvVSprintfA(_KvString<char>& out, const char* format, va_list args) { return kv_vformat_narrow(out, format, args); }

int KvVSprintfA(_KvString<char>& out, const _KvString<char>& format, va_list args) {
  return kv_vformat_narrow(out, format.c_str(), args);
}

int kv_format_wide(std::wstring& out, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = kv_vformat_wide(out, format, args);
  va_end(args);
  return n;
}

// FNV-1a in 64 bits, but with each byte sign-extended: 0x80 enters the XOR as 0xFFFFFFFFFFFFFF80,
// while bytes up to 0x7F hash as in the usual form. Data with higher bytes therefore hashes
// differently from standard FNV-1a, and changing the cast changes those hashes. No bytes give the
// starting value.
std::uint64_t kvFnv1aSigned(const void* data, std::size_t bytes) noexcept {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  const auto* p = static_cast<const signed char*>(data);
  for (std::size_t i = 0; i < bytes; ++i) {
    hash ^= static_cast<std::uint64_t>(static_cast<std::int64_t>(p[i]));
    hash *= 0x100000001b3ULL;
  }
  return hash;
}
