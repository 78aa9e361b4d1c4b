// The label and name tables of capture gamma, colour primaries and coding equations.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "arvo/importer/ImporterCommon.h"

namespace ai = arvo::importer;

namespace {

// Builds a sixteen-byte label in which three bytes vary: version goes to byte 7, kind to byte 12
// and entry to byte 13. The checks below use kind 1 for capture gamma, 2 for coding equations and
// 3 for colour primaries.
ai::Label registered(std::uint8_t version, std::uint8_t kind, std::uint8_t entry) {
  return {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, version, 0x04, 0x01, 0x01, 0x01, kind, entry, 0x00, 0x00};
}

}  // namespace

TEST(LabelTables, SizesAndBothDirections) {
  // size() counts the rows kept once duplicates are dropped, as DuplicatesAreSkipped shows, so
  // adding a row that repeats a key or a name does not raise these numbers.
  EXPECT_EQ(ai::captureGammaNameTable().size(), 59u);
  EXPECT_EQ(ai::captureGammaIdTable().size(), 59u);
  EXPECT_EQ(ai::colorPrimariesIdTable().size(), 20u);
  EXPECT_EQ(ai::colorPrimariesNameTable().size(), 20u);
  EXPECT_EQ(ai::codingEquationsIdTable().size(), 7u);
  EXPECT_EQ(ai::codingEquationsNameTable().size(), 7u);

  // "rec709" in each id table, with the label of its own kind.
  EXPECT_EQ(ai::captureGammaIdTable().findLabel("rec709"), registered(0x01, 0x01, 0x02));
  EXPECT_EQ(ai::colorPrimariesIdTable().findLabel("rec709"), registered(0x06, 0x03, 0x03));
  EXPECT_EQ(ai::codingEquationsIdTable().findLabel("rec709"), registered(0x01, 0x02, 0x02));
  EXPECT_EQ(ai::captureGammaNameTable().findName(registered(0x01, 0x01, 0x02)), "ITU-R BT.709-5");
  EXPECT_EQ(ai::codingEquationsNameTable().findName(registered(0x0D, 0x02, 0x06)), "Rec.2020ncl");
  EXPECT_EQ(ai::captureGammaIdTable().findName(ai::privateLabel(0x01, 0x04, 0x09)), "user9");
  EXPECT_EQ(ai::captureGammaNameTable().findName(ai::privateLabel(0x01, 0x01, 0x7F)), "reproduced unknown label");

  // Sixteen zero bytes are "aces-ap1" both ways.
  EXPECT_EQ(ai::colorPrimariesIdTable().findLabel("aces-ap1"), ai::Label{});
  EXPECT_EQ(ai::colorPrimariesNameTable().findName(ai::Label{}), "aces-ap1");

  // Byte 7 (the registry version) takes no part; names compare case-sensitively.
  EXPECT_EQ(ai::captureGammaIdTable().findName(registered(0x0E, 0x01, 0x02)), "rec709");
  EXPECT_EQ(ai::colorPrimariesIdTable().findName(registered(0x01, 0x03, 0x04)), "rec2020");
  // A miss gives an empty result that tests false; it does not throw.
  EXPECT_FALSE(ai::captureGammaIdTable().findLabel("REC709"));
  EXPECT_FALSE(ai::captureGammaIdTable().findName(registered(0x01, 0x01, 0x7E)));
}

TEST(LabelTables, MakerRowsArePrivateLabelsWithOneNamePerLabel) {
  const auto& ids = ai::captureGammaIdTable();
  const auto& names = ai::captureGammaNameTable();
  const std::pair<int, std::set<int>> groups[] = {{1, {1, 2, 3, 6, 7, 8, 9}},
                                                  {2, {1, 2, 3, 4, 5, 6, 7, 8}},
                                                  {3, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
                                                  {5, {1, 2, 3, 4, 6, 7, 8, 9}},
                                                  {6, {1, 2, 4, 5}},
                                                  {7, {1, 2, 4, 5, 6, 7}}};
  int count = 0;
  for (const auto& [group, entries] : groups) {
    for (int entry : entries) {
      // Capture gamma rows pass 0x01 as the first argument, the colour primaries at the end of
      // this test 0x03.
      const ai::Label label =
          ai::privateLabel(0x01, static_cast<std::uint8_t>(group), static_cast<std::uint8_t>(entry));
      const auto id = ids.findName(label);
      // Ends the test on a miss, because id is dereferenced below.
      ASSERT_TRUE(id) << group << "." << entry;
      ASSERT_TRUE(names.findName(label));
      // Label to name and back must end at the same label. It would not if an earlier row with
      // another label had already taken the name.
      EXPECT_EQ(ids.findLabel(*id), label);
      ++count;
    }
  }
  // 7 + 8 + 9 + 8 + 4 + 6 entries, so an entry lost from the groups above is noticed too.
  EXPECT_EQ(count, 42);
  for (auto [group, entry] : {std::pair{1, 3}, {1, 4}, {1, 5}, {2, 1}}) {
    const auto label = ai::privateLabel(0x03, static_cast<std::uint8_t>(group), static_cast<std::uint8_t>(entry));
    EXPECT_TRUE(ai::colorPrimariesIdTable().findName(label));
    EXPECT_TRUE(ai::colorPrimariesNameTable().findName(label));
  }
}

TEST(LabelTables, DuplicatesAreSkipped) {
  ai::Label a{};
  ai::Label b = a;
  b[7] = 9;  // same key as a
  ai::Label c = a;
  c[15] = 1;
  // The first row is kept. The second has the same key and the third repeats the name "first", so
  // both are dropped. The dropped third row does not reserve the label c, which is why "third" can
  // still take it.
  const ai::LabelNameTable table({{a, "first"}, {b, "second"}, {c, "first"}, {c, "third"}});
  EXPECT_EQ(table.size(), 2u);
  EXPECT_EQ(table.findName(b), "first");
  EXPECT_EQ(table.findName(c), "third");
  // The words are found by index, so their order matters.
  EXPECT_EQ(ai::kClipStatusWords[2], L"NG");
}
