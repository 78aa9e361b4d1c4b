#include "kv/KvFileUrl.h"

#include <gtest/gtest.h>

using namespace KvFileSystem;

TEST(KvFileUrl, SplitAndScheme) {
  struct Row {
    const wchar_t *path, *folder, *name, *scheme;
  };
  const Row rows[] = {
      {L"/Users", L"/", L"Users", L""},
      {L"\\Users", L"/", L"Users", L""},
      {L"a\\b.mxf", L"a\\", L"b.mxf", L""},
      {L"b.mxf", L"", L"b.mxf", L""},
      {L"smb://host/share/b.mxf", L"smb://host/share/", L"b.mxf", L"smb"},
      {L"C:\\x", L"C:\\", L"x", L""},
      {L"verylongscheme://x", L"verylongscheme://", L"x", L""},
      {L"abcdefg:x", L"", L"abcdefg:x", L"abcdefg"},
      {L"abcdefgh:x", L"", L"abcdefgh:x", L""},
      {L"", L"", L"", L""},
  };
  for (const auto& r : rows) {
    _KvString<wchar_t> folder = L"?", name = L"?", scheme = L"?";
    EXPECT_EQ(splitFileURL(r.path, folder, name, scheme), KV_OK);
    EXPECT_EQ(folder, r.folder) << KvWideToUtf8(r.path);
    EXPECT_EQ(name, r.name) << KvWideToUtf8(r.path);
    EXPECT_EQ(scheme, r.scheme) << KvWideToUtf8(r.path);
  }
  // The outs may be the path itself.
  _KvString<wchar_t> same = L"/x/y.z", other;
  splitFileURL(same, other, same);
  EXPECT_EQ(other, L"/x/");
  EXPECT_EQ(same, L"y.z");
}

TEST(KvFileUrl, Extensions) {
  _KvString<wchar_t> base, ext;
  splitFileExt(L"a.b/c", base, ext, false);
  EXPECT_EQ(base, L"a.b/c");
  EXPECT_EQ(ext, L"");
  splitFileExt(L"c.tar.gz", base, ext, false);
  EXPECT_EQ(base, L"c.tar");
  EXPECT_EQ(ext, L".gz");
  splitFileExt(L"c.tar.gz", base, ext, true);
  EXPECT_EQ(ext, L"gz");
  splitFileExt(L"a.b\\c", base, ext, false);
  EXPECT_EQ(ext, L"");
}

TEST(KvFileUrl, FittingNames) {
  struct Row {
    const wchar_t* name;
    std::size_t count;
    const wchar_t* result;
  };
  const Row rows[] = {
      {L"clip(1).mxf", 2, L"cl(1).mxf"},
      {L"a(b)(c)", 1, L"(b)(c)"},  // the last bracket but one
      {L"ab<c", 2, L"<c"},
      {L"abc.d.e", 2, L"a.d.e"},  // before the first dot
      {L"abc", 5, L"abc"},        // too few characters there
      {L"abc", 1, L"ab"},
      // A UTF-16 surrogate pair (U+1F600) is one character: counted once, never cut in two.
      {L"a\xD83D\xDE00(1).mxf", 1, L"a(1).mxf"},
      {L"\xD83D\xDE00\xD83D\xDE00.mxf", 2, L".mxf"},
      {L"\xD83D\xDE00.mxf", 2, L"\xD83D\xDE00.mxf"},
  };
  for (const auto& r : rows) {
    _KvString<wchar_t> name = r.name;
    removeCharacters(name, r.count);
    EXPECT_EQ(name, r.result) << KvWideToUtf8(r.name);
  }

  _KvString<wchar_t> out;
  EXPECT_FALSE(buildFileURL(out, L"/a", L"b"));
  EXPECT_EQ(out, L"/a/b");
  EXPECT_FALSE(buildFileURL(out, L"/a/", L"b"));
  EXPECT_EQ(out, L"/a/b");
  EXPECT_FALSE(buildFileURL(out, L"a\\", L"b"));
  EXPECT_EQ(out, L"a\\/b");
  EXPECT_FALSE(buildFileURL(out, nullptr, L"b"));
  EXPECT_EQ(out, L"b");
  EXPECT_FALSE(buildFileURL(out, L"", L""));
  EXPECT_EQ(out, L"");
  const std::wstring longName(300, L'n');
  EXPECT_TRUE(buildFileURL(out, nullptr, longName));
  EXPECT_EQ(out, longName.substr(0, 255));
  // The whole path is fitted to 1,023 characters, keeping the extension.
  const std::wstring folder = L"/" + std::wstring(900, L'f');
  EXPECT_TRUE(buildFileURL(out, folder.c_str(), std::wstring(200, L'n') + L".mxf"));
  EXPECT_EQ(out.size(), 1023u);
  EXPECT_EQ(out.substr(out.size() - 4), L".mxf");
  // Where removeCharacters finds too little before its cut point, the name is still fitted:
  // at its end, or in front of a short extension; and always to 255 UTF-8 bytes.
  _KvString<wchar_t> stuck = L"(" + std::wstring(300, L'n');
  EXPECT_TRUE(boundFilenameLen(stuck, 0));
  EXPECT_EQ(stuck, L"(" + std::wstring(254, L'n'));
  _KvString<wchar_t> dotted = L"a." + std::wstring(299, L'n');
  EXPECT_TRUE(boundFilenameLen(dotted, 0));
  EXPECT_EQ(dotted, L"a." + std::wstring(253, L'n'));
  const _KvString<wchar_t> wideName = std::wstring(100, L'\u4e2d') + L".mxf";  // 304 bytes
  _KvString<wchar_t> fitted = wideName;
  EXPECT_TRUE(boundFilenameLen(fitted, 0));
  EXPECT_EQ(fitted, std::wstring(83, L'\u4e2d') + L".mxf");
  EXPECT_TRUE(buildFileURL(out, L"/dir", wideName));
  EXPECT_EQ(out, L"/dir/" + std::wstring(83, L'\u4e2d') + L".mxf");
  _KvString<wchar_t> fits = std::wstring(85, L'\u4e2d');  // 255 bytes
  EXPECT_FALSE(boundFilenameLen(fits, 0));
  // Surrogate pairs: each is one character of four UTF-8 bytes, kept or cut whole. 100 pairs and
  // ".mxf" are 404 bytes: 62 pairs stay (252 bytes). 60 pairs in a folder of 1,000 characters are
  // 64 characters, 41 too many.
  const auto pairs = [](std::size_t n) {
    std::wstring text;
    for (std::size_t i = 0; i < n; ++i) text += L"\xD83D\xDE00";
    return text;
  };
  _KvString<wchar_t> emoji = pairs(100) + L".mxf";
  EXPECT_TRUE(boundFilenameLen(emoji, 0));
  EXPECT_EQ(emoji, pairs(62) + L".mxf");
  _KvString<wchar_t> inLongFolder = pairs(60) + L".mxf";
  EXPECT_TRUE(boundFilenameLen(inLongFolder, 1000));
  EXPECT_EQ(inLongFolder, pairs(19) + L".mxf");
  _KvString<wchar_t> fitsWhole = pairs(62) + L".mxf";
  EXPECT_FALSE(boundFilenameLen(fitsWhole, 0));
  // folder and out may be the same string
  _KvString<wchar_t> path = L"/dir";
  buildFileURL(path, path.c_str(), L"x");
  EXPECT_EQ(path, L"/dir/x");
}

TEST(KvFileUrl, AppendMonikerStreamingValidity) {
  _KvString<wchar_t> path = L"/x/clip.mxf";
  appendToUrl(path, L"_1", true);
  EXPECT_EQ(path, L"/x/clip_1.mxf");
  path = L"/x/clip.mxf";
  appendToUrl(path, L"_1", false);
  EXPECT_EQ(path, L"/x/clip.mxf_1");

  _KvString<wchar_t> p, q = L"?";
  parseMoniker(L"a/b?c?d", p, q);
  EXPECT_EQ(p, L"a/b");
  EXPECT_EQ(q, L"c?d");
  parseMoniker(L"a/b", p, q);
  EXPECT_EQ(q, L"");
  parseMoniker(L"x?y", p);
  EXPECT_EQ(p, L"x");

  EXPECT_FALSE(isStreamingBased(L"HTTP://x"));
  EXPECT_TRUE(isStreamingBased(L"ipe://x"));
  EXPECT_TRUE(isStreamingBased(L"https://x"));
  EXPECT_FALSE(isStreamingBased(L"/http://x"));

  EXPECT_FALSE(isValidUrl(L""));
  EXPECT_TRUE(isValidUrl(L"/a/" + std::wstring(255, L'n')));
  EXPECT_FALSE(isValidUrl(L"/a/" + std::wstring(256, L'n')));
  EXPECT_TRUE(isValidUrl(std::wstring(1016, L'd') + L"/" + std::wstring(7, L'n')));
  EXPECT_FALSE(isValidUrl(std::wstring(1017, L'd') + L"/" + std::wstring(7, L'n')));
}
