#include "kv/KvString.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "TestSupport.h"

TEST(KvString, AssignFromOwnTailAndNull) {
  std::wstring s = L"abcdef";
  kvassign(s, s.c_str() + 3);
  EXPECT_EQ(s, L"def");
  kvassign(s, static_cast<const wchar_t*>(nullptr));
  EXPECT_TRUE(s.empty());
  std::string n = "abcdef";
  kvassign(n, n.c_str() + 3);
  EXPECT_EQ(n, "def");
  _KvString<wchar_t> k(static_cast<const wchar_t*>(nullptr));
  EXPECT_TRUE(k.empty());
}

TEST(KvString, Utf8ToWideStrict) {
  std::wstring s;
  kvassign(s, "\xE3\x81\x82");
  EXPECT_EQ(s, std::wstring(1, wchar_t(0x3042)));
  kvassign(s, "\xC3");
  EXPECT_TRUE(s.empty());
  struct Case {
    const char* bytes;
    bool valid;
  };
  const Case cases[] = {
      {"a\x80", false},                 // stray continuation
      {"\xF8\x88\x80\x80\x80", false},  // five-byte lead
      {"\xC0\xAF", false},              // overlong
      {"\xED\xA0\x80", false},          // surrogate
      {"\xF4\x90\x80\x80", false},      // above U+10FFFF
      {"\xF0\x9F\x98\x80", true},       // U+1F600, one code point
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!utf8ToWstring(c.bytes).empty(), c.valid) << c.bytes;
  }
  EXPECT_EQ(utf8ToWstring("\xF0\x9F\x98\x80"), std::wstring(1, wchar_t(0x1F600)));
}

namespace {

void appendUtf8(std::string& out, std::uint32_t cp) {
  // Encodes any value up to 0x1FFFFF, surrogates included, so that invalid forms are made too.
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Byte strings around every boundary of UTF-8: all single bytes, every lead byte with short,
// full and overlong tails, encoded boundary values (surrogates and values past U+10FFFF
// included), and random mixtures of valid text with one mutated byte.
std::vector<std::string> utf8Cases() {
  std::vector<std::string> cases;
  for (int b = 0; b < 256; ++b) cases.push_back(std::string(1, static_cast<char>(b)));
  const unsigned char tails[] = {0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0};
  for (int lead = 0xC0; lead <= 0xFF; ++lead) {
    for (unsigned char t : tails) {
      for (int len = 1; len <= 4; ++len) {
        std::string s(1, static_cast<char>(lead));
        s.push_back(static_cast<char>(t));
        s.append(static_cast<std::size_t>(len - 1), static_cast<char>(0x80));
        cases.push_back(s);
      }
    }
  }
  const std::uint32_t boundaries[] = {0x0,     0x7F,     0x80,     0x7FF,    0x800,    0xD7FF,  0xD800,  0xDBFF,
                                      0xDC00,  0xDFFF,   0xE000,   0xFFFD,   0xFFFE,   0xFFFF,  0x10000, 0x1F600,
                                      0xFFFFF, 0x100000, 0x10FFFF, 0x110000, 0x13FFFF, 0x1FFFFF};
  for (std::uint32_t cp : boundaries) {
    std::string s = "a";
    appendUtf8(s, cp);
    s.push_back('z');
    cases.push_back(s);
  }
  // Overlong forms of a few values.
  cases.push_back("\xC1\xBF");
  cases.push_back("\xE0\x9F\xBF");
  cases.push_back("\xF0\x8F\xBF\xBF");
  cases.push_back("\xE0\x80\x80");

  std::mt19937 rng(20240611);
  std::uniform_int_distribution<int> planeDist(0, 3);
  for (int i = 0; i < 3000; ++i) {
    std::string s;
    const int n = 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < n; ++k) {
      const std::uint32_t limits[] = {0x80, 0x800, 0x10000, 0x110000};
      appendUtf8(s, rng() % limits[planeDist(rng)]);
    }
    switch (rng() % 4) {
      case 0: break;                                                         // left valid
      case 1: s[rng() % s.size()] = static_cast<char>(rng() & 0xFF); break;  // one byte replaced
      case 2: s.resize(rng() % s.size()); break;                             // cut short
      case 3: s.insert(rng() % (s.size() + 1), 1, static_cast<char>(0x80 | (rng() & 0x7F))); break;
    }
    cases.push_back(s);
  }
  return cases;
}

std::string hex(const std::string& bytes) {
  std::string out;
  char buf[3];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

}  // namespace

// Our decoder must agree with Python's strict UTF-8 decoder: the same code points for valid
// input, the empty string for anything Python rejects.
TEST(KvString, Utf8DecodingMatchesPython) {
  const std::vector<std::string> cases = utf8Cases();
  std::string input;
  for (std::size_t i = 0; i < cases.size(); ++i) input += std::to_string(i) + " " + hex(cases[i]) + "\n";
  const auto run = kvtest::runProgram({VOP_PYTHON3, VOP_KERNEL_ORACLE, "utf8"}, input);
  ASSERT_EQ(run.exitCode, 0);
  const auto answers = kvtest::lines(run.out);
  ASSERT_EQ(answers.size(), cases.size());
  std::size_t valid = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string expected = answers[i].substr(answers[i].find(' ') + 1);
    const std::wstring ours = utf8ToWstring(cases[i]);
    std::string got;
    char buf[16];
    for (wchar_t c : ours) {
      std::snprintf(buf, sizeof buf, "%s%x", got.empty() ? "" : ".", static_cast<unsigned>(c));
      got += buf;
    }
    if (expected == "-") {
      EXPECT_TRUE(ours.empty()) << "invalid input decoded: " << hex(cases[i]);
    } else {
      ++valid;
      EXPECT_EQ(got, expected) << "input " << hex(cases[i]);
    }
  }
  // Both kinds must be well represented for the comparison to mean something.
  EXPECT_GT(valid, 700u);
  EXPECT_GT(cases.size() - valid, 700u);
}

TEST(KvString, WideToUtf8RefusesSurrogates) {
  _KvString<wchar_t> w = L"ab";
  w.push_back(wchar_t(0xD800));
  EXPECT_TRUE(KvWideToUtf8(w).empty());
  EXPECT_TRUE(KvWideToUtf8(std::wstring(1, wchar_t(0x110000))).empty());
  EXPECT_TRUE(KvWideToUtf8(std::wstring(1, wchar_t(-1))).empty());
  EXPECT_EQ(KvWideToUtf8(std::wstring(1, wchar_t(0x1F600))), "\xF0\x9F\x98\x80");
  std::string n = "old";
  kvassign(n, L"\u00e9");
  EXPECT_EQ(n, "\xC3\xA9");
}

TEST(KvString, Formatting) {
  _KvString<wchar_t> w;
  EXPECT_EQ(KvSprintf(w, L"%d-%ls", 7, L"x"), 3);
  EXPECT_EQ(w, L"7-x");
  EXPECT_EQ(KvSprintf(w, L"%ls", std::wstring(2000, L'q').c_str()), 2000);
  EXPECT_EQ(w.size(), 2000u);
  EXPECT_EQ(KvSprintf(w, L"%ls", std::wstring(524287, L'q').c_str()), 524287);
  EXPECT_EQ(KvSprintf(w, L"%ls", std::wstring(524288, L'q').c_str()), 0);
  EXPECT_TRUE(w.empty());
  // A narrow argument that is not UTF-8 makes a wide format fail: empty result, 0.
  w = L"old";
  EXPECT_EQ(KvSprintf(w, L"%s", "\xC3"), 0);
  EXPECT_TRUE(w.empty());
  EXPECT_EQ(KvSprintf(w, L"%s", "\xC3\xA9"), 1);
  EXPECT_EQ(w, L"\u00e9");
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
