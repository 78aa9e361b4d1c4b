// Essence marks and their KlvPacket attribute form.
#include <gtest/gtest.h>

#include <string>

#include "ImporterTestSupport.h"
#include "arvo/importer/EssenceMark.h"

using importertest::errorOf;

// GetSpotMarkType compares the start of the name without regard to case. Blanks around it are
// ignored, so " _in-002 " gives 1, but a tab is not, so "\t_In-1" gives 0. The in and out forms
// need their hyphen: "_In" gives 0, while "_out-" is enough for 2. The other two need none, as
// "_recstart9" shows.
TEST(EssenceMark, SpotMarkType) {
  struct Row {
    const char* name;
    int kind;
  };
  const Row rows[] = {{" _in-002 ", 1}, {"_OUT-001", 2}, {"_KeyFrame", 3}, {"_RecStart", 4},
                      {"_In", 0},       {"Shot 1", 0},   {"", 0},          {"   ", 0},
                      {"_out-", 2},     {"\t_In-1", 0},  {"_recstart9", 4}};
  for (const Row& row : rows) EXPECT_EQ(EssenceMark::GetSpotMarkType(row.name), row.kind) << row.name;
  // The member form takes no argument and judges the mark's own name.
  EXPECT_EQ(EssenceMark(EssenceMark::spot, 3, "_In-7").GetSpotMarkType(), 1);
}

TEST(EssenceMark, EqualityAndDefault) {
  const EssenceMark a(EssenceMark::spot, 5, "x");
  EXPECT_EQ(a, EssenceMark(EssenceMark::spot, 5, "x"));
  // Each unequal pair changes a single field, so a comparison that left out the type or the frame
  // would fail here.
  EXPECT_NE(a, EssenceMark(EssenceMark::over, 5, "x"));  // differ only in type
  EXPECT_NE(a, EssenceMark(EssenceMark::spot, 6, "x"));
  const EssenceMark none;
  EXPECT_EQ(none.frame, 0);
  EXPECT_EQ(none.type, EssenceMark::empty);
  EXPECT_TRUE(none.name.empty());
}

TEST(EssenceMarkFormatter, CreateFromAttributes) {
  const std::string& spot = EssenceMarkFormatter::spotKey;
  struct Row {
    std::string key, status, lengthValue, frameCount;
    EssenceMark want;
    const char* error;
  };
  // This key differs from spotKey in its fourteenth byte, 01 instead of 00, and that byte makes
  // the value be read as two-byte characters.
  const std::string unicodeKey = "060E2B34010101050301020A02010000";
  // A lengthValue is hex with its byte count first: 03414243 is three bytes, "ABC", and 0200E9 is
  // two bytes, one character that comes out as two bytes of UTF-8. Status "none" drops the name
  // although the value holds one. A status must match in case, and a frame count that is no
  // number, is empty or overflows long long ends in the stoll error.
  const Row rows[] = {
      {spot, "spot", "03414243", "12", {EssenceMark::spot, 12, "ABC"}, "no error"},
      {spot, "start", "03414243", "-3", {EssenceMark::start, -3, "ABC"}, "no error"},
      {spot, "over", "03414243", "7", {EssenceMark::over, 7, "ABC"}, "no error"},
      {spot, "none", "03414243", "5", {EssenceMark::none, 5, ""}, "no error"},
      {unicodeKey, "spot", "0200E9", "1", {EssenceMark::spot, 1, "\xC3\xA9"}, "no error"},
      {spot, "Spot", "03414243", "1", {}, "Invalid essence mark status attribute"},
      {spot, "", "", "1", {}, "Invalid essence mark status attribute"},
      {spot, "spot", "03414243", "x1", {}, "stoll"},
      {spot, "spot", "03414243", "", {}, "stoll"},
      {spot, "spot", "03414243", "99999999999999999999", {}, "stoll"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status + " " + row.frameCount);
    EssenceMark got;
    EXPECT_EQ(errorOf([&] {
                got = EssenceMarkFormatter::CreateEssenceMark(row.key, row.status, row.lengthValue, row.frameCount);
              }),
              row.error);
    if (std::string(row.error) == "no error") {
      EXPECT_EQ(got, row.want);
    }
  }
  EXPECT_EQ(EssenceMarkFormatter::essenceMarkType(spot, "085F496E2D30303031"), 1);  // "_In-0001"
  EXPECT_EQ(EssenceMarkFormatter::essenceMarkType(unicodeKey, "0A005F004F00750074002D"), 2);
}

TEST(EssenceMarkFormatter, XmlAttributesOfEachType) {
  struct Row {
    EssenceMark mark;
    const char *key, *status, *lengthValue;
  };
  // Spot and over share a key, so only the status tells them apart. A none mark keeps its status
  // but writes no key or value, and an empty mark blanks all three. One non-ASCII character
  // switches the whole name to two-byte units: four characters give the count 08.
  const Row rows[] = {
      {{EssenceMark::spot, 10, "ABC"}, "060E2B34010101050301020A02000000", "spot", "03414243"},
      {{EssenceMark::start, 10, "ABC"}, "060E2B34010101010302010205000000", "start", "03414243"},
      {{EssenceMark::over, 10, "ABC"}, "060E2B34010101050301020A02000000", "over", "03414243"},
      {{EssenceMark::none, 10, "ABC"}, "", "none", ""},
      {{EssenceMark::empty, 10, "ABC"}, "", "", ""},
      {{EssenceMark::spot, 10, "caf\xC3\xA9"}, "060E2B34010101050301020A02010000", "spot", "0800630061006600E9"},
  };
  for (const Row& row : rows) {
    // The first three strings start non-empty so that an expected "" proves the formatter cleared
    // them and did not merely leave them alone.
    std::string key = "k", status = "s", lengthValue = "l", frameCount;
    EssenceMarkFormatter::getXMLAttributes(row.mark, key, status, lengthValue, frameCount);
    EXPECT_EQ(key, row.key);
    EXPECT_EQ(status, row.status);
    EXPECT_EQ(lengthValue, row.lengthValue);
    EXPECT_EQ(frameCount, "10");
  }
  std::string lengthValue, shortKey = "ABC";
  EssenceMarkFormatter::getKLV("\xC3\xA9", lengthValue, shortKey);
  // A key shorter than a full one raises no error: it keeps its text and gets the two-byte ending
  // 010000 after it.
  EXPECT_EQ(shortKey, "ABC010000");
}
