/*
 * Path helpers on wide strings. Functions that split or join paths convert to UTF-8, let Boost or
 * plain string code do the work, and convert back, throwing a system_error when a conversion
 * fails. Comparison works on the wide text itself, after optional normalization and upper-casing.
 */
#include "kv/KvCommon.h"
#include "kv/KvPath.h"

#include <wctype.h>

#include <boost/filesystem/path.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <cerrno>

#include "KvIcuNormalizer.h"
#include "KvLocale.h"
#include "kv/KvFileUrl.h"

namespace fs = boost::filesystem;

namespace {

[[noreturn]] void throwConversion(const char* what) {
  throw boost::system::system_error(EILSEQ, boost::system::system_category(), what);
}

// The UTF-8 form on which paths are decomposed.
std::string toNative(const _KvString<wchar_t>& wide) {
  std::string native = KvWideToUtf8(wide);
  // The converter signals failure by an empty result, so empty output counts as an error only when
  // there was input.
  if (native.empty() && !wide.empty()) throwConversion("boost::filesystem::path codecvt to string");
  return native;
}

_KvString<wchar_t> fromNative(const std::string& native) {
  std::wstring wide = utf8ToWstring(native);
  if (wide.empty() && !native.empty()) throwConversion("boost::filesystem::path codecvt to wstring");
  return _KvString<wchar_t>(std::move(wide));
}

// Root directory by the decomposition's terms: the '/' after a root name ("//name"), or a leading
// '/' otherwise. Boost 1.74 also reports one for a bare root name such as "//name", which must
// not count.
bool hasRootDirectory(const std::string& p) {
  if (p.empty() || p[0] != '/') return false;
  // "//name" is a bare root name and gives false, "//name/x" gives true, and "///x" has no root
  // name, so its leading slash counts.
  const bool rootName = p.size() >= 2 && p[1] == '/' && (p.size() == 2 || p[2] != '/');
  if (!rootName) return true;
  return p.find('/', 2) != std::string::npos;
}

// Surrogate values and anything above 0x10FFFF are not characters on their own.
bool isScalar(wchar_t c) {
  const auto v = static_cast<std::int64_t>(c);
  return v >= 0 && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF);
}

// Maps one character to one character, so the length never changes. Without a UTF-8 locale the
// process's current locale decides.
_KvString<wchar_t> upperCased(_KvString<wchar_t> text) {
  const locale_t utf8 = kvUtf8CtypeLocale();
  for (wchar_t& c : text) {
    c = utf8 != static_cast<locale_t>(0) ? static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), utf8))
                                         : static_cast<wchar_t>(towupper(static_cast<wint_t>(c)));
  }
  return text;
}

}  // namespace

namespace arvo::path {

bool is_preffered_sep(wchar_t c) { return c == k_preferred_sep; }
bool is_nonpreferred_sep(wchar_t c) { return c == k_nonpreferred_sep; }

_KvString<wchar_t> MakePreferredPath(const _KvString<wchar_t>& path) {
  _KvString<wchar_t> result = path;
  if (KvFileSystem::isStreamingBased(path)) return result;
  for (wchar_t& c : result) {
    if (is_nonpreferred_sep(c)) c = k_preferred_sep;
  }
  return result;
}

// An empty side yields the other one. A path with its own root replaces folder unless force is
// set: "/a" and "/b" give "/b", or "/a/b" when forced. An address with a scheme is returned even
// then.
_KvString<wchar_t> Combine(const _KvString<wchar_t>& folder, const _KvString<wchar_t>& path, bool force) {
  if (folder.empty()) return path;
  if (path.empty()) return folder;
  const std::size_t colon = path.find(L':');
  if (colon != _KvString<wchar_t>::npos && colon >= 3) return path;  // an address with a scheme
  const std::string tail = toNative(path);
  if (!force && hasRootDirectory(tail)) return path;
  std::string joined = toNative(folder);
  if (joined.back() == ':') joined.push_back('/');
  if (tail.front() != '/' && joined.back() != '/') joined.push_back('/');
  joined += tail;
  return fromNative(joined);
}

_KvString<wchar_t> GetDirectoryName(const _KvString<wchar_t>& path) {
  const std::string parent = fs::path(toNative(path)).parent_path().string();
  // For "/a" the parent is only the root, which is reported as no directory.
  if (parent == "/") return {};
  return fromNative(parent);
}

_KvString<wchar_t> GetParentPath(const _KvString<wchar_t>& path) { return GetDirectoryName(path); }

_KvString<wchar_t> GetFilename(const _KvString<wchar_t>& path) {
  const std::string name = fs::path(toNative(path)).filename().string();
  // Boost names the last element "." when a path ends in a slash, so "a/b/" has no file name here.
  if (name == ".") return {};
  return fromNative(name);
}

_KvString<wchar_t> GetExtension(const _KvString<wchar_t>& path) {
  return fromNative(fs::path(toNative(path)).extension().string());
}

_KvString<wchar_t> GetFilenameWithoutExtension(const _KvString<wchar_t>& path) {
  const _KvString<wchar_t> name = GetFilename(path);
  return fromNative(fs::path(toNative(name)).stem().string());
}

Facets SplitFacets(const _KvString<wchar_t>& path) {
  return Facets{GetDirectoryName(path), GetFilenameWithoutExtension(path), GetExtension(path)};
}

_KvString<wchar_t> ReplaceExtension(const _KvString<wchar_t>& path, const _KvString<wchar_t>& extension) {
  std::string native = toNative(path);
  const std::string old = fs::path(native).extension().string();
  // The extension is the tail of the text, so cutting its length is enough: "a/b.txt" with "md"
  // becomes "a/b.md", and with an empty extension "a/b".
  native.erase(native.size() - old.size());
  const std::string added = toNative(extension);
  if (!added.empty()) {
    if (added.front() != '.') native.push_back('.');
    native += added;
  }
  return fromNative(native);
}

// Keeps the extension already there: "a.txt" with "bak" becomes "a.txt.bak".
_KvString<wchar_t> AppendExtension(const _KvString<wchar_t>& path, const _KvString<wchar_t>& extension) {
  _KvString<wchar_t> result = path;
  if (extension.empty()) return result;
  if (extension.front() != k_dot) result.push_back(k_dot);
  result += extension;
  return result;
}

std::int32_t Compare(const _KvString<wchar_t>& a, const _KvString<wchar_t>& b, bool caseInsensitive, bool normalize) {
  _KvString<wchar_t> x = a;
  _KvString<wchar_t> y = b;
  if (normalize) {
    x = KvNormalizeString(x, kKvNormalizationFormC);
    y = KvNormalizeString(y, kKvNormalizationFormC);
  }
  if (caseInsensitive) {
    x = upperCased(std::move(x));
    y = upperCased(std::move(y));
  }
  const std::size_t common = std::min(x.size(), y.size());
  for (std::size_t i = 0; i < common; ++i) {
    // Compared as unsigned values, so the order does not depend on whether wchar_t is signed. When
    // one text is a prefix of the other, the shorter sorts first.
    const auto cx = static_cast<std::uint32_t>(x[i]);
    const auto cy = static_cast<std::uint32_t>(y[i]);
    if (cx != cy) return cx < cy ? -1 : 1;
  }
  if (x.size() == y.size()) return 0;
  return x.size() < y.size() ? -1 : 1;
}

std::int32_t PreferredCompare(const _KvString<wchar_t>& a, const _KvString<wchar_t>& b) {
  return Compare(a, b, true, true);
}

_KvString<wchar_t> PreferredCompareString(const _KvString<wchar_t>& path) {
  return KvNormalizeString(upperCased(path), kKvNormalizationFormC);
}

// Only the last element counts: "/a/.b" is hidden, "/.a/b" is not. A path that cannot be converted
// is reported as not hidden instead of throwing.
bool IsHiddenPath(const _KvString<wchar_t>& path) {
  try {
    const _KvString<wchar_t> name = GetFilename(path);
    return !name.empty() && name.front() == k_dot;
  } catch (const boost::system::system_error&) {
    return false;
  }
}

// Checks only lengths and convertibility, and streaming addresses pass unchecked.
bool IsValidPath(const _KvString<wchar_t>& path) {
  if (KvFileSystem::isStreamingBased(path)) return true;
  if (path.size() > k_max_path_length) return false;
  const std::string native = KvWideToUtf8(path);
  if (native.empty() && !path.empty()) return false;
  for (const fs::path& element : fs::path(native)) {
    // Measured after converting back, so the limit counts wide characters and not UTF-8 bytes.
    if (utf8ToWstring(element.string()).size() > k_max_element_length) return false;
  }
  return true;
}

}  // namespace arvo::path

// Returns an empty string if a character before the first NUL is not a scalar value, so callers
// must tell that apart from empty input.
_KvString<wchar_t> KvNormalizeString(const _KvString<wchar_t>& text, int form) {
  const std::wstring input(text.c_str());  // up to the first NUL
  if (input.empty()) return {};
  for (wchar_t c : input) {
    if (!isScalar(c)) return {};
  }
  return _KvString<wchar_t>(kv_detail::icuNormalize(input, form));
}

_KvString<wchar_t>& KvCFStringToWide(const std::u16string* utf16, _KvString<wchar_t>& out) {
  if (utf16 == nullptr) {
    out.clear();
    return out;
  }
  _KvString<wchar_t> result;
  result.reserve(utf16->size());
  for (std::size_t i = 0; i < utf16->size(); ++i) {
    const char32_t unit = (*utf16)[i];
    if (unit == 0) break;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16->size()) {
      const char32_t low = (*utf16)[i + 1];
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600. A
        // surrogate without its partner is copied as it is.
        result.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
        ++i;
        continue;
      }
    }
    result.push_back(static_cast<wchar_t>(unit));
  }
  // Built aside and moved in last, so out keeps its old text if an allocation throws.
  out = std::move(result);
  return out;
}
