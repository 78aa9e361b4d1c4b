// The LTC change table: timecode texts, tick queries and the range edits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ImporterTestSupport.h"
#include "arvo/importer/LtcChangeTable.h"
#include "arvo/importer/LtcValue.h"

using importertest::errorOf;

namespace {

// Goes through LtcChange::create, which hands out the shared row pointers that a table holds.
LtcChangeTable::Rows rows(const std::vector<std::tuple<int, std::string, std::string>>& list) {
  LtcChangeTable::Rows out;
  for (const auto& [frame, value, status] : list) out.push_back(LtcChange::create(frame, value, status));
  return out;
}

// Gives each row as "frame value status" in table order, so one comparison covers contents and
// order.
std::vector<std::string> listed(const LtcChangeTable& table) {
  std::vector<std::string> out;
  for (const auto& row : table.getLtcChanges()) {
    out.push_back(std::to_string(row->frameCount) + " " + row->value + " " + row->status);
  }
  return out;
}

// Computes expected values with the library's own writer, always non-drop. The cases below
// therefore check which tick a row gets, while LtcValue_test.cpp checks the digits themselves.
std::string value(long long ticks, const char* formatFps = "25p") {
  return arvo::util::getLtcChangeValue(ticks, formatFps, false);
}

}  // namespace

// A value holds frames, seconds, minutes and hours as two digits each, in the reverse of the
// printed order: "15302001" is 01:20:30:15. Bit 0x40 of the frames byte (15 becomes 55) turns the
// last separator into ";". With half steps, the second half is marked by 0x80 in the seconds byte
// (30 becomes B0) at base 30 and in the hours byte (01 becomes 81) at base 25. The first half
// prints "." or "," instead of ":" or ";".
TEST(LtcChangeTable, TimecodeStrings) {
  struct Row {
    const char* tcFps;
    bool halfStep;
    const char* value;
    const char* text;
  };
  const Row rows_[] = {
      {"30", false, "15302001", "01:20:30:15"},     {"30", false, "55302001", "01:20:30;15"},
      {"30", true, "15302001", "01:20:30.15"},      {"30", true, "15B02001", "01:20:30:15"},
      {"30", true, "55302001", "01:20:30,15"},      {"30", true, "55B02001", "01:20:30;15"},
      {"25", true, "15302081", "01:20:30:15"},      {"25", true, "15302001", "01:20:30.15"},
      {"120", false, "15302001", "01:20:30:15.00"},
  };
  for (const Row& row : rows_) {
    SCOPED_TRACE(std::string(row.tcFps) + " " + row.value);
    // No rows are needed, since the text depends on the value, the rate and the half-step flag
    // alone.
    const LtcChangeTable table(row.halfStep, row.tcFps, {});
    EXPECT_EQ(table.timecodeString(row.value), row.text);
  }
  const LtcChangeTable table(false, "30", {});
  // Seven digits still form a hexadecimal number, 01530200 with its leading zero, and each of its
  // digits is decimal.
  EXPECT_EQ(errorOf([&] { table.timecodeString("1530200"); }), "no error");
  EXPECT_EQ(errorOf([&] { table.timecodeString("1A302001"); }), "assertion failure: valid timecode decimal units");
  EXPECT_EQ(errorOf([&] { table.timecodeString("x"); }), "assertion failure: valid UInt32 (hex)");
  // Without a first row there is no text to give, so this throws, while startTimecodeTicks() below
  // falls back to 0.
  EXPECT_THROW(table.startTimecodeString(), std::out_of_range);
  EXPECT_EQ(LtcChangeTable(false, "30", rows({{0, "15302001", "increment"}})).startTimecodeString(), "01:20:30:15");
}

TEST(LtcChangeTable, FlagsRateAndTickFallbacks) {
  const LtcChangeTable drop(true, "30", rows({{0, "40000000", "increment"}, {9, "00000000", "end"}}));
  EXPECT_TRUE(drop.isDropFrame());
  // The half step doubles 30 to 60, and the drop-frame flag of the first row divides that by
  // 1.001.
  EXPECT_DOUBLE_EQ(drop.frameRate(), 60000.0 / 1001.0);
  EXPECT_EQ(drop.endTimecodeTicks(), 0);
  // Only the first row decides; a first value of 80000000 or more does not read.
  EXPECT_FALSE(LtcChangeTable(true, "30", rows({{0, "00000000", ""}, {1, "40000000", ""}})).isDropFrame());
  EXPECT_FALSE(LtcChangeTable(true, "30", rows({{0, "C0000000", ""}})).isDropFrame());
  EXPECT_DOUBLE_EQ(LtcChangeTable(false, "25", {}).frameRate(), 25.0);
  // The rate is read as a whole number up to the first character that does not belong to it, so
  // "29.97" gives 29.
  EXPECT_EQ(LtcChangeTable(false, "29.97", {}).getTcFps(), 29);
  EXPECT_THROW(LtcChangeTable(false, "", {}), std::invalid_argument);
  EXPECT_THROW(LtcChangeTable(false, "99999999999", {}), std::out_of_range);

  const LtcChangeTable empty(false, "25", {});
  // The fallbacks differ: a start that cannot be told is 0, an end is -1.
  EXPECT_EQ(empty.startTimecodeTicks(), 0);
  EXPECT_EQ(empty.endTimecodeTicks(), -1);
  EXPECT_EQ(empty.getFirstLtcChange(), nullptr);
  const auto t25 = [](const char* lastStatus) {
    return LtcChangeTable(false, "25", rows({{0, "00010000", "increment"}, {99, "24030000", lastStatus}}));
  };
  EXPECT_EQ(t25("end").startTimecodeTicks(), 25);
  // 24 frames and 3 seconds at 25 frames a second: 3 * 25 + 24 = 99. The last row counts as the
  // end only if its status is exactly "end".
  EXPECT_EQ(t25("end").endTimecodeTicks(), 99);
  EXPECT_EQ(t25("End").endTimecodeTicks(), -1);
  EXPECT_EQ(t25("increment").endTimecodeTicks(), -1);
  // 29 is not a base the value reader takes, so each query gives its fallback instead of passing
  // the error on.
  const LtcChangeTable t29(false, "29", rows({{0, "00010000", "increment"}, {9, "00000000", "end"}}));
  EXPECT_EQ(t29.startTimecodeTicks(), 0);
  EXPECT_EQ(t29.endTimecodeTicks(), -1);
  EXPECT_EQ(t29.timecodeTicks("00010000"), 0);
  // The value is read as a length byte and then the text: 01, then 41 for "A".
  EXPECT_EQ(LtcChange(1, "0141", "x").getValueString(), "A");
  EXPECT_TRUE(*LtcChange::create(1, "a", "b") == LtcChange(1, "a", "b"));
  EXPECT_FALSE(*LtcChange::create(1, "a", "b") == LtcChange(1, "a", "B"));
}

TEST(LtcChangeTable, UpdateRange) {
  struct Row {
    std::vector<std::tuple<int, std::string, std::string>> before;
    int start, duration;
    std::vector<std::string> after;
  };
  // Row 0 stands at tick 1000, so a frame n after it that has no row of its own is expected at
  // 1000 + n.
  const std::string v0 = value(1000);
  // The range runs from start to start + duration - 1 and is moved to begin at frame 0, so 100 and
  // 300 keep frames 100 to 399 as 0 to 299. With no row to count from, as in the last case, values
  // begin at 0 whatever the start is.
  const std::vector<Row> cases = {
      // Rows at 0 and 500 both go; new rows carry row 0's value plus 100 and 399 ticks.
      {{{0, v0, "increment"}, {500, value(1500), "end"}},
       100,
       300,
       {"0 " + value(1100) + " increment", "299 " + value(1399) + " end"}},
      // Rows exactly at both edges stay; the last one becomes "end".
      {{{0, v0, "increment"}, {100, "00000000", "increment"}, {399, "11111111", "x"}},
       100,
       300,
       {"0 00000000 increment", "299 11111111 end"}},
      // Duration 1 with a row at the start: an "end" row at frame 0 follows it.
      {{{100, "00000000", "increment"}}, 100, 1, {"0 00000000 increment", "0 00000000 end"}},
      // Duration 0: every row goes; the end row sits at -1.
      {{{100, v0, "increment"}}, 100, 0, {"0 " + value(0) + " increment", "-1 " + value(-1) + " end"}},
      {{}, 10, 50, {"0 " + value(0) + " increment", "49 " + value(49) + " end"}},
  };
  for (const Row& row : cases) {
    SCOPED_TRACE(row.start);
    LtcChangeTable table(false, "25", rows(row.before));
    table.updateRange(row.start, row.duration, "25p");
    EXPECT_EQ(listed(table), row.after);
  }
  // Rows that stay are changed in place; an unknown formatFps touches nothing.
  const auto kept = LtcChange::create(150, v0, "increment");
  // The table shares this row with kept, so a change made in place shows through kept.
  LtcChangeTable table(false, "25", {kept});
  table.updateRange(100, 300, "25p");
  EXPECT_EQ(kept->frameCount, 50);
  // The format is checked before the rows are touched, so the frame count stays at 50 below.
  EXPECT_EQ(errorOf([&] { table.updateRange(10, 20, "72p"); }), "assertion failure: valid formatFps");
  EXPECT_EQ(kept->frameCount, 50);
  // A new row at 0, the kept row at 50 and the new end row at 299.
  EXPECT_EQ(listed(table).size(), 3u);
}

TEST(LtcChangeTable, UpdateValues) {
  const auto first = LtcChange::create(0, "00000000", "increment");
  LtcChangeTable table(false, "25", {first, LtcChange::create(24, "24000000", "end")});
  // Copies the list of row pointers, which keeps the old rows alive after the table has replaced
  // its own.
  const auto held = table.getLtcChanges();
  // 1500 ticks are one minute at 25 frames a second. Each row moves by the new start less the
  // first row's ticks, so the minutes byte becomes 01 in both rows and their frames stay.
  table.updateValues(1500, "25p");
  EXPECT_EQ(listed(table), (std::vector<std::string>{"0 00000100 increment", "24 24000100 end"}));
  EXPECT_EQ(first->value, "00000000");  // holders keep the old rows
  EXPECT_EQ(held[1]->value, "24000000");
  EXPECT_EQ(errorOf([&] { table.updateValues(0, "72p"); }), "assertion failure: valid formatFps");
  EXPECT_EQ(listed(table)[0], "0 00000100 increment");
  LtcChangeTable empty(false, "25", {});
  empty.updateValues(10, "72p");  // no rows: nothing happens
  EXPECT_TRUE(empty.getLtcChanges().empty());
  // A start equal to the first row's ticks rewrites each value in the writer's form.
  LtcChangeTable flagged(false, "25", rows({{0, "80000000", "increment"}}));
  // The shift is 0, yet the value is written anew, and bit 0x80 of the frames byte is gone.
  flagged.updateValues(0, "25p");
  EXPECT_EQ(listed(flagged)[0], "0 00000000 increment");
}
