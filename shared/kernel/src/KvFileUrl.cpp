#include "kv/KvCommon.h"
#include "kv/KvFileUrl.h"

#include <cstdint>

#include <cwchar>

namespace KvFileSystem {
namespace {

constexpr const wchar_t* kSeparators = L"/\\";
constexpr const wchar_t* kBrackets = L"(<";
constexpr std::size_t kNone = _KvString<wchar_t>::npos;

// Names may hold UTF-16 surrogate pairs (one unit a wide character, as names from UTF-16 sources
// come): a pair is one character, counted and cut as a whole.
bool isHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Units of the character that ends at unit index end (> 0): 2 for a surrogate pair, else 1.
std::size_t unitsBefore(const _KvString<wchar_t>& text, std::size_t end) {
  return end >= 2 && isLowSurrogate(text[end - 1]) && isHighSurrogate(text[end - 2]) ? 2 : 1;
}

// Characters of text up to unit index end.
std::size_t characters(const _KvString<wchar_t>& text, std::size_t end = kNone) {
  if (end > text.size()) end = text.size();
  std::size_t count = 0;
  for (std::size_t i = 0; i < end; ++i, ++count)
    if (isHighSurrogate(text[i]) && i + 1 < end && isLowSurrogate(text[i + 1])) ++i;
  return count;
}

}  // namespace

bool isValidUrl(const _KvString<wchar_t>& path) {
  if (path.empty() || path.size() > kMaxUrlLength) return false;
  _KvString<wchar_t> folder, name;
  splitFileURL(path, folder, name);
  return name.size() <= kMaxFilenameLength;
}

KvResult splitFileURL(const _KvString<wchar_t>& path, _KvString<wchar_t>& folder, _KvString<wchar_t>& name) {
  const _KvString<wchar_t> p = path;  // the outs may alias the path
  const std::size_t sep = p.find_last_of(kSeparators);
  if (sep == kNone) {
    folder.clear();
    name = p;
  } else if (sep == 0) {
    folder = L"/";
    name = p.substr(1);
  } else {
    folder = p.substr(0, sep + 1);
    name = p.substr(sep + 1);
  }
  return KV_OK;
}

KvResult splitFileURL(const _KvString<wchar_t>& path, _KvString<wchar_t>& folder, _KvString<wchar_t>& name,
                      _KvString<wchar_t>& scheme) {
  const _KvString<wchar_t> p = path;
  splitFileURL(p, folder, name);
  return getScheme(p, scheme);
}

KvResult getScheme(const _KvString<wchar_t>& path, _KvString<wchar_t>& scheme) {
  const std::size_t colon = path.find(L':');
  if (colon != kNone && colon >= 3 && colon <= 7) {
    scheme = path.substr(0, colon);
  } else {
    scheme.clear();
  }
  return KV_OK;
}

void removeCharacters(_KvString<wchar_t>& name, std::size_t count) {
  std::size_t cut = name.find_last_of(kBrackets);
  if (cut != kNone) {
    if (cut > 0) {
      const std::size_t earlier = name.find_last_of(kBrackets, cut - 1);
      if (earlier != kNone) cut = earlier;
    }
  } else {
    cut = name.find(L'.');
    if (cut == kNone) cut = name.size();
  }
  if (characters(name, cut) < count) return;
  std::size_t from = cut;
  for (std::size_t n = 0; n < count; ++n) from -= unitsBefore(name, from);
  name.erase(from, cut - from);
}

namespace {

std::size_t utf8Bytes(const _KvString<wchar_t>& text) {
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (isHighSurrogate(text[i]) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
      bytes += 4;  // the character the pair encodes
      ++i;
      continue;
    }
    const auto c = static_cast<std::uint32_t>(text[i]);
    bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  }
  return bytes;
}

// Extensions up to this long are kept when a name is cut at its end.
constexpr std::size_t kKeptExtension = 16;

// Cuts the name to the file system's name limit in bytes, in front of a short extension or else at
// its end: the last resort when removeCharacters found too few characters before its cut point.
void cutToNameLimit(_KvString<wchar_t>& name) {
  std::size_t bytes = utf8Bytes(name);
  if (bytes <= kMaxFilenameBytes) return;
  const std::size_t dot = name.rfind(L'.');
  std::size_t end = dot != kNone && dot > 0 && name.size() - dot <= kKeptExtension ? dot : name.size();
  while (bytes > kMaxFilenameBytes && end > 0) {
    const std::size_t units = unitsBefore(name, end);
    end -= units;
    bytes -= utf8Bytes(name.substr(end, units));
    name.erase(end, units);
  }
  while (bytes > kMaxFilenameBytes && !name.empty()) {  // an extension alone too long
    const std::size_t units = unitsBefore(name, name.size());
    bytes -= utf8Bytes(name.substr(name.size() - units));
    name.erase(name.size() - units);
  }
}

}  // namespace

bool boundFilenameLen(_KvString<wchar_t>& name, std::size_t folderLength) {
  bool asked = false;
  if (folderLength + characters(name) > kMaxPathLength) {
    removeCharacters(name, folderLength + characters(name) - kMaxPathLength);
    asked = true;
  }
  if (characters(name) > kMaxFilenameLength) {
    removeCharacters(name, characters(name) - kMaxFilenameLength);
    asked = true;
  }
  if (utf8Bytes(name) > kMaxFilenameBytes) {
    cutToNameLimit(name);
    asked = true;
  }
  return asked;
}

bool buildFileURL(_KvString<wchar_t>& out, const wchar_t* folder, const _KvString<wchar_t>& name) {
  const _KvString<wchar_t> dir(folder);  // copies first: folder and name may point into out
  _KvString<wchar_t> fitted = name;
  const bool needsSeparator = !dir.empty() && dir.back() != L'/';
  const bool shortened = boundFilenameLen(fitted, characters(dir) + (needsSeparator ? 1 : 0));
  if (dir.empty()) {
    out = std::move(fitted);
  } else {
    out = dir;
    if (needsSeparator) out.push_back(L'/');
    out += fitted;
  }
  return shortened;
}

KvResult splitFileExt(const _KvString<wchar_t>& name, _KvString<wchar_t>& base, _KvString<wchar_t>& ext,
                      bool withoutDot) {
  const _KvString<wchar_t> n = name;
  const std::size_t dot = n.rfind(L'.');
  if (dot == kNone || n.find_first_of(kSeparators, dot) != kNone) {
    base = n;
    ext.clear();
  } else {
    base = n.substr(0, dot);
    ext = n.substr(withoutDot ? dot + 1 : dot);
  }
  return KV_OK;
}

KvResult appendToUrl(_KvString<wchar_t>& path, const _KvString<wchar_t>& suffix, bool beforeExtension) {
  _KvString<wchar_t> folder, name, base, ext;
  const _KvString<wchar_t> add = suffix;
  splitFileURL(path, folder, name);
  splitFileExt(name, base, ext, false);
  const _KvString<wchar_t> newName = beforeExtension ? base + add + ext : base + ext + add;
  buildFileURL(path, folder.c_str(), newName);
  return KV_OK;
}

KvResult parseMoniker(const _KvString<wchar_t>& moniker, _KvString<wchar_t>& path, _KvString<wchar_t>& query) {
  const _KvString<wchar_t> m = moniker;
  const std::size_t mark = m.find(L'?');
  if (mark == kNone) {
    path = m;
    query.clear();
  } else {
    path = m.substr(0, mark);
    query = m.substr(mark + 1);
  }
  return KV_OK;
}

KvResult parseMoniker(const _KvString<wchar_t>& moniker, _KvString<wchar_t>& path) {
  _KvString<wchar_t> query;
  return parseMoniker(moniker, path, query);
}

bool isStreamingBased(const _KvString<wchar_t>& path) {
  _KvString<wchar_t> scheme;
  getScheme(path, scheme);
  return scheme == L"http" || scheme == L"https" || scheme == L"ipe";
}

}  // namespace KvFileSystem
