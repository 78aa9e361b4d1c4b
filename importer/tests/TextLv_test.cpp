// Length-value text fields of non-real-time metadata.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ImporterTestSupport.h"
#include "TestSupport.h"
#include "arvo/importer/NRTTextLVParser.h"

using importertest::errorOf;
using importertest::stderrOf;
using KORVANEUtils::NRT::NRTTextLVParser;

namespace {

// Checks text fields written as hex digits: a length in bytes, then the value in ASCII or UTF-16.
// MakeLV composes the text, picks the encoding and reports it through its bool argument; GetValue
// needs that same flag to read the field back. Failures differ by direction: GetValue prints an
// error or stays silent and returns an empty text, while the stream writers throw. The last test
// compares MakeLV with a Python program, which receives its texts through hexOf so that tabs and
// non-ASCII bytes fit in a line-based input.
std::string hexOf(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The bytes must be unsigned: where char is signed, 0xC3 would be negative and shift to a
  // negative index. As unsigned it gives 12 and 3, "c3".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace

TEST(TextLV, WorkedExamples) {
  struct Row {
    std::string text;
    std::string field;
    bool unicode;
    std::string readBack;  // GetValue of the field
  };
  // The length counts bytes, not characters: U+1F600 is the surrogate pair D83D DE00, so its
  // length is 04. A tab moves even ASCII text to UTF-16, while 7F stays in the one-byte form.
  const std::vector<Row> rows = {
      {"ABC", "03414243", false, "ABC"},
      {"", "00", false, ""},
      {"\xC3\xA9", "0200E9", true, "\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "04D83DDE00", true, "\xF0\x9F\x98\x80"},
      {"A\t", "0400410009", true, "A\t"},
      {"\x7F", "017F", false, "\x7F"},
      {"e\xCC\x81", "0200E9", true, "\xC3\xA9"},  // decomposed accent: composed first
      {"\xC3", "00", true, ""},                   // not UTF-8: the empty field
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(hexOf(row.text));
    // Starting from the opposite value makes the test fail if MakeLV leaves the flag untouched.
    bool unicode = !row.unicode;
    EXPECT_EQ(NRTTextLVParser::MakeLV(row.text, unicode), row.field);
    EXPECT_EQ(unicode, row.unicode);
    EXPECT_EQ(NRTTextLVParser::GetValue(row.field, row.unicode), row.readBack);
  }
  const std::string long200(200, 'x');
  bool unicode = true;
  const std::string field = NRTTextLVParser::MakeLV(long200, unicode);
  // 200 does not fit the short form, whose first byte stays below 80. 83 announces three length
  // bytes, 0000C8, so the field has 2 + 6 + 400 = 408 digits.
  EXPECT_EQ(field.substr(0, 8), "830000C8");
  EXPECT_EQ(field.size(), 408u);
  EXPECT_EQ(NRTTextLVParser::GetValue(field, false), long200);
  EXPECT_EQ(NRTTextLVParser::GetValue("0141", true), "A");  // a short last group
  EXPECT_EQ(NRTTextLVParser::GetValue("03414243", false), "ABC");
  // The last 2 x 3 digits are taken as the value, so the "xx" before them is never read.
  EXPECT_EQ(NRTTextLVParser::GetValue("03xx414243", false), "ABC");  // the value is at the end
  EXPECT_EQ(NRTTextLVParser::GetValue("0200e9", true), "\xC3\xA9");  // lower case read
  // 82 announces two length bytes, 00C8, which is 200; 80 announces none, which gives 0.
  EXPECT_EQ(NRTTextLVParser::getLength("8200C8"), 200u);
  EXPECT_EQ(NRTTextLVParser::getLength("80"), 0u);
}

// A bad field prints its error and gives the empty text; it never throws.
TEST(TextLV, BadFieldsPrintAndGiveEmpty) {
  struct Row {
    const char* field;
    bool unicode;
    const char* printed;
  };
  // C8 is above 7F and is refused as ASCII. D800 lacks its second half, and DC00 cannot open a
  // pair. 05 asks for ten digits where the whole field has eight.
  const Row rows[] = {
      {"01C8", false, "bad numeric conversion: positive overflow\n"},
      {"01ZZ", false, "StringZZis not valid hex\n"},
      {"02D800", true, "Invalid UTF-16\n"},
      {"04DC00DC00", true, "Invalid UTF-16\n"},
      {"8300", false, "Stringis not valid hex\n"},
      {"8", false, "Stringis not valid hex\n"},
      {"830", false, "out of range"},  // a group past the end of the text
      {"05414243", false, ""},         // 2 x L exceeds the text: silently empty
      {"0A41", true, ""},              // a cut text
      {"", false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.field);
    // A value other than the empty text shows that GetValue really returned one.
    std::string value = "unset";
    const std::string printed =
        stderrOf([&] { EXPECT_NO_THROW(value = NRTTextLVParser::GetValue(row.field, row.unicode)); });
    EXPECT_EQ(value, "");
    // "out of range" is a marker of this table, not the printed text. That message comes from the
    // standard library and its wording varies, so a mention of substr is enough.
    if (std::string(row.printed) == "out of range") {
      EXPECT_NE(printed.find("substr"), std::string::npos) << printed;
    } else {
      EXPECT_EQ(printed, row.printed);
    }
  }
}

TEST(TextLV, WritersKeepStreamFlagsAndRefuseOversizedLengths) {
  std::stringstream out;
  // With showbase set, hex numbers would get a 0x prefix unless the writers override it; they must
  // also put the caller's flags back.
  out << std::showbase;
  const auto flags = out.flags();
  NRTTextLVParser::writeAsciiLV(out, "ab");
  NRTTextLVParser::writeUnicodeLV(out, "\xC3\xA9");
  NRTTextLVParser::writeLength(out, 0xFFFFFF);
  EXPECT_EQ(out.str(), "0261620200e983ffffff");  // writers emit lower case
  EXPECT_EQ(out.flags(), flags);
  // 0xFFFFFF is the largest length that three bytes hold. One more must be refused before the
  // first digit goes out, or the stream would keep half a field.
  EXPECT_EQ(errorOf([&] { NRTTextLVParser::writeLength(out, 0x1000000); }),
            "length-value text longer than 16777215 bytes");
  EXPECT_EQ(out.str(), "0261620200e983ffffff");  // nothing written
  // A cut sequence and an impossible byte give different errors here, while MakeLV turns the same
  // "\xC3" into the empty field 00.
  EXPECT_EQ(errorOf([&] { NRTTextLVParser::writeUnicodeLV(out, "\xC3"); }), "Not enough space");
  EXPECT_EQ(errorOf([&] { NRTTextLVParser::writeUnicodeLV(out, "\xFF"); }), "Invalid UTF-8");
  bool unicode = false;
  EXPECT_THROW(NRTTextLVParser::MakeLV(std::string(0x1000000, 'a'), unicode), std::length_error);
}

// MakeLV against Python's NFC and UTF-16-BE encoding; GetValue reads each field back.
TEST(TextLV, MatchesPython) {
  // The last text has 4 + 70 UTF-16 units, 148 bytes, and so combines a UTF-16 value with a long
  // length.
  const std::vector<std::string> texts = {"Shot 1",
                                          "caf\xC3\xA9",
                                          "cafe\xCC\x81",
                                          "\xE6\x92\xAE\xE5\xBD\xB1",
                                          "\xF0\x9F\x8E\xAC mark",
                                          "tab\there",
                                          std::string(200, 'q'),
                                          "\xE3\x82\xB7\xE3\x83\xA7\xE3\x83\x83\xE3\x83\x88" + std::string(70, 'z')};
  std::string input;
  for (const auto& t : texts) input += hexOf(t) + "\n";
  const auto run = kvtest::runProgram({VOP_PYTHON3, VOP_IMPORTER_ORACLE, "lv"}, input);
  ASSERT_EQ(run.exitCode, 0);
  const auto expected = kvtest::lines(run.out);
  ASSERT_EQ(expected.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    bool unicode = false;
    const std::string field = NRTTextLVParser::MakeLV(texts[i], unicode);
    EXPECT_EQ(field + (unicode ? " 1" : " 0"), expected[i]);
    const std::string back = NRTTextLVParser::GetValue(field, unicode);
    // The decomposed accent was composed on writing, so the original bytes cannot come back.
    if (texts[i] == "cafe\xCC\x81")
      EXPECT_EQ(back, "caf\xC3\xA9");
    else
      EXPECT_EQ(back, texts[i]);
  }
}
