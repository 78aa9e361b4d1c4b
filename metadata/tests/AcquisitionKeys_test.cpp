// Keys of the acquisition sets and the item codec of their values.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include "AcquisitionPackets.h"
#include "arvo/metadata/klv/KLVItemCodec.h"
#include "arvo/metadata/mxf/AcquisitionMetadataKeys.h"
#include "arvo/metadata/mxf/MetadataRootFactory.h"
#include "mxf/AcquisitionItemCodec.h"

namespace {

using acqtest::Bytes;
using acqtest::hex;
using namespace acquisitionkeys;

// Builds a key from hex text. The copy is bounded by the text and not by the key, so the text must
// give no more than 16 bytes; fewer leave zeros at the end.
KLVKey key(std::string_view text) {
  const Bytes b = hex(text);
  KLVKey k{};
  std::copy(b.begin(), b.end(), k.begin());
  return k;
}

// Turns an assertion failure into its text, so that tests can compare which check failed and not
// merely that one did. Another exception type passes through and fails the test.
std::string failureText(const std::function<void()>& f) {
  try {
    f();
  } catch (const util::assertion_failure& e) {
    return e.what();
  }
  return "no failure";
}

// ---- key order ----

TEST(AcquisitionKeys, ByteSevenTakesNoPartInOrderOrEquality) {
  const KLVKeyVersionlessLess less;
  const KLVKey iris = key("06.0e.2b.34.01.01.01.0d.04.20.02.02.01.00.00.00");
  const KLVKey irisV14 = key("06.0e.2b.34.01.01.01.0e.04.20.02.02.01.00.00.00");
  // Neither key being less than the other is what a map or set takes for the same key, so both
  // directions have to be asked.
  EXPECT_FALSE(less(iris, irisV14));
  EXPECT_FALSE(less(irisV14, iris));
  EXPECT_TRUE(klvKeysEqualIgnoringVersion(iris, irisV14));

  // Byte 7 larger in the first key, yet it sorts first: a plain array comparison gets this wrong.
  const KLVKey focusV1 = key("06.0e.2b.34.01.01.01.01.04.20.02.02.02.00.00.00");
  EXPECT_TRUE(less(iris, focusV1));
  EXPECT_FALSE(less(focusV1, iris));
  // The plain comparison stops at byte 7, 0x0d against 0x01. The versionless order skips it and is
  // decided at byte 12, 0x01 against 0x02.
  EXPECT_FALSE(iris < focusV1);

  // Bytes compare unsigned, byte 0 first, and later bytes decide only after earlier ones tie.
  EXPECT_TRUE(less(key("06.0e.2b.34.01.01.01.01.7f.00.00.00.00.00.00.00"),
                   key("06.0e.2b.34.01.01.01.01.80.00.00.00.00.00.00.00")));
  // Byte 6 decides, 0x00 against 0x01, although every later byte of the first key is 0xff.
  EXPECT_TRUE(less(key("06.0e.2b.34.01.01.00.ff.ff.ff.ff.ff.ff.ff.ff.ff"),
                   key("06.0e.2b.34.01.01.01.00.00.00.00.00.00.00.00.00")));
  EXPECT_TRUE(less(key("00.00.00.00.00.00.00.00.00.00.00.00.00.00.00.fe"),
                   key("00.00.00.00.00.00.00.00.00.00.00.00.00.00.00.ff")));

  // A map keyed by the order finds an entry under either version byte and keeps the first key.
  std::map<KLVKey, int, KLVKeyVersionlessLess> items;
  items[iris] = 1;
  items[irisV14] = 2;
  ASSERT_EQ(items.size(), 1u);
  // This compares all 16 bytes, so it would notice if the second assignment had replaced the key
  // and not just the value.
  EXPECT_EQ(items.begin()->first, iris);
  EXPECT_EQ(items.begin()->second, 2);
  // The private udamSetVersion key is ordered like any other.
  items[userDefinedItems[1].key] = 3;
  // Its first byte is 0xa9, above the 0x06 that starts the iris key, so it sorts last.
  EXPECT_EQ(items.rbegin()->first, userDefinedItems[1].key);
}

// ---- tables ----

TEST(AcquisitionKeys, TablesHoldTheItemsOfEachSet) {
  EXPECT_EQ(lensUnitItems.size() + cameraUnitItems.size() + exifGPSItems.size() + userDefinedItems.size(), 76u);
  EXPECT_EQ(lensUnitItems.size(), 14u);
  EXPECT_EQ(cameraUnitItems.size(), 38u);
  EXPECT_EQ(exifGPSItems.size(), 22u);
  EXPECT_EQ(userDefinedItems.size(), 2u);

  struct Spot {
    std::string_view property;
    std::uint16_t tag;
    const char* key;
  };
  // The index is asserted before it is used, so an unknown property cannot read past the table.
  // The assertion leaves only this lambda, and the remaining spots are still checked.
  const auto check = [](const auto& table, const Spot& spot) {
    const std::size_t i = itemIndex(table, spot.property);
    ASSERT_LT(i, table.size()) << spot.property;
    EXPECT_EQ(table[i].localTag, spot.tag) << spot.property;
    // Full equality, so the version byte of the table's key is pinned here too, although lookups
    // by the versionless order ignore it.
    EXPECT_EQ(table[i].key, key(spot.key)) << spot.property;
  };
  check(lensUnitItems, {"irisInFNumber", 0x8000, "06.0e.2b.34.01.01.01.0d.04.20.02.02.01.00.00.00"});
  check(lensUnitItems, {"lensAttributes", 0x8007, "06.0e.2b.34.01.01.01.0d.03.02.03.02.02.10.01.00"});
  check(cameraUnitItems, {"exposureIndexOfPhotoMeter", 0x8115, "06.0e.2b.34.01.01.01.0e.04.20.01.03.01.0c.00.00"});
  check(cameraUnitItems, {"captureGammaEquation", 0x3210, "06.0e.2b.34.01.01.01.02.04.01.02.01.01.01.02.00"});
  check(cameraUnitItems, {"captureColourPrimaries", 0x3219, "06.0e.2b.34.01.01.01.09.04.01.02.01.01.06.01.00"});
  check(cameraUnitItems, {"codingEquations", 0x321A, "06.0e.2b.34.01.01.01.02.04.01.02.01.01.03.01.00"});
  check(cameraUnitItems, {"cameraAttributes", 0x8114, "06.0e.2b.34.01.01.01.0d.03.02.03.02.02.10.02.00"});
  check(exifGPSItems, {"freshnessOfGPSData", 0xE021, "06.0e.2b.34.01.01.01.0e.07.02.07.02.01.01.00.00"});
  check(exifGPSItems, {"gpsDifferential", 0x851E, "06.0e.2b.34.01.01.01.0e.07.01.02.01.04.05.01.00"});
  check(userDefinedItems, {"udamSetIdentifier", 0xE000, "06.0e.2b.34.01.01.01.0d.04.06.08.05.00.00.00.00"});
  check(userDefinedItems, {"udamSetVersion", 0xE010, "a9.19.92.eb.cb.67.fe.33.b5.b1.20.a4.40.6a.11.e7"});
  EXPECT_EQ(cameraUnitItems.front().property, "autoExposureMode");
  EXPECT_EQ(exifGPSItems.front().property, "freshnessOfGPSData");

  // Within a set, no tag and no key (byte 7 ignored) comes twice.
  const auto unique = [](const auto& table) {
    // The sets are new for each table: a tag or key may appear in two tables, but not twice in
    // one.
    std::set<std::uint16_t> tags;
    std::set<KLVKey, KLVKeyVersionlessLess> keys;
    for (const auto& row : table) {
      EXPECT_TRUE(tags.insert(row.localTag).second) << row.property;
      EXPECT_TRUE(keys.insert(row.key).second) << row.property;
    }
  };
  unique(lensUnitItems);
  unique(cameraUnitItems);
  unique(exifGPSItems);
  unique(userDefinedItems);
}

// These constants identify data in files, so they are compared with literal bytes and not with
// values worked out the same way.
TEST(AcquisitionKeys, SetKeysAndPrivateKeys) {
  EXPECT_EQ(lensUnitSetKey, key("06.0e.2b.34.02.53.01.01.0c.02.01.01.01.01.00.00"));
  EXPECT_EQ(cameraUnitSetKey, key("06.0e.2b.34.02.53.01.01.0c.02.01.01.02.01.00.00"));
  EXPECT_EQ(exifGPSSetKey, key("06.0e.2b.34.02.53.01.01.0c.02.01.01.06.01.00.00"));
  EXPECT_EQ(userDefinedSetKey, key("06.0e.2b.34.02.53.01.01.0c.02.01.01.7f.01.00.00"));
  EXPECT_EQ(instanceUIDKey, MetadataRootFactory::instanceUIDKey);
  // The tag fills bytes 10 and 11, high byte first: 0xE001 gives e0.01 and 0x81FF gives 81.ff,
  // with the other bytes unchanged.
  EXPECT_EQ(darkKey(0xE001), key("9c.ef.38.e7.d8.04.25.c1.c3.d1.e0.01.9c.ad.11.e0"));
  EXPECT_EQ(darkKey(0x81FF), key("9c.ef.38.e7.d8.04.25.c1.c3.d1.81.ff.9c.ad.11.e0"));
  // Byte 9 is d2 here and d1 in the keys from darkKey, so no tag can make the two collide.
  EXPECT_EQ(itemListKey, key("9c.ef.38.e7.d8.04.25.c1.c3.d2.00.01.9c.ad.11.e0"));
}

// ---- item codec ----

TEST(AcquisitionItemCodec, WholeItemsDecodeExactly) {
  using namespace klvutil;
  EXPECT_EQ(decodeItem<std::uint16_t>(hex("1234"), readUInt16BE), 0x1234);
  // 0xFF38 is 65336 unsigned; less 65536 that is -200, so the sign has to survive the decoding.
  EXPECT_EQ(decodeItem<std::int16_t>(hex("FF38"), readInt16BE), -200);
  EXPECT_EQ(decodeItem<std::int32_t>(hex("FFFFFFFE"), readInt32BE), -2);
  EXPECT_EQ(decodeItem<std::uint32_t>(hex("02020000"), readUInt32BE), 0x02020000u);
  // Any nonzero byte tested here counts as true, not just 0x01.
  EXPECT_TRUE(decodeItem<bool>(hex("02"), readBoolean));
  EXPECT_FALSE(decodeItem<bool>(hex("00"), readBoolean));
  // The length is given because a string built from the literal alone would end at the leading
  // NUL, which decodeText must keep.
  EXPECT_EQ(decodeText(hex("0041")), std::string("\0A", 2));
  EXPECT_EQ(decodeText({}), "");

  struct Case {
    const char* bytes;
    std::function<void(const Bytes&)> decode;
    const char* text;
  };
  // Two kinds of failure are told apart: an item too short fails while reading, and one too long
  // reads well but fails on the bytes left over. Keys have a read text of their own, shown with 15
  // and 17 bytes around the 16 needed.
  const std::vector<Case> cases{
      {"", [](const Bytes& b) { decodeItem<std::uint8_t>(b, readUInt8); }, "assertion failure: successful get()"},
      {"12", [](const Bytes& b) { decodeItem<std::uint16_t>(b, readUInt16BE); }, "assertion failure: successful get()"},
      {"123456", [](const Bytes& b) { decodeItem<std::uint16_t>(b, readUInt16BE); },
       "assertion failure: valid external length"},
      {"000000", [](const Bytes& b) { decodeItem<std::uint32_t>(b, readUInt32BE); },
       "assertion failure: successful get()"},
      {"00000000 00", [](const Bytes& b) { decodeItem<std::int32_t>(b, readInt32BE); },
       "assertion failure: valid external length"},
      {"0102030405060708090A0B0C0D0E0F", [](const Bytes& b) { decodeItem<KLVKey>(b, readKey); },
       "assertion failure: successful read()"},
      {"0102030405060708090A0B0C0D0E0F1011", [](const Bytes& b) { decodeItem<KLVKey>(b, readKey); },
       "assertion failure: valid external length"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failureText([&] { c.decode(hex(c.bytes)); }), c.text) << c.bytes;
  }
}

// Fixes the element reader, so that a batch has the stream-and-value form decodeItem expects of a
// reader.
void readU16Batch(std::istream& in, std::vector<std::uint16_t>& out) {
  klvutil::readBatch(in, out, klvutil::readUInt16BE);
}

// A batch is a 32-bit element count, a 32-bit element length and then the elements, all high byte
// first. The cases below break one of these parts at a time, and the text shows which check caught
// it.
TEST(AcquisitionItemCodec, Batches) {
  using namespace klvutil;
  const auto decode = [](const char* bytes) {
    return decodeItem<std::vector<std::uint16_t>>(hex(bytes), readU16Batch);
  };
  EXPECT_TRUE(decode("00000000 00000002").empty());
  EXPECT_EQ(decode("00000002 00000002 0102 0304"), (std::vector<std::uint16_t>{0x0102, 0x0304}));
  // Longer elements: the extra bytes of each are skipped.
  EXPECT_EQ(decode("00000002 00000004 0102FFFF 0304FFFF"), (std::vector<std::uint16_t>{0x0102, 0x0304}));

  // An element reads 2 bytes but the header grants it 1, so the length is refused even though the
  // bytes are there.
  EXPECT_EQ(failureText([&] { decode("00000001 00000001 0102"); }), "assertion failure: valid vector external length");
  EXPECT_EQ(failureText([&] { decode("00000001 00000000 0102"); }), "assertion failure: valid vector external length");
  // The value itself can be read; skipping the other 2 of the declared 4 bytes runs past the end,
  // hence the seek failure.
  EXPECT_EQ(failureText([&] { decode("00000001 00000004 0102"); }), "assertion failure: successful seekg()");
  // Both elements decode, and the fifth byte is then left for the check on the whole item.
  EXPECT_EQ(failureText([&] { decode("00000002 00000002 0102 0304 05"); }), "assertion failure: valid external length");
  EXPECT_EQ(failureText([&] { decode("000000"); }), "assertion failure: successful get()");
  // A count far beyond the bytes fails on the bytes, without reserving room for the count.
  EXPECT_EQ(failureText([&] { decode("FFFFFFFF 00000002 0102"); }), "assertion failure: successful get()");
  // The first element already shows the wrong length, so this fails before the huge count can run
  // out of bytes.
  EXPECT_EQ(failureText([&] { decode("FFFFFFFF 00000001 0102"); }), "assertion failure: valid vector external length");

  // Room is reserved for no more elements than the bytes can hold.
  const Bytes many = hex("7FFFFFFF 00000002 0102 0304 0506");
  util::vector_istream in(many);
  std::vector<std::uint16_t> out;
  EXPECT_THROW(readBatch(in, out, readUInt16BE), util::assertion_failure);
  // Six bytes at 2 each are three elements. Without a bounded reservation, growth by doubling
  // would end at 4 and a reservation by count at 0x7FFFFFFF.
  EXPECT_LE(out.capacity(), 3u);
}

TEST(AcquisitionItemCodec, Appends) {
  using namespace klvutil;
  // The byte already in the buffer shows what the last argument does: with false the new bytes go
  // after it, with true they replace everything.
  Bytes b = hex("FF");
  appendUInt16BE(b, std::uint16_t{0x1234}, false);
  appendUInt16BE(b, std::int16_t{-200}, false);
  appendUInt32BE(b, std::int32_t{-2}, false);
  EXPECT_EQ(b, hex("FF 1234 FF38 FFFFFFFE"));
  appendUInt32BE(b, std::uint32_t{0xB4}, true);
  EXPECT_EQ(b, hex("000000B4"));

  const std::vector<std::uint16_t> elements{0x0102, 0x0304};
  appendBatch(
      b, elements, 2, [](Bytes& out, std::uint16_t v) { appendUInt16BE(out, v, false); }, true);
  EXPECT_EQ(b, hex("00000002 00000002 0102 0304"));
  // The declared element size is 4 but the writer appends 2 bytes, and a batch whose header
  // disagrees with its elements must not be produced.
  EXPECT_EQ(failureText([&] {
              appendBatch(
                  b, elements, 4, [](Bytes& out, std::uint16_t v) { appendUInt16BE(out, v, false); }, true);
            }),
            "assertion failure: valid vector element externalize()");
}

// The set factories decode items from their bytes in place: every kind must give the value or the
// failure text that the stream decoders give, over items of every length around the kind's own.
template <class T, class StreamRead>
void expectSameAsStream(const char* kind, const StreamRead& streamRead) {
  // The value, or the failure's text.
  const auto outcome = [](const auto& decode, std::optional<T>& value) {
    // On success the text is empty and the value set; on failure the value stays unset. Comparing
    // both therefore covers either outcome.
    try {
      value = decode();
    } catch (const util::assertion_failure& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  // Items of 0 to 40 bytes, and batches whose count and element length vary around the bytes.
  std::vector<Bytes> items;
  for (std::size_t n = 0; n <= 40; ++n) {
    Bytes b(n);
    // The first byte has its top bit set, so signed kinds see negative values: the first two
    // bytes, 0x8087, are -32633 as a signed 16-bit number. Read as a batch, the same bytes give a
    // count far beyond the data.
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(0x80 + 7 * i);
    items.push_back(b);
  }
  for (const std::uint32_t count : {0u, 1u, 2u, 3u, 0xFFFFFFFFu}) {
    // The lengths lie below, at and above the element sizes of the batches tested, 2 bytes for a
    // half and 8 for a rational.
    for (const std::uint32_t length : {0u, 1u, 2u, 3u, 8u, 9u, 16u}) {
      // Three rationals take 24 bytes, so 26 reaches past a full batch and also covers leftover
      // bytes.
      for (std::size_t body = 0; body <= 26; body += 1) {
        Bytes b;
        klvutil::appendUInt32BE(b, count, false);
        klvutil::appendUInt32BE(b, length, false);
        // Neighbouring bytes differ, so an element read from a wrong offset gives a wrong value.
        for (std::size_t i = 0; i < body; ++i) b.push_back(static_cast<std::uint8_t>(0x3C ^ i));
        items.push_back(b);
      }
    }
  }
  for (const Bytes& item : items) {
    std::optional<T> inPlace;
    std::optional<T> stream;
    // The empty item may come with a null pointer and size 0, so the decoder has to judge the size
    // before touching the data.
    const std::string inPlaceFailure =
        outcome([&] { return acqdetail::ItemCodec<T>::decode(item.data(), item.size()); }, inPlace);
    const std::string streamFailure = outcome([&] { return klvutil::decodeItem<T>(item, streamRead); }, stream);
    // A mismatch ends the run for this kind only, since the assertion returns from this function;
    // the other kinds are still compared.
    ASSERT_EQ(inPlaceFailure, streamFailure) << kind << ", " << item.size() << " bytes";
    ASSERT_EQ(inPlace.has_value(), stream.has_value()) << kind;
    if (inPlace) {
      ASSERT_TRUE(*inPlace == *stream) << kind << ", " << item.size() << " bytes";
    }
  }
}

TEST(AcquisitionItemCodec, InPlaceDecodingAgreesWithTheStreamReaders) {
  using namespace klvutil;
  const auto rational = [](std::istream& in, Rational& v) {
    readInt32BE(in, v.numerator);
    readInt32BE(in, v.denominator);
  };
  // Bit 15 is the sign, bits 14 to 10 the exponent and bits 9 to 0 the fraction, passed as sign,
  // fraction, exponent. 0x3C00 gives sign 0, fraction 0 and exponent 15.
  const auto half = [](std::istream& in, HalfValue& v) {
    std::uint16_t bits = 0;
    readUInt16BE(in, bits);
    v = HalfValue{static_cast<std::uint8_t>(bits >> 15), static_cast<std::uint16_t>(bits & 0x3FF),
                  static_cast<std::uint8_t>((bits >> 10) & 0x1F)};
  };
  // The upper 4 bits are a signed exponent and the lower 12 the mantissa. The word is read as
  // signed so that the shift keeps the sign: 0x8087 gives exponent -8 and mantissa 135.
  const auto decimal = [](std::istream& in, Decimal16& v) {
    std::int16_t word = 0;
    readInt16BE(in, word);
    v.setExponent(static_cast<std::int8_t>(word >> 12));
    v.setMantissa(static_cast<unsigned>(word) & 0xFFFu);
  };
  // Unlike the rational above, both halves are unsigned, so 0xFFFFFFFE stays large and does not
  // become -2.
  const auto exif = [](std::istream& in, ExifRational& v) {
    readUInt32BE(in, v.numerator);
    readUInt32BE(in, v.denominator);
  };
  expectSameAsStream<std::uint8_t>("8-bit", [](std::istream& in, std::uint8_t& v) { readUInt8(in, v); });
  expectSameAsStream<bool>("Boolean", [](std::istream& in, bool& v) { readBoolean(in, v); });
  expectSameAsStream<std::uint16_t>("16-bit", [](std::istream& in, std::uint16_t& v) { readUInt16BE(in, v); });
  expectSameAsStream<std::int16_t>("signed 16-bit", [](std::istream& in, std::int16_t& v) { readInt16BE(in, v); });
  expectSameAsStream<std::uint32_t>("32-bit", [](std::istream& in, std::uint32_t& v) { readUInt32BE(in, v); });
  expectSameAsStream<KLVKey>("key", [](std::istream& in, KLVKey& v) { readKey(in, v); });
  expectSameAsStream<Rational>("rational", rational);
  expectSameAsStream<Decimal16>("Decimal16", decimal);
  expectSameAsStream<ExifRational>("Exif rational", exif);
  // Three pairs stand back to back without a batch header, so only an item of exactly 24 bytes
  // decodes.
  expectSameAsStream<ExifRationalTriple>("Exif rational triple", [&](std::istream& in, ExifRationalTriple& v) {
    for (ExifRational& part : v.values) exif(in, part);
  });
  expectSameAsStream<RationalArray>("batch of rationals",
                                    [&](std::istream& in, RationalArray& v) { readBatch(in, v, rational); });
  // With 2-byte elements, the lengths 3, 8, 9 and 16 exercise the skipping of extra bytes, which
  // rationals reach only at 9 and 16.
  expectSameAsStream<HalfValueArray>("batch of halves",
                                     [&](std::istream& in, HalfValueArray& v) { readBatch(in, v, half); });
}

}  // namespace
