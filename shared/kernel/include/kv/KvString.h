// The library's string type, UTF-8/UTF-32 conversions and printf-style formatting.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

template <class C>
class _KvString : public std::basic_string<C> {
 public:
  using base_type = std::basic_string<C>;
  using base_type::base_type;
  using base_type::operator=;

  _KvString() = default;
  _KvString(const base_type& s) : base_type(s) {}
  _KvString(base_type&& s) noexcept : base_type(std::move(s)) {}
  // A null C string gives the empty string.
  _KvString(const C* s) {
    if (s) base_type::assign(s);
  }
  _KvString& operator=(const C* s) {
    if (s == nullptr)
      base_type::clear();
    else
      base_type::assign(base_type(s));  // copy first: s may point into this string
    return *this;
  }
};

using KvStringW = _KvString<wchar_t>;
using KvStringA = _KvString<char>;

// Assignment with conversion. A null source clears the target; UTF-8 and UTF-32 sources are
// converted strictly (invalid text gives the empty string).
void kvassign(std::wstring& target, const wchar_t* source);
void kvassign(std::string& target, const char* source);
void kvassign(std::wstring& target, const char* utf8Source);
void kvassign(std::string& target, const wchar_t* source);

// Strict UTF-8 decoding: empty on any invalid, overlong, surrogate or out-of-range sequence.
std::wstring utf8ToWstring(const std::string& utf8);
// UTF-8 encoding: empty as soon as one character is a surrogate, negative or above U+10FFFF.
std::string KvWideToUtf8(const _KvString<wchar_t>& wide);

// printf-style formatting; the out string is replaced. Returns the character count, 0 when empty
// or when formatting failed.
int KvSprintf(_KvString<wchar_t>& out, const wchar_t* format, ...);
int KvVSprintf(_KvString<wchar_t>& out, const wchar_t* format, va_list args);
int KvVSprintf(_KvString<wchar_t>& out, const _KvString<wchar_t>& format, va_list args);
int KvSprintfA(_KvString<char>& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
int KvVSprintfA(_KvString<char>& out, const char* format, va_list args);
int KvVSprintfA(_KvString<char>& out, const _KvString<char>& format, va_list args);
int kv_format_wide(std::wstring& out, const wchar_t* format, ...);

int kv_vformat_wide(std::wstring& out, const wchar_t* format, va_list args);
int kv_vformat_narrow(std::string& out, const char* format, va_list args);
// Length of the wide formatting result, -1 when it fails or exceeds 524,287 characters.
int kv_vformat_wide_length(const wchar_t* format, va_list args);

// 64-bit FNV-1a over the string's bytes in memory order, each byte sign-extended before the xor.
std::uint64_t kvFnv1aSigned(const void* data, std::size_t bytes) noexcept;

template <class C>
struct std::hash<_KvString<C>> {
  std::size_t operator()(const _KvString<C>& s) const noexcept {
    return static_cast<std::size_t>(kvFnv1aSigned(s.data(), s.size() * sizeof(C)));
  }
};
