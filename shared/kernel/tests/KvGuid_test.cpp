/*
 * Checks how GUIDs are written as text, recognised, parsed and created. Fixed cases cover the
 * accepted and refused spellings in both the narrow and the wide functions. Larger runs of random
 * values are passed to a Python helper process as numbered lines, and its answers are compared
 * line by line, so the text form is held to an independent implementation.
 */
#include "kv/KvGuid.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <random>
#include <set>
#include <string>

#include "TestSupport.h"
#include "kv/KvSystem.h"

namespace {

// The digits vary along the value, so exchanged fields, bytes or half-bytes would show in the
// text.
GUID sample() { return GUID{0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}}; }

std::string upper(std::string s) {
  // toupper is undefined for negative values, so a plain char has to pass through unsigned char
  // first.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

TEST(KvGuid, TextForm) {
  EXPECT_EQ(KvGuidToString(sample()), L"12345678-9abc-def0-0123-456789abcdef");
  EXPECT_EQ(KvGuidToStringA(sample()), "12345678-9abc-def0-0123-456789abcdef");
  _KvString<char> out = "old";
  KvGuidToStringA(out, GUID{});
  EXPECT_EQ(out, "00000000-0000-0000-0000-000000000000");
}

TEST(KvGuid, ParseAndTest) {
  struct Case {
    const char* text;
    bool isGuid;
  };
  // Ten fields are the three leading groups, the fourth group as one number and the six closing
  // bytes. Once they are read, whatever follows is ignored, which is why a stray "}x" passes while
  // an opening brace fails on the first field.
  const Case cases[] = {
      {"12345678-9abc-def0-0123-456789abcdef", true},    {"12345678-9ABC-DEF0-0123-456789ABCDEF", true},  // upper case
      {"12345678-9abc-def0-0123-456789abcdef}x", true},  // trailing text is ignored
      {" 12345678-9abc-def0-0123-456789abcdef", true},   // blanks before a number
      {"{12345678-9abc-def0-0123-456789abcdef}", false}, {"12345678-9abc-def0-0123", false},  // fewer than ten fields
      {"12345678_9abc-def0-0123-456789abcdef", false},   {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KvStringIsGuidA(c.text), c.isGuid) << c.text;
    // Widening byte by byte is enough because all the cases are ASCII.
    std::wstring wide(c.text, c.text + std::char_traits<char>::length(c.text));
    EXPECT_EQ(KvStringIsGuid(wide), c.isGuid) << c.text;
    GUID a{}, w{};
    KvGuidFromStringA(c.text, a);
    KvGuidFromString(wide, w);
    EXPECT_EQ(a == sample(), c.isGuid) << c.text;
    EXPECT_EQ(w == sample(), c.isGuid) << c.text;
    if (!c.isGuid) {
      EXPECT_TRUE(a == GUID{}) << "a non-GUID text leaves the nil GUID: " << c.text;
    }
  }
  // Groups shorter than their width before a hyphen still read.
  GUID g{};
  ASSERT_TRUE(KvStringIsGuidA("1-2-3-4-0102030405aa"));
  KvGuidFromStringA("1-2-3-4-0102030405aa", g);
  // The lone 4 fills the fourth group as 0004, so Data4 begins 00 04, and the last group is still
  // read as pairs of digits.
  EXPECT_EQ(KvGuidToStringA(g), "00000001-0002-0003-0004-0102030405aa");
}

// Random records: our text equals Python's uuid text of the same 16 bytes, and Python's text
// (also in upper case) parses back to the same record.
TEST(KvGuid, TextRoundTripMatchesPython) {
  // The fixed seed gives the same records on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::vector<GUID> guids;
  std::string input;
  for (int i = 0; i < 300; ++i) {
    unsigned char b[16];
    for (auto& x : b) x = static_cast<unsigned char>(rng());
    // The first record is all ones, where a sign extended by mistake would show.
    if (i == 0) std::fill(std::begin(b), std::end(b), 0xFF);
    GUID g{};
    // The bytes are in text order, so b[0] is the highest byte of Data1. It is made unsigned
    // before the shift, as shifting a set top bit by 24 would not fit in an int.
    g.Data1 = (unsigned{b[0]} << 24) | (unsigned{b[1]} << 16) | (unsigned{b[2]} << 8) | b[3];
    g.Data2 = static_cast<std::uint16_t>((b[4] << 8) | b[5]);
    g.Data3 = static_cast<std::uint16_t>((b[6] << 8) | b[7]);
    std::copy(b + 8, b + 16, g.Data4);
    guids.push_back(g);
    char hex[3];
    input += std::to_string(i) + " ";
    for (auto x : b) {
      std::snprintf(hex, sizeof hex, "%02x", x);
      input += hex;
    }
    input += "\n";
  }
  const auto run = kvtest::runProgram({VOP_PYTHON3, VOP_KERNEL_ORACLE, "guid-text"}, input);
  ASSERT_EQ(run.exitCode, 0);
  const auto answers = kvtest::lines(run.out);
  ASSERT_EQ(answers.size(), guids.size());
  for (std::size_t i = 0; i < guids.size(); ++i) {
    // An answer is the record's number, a space and the text; the number is cut off here.
    const std::string python = answers[i].substr(answers[i].find(' ') + 1);
    EXPECT_EQ(KvGuidToStringA(guids[i]), python);
    GUID back{};
    KvGuidFromStringA(upper(python), back);
    EXPECT_TRUE(back == guids[i]) << python;
    KvGuidFromString(std::wstring(python.begin(), python.end()), back);
    EXPECT_TRUE(back == guids[i]) << python;
  }
}

// New GUIDs are random version-4 UUIDs held in text order, as Python reads them.
TEST(KvGuid, CreateGuidIsRandomVersion4) {
  std::vector<std::string> texts;
  std::string input;
  for (int i = 0; i < 200; ++i) {
    texts.push_back(KvGuidToStringA(KvSystem::CreateGUID()));
    input += std::to_string(i) + " " + texts.back() + "\n";
  }
  // A set keeps one copy of each text, so equal sizes mean that all 200 differ.
  EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()).size(), texts.size());
  const auto run = kvtest::runProgram({VOP_PYTHON3, VOP_KERNEL_ORACLE, "guid-check"}, input);
  ASSERT_EQ(run.exitCode, 0);
  const auto answers = kvtest::lines(run.out);
  ASSERT_EQ(answers.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // version 4, RFC 4122 variant, and Python's canonical text is ours
    EXPECT_EQ(answers[i], std::to_string(i) + " 4 1 " + texts[i]);
  }
}
