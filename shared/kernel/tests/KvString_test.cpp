#include "kv/KvString.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

TEST(KvString, AssignFromOwnTailAndNull) {
  std::wstring s = L"abcdef";
  kvassign(s, s.c_str() + 3);
  EXPECT_EQ(s, L"def");
  kvassign(s, static_cast<const wchar_t*>(nullptr));
  EXPECT_TRUE(s.empty());
}

TEST(KvString, Utf8ToWideStrict) {
  std::wstring s;
  kvassign(s, "\xE3\x81\x82");
  EXPECT_EQ(s, std::wstring(1, wchar_t(0x3042)));
  kvassign(s, "\xC3");
  EXPECT_TRUE(s.empty());
  struct Case { const char* bytes; bool valid; };
  const Case cases[] = {
      {"a\x80", false},              // stray continuation
      {"\xF8\x88\x80\x80\x80", false},  // five-byte lead
      {"\xC0\xAF", false},            // overlong
      {"\xED\xA0\x80", false},        // surrogate
      {"\xF4\x90\x80\x80", false},    // above U+10FFFF
      {"\xF0\x9F\x98\x80", true},     // U+1F600, one code point
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!utf8ToWstring(c.bytes).empty(), c.valid) << c.bytes;
  }
  EXPECT_EQ(utf8ToWstring("\xF0\x9F\x98\x80"), std::wstring(1, wchar_t(0x1F600)));
}

TEST(KvString, WideToUtf8RefusesSurrogates) {
  _KvString<wchar_t> w = L"ab";
  w.push_back(wchar_t(0xD800));
  EXPECT_TRUE(KvWideToUtf8(w).empty());
  EXPECT_EQ(KvWideToUtf8(std::wstring(1, wchar_t(0x1F600))), "\xF0\x9F\x98\x80");
}

TEST(KvString, Formatting) {
  _KvString<wchar_t> w;
  EXPECT_EQ(KvSprintf(w, L"%d-%ls", 7, L"x"), 3);
  EXPECT_EQ(w, L"7-x");
  EXPECT_EQ(KvSprintf(w, L"%ls", std::wstring(2000, L'q').c_str()), 2000);
  EXPECT_EQ(w.size(), 2000u);
  EXPECT_EQ(KvSprintf(w, L"%ls", std::wstring(524288, L'q').c_str()), 0);
  EXPECT_TRUE(w.empty());
  _KvString<char> a = "old";
  EXPECT_EQ(KvSprintfA(a, "%s", ""), 0);
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(KvSprintfA(a, "%ls", L"\u00e9"), 2);  // UTF-8 of é without any process-wide locale set
  EXPECT_EQ(a, "\xC3\xA9");
}

TEST(KvString, FnvHashSignExtendsBytes) {
  EXPECT_EQ(kvFnv1aSigned("", 0), 0xcbf29ce484222325ULL);
  // A byte 0x80 is xored as 0xFFFFFFFFFFFFFF80, unlike plain FNV-1a.
  const unsigned char b = 0x80;
  const std::uint64_t expected = (0xcbf29ce484222325ULL ^ 0xFFFFFFFFFFFFFF80ULL) * 0x100000001b3ULL;
  EXPECT_EQ(kvFnv1aSigned(&b, 1), expected);
  std::unordered_set<_KvString<wchar_t>> set{L"a", L"b"};
  EXPECT_EQ(set.count(L"a"), 1u);
}
