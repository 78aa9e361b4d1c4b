// Position trackers and the fill-item key check.
#include <gtest/gtest.h>

#include "KlvTestSupport.h"
#include "arvo/metadata/klv/GenericKLVReader.h"
#include "arvo/metadata/klv/KLVTrackers.h"
#include "arvo/metadata/klv/KLVUtil.h"
#include "arvo/metadata/util/vector_istream.h"

using namespace klvtest;
using Events = std::vector<std::string>;

namespace {

// Converts to a signed number so that tests can also compare with -1, the value for an unknown
// position.
std::int64_t offsetOf(Locator& locator) { return std::streamoff(locator.position()); }

TEST(KlvMonitor, CountsTheBytesEachEventStandsFor) {
  RecordingHandler next;
  KLVMonitor monitor(&next);
  monitor.setStartPosition(std::streamoff(100));
  monitor.startDocument(true);
  // The next handler must hold the monitor's own locator, or it would not see the counted
  // positions.
  EXPECT_EQ(next.locator, &monitor.locator());

  // A skipped single item with a 2-byte long-form length (82h 01h 00h).
  const KLVKey item = key(0x01, 0x01, 0x01);
  // 82h announces two further length bytes, so the length field takes 3 bytes. The monitor sees no
  // raw bytes and can learn this only from lengthForm, which must come before the element it
  // applies to.
  monitor.lengthForm(0x82);
  // The comma expression sets the answer before the call; the monitor must hand that answer back
  // unchanged.
  EXPECT_FALSE((next.answer = false, monitor.startIndividualItem(item, 256)));
  EXPECT_EQ(offsetOf(monitor.locator()), 100 + 16 + 3);
  monitor.endIndividualItem(item);
  // No valueData arrived, so the end event has to account for all 256 skipped bytes: 119 + 256 =
  // 375.
  EXPECT_EQ(offsetOf(monitor.locator()), 375);

  // A local set 53h with two items of 4 value bytes, read in one piece each.
  next.answer = true;
  const KLVKey set = key(0x02, 0x53, 0x02);
  // Replaces the 3-byte form with the one-byte form; otherwise the set would be counted as
  // starting 2 bytes too late.
  monitor.lengthForm(0x01);
  // The 16 bytes are two items of 2 tag bytes, 2 length bytes and 4 value bytes.
  monitor.startLocalSet(set, 16, 1, 2);
  EXPECT_EQ(offsetOf(monitor.locator()), 375 + 17);
  const std::uint8_t value[4] = {};
  for (std::uint32_t tag : {0x8100u, 0x8101u}) {
    const std::int64_t before = offsetOf(monitor.locator());
    monitor.startLocalSetItem(tag, 4);
    EXPECT_EQ(offsetOf(monitor.locator()), before + 4);
    std::uint64_t offset = 0, size = 4;
    std::uint8_t* buffer = nullptr;
    monitor.nextChunk(4, offset, size, buffer);
    // Moves the count by the 4 bytes delivered; endLocalSetItem must then add nothing, as no part
    // of the value is left.
    monitor.valueData(value, 4);
    monitor.endLocalSetItem(tag);
    EXPECT_EQ(offsetOf(monitor.locator()), before + 8);
  }
  monitor.endLocalSet(set);
  // The items have already accounted for the whole set, so endLocalSet must not add its length
  // again.
  EXPECT_EQ(offsetOf(monitor.locator()), 375 + 17 + 16);

  monitor.startLabel(key(0x04, 0x01, 0x03));
  // A label is a bare 16-byte key without length or value: 408 + 16 = 424.
  EXPECT_EQ(offsetOf(monitor.locator()), 375 + 33 + 16);
  monitor.resetPosition();
  // Reset returns to the start position set above, not to zero.
  EXPECT_EQ(offsetOf(monitor.locator()), 100);
}

TEST(KlvMonitor, RefusesInaccurateMonitoring) {
  RecordingHandler next;
  KLVMonitor monitor(&next);
  try {
    // Counting relies on the caller's promise that events cover every byte; false withdraws it,
    // and the monitor refuses rather than report wrong positions.
    monitor.startDocument(false);
    FAIL();
  } catch (const util::assertion_failure& e) {
    EXPECT_STREQ(e.what(), "assertion failure: accurate monitoring is possible");
  }
}

// The counting tracker must agree with the stream at every event, for every element kind.
TEST(KlvTrackers, MonitorAndTellerReportTheSamePositions) {
  const KLVKey item = key(0x01, 0x01, 0x01);
  // The sizes force different length fields: 300 does not fit the short form and 70000 does not
  // fit two bytes. The sets differ in their item headers, such as 2-byte tag and length for 53h or
  // a 4-byte length for 64h, and there is an empty item and a set nested in a set.
  const Bytes bytes = cat({
      klv(item, filled(300)),
      keyBytes(key(0x04, 0x01, 0x02)),
      klv(key(0x02, 0x53, 0x03), cat({be(0x3C0A, 2), be(16, 2), filled(16), be(0x8100, 2), be(0, 2)})),
      klv(key(0x02, 0x13, 0x04), cat({be(0x0101, 2), ber(200), filled(200), be(0x0102, 2), ber(3), filled(3)})),
      klv(key(0x02, 0x04, 0x05), cat({ber(130), filled(130), ber(1), filled(1)})),
      klv(key(0x02, 0x64, 0x06), cat({be(2, 4), filled(2)})),
      klv(key(0x02, 0x01, 0x07), cat({klv(item, filled(5)), keyBytes(key(0x04, 0x01, 0x08)),
                                      klv(key(0x02, 0x01, 0x09), klv(item, filled(1)))})),
      klv(key(0x02, 0x05, 0x0A), filled(70000)),
      klv(key(0x03, 0x01, 0x0B), filled(2)),
  });
  // With false the handler declines values, so positions must also hold when whole values are
  // passed over.
  for (const bool wanted : {true, false}) {
    RecordingHandler seekable;
    RecordingHandler pipe;
    seekable.answer = pipe.answer = wanted;
    int calls = 0;
    // Skip a little, then read a little, then stop: exercises the chunk counting.
    auto picky = [&calls](std::uint64_t length, std::uint64_t& offset, std::uint64_t& size, std::uint8_t*&) {
      // Every third call gives up on the rest of a value, which the trackers must still count.
      if (++calls % 3 == 0) return false;
      if (length > 2 && offset == 0) {
        // For a 300-byte value this passes over byte 0 and asks for byte 1 alone.
        offset = 1;
        size = 1;
      }
      return true;
    };
    seekable.chunk = picky;
    pipe.chunk = picky;
    GenericKLVReader reader;
    reader.setHandler(&seekable);
    util::vector_istream in(bytes);
    reader.parse(in, std::streamoff(0));
    // Both handlers hold copies of picky that share this counter by reference. Without the reset,
    // the second run could stop at different chunks and the comparison would mean nothing.
    calls = 0;
    reader.setHandler(&pipe);
    NonSeekableStreambuf buf(bytes);
    std::istream pipeIn(&buf);
    reader.parse(pipeIn, std::streamoff(0));
    EXPECT_EQ(seekable.events, pipe.events);
    EXPECT_EQ(seekable.comparablePositions(), pipe.comparablePositions());
    // Ties the result to the real input size, since two trackers could agree and both be wrong.
    EXPECT_EQ(seekable.positions.back(), static_cast<std::int64_t>(bytes.size()));
  }
}

TEST(KlvTeller, KeepsTheEndPositionAndTheEndOfFileBit) {
  const Bytes bytes = klv(key(0x01, 0x01, 0x01), filled(4));
  util::vector_istream in(bytes);
  RecordingHandler next;
  KLVTeller teller(in, &next);
  teller.startDocument(true);
  in.seekg(0, std::ios_base::end);
  // Set after the seek, because seekg() clears eofbit.
  in.setstate(std::ios_base::eofbit);
  teller.endDocument(false);
  // 16 key bytes, 1 length byte and 4 value bytes make 21. A plain tellg() at end of file can set
  // failbit and return -1, so the teller must get the position without that and leave eofbit as it
  // was.
  EXPECT_EQ(offsetOf(teller.locator()), 21);
  EXPECT_TRUE(in.eof());
  EXPECT_FALSE(in.fail());
  in.setstate(std::ios_base::badbit);
  teller.endDocument(false);
  // On a broken stream the old 21 must not linger; the position becomes unknown.
  EXPECT_EQ(offsetOf(teller.locator()), -1);
  EXPECT_TRUE(in.fail());
}

// One run: the version expected by the stream, the version byte of each fill item in order, and
// the resulting warnings. Expected 0 accepts 01h and 02h but not 00h or 03h, while expected 2
// turns 01h down.
struct FillCase {
  std::uint8_t expected;
  std::vector<std::uint8_t> versions;
  std::size_t warnings;
  std::string message;
};

TEST(KlvFillItemKeyFilter, WarnsOncePerRunForAnUnexpectedVersion) {
  const FillCase cases[] = {
      {0, {0x01, 0x02}, 0, ""},
      {0, {0x03}, 1, "unexpected fill item key version - 0x03"},
      {0, {0x03, 0x04, 0x03}, 1, "unexpected fill item key version - 0x03"},
      {0, {0x02, 0x00}, 1, "unexpected fill item key version - 0x00"},
      {2, {0x02}, 0, ""},
      {2, {0x01}, 1, "unexpected fill item key version - 0x01"},
  };
  for (const auto& c : cases) {
    Bytes bytes;
    for (std::uint8_t v : c.versions) {
      KLVKey fill = KLVFillItemKeyFilter::fillItemKey;
      // The version is the eighth byte of the key; the other bytes stay those of the fill item
      // key.
      fill[7] = v;
      bytes = cat({bytes, klv(fill, filled(3, 0))});
    }
    RecordingHandler handler;
    RecordingErrorHandler errors;
    GenericKLVReader reader;
    reader.setHandler(&handler);
    reader.setErrorHandler(&errors);
    util::vector_istream in(bytes);
    // The expected version travels with the stream, so it must be stored before parse() starts.
    in.iword(klvutil::fillItemVersionIndex()) = c.expected;
    reader.parse(in, std::streamoff(0));
    std::vector<std::string> warnings;
    for (const auto& e : errors.events) {
      if (e.rfind("warning", 0) == 0) warnings.push_back(e);
    }
    ASSERT_EQ(warnings.size(), c.warnings);
    if (c.warnings) {
      // The message names the first offending version: 03h, 04h, 03h gives one warning, for 03h.
      EXPECT_EQ(warnings[0], "warning 4B0004 " + c.message);
    }
    // Fill items are passed on, whatever their version.
    EXPECT_EQ(handler.elementEvents().size(), 2 * c.versions.size());
  }
}

TEST(KlvFillItemKeyFilter, WithoutAnErrorHandlerStillPassesFillItemsOn) {
  RecordingHandler next;
  KLVFillItemKeyFilter filter(&next, 0);
  KLVKey fill = KLVFillItemKeyFilter::fillItemKey;
  // Version 09h is unexpected, but with no error handler set the filter has nobody to tell and
  // must not fail.
  fill[7] = 0x09;
  filter.startDocument(true);
  EXPECT_TRUE(filter.startIndividualItem(fill, 3));
  filter.endIndividualItem(fill);
  EXPECT_EQ(next.events, (Events{"startDocument true", "startIndividualItem 00 3", "endIndividualItem 00"}));
  // Warned already: an error handler set now hears nothing more in this run.
  RecordingErrorHandler errors;
  filter.setErrorHandler(&errors);
  filter.startIndividualItem(fill, 3);
  EXPECT_TRUE(errors.events.empty());
}

}  // namespace
