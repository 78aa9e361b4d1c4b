// Pure string operations on paths held as wide (UTF-32) text: separators, joining, splitting into
// folder, name and extension, comparison keys and length limits. Splitting follows
// Boost.Filesystem's (version 3) decomposition of the path's UTF-8 form; a character outside the
// Basic Multilingual Plane stays one character through every operation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kv/KvString.h"

namespace arvo::path {

inline constexpr wchar_t k_preferred_sep = L'/';
inline constexpr wchar_t k_nonpreferred_sep = L'\\';
inline constexpr std::wstring_view k_preferred_sep_path = L"/";
inline constexpr wchar_t k_dot = L'.';
inline constexpr std::wstring_view k_dot_path = L".";

// Longest path and path element that IsValidPath accepts.
inline constexpr std::size_t k_max_path_length = 1023;
inline constexpr std::size_t k_max_element_length = 256;

bool is_preffered_sep(wchar_t c);
bool is_nonpreferred_sep(wchar_t c);

// Every '\' becomes '/', except in a streaming address (http, https, ipe), which is kept as is.
_KvString<wchar_t> MakePreferredPath(const _KvString<wchar_t>& path);

// Joins folder and path. An empty side gives the other; a path whose first ':' stands at index 3
// or later (an address with a scheme) or that has a root directory (unless force is set) is
// returned alone; a folder ending in ':' gets a '/'.
// The operations that convert through UTF-8 (Combine, GetDirectoryName, GetParentPath,
// GetFilename, GetExtension, GetFilenameWithoutExtension, SplitFacets, ReplaceExtension) throw
// boost::system::system_error for a character that has no UTF-8 form (a surrogate value or one
// above U+10FFFF).
_KvString<wchar_t> Combine(const _KvString<wchar_t>& folder, const _KvString<wchar_t>& path, bool force);

// The parent path; a parent that is exactly "/" gives the empty string.
_KvString<wchar_t> GetDirectoryName(const _KvString<wchar_t>& path);
_KvString<wchar_t> GetParentPath(const _KvString<wchar_t>& path);
// The last element; "." (a trailing separator) gives the empty string.
_KvString<wchar_t> GetFilename(const _KvString<wchar_t>& path);
// From the last '.' of the last element, dot included; empty for "." and "..".
_KvString<wchar_t> GetExtension(const _KvString<wchar_t>& path);
_KvString<wchar_t> GetFilenameWithoutExtension(const _KvString<wchar_t>& path);

struct Facets {
  _KvString<wchar_t> folder;
  _KvString<wchar_t> name;       // without extension
  _KvString<wchar_t> extension;  // with its dot
};
Facets SplitFacets(const _KvString<wchar_t>& path);

// Cuts the last element's extension and appends extension ('.' added when it lacks one);
// an empty extension only removes.
_KvString<wchar_t> ReplaceExtension(const _KvString<wchar_t>& path, const _KvString<wchar_t>& extension);
// Plain text: path, then '.' unless the extension begins with one, then the extension.
_KvString<wchar_t> AppendExtension(const _KvString<wchar_t>& path, const _KvString<wchar_t>& extension);

// -1, 0 or 1. Normalising (NFC) comes before upper-casing; then the characters are compared as
// 32-bit values, a shorter equal prefix ordering first.
std::int32_t Compare(const _KvString<wchar_t>& a, const _KvString<wchar_t>& b, bool caseInsensitive, bool normalize);
std::int32_t PreferredCompare(const _KvString<wchar_t>& a, const _KvString<wchar_t>& b);
// The key under which paths are filed: upper-cased, then normalised (NFC).
_KvString<wchar_t> PreferredCompareString(const _KvString<wchar_t>& path);

// The last element begins with '.'; false for a path that has no UTF-8 form.
bool IsHiddenPath(const _KvString<wchar_t>& path);
// A streaming address, or at most 1,023 characters with no element over 256 characters;
// false for a path that has no UTF-8 form.
bool IsValidPath(const _KvString<wchar_t>& path);

}  // namespace arvo::path

// Unicode normalisation forms, numbered as the system's text APIs number them.
enum KvNormalizationForm : int {
  kKvNormalizationFormD = 0,   // canonical decomposition
  kKvNormalizationFormKD = 1,  // compatibility decomposition
  kKvNormalizationFormC = 2,   // canonical composition
  kKvNormalizationFormKC = 3,  // compatibility composition
};

// Normalises the text up to its first NUL. Empty when the text is empty or holds a value that is
// no Unicode scalar (a surrogate, a negative value, one above U+10FFFF); an unknown form gives the
// text unchanged.
_KvString<wchar_t> KvNormalizeString(const _KvString<wchar_t>& text, int form);

// Fills out from UTF-16 text up to its first NUL and returns out. A null text empties out. A
// surrogate pair becomes one character; a lone surrogate is kept as its own value.
// (This stands in for the conversion from the system's UTF-16 string objects on other platforms.)
_KvString<wchar_t>& KvCFStringToWide(const std::u16string* utf16, _KvString<wchar_t>& out);
