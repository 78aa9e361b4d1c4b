// Timecode calculators: worked examples, refusals, and drop frame against an independent formula.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ImporterTestSupport.h"
#include "TestSupport.h"
#include "arvo/importer/TimecodeCalculator.h"

namespace au = arvo::util;
using importertest::errorOf;

namespace {

// Converts tick counts to timecode labels and back with calculators from createTimecodeCalculator.
// A tick is one sub-frame, so a day has frames times sub-frames ticks. Drop frame leaves out
// labels, not frames, at the start of each minute except every tenth. The helpers turn a result
// into one text, so a mismatch shows the whole label. Worked numbers and refusals come first; the
// last test then walks whole days against labels computed by a Python program.
struct Label {
  int h, m, s, f, sub;
};

Label timecodeOf(const au::TimecodeCalculator& c, std::uint32_t ticks) {
  std::uint8_t h = 0, m = 0, s = 0, f = 0, sub = 0;
  c.toTimecode(ticks, h, m, s, f, &sub);
  return {h, m, s, f, sub};
}

std::string text(const Label& l) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d;%02d.%d", l.h, l.m, l.s, l.f, l.sub);
  return buf;
}

}  // namespace

TEST(TimecodeCalculator, DropFrameWorkedExamples) {
  // The type of the third argument matters: a uint8_t is the number of sub-frames, while a bool
  // chooses between one (false) and two (true).
  const auto c30 = au::createTimecodeCalculator(30, true, std::uint8_t{1});
  struct Row {
    std::uint32_t ticks;
    const char* label;
  };
  // Tick 1799 is the last before the first drop, and 1800 skips labels 00 and 01. Ten minutes hold
  // 10 x 1800 - 9 x 2 = 17982 frames.
  for (const Row& row : {Row{1799, "00:00:59;29.0"}, Row{1800, "00:01:00;02.0"}, Row{17982, "00:10:00;00.0"},
                         Row{2589407, "23:59:59;29.0"}}) {
    EXPECT_EQ(text(timecodeOf(*c30, row.ticks)), row.label);
  }
  EXPECT_EQ(c30->toTicks(0, 1, 0, 0, 0), 1800u);  // missing labels move to the minute's first
  EXPECT_EQ(c30->toTicks(0, 1, 0, 1, 0), 1800u);
  EXPECT_EQ(c30->toTicks(0, 1, 0, 2, 0), 1800u);
  EXPECT_EQ(c30->toTicks(0, 10, 0, 0, 0), 17982u);
  // isValid reports a left-out label as false, although toTicks accepts it and moves it forward.
  EXPECT_FALSE(c30->isValid(0, 1, 0, 1, 0));
  EXPECT_TRUE(c30->isValid(0, 10, 0, 0, 0));
  EXPECT_TRUE(c30->isValid(0, 1, 1, 0, 0));
  // A day is 144 blocks of ten minutes: 144 x 17982.
  EXPECT_EQ(c30->ticksPerDay(), 2589408);

  const auto half = au::createTimecodeCalculator(30, true, true);  // two sub-frames
  EXPECT_EQ(text(timecodeOf(*half, 3600)), "00:01:00;02.0");
  // Frame 1800 times two sub-frames, plus sub-frame 1.
  EXPECT_EQ(half->toTicks(0, 1, 0, 2, 1), 3601u);
  EXPECT_EQ(half->ticksPerDay(), 5178816);
}

TEST(TimecodeCalculator, RegularAndWrapping) {
  const auto c25 = au::createTimecodeCalculator(25, false, std::uint8_t{0});  // 0 acts as 1
  EXPECT_EQ(c25->ticksPerDay(), 2160000);
  EXPECT_EQ(c25->wrapToDay(-1), 2159999);
  EXPECT_EQ(c25->wrapToDay(2160000), 0);
  // toTimecode accepts a tick past the day's end and shows hour 24; a caller who wants 00:00:00
  // has to call wrapToDay first.
  EXPECT_EQ(text(timecodeOf(*c25, 2160000)), "24:00:00;00.0");  // not wrapped
  EXPECT_EQ(c25->toTicks(1, 2, 3, 4, 0), 3600u * 25 + 2 * 1500 + 3 * 25 + 4);
  std::uint8_t h = 0, m = 0, s = 0, f = 0;
  // 93829 = 90000 for the hour + 2 x 1500 + 33 x 25 + 4.
  c25->toTimecode(93829, h, m, s, f);  // without a sub-frame output
  EXPECT_EQ(text({h, m, s, f, 0}), "01:02:33;04.0");

  // Hour, frame and sub-frame count from 0, so the first value past each range is refused: 24, 25,
  // and 1 with a single sub-frame.
  EXPECT_EQ(errorOf([&] { c25->toTicks(24, 0, 0, 0, 0); }), "valid timecode");
  EXPECT_EQ(errorOf([&] { c25->toTicks(0, 0, 0, 25, 0); }), "valid timecode");
  EXPECT_EQ(errorOf([&] { c25->toTicks(0, 0, 0, 0, 1); }), "valid timecode");
  const auto c30 = au::createTimecodeCalculator(30, true, false);
  EXPECT_EQ(errorOf([&] { c30->toTicks(0, 0, 0, 30, 0); }), "valid timecode");
}

TEST(TimecodeCalculator, FactoryRefusals) {
  struct Row {
    int rate;
    bool drop;
    std::uint8_t sub;
    const char* error;
  };
  // 255 x 86400 x 255 is 5618160000, above the 4294967295 that 32 bits hold. 286 passes because
  // its low 8 bits are 30.
  const Row rows[] = {
      {0, false, 1, "non-zero frame rate"},
      {256, false, 1, "non-zero frame rate"},  // low 8 bits are 0: refused, no division by 0
      {512, true, 1, "non-zero frame rate"},
      {25, true, 1, "valid drop frame rate"},
      {255, false, 255, "valid ticks per day"},  // a day's ticks would not fit 32 bits
      {60, true, 1, "no error"},
      {120, true, 1, "no error"},
      {256 + 30, true, 1, "no error"},  // only the low 8 bits count
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.rate);
    EXPECT_EQ(errorOf([&] { au::createTimecodeCalculator(row.rate, row.drop, row.sub); }), row.error);
  }
  // D scales with the rate: 4 labels at 60, 8 at 120.
  EXPECT_FALSE(au::createTimecodeCalculator(60, true, false)->isValid(0, 1, 0, 3, 0));
  EXPECT_TRUE(au::createTimecodeCalculator(60, true, false)->isValid(0, 1, 0, 4, 0));
  EXPECT_FALSE(au::createTimecodeCalculator(120, true, false)->isValid(0, 1, 0, 7, 0));
  EXPECT_EQ(au::createTimecodeCalculator(30, true, false)->wrapToDay(-1), 2589407);
}

// Every label of a day at 30 and 60 frames per second, with one and two sub-frames: ticks to
// timecode agrees with the classic drop-frame formula, timecode to ticks comes back unchanged,
// and isValid is false exactly for the labels the formula never produces.
TEST(TimecodeCalculator, DropFrameDayMatchesPythonFormula) {
  kvtest::ScratchFolder scratch;
  for (int fps : {30, 60}) {
    SCOPED_TRACE(fps);
    const auto file = scratch.path() / ("labels" + std::to_string(fps));
    const auto run =
        kvtest::runProgram({VOP_PYTHON3, VOP_IMPORTER_ORACLE, "dropframe", std::to_string(fps), file.string()});
    ASSERT_EQ(run.exitCode, 0);
    const std::string labels = kvtest::readFile(file);
    // One entry for each label that could be written, left-out ones included, so that h, m, s and
    // f index it directly. At 30 frames this is 2592000 entries, of which 2589408 get set.
    std::vector<bool> exists(24 * 60 * 60 * fps, false);
    for (int sub : {1, 2}) {
      const auto c = au::createTimecodeCalculator(fps, true, static_cast<std::uint8_t>(sub));
      // The file holds four bytes per frame: hour, minute, second, frame. An equal count also
      // keeps the reads below inside it.
      ASSERT_EQ(static_cast<std::size_t>(c->ticksPerDay()), labels.size() / 4 * sub);
      int mismatches = 0;
      for (std::uint32_t ticks = 0; ticks < static_cast<std::uint32_t>(c->ticksPerDay()); ++ticks) {
        // Sub-frames of one frame share its label; the remainder is the expected sub-frame.
        const std::size_t frame = ticks / sub;
        const Label want{static_cast<std::uint8_t>(labels[4 * frame]), static_cast<std::uint8_t>(labels[4 * frame + 1]),
                         static_cast<std::uint8_t>(labels[4 * frame + 2]),
                         static_cast<std::uint8_t>(labels[4 * frame + 3]), int(ticks % sub)};
        const Label got = timecodeOf(*c, ticks);
        const std::uint32_t back = c->toTicks(got.h, got.m, got.s, got.f, got.sub);
        if (text(got) != text(want) || back != ticks) {
          // At most four mismatches are printed per run, but all are counted for the check after
          // the loop.
          if (++mismatches < 5) ADD_FAILURE() << ticks << ": " << text(got) << " want " << text(want);
        }
        exists[((want.h * 60 + want.m) * 60 + want.s) * fps + want.f] = true;
      }
      EXPECT_EQ(mismatches, 0);
      int validityMismatches = 0;
      for (int h = 0; h < 24; ++h)
        for (int m = 0; m < 60; ++m)
          for (int s = 0; s < 60; ++s)
            for (int f = 0; f < fps; ++f) {
              // sub - 1 is the highest sub-frame allowed, so only a left-out label can make this
              // false.
              const bool valid = c->isValid(h, m, s, f, static_cast<std::uint8_t>(sub - 1));
              if (valid != exists[((h * 60 + m) * 60 + s) * fps + f]) ++validityMismatches;
            }
      EXPECT_EQ(validityMismatches, 0);
    }
  }
}
