// LTC change values, BCD bytes and packed BCD words.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ImporterTestSupport.h"
#include "arvo/importer/LtcValue.h"

namespace au = arvo::util;
using importertest::errorOf;

namespace {

// The starting values are ones a successful read of these cases replaces, so a test can tell which
// outputs were set before an error.
struct Read {
  std::int64_t ticks = -1;
  bool dropFrame = false;
  std::string error;
};

// Takes int so that the tables below can hold plain numbers. The error is caught as text, and
// whatever the reader had stored in ticks and dropFrame by then is kept.
Read readValue(int base, int sub, const std::string& value) {
  Read r;
  r.error = errorOf([&] {
    au::ltcValueToTicks(static_cast<std::uint8_t>(base), static_cast<std::uint8_t>(sub), value, r.ticks, r.dropFrame);
  });
  return r;
}

}  // namespace

TEST(LtcValue, BothWays) {
  // 59.94p: 30 drop frame with two sub-frames; tick 3601 is frame 2 of minute 1, second half.
  EXPECT_EQ(au::getLtcChangeValue(3601, "59.94p", true), "42800100");
  // Two ticks make a frame, so 3601 is the second half of frame 1800. Drop-frame counting skips
  // two numbers there and calls it 00:01:00;02. The bytes are 02 with the 0x40 flag, 00 with the
  // 0x80 half step, then minute 01 and hour 00.
  const Read back = readValue(30, 2, "42800100");
  EXPECT_EQ(back.error, "no error");
  EXPECT_EQ(back.ticks, 3601);
  EXPECT_TRUE(back.dropFrame);

  // Base 25 carries the half step in the hours byte.
  EXPECT_EQ(au::getLtcChangeValue(3, "50p", false), "01000080");
  // 3 is frame 1 and one half step: 01 in the frames byte, 80 in the hours byte.
  EXPECT_EQ(readValue(25, 2, "01000080").ticks, 3);
  EXPECT_EQ(readValue(25, 2, "01000080 ").error, "assertion failure: valid UInt32 (hex)");

  // Wrapping: a negative position is the previous day's end, a day or more the same day.
  EXPECT_EQ(au::getLtcChangeValue(-1, "25p", false), "24595923");
  // A day at 25 frames a second has 25 * 86400 = 2160000 ticks. The 26 left over are one second
  // and one frame.
  EXPECT_EQ(au::getLtcChangeValue(2160000 + 26, "25p", false), "01010000");
  // Text after a known format name is accepted.
  EXPECT_EQ(au::getLtcChangeValue(1, "25p with more", false), "01000000");
  EXPECT_EQ(errorOf([] { au::getLtcChangeValue(0, "72p", false); }), "assertion failure: valid formatFps");

  // Round trip of every 997th tick of a day at 29.97 drop frame and 24 non-drop.
  for (std::int64_t t = 0; t < 2589408; t += 997) {
    // A drop-frame day is shorter by 108 numbers an hour: 30 * 86400 - 24 * 108 = 2589408. The
    // step 997 is prime, so the frame and second digits keep changing from one sample to the next.
    const Read r = readValue(30, 1, au::getLtcChangeValue(t, "29.97p", true));
    ASSERT_EQ(r.ticks, t);
  }
  for (std::int64_t t = 0; t < 2073600; t += 997) {
    ASSERT_EQ(readValue(24, 1, au::getLtcChangeValue(t, "24p", false)).ticks, t);
  }
}

// One input can break several rules, and the message shows which check comes first. "0000000A"
// with base 50 reports the digit, although base 50 is refused as well. "00600000" has decimal
// digits throughout but 60 seconds, so it fails a later check with a different message.
TEST(LtcValue, ErrorsInOrder) {
  struct Row {
    int base, sub;
    const char* value;
    const char* error;
    bool dropFrame;
  };
  const Row rows[] = {
      {25, 1, "00000000", "no error", false},
      {0, 1, "00000000", "non-zero frame rate", false},
      {50, 1, "00000000", "assertion failure: valid rounded timecode base", false},
      {25, 1, "40000000", "valid drop frame rate", true},  // the flag is taken first
      {30, 1, "0A000000", "assertion failure: valid timecode decimal units", false},
      {30, 1, "000F0000", "assertion failure: valid timecode decimal units", false},
      {50, 1, "0000000A", "assertion failure: valid timecode decimal units", false},  // digit first
      {30, 1, "00600000", "valid timecode", false},
      {30, 1, "00000000 ", "assertion failure: valid UInt32 (hex)", false},
      {30, 1, "100000000", "assertion failure: valid UInt32 (hex)", false},  // a ninth digit
      {30, 1, "zz", "assertion failure: valid UInt32 (hex)", false},
      {30, 1, "", "assertion failure: valid UInt32 (hex)", false},
      {30, 1, " 00000000", "no error", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    const Read r = readValue(row.base, row.sub, row.value);
    EXPECT_EQ(r.error, row.error);
    // Checked after errors as well, because the flag can be set although the read fails.
    EXPECT_EQ(r.dropFrame, row.dropFrame);
  }
  EXPECT_EQ(readValue(25, 1, "00000000").ticks, 0);
}

TEST(LtcValue, BcdBytes) {
  EXPECT_EQ(au::bcdHours(0xE3), 23);  // flags ignored
  EXPECT_EQ(au::bcdMinutes(0xD9), 59);
  EXPECT_EQ(au::bcdFrames(0xC9), 9);
  // Both flag bits are set beforehand to show that the setter keeps them: 0xC0 with 39 gives 0xF9.
  std::uint8_t frames = 0xC0;
  au::setBcdFrames(frames, 39);
  EXPECT_EQ(frames, 0xF9);
  std::uint8_t seconds = 0x80;
  // 79 passes because the setter checks that the tens fit their bits, not that the number is a
  // time of day. The 80 below has a tens digit too large for three bits.
  au::setBcdSeconds(seconds, 79);
  EXPECT_EQ(seconds, 0xF9);
  std::uint8_t hours = 0;
  EXPECT_EQ(errorOf([&] { au::setBcdHours(hours, 30); }), "assertion failure: valid timecode tens");
  EXPECT_EQ(errorOf([&] { au::setBcdMinutes(hours, 80); }), "assertion failure: valid timecode tens");
  EXPECT_EQ(au::hexToUInt32("ffffffff"), 0xFFFFFFFFu);
}

TEST(LtcValue, HexTextAndFrameRateOfChangeTable) {
  // The result is a signed int, so 7fffffff is the largest text taken and 80000000 is refused. A
  // leading blank is refused too, unlike in ltcValueToTicks.
  EXPECT_EQ(au::hexTextToInt("7fffffff"), 0x7FFFFFFF);
  EXPECT_EQ(au::hexTextToInt("41"), 0x41);
  EXPECT_EQ(errorOf([] { au::hexTextToInt("ZZ"); }), "StringZZis not valid hex");
  EXPECT_EQ(errorOf([] { au::hexTextToInt(" 41"); }), "String 41is not valid hex");
  EXPECT_EQ(errorOf([] { au::hexTextToInt("80000000"); }), "String80000000is not valid hex");
  EXPECT_EQ(errorOf([] { au::hexTextToInt(""); }), "Stringis not valid hex");

  EXPECT_DOUBLE_EQ(au::frameRateFromLtcChange(30, true, "40000000"), 60000.0 / 1001.0);
  EXPECT_DOUBLE_EQ(au::frameRateFromLtcChange(30, true, "00000000"), 60.0);
  // A value that cannot be read counts as non-drop; no error is raised.
  EXPECT_DOUBLE_EQ(au::frameRateFromLtcChange(30, true, "not hex"), 60.0);
  // Just the flag bit is looked at here: base 25, and the bad digit in 4A, are refused by
  // ltcValueToTicks but not by this function.
  EXPECT_DOUBLE_EQ(au::frameRateFromLtcChange(25, false, "40000000"), 25000.0 / 1001.0);
  EXPECT_DOUBLE_EQ(au::frameRateFromLtcChange(30, false, "4A000000"), 30000.0 / 1001.0);
}

TEST(LtcValue, PackedBcdToTime) {
  struct Row {
    std::uint32_t word;
    double fps;
    bool ok;
    std::int64_t time;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Times are in units of 100 nanoseconds, and the frames are in the lowest byte of the word. One
  // frame at 30000/1001 lasts 333666.67 units, stored as 333666; a half step lasts 166833.33. The
  // rate 65566 is 65536 + 30 and would pass for 30 if it were cut to 16 bits.
  const Row rows[] = {
      {0x00000100, 25, true, 10000000},  // one second
      {0x00000000, 100, false, -7},      // base 100 is not supported
      {0x00000000, 119.88, false, -7},
      {0x00008000, 60000.0 / 1001.0, true, 166833},  // frame 0, second half-step
      {0x00000001, 30000.0 / 1001.0, true, 333666},  // floored
      {0x00000000, 0.4, false, -7},
      {0x0000000A, 25, false, -7},   // bad units digit
      {0x00000000, nan, false, -7},  // rates that are not finite
      {0x00000000, inf, false, -7},
      {0x00000000, 65566.0, false, -7},  // whole part beyond 16 bits
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fps);
    // A value that none of the good rows gives, so a failed call is seen to leave time alone.
    std::int64_t time = -7;
    EXPECT_EQ(au::smpteBCDtoTime(row.word, row.fps, time), row.ok);
    EXPECT_EQ(time, row.time);
  }
}
