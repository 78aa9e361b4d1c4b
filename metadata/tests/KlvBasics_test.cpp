// BER lengths, read functions, key order and text, the in-memory stream, filters.
#include <gtest/gtest.h>

#include <limits>

#include "KlvTestSupport.h"
#include "arvo/metadata/klv/KLVErrors.h"
#include "arvo/metadata/klv/KLVUtil.h"
#include "arvo/metadata/util/vector_istream.h"

using namespace klvtest;

namespace {

// One encoded length with what readBERLength must return for it. In these cases the form is the
// first byte for a long form, and 0x01 for both short ones, whatever their value.
struct BerCase {
  Bytes bytes;
  std::uint64_t length;
  std::uint8_t form;
};

TEST(BerLength, DecodesShortAndLongForms) {
  // In a long form the low seven bits of the first byte count the big-endian length bytes: 0x82
  // 0x01 0x00 has two, giving 1 * 256 + 0 = 256. Leading zeros are accepted, so 5 may be spelled
  // with three bytes and still reports form 0x83.
  const BerCase cases[] = {
      {{0x00}, 0, 0x01},
      {{0x7F}, 127, 0x01},
      {{0x81, 0x80}, 128, 0x81},
      {{0x82, 0x01, 0x00}, 256, 0x82},
      {{0x83, 0x00, 0x00, 0x05}, 5, 0x83},
      {{0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, std::numeric_limits<std::uint64_t>::max(), 0x88},
  };
  for (const auto& c : cases) {
    util::vector_istream in(c.bytes);
    const auto [length, form] = klvutil::readBERLength(in);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(form, c.form);
    // The stream must stand right after the length, as the value follows there; good() also shows
    // that nothing tried to read past the end.
    EXPECT_TRUE(in.good());
    EXPECT_EQ(in.tellg(), std::streamoff(c.bytes.size()));
  }
}

struct BerFailure {
  Bytes bytes;
  std::string message;
  klvutil::error_id id;
};

TEST(BerLength, RefusesInvalidAndTruncatedForms) {
  // 0x89 comes with all nine bytes it announces, so its form alone is refused. The last three
  // cases simply run out of bytes and give a stream error instead.
  const BerFailure cases[] = {
      {{0x89, 1, 2, 3, 4, 5, 6, 7, 8, 9}, "invalid BER long form - 0x89", klvutil::ber_length_error_id},
      {{0x80}, "invalid BER long form - 0x80", klvutil::ber_length_error_id},
      {{0xFF}, "invalid BER long form - 0xFF", klvutil::ber_length_error_id},
      {{}, "unsuccessful read()", klvutil::stream_error_id},
      {{0x82, 0x01}, "unsuccessful read()", klvutil::stream_error_id},
      {{0x88, 0xFF, 0xFF}, "unsuccessful read()", klvutil::stream_error_id},
  };
  for (const auto& c : cases) {
    util::vector_istream in(c.bytes);
    RecordingErrorHandler errors;
    try {
      klvutil::readBERLength(in, &errors);
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "accepted " << c.message;
    } catch (const klvutil::parse_error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
      EXPECT_EQ(e.errorId(), c.id);
      // The error handler hears of the failure once, with the id and text the exception carries.
      // The ASSERT guards the indexing that follows.
      ASSERT_EQ(errors.events.size(), 1u);
      EXPECT_EQ(errors.events[0], "fatalError " + RecordingErrorHandler::idText(c.id) + " " + c.message);
    }
  }
}

TEST(BerLength, LengthBeyondTheAvailableBytesIsRefused) {
  const Bytes bytes{0x82, 0x01, 0x00};
  util::vector_istream ok(bytes);
  // The second argument is the number of bytes available: a length equal to it passes, and one
  // byte less is refused.
  EXPECT_EQ(klvutil::readBERLength(ok, 256, nullptr).first, 256u);
  util::vector_istream tooLong(bytes);
  try {
    klvutil::readBERLength(tooLong, 255, nullptr);
    FAIL();
  } catch (const klvutil::parse_error& e) {
    EXPECT_EQ(e.errorId(), klvutil::length_error_id);
  }
}

// A short stream surfaces here as util::assertion_failure, not as the parse_error that
// readBERLength throws.
TEST(ReadFunctions, ReadNumbersAndKeysOrFailAsAssertions) {
  const Bytes number{0x00, 0x00, 0x01, 0x02};
  util::vector_istream in(number);
  std::uint32_t value = 0;
  klvutil::readUInt32BE(in, value);
  EXPECT_EQ(value, 258u);

  const Bytes shortNumber{0x01, 0x02, 0x03};
  util::vector_istream shortIn(shortNumber);
  EXPECT_THROW(
      {
        try {
          klvutil::readUInt32BE(shortIn, value);
        } catch (const util::assertion_failure& e) {
          // The text is checked here and the exception rethrown, so that EXPECT_THROW still sees
          // its type.
          EXPECT_STREQ(e.what(), "assertion failure: successful get()");
          throw;
        }
      },
      util::assertion_failure);

  // One byte short of a 16-byte key.
  const Bytes fifteen(15, 0x01);
  util::vector_istream keyIn(fifteen);
  KLVKey k;
  try {
    klvutil::readKey(keyIn, k);
    FAIL();
  } catch (const util::assertion_failure& e) {
    EXPECT_STREQ(e.what(), "assertion failure: successful read()");
  }
}

TEST(KeyOrder, IgnoresTheVersionByteOnly) {
  KLVKey a = key(0x02, 0x53, 0x10);
  KLVKey b = a;
  b[7] = 0x7F;
  KLVKeyVersionlessLess less;
  // Neither key sorts before the other, so an ordered container using this comparison treats them
  // as the same key.
  EXPECT_FALSE(less(a, b));
  EXPECT_FALSE(less(b, a));
  EXPECT_TRUE(klvKeysEqualIgnoringVersion(a, b));
  KLVKey c = a;
  c[15] = 0x11;
  EXPECT_TRUE(less(a, c));
  c = a;
  c[6] = 0x00;  // byte 6 counts, and ranks above bytes 8-15
  // The highest value in byte 15 pulls the other way, so c sorts first only if byte 6 decides.
  c[15] = 0xFF;
  EXPECT_TRUE(less(c, a));
  EXPECT_EQ(klvutil::keyToString(
                KLVKey{0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x01, 0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00}),
            "06.0E.2B.34.01.01.01.01.03.01.02.10.01.00.00.00");
}

TEST(VectorIstream, SeeksWithinTheVectorOnly) {
  const Bytes ten(10, 0x55);
  struct SeekCase {
    std::streamoff off;
    std::ios_base::seekdir dir;
    std::streamoff expected;
  };
  // Offset 10, just past the last of the ten bytes, is a valid position; 11 and -1 are not.
  const SeekCase cases[] = {
      {10, std::ios_base::beg, 10}, {11, std::ios_base::beg, -1}, {-1, std::ios_base::beg, -1},
      {0, std::ios_base::end, 10},  {-10, std::ios_base::end, 0}, {1, std::ios_base::end, -1},
      {4, std::ios_base::cur, 4},
  };
  for (const auto& c : cases) {
    // A new stream for each case, so that the seek from cur starts at 0 and lands on 4.
    util::vector_istream in(ten);
    EXPECT_EQ(std::streamoff(in.rdbuf()->pubseekoff(c.off, c.dir, std::ios_base::in)), c.expected)
        << c.off << " from " << c.dir;
  }
  util::vector_istream in(ten);
  EXPECT_EQ(std::streamoff(in.rdbuf()->pubseekpos(3)), 3);
  // Reading the byte at 3 moves the position to 4, which the refused seek below must keep.
  EXPECT_EQ(in.get(), 0x55);
  EXPECT_EQ(std::streamoff(in.rdbuf()->pubseekpos(11)), -1);
  EXPECT_EQ(in.tellg(), 4);  // a failed seek moves nothing

  const Bytes empty;
  util::vector_istream none(empty);
  // With no bytes even position 0 is refused, although a seek to the end of the ten bytes
  // succeeds.
  EXPECT_EQ(std::streamoff(none.rdbuf()->pubseekoff(0, std::ios_base::beg, std::ios_base::in)), -1);
  EXPECT_EQ(std::streamoff(none.rdbuf()->pubseekpos(0)), -1);
}

// Using a filter before setHandler is an assertion failure; afterwards its calls reach the next
// handler and the answers come back.
TEST(Filters, NeedANextHandler) {
  DullKLVFilter filter;
  try {
    filter.handler();
    FAIL();
  } catch (const util::assertion_failure& e) {
    EXPECT_STREQ(e.what(), "assertion failure: handler is present");
  }
  RecordingHandler next;
  filter.setHandler(&next);
  std::uint64_t offset = 0, size = 4;
  std::uint8_t* buffer = nullptr;
  EXPECT_TRUE(filter.startLocalSet(key(0x02, 0x53, 0x01), 20, 1, 2));
  // Only the answer is checked: this call leaves no entry in the events compared below.
  EXPECT_TRUE(filter.nextChunk(4, offset, size, buffer));
  filter.endPackItem();
  EXPECT_EQ(next.events, (std::vector<std::string>{"startLocalSet 01 20 1 2", "endPackItem"}));
}

}  // namespace
