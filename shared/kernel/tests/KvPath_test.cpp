/*
 * Checks the path functions for splitting, joining, changing extensions, comparing and validating,
 * together with Unicode normalisation and conversion from UTF-16. Paths are handled purely as
 * text, mostly through tables of inputs and expected results. The tests store characters beyond
 * U+FFFF in a single wchar_t, so they need a wchar_t wider than 16 bits. Text that cannot be
 * converted is reported differently by each group: splitting and joining throw, the yes-or-no
 * checks answer false, and normalising returns an empty string.
 */
#include "kv/KvPath.h"

#include <gtest/gtest.h>

#include <boost/locale/conversion.hpp>
#include <boost/locale/generator.hpp>
#include <boost/system/system_error.hpp>

#include <string>

#include "kv/KvString.h"

using namespace arvo::path;

TEST(KvPath, DecompositionTable) {
  struct Row {
    const wchar_t* path;
    const wchar_t* directory;
    const wchar_t* filename;
    const wchar_t* extension;
    const wchar_t* stem;
  };
  // The extension runs from the last dot of the last element and includes that dot, so b.tar.gz
  // splits into b.tar and .gz, while .hidden is all extension with an empty stem. A trailing
  // separator means an empty last element: a/ has the directory a and no filename. Two leading
  // slashes before a name form a network root, which stays in one piece.
  const Row rows[] = {
      {L"", L"", L"", L"", L""},
      {L"/", L"", L"/", L"", L"/"},
      {L"//", L"", L"//", L"", L"//"},
      {L"///", L"", L"/", L"", L"/"},
      {L"a", L"", L"a", L"", L"a"},
      {L"/a", L"", L"a", L"", L"a"},
      {L"a/", L"a", L"", L"", L""},
      {L"/a/b/", L"/a/b", L"", L"", L""},
      {L"a/b//", L"a/b", L"", L"", L""},
      {L"a//b", L"a", L"b", L"", L"b"},
      {L"/a/b.txt", L"/a", L"b.txt", L".txt", L"b"},
      {L"a/b.tar.gz", L"a", L"b.tar.gz", L".gz", L"b.tar"},
      {L".hidden", L"", L".hidden", L".hidden", L""},
      {L"a.", L"", L"a.", L".", L"a"},
      {L".", L"", L"", L"", L""},
      {L"..", L"", L"..", L"", L".."},
      {L"/a/..", L"/a", L"..", L"", L".."},
      {L"//net", L"", L"//net", L"", L"//net"},
      {L"//net/", L"//net", L"/", L"", L"/"},
      {L"//net/x.y", L"//net/", L"x.y", L".y", L"x"},
      {L"C:/x.y", L"C:", L"x.y", L".y", L"x"},
      {L"dir.d/file", L"dir.d", L"file", L"", L"file"},
      {L"a\\b.c", L"", L"a\\b.c", L".c", L"a\\b"},  // a backslash is a name character here
  };
  for (const auto& r : rows) {
    const _KvString<wchar_t> p = r.path;
    // All rows share the same assertion lines, so the trace is what names the failing path.
    SCOPED_TRACE(KvWideToUtf8(p));
    EXPECT_EQ(GetDirectoryName(p), r.directory);
    EXPECT_EQ(GetParentPath(p), r.directory);
    EXPECT_EQ(GetFilename(p), r.filename);
    EXPECT_EQ(GetExtension(p), r.extension);
    EXPECT_EQ(GetFilenameWithoutExtension(p), r.stem);
    // SplitFacets must agree with the separate functions for every row, including the odd ones
    // made only of slashes.
    const Facets f = SplitFacets(p);
    EXPECT_EQ(f.folder, r.directory);
    EXPECT_EQ(f.name, r.stem);
    EXPECT_EQ(f.extension, r.extension);
  }
}

TEST(KvPath, ReplaceAndAppendExtension) {
  struct Row {
    const wchar_t *path, *extension, *replaced, *appended;
  };
  // The dot before the new extension is optional. An empty extension removes the old one when
  // replacing and changes nothing when appending. Since .hidden counts wholly as an extension,
  // replacing it with x leaves just .x, and a path ending in a separator gains a new element .x.
  const Row rows[] = {
      {L"a/b.txt", L"jpg", L"a/b.jpg", L"a/b.txt.jpg"},
      {L"a/b", L".jpg", L"a/b.jpg", L"a/b.jpg"},
      {L"a/b.txt", L"", L"a/b", L"a/b.txt"},
      {L"a/.hidden", L"x", L"a/.x", L"a/.hidden.x"},
      {L"a/b/", L"x", L"a/b/.x", L"a/b/.x"},
      {L"a.b.c", L"d", L"a.b.d", L"a.b.c.d"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(ReplaceExtension(r.path, r.extension), r.replaced) << KvWideToUtf8(r.path);
    EXPECT_EQ(AppendExtension(r.path, r.extension), r.appended) << KvWideToUtf8(r.path);
  }
}

TEST(KvPath, Combine) {
  struct Row {
    const wchar_t *folder, *path;
    bool force;
    const wchar_t* joined;
  };
  // A path with a root directory replaces the folder unless force is set, and force may then leave
  // a double slash, as in /a//b. The path //b is only a network root name without a root
  // directory, so it is joined, while //b/ and ///b replace the folder. A colon after two
  // characters is ordinary text, but abc: counts as a scheme, and the http row shows that a scheme
  // wins even over force.
  const Row rows[] = {
      {L"/a", L"b", false, L"/a/b"},
      {L"/a/", L"b", false, L"/a/b"},
      {L"/a", L"/b", false, L"/b"},
      {L"/a", L"/b", true, L"/a/b"},
      {L"/a/", L"/b", true, L"/a//b"},
      {L"C:", L"x", false, L"C:/x"},
      {L"/a", L"ab:c", false, L"/a/ab:c"},
      {L"/a", L"abc:d", false, L"abc:d"},
      {L"/a", L"http://h/x", true, L"http://h/x"},
      {L"/a", L"//b", false, L"/a//b"},
      {L"/a//", L"b", false, L"/a//b"},
      {L"/a", L"//b/", false, L"//b/"},
      {L"/a", L"//", false, L"/a//"},
      {L"/a", L"///b", false, L"///b"},
      {L"", L"x", false, L"x"},
      {L"x", L"", false, L"x"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(Combine(r.folder, r.path, r.force), r.joined) << KvWideToUtf8(r.folder) << " + " << KvWideToUtf8(r.path);
  }
}

TEST(KvPath, PreferredSeparators) {
  // Each backslash turns into one slash and runs are not collapsed.
  EXPECT_EQ(MakePreferredPath(L"a\\\\b"), L"a//b");
  EXPECT_EQ(MakePreferredPath(L"http://h/a\\b"), L"http://h/a\\b");
  EXPECT_EQ(MakePreferredPath(L"HTTP://h/a\\b"), L"HTTP://h/a/b");  // the scheme test has case
  EXPECT_EQ(MakePreferredPath(L""), L"");
  EXPECT_TRUE(is_preffered_sep(L'/'));
  EXPECT_FALSE(is_preffered_sep(L'\\'));
  EXPECT_TRUE(is_nonpreferred_sep(L'\\'));
}

TEST(KvPath, CompareAndKeys) {
  // Results are exactly -1, 0 or 1. A prefix sorts before the longer text, and capitals sort
  // before small letters. The third argument ignores case and the fourth ignores how accents are
  // composed.
  EXPECT_EQ(Compare(L"abc", L"abcd", false, false), -1);
  EXPECT_EQ(Compare(L"abcd", L"abc", false, false), 1);
  EXPECT_EQ(Compare(L"abc", L"abc", false, false), 0);
  EXPECT_EQ(Compare(L"abc", L"ABC", false, false), 1);
  EXPECT_EQ(Compare(L"abc", L"ABC", true, false), 0);
  // e + combining acute against the precomposed capital: equal only with both flags.
  EXPECT_EQ(PreferredCompare(L"e\u0301", L"\u00C9"), 0);
  EXPECT_NE(Compare(L"e\u0301", L"\u00C9", true, false), 0);
  EXPECT_NE(Compare(L"e\u0301", L"\u00C9", false, true), 0);
  EXPECT_EQ(Compare(L"/a/\u00e9t\u00e9", L"/A/E\u0301T\u00c9", true, true), 0);
  // The comparison key is both composed and upper-cased: e plus U+0301 becomes U+00E9 and then
  // U+00C9.
  EXPECT_EQ(PreferredCompareString(L"/a/e\u0301"), L"/A/\u00C9");
  // A character beyond the Basic Multilingual Plane is upper-cased as one character.
  EXPECT_EQ(PreferredCompareString(std::wstring(1, wchar_t(0x10428))), std::wstring(1, wchar_t(0x10400)));
}

TEST(KvPath, HiddenAndValid) {
  EXPECT_FALSE(IsHiddenPath(L""));
  EXPECT_TRUE(IsHiddenPath(L"a/.b"));
  // Only the last element decides, and after a trailing separator that element is empty.
  EXPECT_FALSE(IsHiddenPath(L"a/.b/"));
  EXPECT_TRUE(IsHiddenPath(L".."));
  EXPECT_FALSE(IsHiddenPath(L"a/b"));

  EXPECT_TRUE(IsValidPath(L""));
  std::wstring longPath;
  while (longPath.size() < 1023) longPath += L"/" + std::wstring(200, L'x');
  // Each pass adds 201 characters, so six passes give 1206, cut here to the longest accepted
  // length of 1023. No element exceeds 200 characters, so only the total limit is tested.
  longPath.resize(1023);
  EXPECT_TRUE(IsValidPath(longPath));
  EXPECT_FALSE(IsValidPath(longPath + L"y"));
  // Elements may have 256 characters. These paths stay far below the total limit, so the element
  // length alone decides, and a trailing separator does not exempt the element before it.
  EXPECT_TRUE(IsValidPath(L"/a/" + std::wstring(256, L'n')));
  EXPECT_FALSE(IsValidPath(L"/a/" + std::wstring(257, L'n')));
  EXPECT_FALSE(IsValidPath(L"/a/" + std::wstring(257, L'n') + L"/"));
  // Characters count, not bytes: 256 four-byte characters are one allowed element.
  EXPECT_TRUE(IsValidPath(L"/a/" + std::wstring(256, wchar_t(0x1F600))));
  // Paths with a scheme are held to neither limit: this one has 2009 characters, 2000 of them in
  // one element.
  EXPECT_TRUE(IsValidPath(L"http://h/" + std::wstring(2000, L'x')));
}

// Characters outside the Basic Multilingual Plane survive every path operation as one
// character, and the UTF-8 bytes of the path stay the same.
TEST(KvPath, SupplementaryCharactersSurvive) {
  const std::wstring emoji(1, wchar_t(0x1F600));
  const std::wstring math(1, wchar_t(0x1D400));
  const _KvString<wchar_t> p = L"/v/" + math + L"/" + emoji + L"clip." + emoji;
  EXPECT_EQ(GetFilename(p), emoji + L"clip." + emoji);
  EXPECT_EQ(GetExtension(p), L"." + emoji);
  EXPECT_EQ(GetFilenameWithoutExtension(p), emoji + L"clip");
  EXPECT_EQ(GetDirectoryName(p), L"/v/" + math);
  const _KvString<wchar_t> joined = Combine(GetDirectoryName(p), GetFilename(p), false);
  EXPECT_EQ(joined, p);
  EXPECT_EQ(KvWideToUtf8(joined), KvWideToUtf8(p));
  EXPECT_EQ(ReplaceExtension(p, emoji), p);
  EXPECT_EQ(KvNormalizeString(p, kKvNormalizationFormC), p);
  EXPECT_EQ(PreferredCompare(p, p), 0);
}

TEST(KvPath, UnconvertibleCharacters) {
  // U+D800 is half of a surrogate pair, which has no valid UTF-8 form, so converting the path
  // fails.
  _KvString<wchar_t> bad = L"/a/b";
  bad.push_back(wchar_t(0xD800));
  EXPECT_THROW(GetFilename(bad), boost::system::system_error);
  EXPECT_THROW(Combine(L"/a", bad, false), boost::system::system_error);
  EXPECT_FALSE(IsValidPath(bad));
  EXPECT_FALSE(IsHiddenPath(bad));
  EXPECT_EQ(KvNormalizeString(bad, kKvNormalizationFormC), L"");
}

TEST(KvPath, Normalization) {
  const std::wstring decomposed = L"e\u0301";
  EXPECT_EQ(KvNormalizeString(decomposed, kKvNormalizationFormC), L"\u00e9");
  EXPECT_EQ(KvNormalizeString(L"\u00e9", kKvNormalizationFormD), decomposed);
  // The ligature U+FB01 is a compatibility character: the K forms spell it out as two letters,
  // while plain composition leaves it alone.
  EXPECT_EQ(KvNormalizeString(L"\uFB01", kKvNormalizationFormKC), L"fi");
  EXPECT_EQ(KvNormalizeString(L"\uFB01", kKvNormalizationFormC), L"\uFB01");
  EXPECT_EQ(KvNormalizeString(std::wstring(1, wchar_t(0x1D400)), kKvNormalizationFormKD), L"A");
  EXPECT_EQ(KvNormalizeString(L"", kKvNormalizationFormC), L"");
  std::wstring withNul = L"ab";
  // The NUL is added separately because a literal would end there. Normalising reads up to the
  // first NUL, so cd is lost.
  withNul.push_back(L'\0');
  withNul += L"cd";
  EXPECT_EQ(KvNormalizeString(withNul, kKvNormalizationFormC), L"ab");
}

// ICU is called directly (loaded when first needed): every form gives what Boost.Locale's ICU
// back end gives, also for long expansions, Hangul, characters beyond U+FFFF and reordered marks.
TEST(KvPath, NormalizationAsBoostLocale) {
  const std::locale boostLocale = boost::locale::generator()("en_US.UTF-8");
  std::wstring beyond = L"x";
  beyond += wchar_t(0x1D15E);  // musical half note: decomposes beyond the BMP
  beyond += wchar_t(0x2F800);  // CJK compatibility ideograph
  // In the first text U+0323 has to move ahead of U+0301, its place in canonical order. U+FDFA
  // grows from one character to 18 in the compatibility forms, and the 3000 letters check that a
  // long result comes back whole.
  const std::wstring texts[] = {L"e\u0301\u0323",
                                L"\u1100\u1161\u11A8\uAC00",
                                L"\uFDFA\uFB01\u2460",
                                L"A\u030A\u212B\u00C5",
                                L"\u0958 \u1E9B\u0323",
                                beyond,
                                std::wstring(3000, L'a') + L"\u0301\u00e9"};
  const struct {
    int form;
    boost::locale::norm_type norm;
  } forms[] = {{kKvNormalizationFormD, boost::locale::norm_nfd},
               {kKvNormalizationFormKD, boost::locale::norm_nfkd},
               {kKvNormalizationFormC, boost::locale::norm_nfc},
               {kKvNormalizationFormKC, boost::locale::norm_nfkc}};
  for (const auto& f : forms) {
    for (const std::wstring& text : texts) {
      EXPECT_EQ(std::wstring(KvNormalizeString(text, f.form).c_str()),
                boost::locale::normalize(text, f.norm, boostLocale))
          << "form " << f.form << ", " << text.size() << " characters";
    }
  }
  EXPECT_EQ(KvNormalizeString(L"e\u0301", 7), L"e\u0301");  // no such form: the text as it came
}

TEST(KvPath, Utf16ToWide) {
  // The old content shows that the output is overwritten even when there is no source string.
  _KvString<wchar_t> out = L"old";
  EXPECT_EQ(KvCFStringToWide(nullptr, out), L"");
  // The emoji takes two UTF-16 units, so four units become three wide characters.
  const std::u16string pair = u"a\U0001F600b";
  EXPECT_EQ(KvCFStringToWide(&pair, out), L"a" + std::wstring(1, wchar_t(0x1F600)) + L"b");
  // Neither surrogate has a partner next to it, so both are passed through unchanged instead of
  // failing.
  const std::u16string lone = {u'x', char16_t(0xD800), u'y', char16_t(0xDC00)};
  EXPECT_EQ(KvCFStringToWide(&lone, out), (std::wstring{L'x', wchar_t(0xD800), L'y', wchar_t(0xDC00)}));
  const std::u16string withNul = {u'a', u'\0', u'b'};
  EXPECT_EQ(KvCFStringToWide(&withNul, out), L"a");
}
