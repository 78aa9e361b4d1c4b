// Element kinds: the handler events each produces, value delivery, skips and malformed data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "KlvTestSupport.h"
#include "arvo/metadata/Limits.h"
#include "arvo/metadata/klv/GenericKLVReader.h"
#include "arvo/metadata/klv/KLVElement.h"
#include "arvo/metadata/util/vector_istream.h"

using namespace klvtest;
using Events = std::vector<std::string>;

namespace {

// One run over the bytes, through a seekable in-memory stream or one that cannot seek.
void run(const Bytes& bytes, KLVHandler& handler, bool seekable = true, KLVErrorHandler* errors = nullptr) {
  GenericKLVReader reader;
  reader.setHandler(&handler);
  if (errors) reader.setErrorHandler(errors);
  if (seekable) {
    util::vector_istream in(bytes);
    reader.parse(in, std::streampos(0));
  } else {
    NonSeekableStreambuf buf(bytes);
    std::istream in(&buf);
    reader.parse(in, std::streampos(0));
  }
}

// The parse_error text of a run, or "" when it succeeds.
std::string failure(const Bytes& bytes, bool seekable = true, klvutil::error_id* id = nullptr,
                    RecordingHandler* seen = nullptr) {
  RecordingHandler own;
  RecordingHandler& handler = seen ? *seen : own;
  try {
    run(bytes, handler, seekable);
  } catch (const klvutil::parse_error& e) {
    if (id) *id = e.errorId();
    return e.what();
  }
  return "";
}

struct KindCase {
  const char* name;
  Bytes bytes;
  Events events;
};

TEST(KlvElements, EachKindReportsItsEventsInOrder) {
  const KLVKey item = key(0x01, 0x01, 0x11);
  const KLVKey label = key(0x04, 0x01, 0x22);
  const KindCase cases[] = {
      {"individual item", klv(item, filled(4)), {"startIndividualItem 11 4", "endIndividualItem 11"}},
      {"label then item",
       cat({keyBytes(label), klv(item, filled(1))}),
       {"startLabel 22", "endLabel 22", "startIndividualItem 11 1", "endIndividualItem 11"}},
      {"fixed-length pack",
       klv(key(0x02, 0x05, 0x33), filled(3)),
       {"startFixedLengthPack 33 3", "endFixedLengthPack 33"}},
      {"simple wrapper", klv(key(0x03, 0x01, 0x44), filled(2)), {"startWrapper 44 2 simple", "endWrapper 44"}},
      {"complex wrapper", klv(key(0x03, 0x02, 0x45), filled(2)), {"startWrapper 45 2 complex", "endWrapper 45"}},
      {"universal set",
       klv(key(0x02, 0x01, 0x55), cat({klv(item, filled(2)), keyBytes(label)})),
       {"startUniversalSet 55 35", "startIndividualItem 11 2", "endIndividualItem 11", "startLabel 22", "endLabel 22",
        "endUniversalSet 55"}},
      {"empty universal set", klv(key(0x02, 0x01, 0x56), {}), {"startUniversalSet 56 0", "endUniversalSet 56"}},
      {"local set 53h",
       klv(key(0x02, 0x53, 0x66), cat({be(0x3C0A, 2), be(16, 2), filled(16)})),
       {"startLocalSet 66 20 1 2", "startLocalSetItem 3C0A 16", "endLocalSetItem 3C0A", "endLocalSet 66"}},
      {"local set 03h (BER item lengths)",
       klv(key(0x02, 0x03, 0x67), cat({be(0x01, 1), ber(2), filled(2), be(0x02, 1), ber(0), {}})),
       {"startLocalSet 67 6 0 0", "startLocalSetItem 01 2", "endLocalSetItem 01", "startLocalSetItem 02 0",
        "endLocalSetItem 02", "endLocalSet 67"}},
      {"local set 7Bh",
       klv(key(0x02, 0x7B, 0x68), cat({be(0x12345678, 4), be(1, 4), filled(1)})),
       {"startLocalSet 68 9 2 3", "startLocalSetItem 12345678 1", "endLocalSetItem 12345678", "endLocalSet 68"}},
      {"variable-length pack 44h",
       klv(key(0x02, 0x44, 0x77), cat({be(3, 2), filled(3), be(0, 2)})),
       {"startVariableLengthPack 77 7 2", "startPackItem 3", "endPackItem", "startPackItem 0", "endPackItem",
        "endVariableLengthPack 77"}},
  };
  for (const auto& c : cases) {
    for (const bool seekable : {true, false}) {
      RecordingHandler handler;
      run(c.bytes, handler, seekable);
      EXPECT_EQ(handler.elementEvents(), c.events) << c.name << (seekable ? " (seekable)" : " (pipe)");
    }
  }
}

TEST(KlvElements, SkippedElementsAreNotDeliveredAndTheNextOneFollows) {
  const Bytes bytes = cat(
      {klv(key(0x02, 0x53, 0x01), cat({be(0x3C0A, 2), be(2, 2), filled(2)})), klv(key(0x01, 0x01, 0x02), filled(70000)),
       klv(key(0x02, 0x01, 0x03), klv(key(0x01, 0x01, 0x04), {})), klv(key(0x01, 0x01, 0x05), filled(1))});
  for (const bool seekable : {true, false}) {
    RecordingHandler handler;
    handler.answer = false;
    run(bytes, handler, seekable);
    EXPECT_EQ(
        handler.elementEvents(),
        (Events{"startLocalSet 01 6 1 2", "endLocalSet 01", "startIndividualItem 02 70000", "endIndividualItem 02",
                "startUniversalSet 03 17", "endUniversalSet 03", "startIndividualItem 05 1", "endIndividualItem 05"}));
    EXPECT_TRUE(handler.data.empty());
  }
}

struct FailureCase {
  const char* name;
  Bytes bytes;
  std::string message;
  klvutil::error_id id;
};

TEST(KlvElements, MalformedDataIsAParseError) {
  const KLVKey item = key(0x01, 0x01, 0x01);
  KLVKey notLabel = item;
  notLabel[0] = 0x07;
  const FailureCase cases[] = {
      {"not a universal label", klv(notLabel, filled(1)),
       "invalid SMPTE key - 07.0E.2B.34.01.01.01.01.0D.01.02.03.04.05.06.01", klvutil::key_error_id},
      {"global set", klv(key(0x02, 0x02, 0x01), {}),
       "unimplemented SMPTE KLV coding - 06.0E.2B.34.02.02.01.01.0D.01.02.03.04.05.06.01", klvutil::key_error_id},
      {"category 05h", klv(key(0x05, 0x01, 0x01), {}),
       "unimplemented SMPTE KLV coding - 06.0E.2B.34.05.01.01.01.0D.01.02.03.04.05.06.01", klvutil::key_error_id},
      {"local set 0Bh", klv(key(0x02, 0x0B, 0x01), {}), "invalid local set type - 0x0B", klvutil::key_error_id},
      {"local set 83h", klv(key(0x02, 0x83, 0x01), {}), "invalid local set type - 0x83", klvutil::key_error_id},
      {"variable pack 14h", klv(key(0x02, 0x14, 0x01), {}), "invalid variable length pack type - 0x14",
       klvutil::key_error_id},
      {"wrapper 05h", klv(key(0x03, 0x05, 0x01), {}), "invalid wrapper type - 0x05", klvutil::key_error_id},
      {"universal set overrun by 3", cat({keyBytes(key(0x02, 0x01, 0x01)), ber(17), klv(item, filled(3))}),
       "incorrect universal set length", klvutil::length_error_id},
      {"universal set with a label overrun",
       cat({keyBytes(key(0x02, 0x01, 0x01)), ber(10), keyBytes(key(0x04, 0x01, 0x02))}),
       "incorrect universal set length", klvutil::length_error_id},
      {"local set item overruns its set",
       cat({keyBytes(key(0x02, 0x53, 0x01)), ber(6), be(0x3C0A, 2), be(5, 2), filled(5)}), "incorrect local set length",
       klvutil::length_error_id},
      {"local set ends inside an item header", cat({keyBytes(key(0x02, 0x53, 0x01)), ber(3), be(0x3C0A, 2), be(0, 2)}),
       "incorrect local set length", klvutil::length_error_id},
      {"pack item overruns its pack", cat({keyBytes(key(0x02, 0x24, 0x01)), ber(2), be(4, 1), filled(4)}),
       "incorrect variable length pack length", klvutil::length_error_id},
      {"stream ends inside a key", Bytes(10, 0x06), "unsuccessful read()", klvutil::stream_error_id},
      {"stream ends inside a length", cat({keyBytes(item), {0x82, 0x01}}), "unsuccessful read()",
       klvutil::stream_error_id},
      {"BER length form 89h", cat({keyBytes(item), {0x89}, filled(9)}), "invalid BER long form - 0x89",
       klvutil::ber_length_error_id},
  };
  for (const auto& c : cases) {
    klvutil::error_id id{};
    EXPECT_EQ(failure(c.bytes, true, &id), c.message) << c.name;
    EXPECT_EQ(id, c.id) << c.name;
    // The same over the bytes in memory, which are read in place.
    RecordingHandler handler;
    GenericKLVReader reader;
    reader.setHandler(&handler);
    try {
      reader.parse(c.bytes.data(), c.bytes.size());
      ADD_FAILURE() << c.name << ": parsed in memory";
    } catch (const klvutil::parse_error& e) {
      EXPECT_EQ(e.what(), c.message) << c.name << " (in memory)";
      EXPECT_EQ(e.errorId(), c.id) << c.name << " (in memory)";
    }
  }
}

TEST(KlvElements, LocalSetCodingIsCheckedAfterItsLengthWasRead) {
  RecordingHandler handler;
  EXPECT_EQ(failure(klv(key(0x02, 0x0B, 0x01), {}), true, nullptr, &handler), "invalid local set type - 0x0B");
  EXPECT_EQ(handler.events, (Events{"setLocator", "startDocument true", "lengthForm 01", "endDocument true"}));
}

// Lengths come from the data: every one is checked against what can follow before the handler
// (which may size a buffer by it) hears of it.
TEST(KlvElements, LengthsBeyondTheDataAreRefusedBeforeTheHandlerSeesThem) {
  const KLVKey item = key(0x01, 0x01, 0x01);
  const Bytes maxLength = cat({keyBytes(item), {0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}});
  const Bytes tooLong = cat({keyBytes(item), ber(1000), filled(999)});
  const Bytes setTooLong = cat({keyBytes(key(0x02, 0x53, 0x01)), ber(100), be(0x3C0A, 2), be(2, 2), filled(2)});
  for (const Bytes* bytes : {&maxLength, &tooLong, &setTooLong}) {
    RecordingHandler handler;
    klvutil::error_id id{};
    const std::string message = failure(*bytes, true, &id, &handler);
    EXPECT_EQ(message.rfind("element length exceeds the data available - 06.0E.2B.34", 0), 0u) << message;
    EXPECT_EQ(id, klvutil::length_error_id);
    EXPECT_EQ(handler.elementEvents(), Events{});
  }
  // Without a known end (a pipe) a length whose end cannot be addressed is still refused.
  Bytes pipeBytes = cat({keyBytes(item), {0x88, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0}});
  RecordingHandler handler;
  EXPECT_EQ(failure(pipeBytes, false, nullptr, &handler).rfind("element length exceeds the data available", 0), 0u);
  EXPECT_EQ(handler.elementEvents(), Events{});
  // An inner element longer than what is left of its universal set.
  const Bytes inner = cat({keyBytes(key(0x02, 0x01, 0x01)), ber(38), keyBytes(item), ber(1000), filled(20)});
  for (const bool seekable : {true, false}) {
    RecordingHandler h;
    EXPECT_EQ(failure(inner, seekable, nullptr, &h), "incorrect universal set length");
    EXPECT_EQ(h.elementEvents(), Events{"startUniversalSet 01 38"});
  }
}

TEST(KlvElements, NestingOfUniversalSetsIsBounded) {
  const KLVKey item = key(0x01, 0x01, 0x01);
  auto nested = [&](unsigned depth) {
    const Bytes inner = klv(item, filled(1));
    std::vector<Bytes> headers(depth);  // innermost last
    std::size_t size = inner.size();
    for (unsigned i = depth; i-- > 0;) {
      headers[i] = cat({keyBytes(key(0x02, 0x01, 0x02)), ber(size)});
      size += headers[i].size();
    }
    Bytes bytes;
    bytes.reserve(size);
    for (const auto& h : headers) bytes.insert(bytes.end(), h.begin(), h.end());
    bytes.insert(bytes.end(), inner.begin(), inner.end());
    return bytes;
  };
  const unsigned limit = arvo::metadata::limits::kMaxKlvSetNesting;
  RecordingHandler ok;
  run(nested(limit), ok);
  EXPECT_EQ(ok.data.size(), 1u);
  for (const bool seekable : {true, false}) {
    klvutil::error_id id{};
    EXPECT_EQ(failure(nested(limit + 1), seekable, &id).rfind("universal sets nested too deeply", 0), 0u);
    EXPECT_EQ(id, klvutil::key_error_id);
    EXPECT_EQ(failure(nested(100000), seekable, &id).rfind("universal sets nested too deeply", 0), 0u);
  }
}

TEST(KlvElements, WantedValuesArriveIn64KiBPieces) {
  Bytes value(200000);
  for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<std::uint8_t>(i * 7);
  for (const bool seekable : {true, false}) {
    RecordingHandler handler;
    run(klv(key(0x01, 0x01, 0x01), value), handler, seekable);
    EXPECT_EQ(handler.pieces, (std::vector<std::uint64_t>{65536, 65536, 65536, 3392}));
    EXPECT_EQ(handler.data, value);
  }
}

TEST(KlvElements, HandlerChoosesChunksAndBuffers) {
  Bytes value(20);
  for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<std::uint8_t>(i);
  const Bytes bytes = cat({klv(key(0x01, 0x01, 0x01), value), klv(key(0x01, 0x01, 0x02), {0xEE})});

  // offset 10, size 5, then false: skip 10, read 5, skip the last 5.
  for (const bool seekable : {true, false}) {
    RecordingHandler handler;
    int calls = 0;
    handler.chunk = [&](std::uint64_t length, std::uint64_t& offset, std::uint64_t& size, std::uint8_t*&) {
      if (length != 20) return true;
      if (calls++ > 0) return false;
      offset = 10;
      size = 5;
      return true;
    };
    run(bytes, handler, seekable);
    EXPECT_EQ(handler.data, (Bytes{10, 11, 12, 13, 14, 0xEE}));
    EXPECT_EQ(handler.elementEvents().back(), "endIndividualItem 02");
  }

  // A buffer of the handler's own receives the bytes in one piece.
  RecordingHandler handler;
  Bytes mine(20);
  handler.chunk = [&](std::uint64_t length, std::uint64_t&, std::uint64_t&, std::uint8_t*& buffer) {
    buffer = length == 20 ? mine.data() : nullptr;
    return true;
  };
  run(bytes, handler);
  EXPECT_EQ(mine, value);
  EXPECT_EQ(handler.pieces, (std::vector<std::uint64_t>{20, 1}));

  struct BadChunk {
    std::uint64_t offset, size;
  };
  for (const BadChunk bad : {BadChunk{0, 21}, BadChunk{21, 0}, BadChunk{5, 16}, BadChunk{0, 0}}) {
    RecordingHandler h;
    h.chunk = [&](std::uint64_t, std::uint64_t& offset, std::uint64_t& size, std::uint8_t*&) {
      offset = bad.offset;
      size = bad.size;
      return true;
    };
    try {
      run(bytes, h);
      ADD_FAILURE() << bad.offset << "+" << bad.size;
    } catch (const util::assertion_failure& e) {
      EXPECT_STREQ(e.what(), "assertion failure: valid chunk offset");
    }
  }
}

TEST(KlvElements, SkippingAValueThatEndsTheStreamLeavesItGood) {
  const Bytes bytes = klv(key(0x01, 0x01, 0x01), filled(100));
  for (const bool seekable : {true, false}) {
    RecordingHandler handler;
    handler.answer = false;
    if (seekable) {
      util::vector_istream in(bytes);
      std::uint8_t form = 0x80;
      KLVKey k;
      in.read(reinterpret_cast<char*>(k.data()), 16);
      struct : Locator {
        std::streampos position() const override { return std::streamoff(-1); }
      } nowhere;
      KLVElement::create(k, in, handler, form, nowhere, true)->parse();
      EXPECT_TRUE(in.good());
    } else {
      NonSeekableStreambuf buf(bytes);
      std::istream in(&buf);
      std::uint8_t form = 0x80;
      KLVKey k;
      in.read(reinterpret_cast<char*>(k.data()), 16);
      struct : Locator {
        std::streampos position() const override { return std::streamoff(16); }
      } fixed;
      KLVElement::create(k, in, handler, form, fixed, false)->parse();
      EXPECT_TRUE(in.good());
    }
    EXPECT_EQ(handler.events, (Events{"lengthForm 01", "startIndividualItem 01 100", "endIndividualItem 01"}));
  }
}

}  // namespace

// Takes local set items offered whole in memory when their tag is even; declines the others.
class InPlaceHandler : public RecordingHandler {
 public:
  bool localSetItemInPlace(std::uint32_t tag, const std::uint8_t* value, std::uint64_t length) override {
    if (tag % 2 != 0) return false;
    add("inPlace " + hex(tag) + " " + std::string(value, value + length));
    return true;
  }
};

// Takes the same items a run at a time: the even tags at the front of each run.
class RunHandler : public InPlaceHandler {
 public:
  bool takesLocalSetItemRuns() const override { return true; }
  std::size_t localSetItemsInPlace(const KLVLocalSetItem* items, std::size_t count) override {
    runs.push_back(count);
    return KLVHandler::localSetItemsInPlace(items, count);
  }
  std::vector<std::size_t> runs;
};

TEST(KlvElements, LocalSetItemsInMemoryAreHandedOverInRunsAsOneByOne) {
  // 80 items, more than a run holds, with odd tags (left to their events) here and there, empty
  // values, and a run of even tags long enough to fill a whole run.
  std::vector<Bytes> items;
  const auto joined = [](const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  for (std::uint32_t n = 0; n < 80; ++n) {
    const std::uint32_t tag = n % 37 == 5 || n % 11 == 3 ? 2 * n + 1 : 2 * n + 2;
    const std::size_t size = n % 7 == 0 ? 0 : n % 5 + 1;
    items.push_back(cat({be(tag, 2), be(size, 2), filled(size, static_cast<std::uint8_t>('a' + n % 26))}));
  }
  const Bytes set = klv(key(0x02, 0x53, 0x66), joined(items));
  const Bytes bytes = cat({set, klv(key(0x01, 0x01, 0x11), filled(1))});
  const auto parse = [](const Bytes& in, KLVHandler& handler) {
    GenericKLVReader reader;
    reader.setHandler(&handler);
    reader.parse(in.data(), in.size());
  };
  InPlaceHandler single;
  RunHandler runs;
  parse(bytes, single);
  parse(bytes, runs);
  EXPECT_EQ(runs.elementEvents(), single.elementEvents());
  EXPECT_EQ(runs.data, single.data);
  EXPECT_GT(runs.runs.size(), 3u);
  EXPECT_EQ(*std::max_element(runs.runs.begin(), runs.runs.end()), 32u);  // a full run, then the rest
  // A handler that answers more than it was given has taken those, and the walk goes on after them.
  struct Overclaiming : RunHandler {
    std::size_t localSetItemsInPlace(const KLVLocalSetItem* items, std::size_t count) override {
      RunHandler::localSetItemsInPlace(items, count);
      return count + 5;
    }
  } overclaiming;
  parse(bytes, overclaiming);
  ASSERT_FALSE(overclaiming.elementEvents().empty());
  EXPECT_EQ(overclaiming.elementEvents().back(), "endIndividualItem 11");
  EXPECT_EQ(overclaiming.runs.size(), 3u);  // 32, 32 and 16 items

  // Bytes that fail one item at a time fail the same way in runs, after the same events and values.
  const auto failsAlike = [&parse](const Bytes& in, std::size_t label) {
    InPlaceHandler oneByOne;
    RunHandler inRuns;
    EXPECT_THROW(parse(in, oneByOne), klvutil::parse_error) << label;
    EXPECT_THROW(parse(in, inRuns), klvutil::parse_error) << label;
    EXPECT_EQ(inRuns.elementEvents(), oneByOne.elementEvents()) << label;
    EXPECT_EQ(inRuns.data, oneByOne.data) << label;
  };
  // An item whose length runs past the set fails as before, after the items before it: handed
  // over, as one by one, whether it falls at a run's start or inside one.
  for (const std::size_t bad : {std::size_t{0}, std::size_t{20}, std::size_t{33}, std::size_t{79}}) {
    std::vector<Bytes> cutItems = items;
    cutItems[bad][2] = 0x40;  // its length: 16 K
    failsAlike(cat({klv(key(0x02, 0x53, 0x66), joined(cutItems)), klv(key(0x01, 0x01, 0x11), filled(1))}), bad);
  }
  // A set whose length falls short of its items: by one byte (the last value runs one byte past
  // the set) and by more than the last value (its header runs past the set). The bytes after the
  // set are in memory: only the set's length can stop the item, which the handler would take.
  const std::vector<Bytes> kept(items.begin(), items.end() - 1);
  ASSERT_EQ(kept.back()[1] % 2, 0) << "an item the handler takes";
  const Bytes all = joined(kept);
  const std::size_t lastItem = kept.back().size();
  for (const std::size_t shortBy : {std::size_t{1}, lastItem - 2}) {
    failsAlike(
        cat({keyBytes(key(0x02, 0x53, 0x66)), ber(all.size() - shortBy), all, klv(key(0x01, 0x01, 0x11), filled(1))}),
        shortBy);
  }
  // A value cut short by the end of the bytes: the items before it are taken, it gets its events
  // and fails as before.
  const Bytes shortened(set.begin(), set.end() - 3);
  InPlaceHandler singleShort;
  RunHandler runsShort;
  EXPECT_THROW(parse(shortened, singleShort), klvutil::parse_error);
  EXPECT_THROW(parse(shortened, runsShort), klvutil::parse_error);
  EXPECT_EQ(runsShort.elementEvents(), singleShort.elementEvents());
}

TEST(KlvElements, LocalSetItemsInMemoryAreOfferedWholeInOneCall) {
  const auto text = [](const char* s) { return Bytes(s, s + std::strlen(s)); };
  const Bytes set = klv(
      key(0x02, 0x53, 0x66),
      cat({be(0x0002, 2), be(3, 2), text("abc"), be(0x0003, 2), be(2, 2), text("de"), be(0x0004, 2), be(0, 2), {}}));
  const Bytes bytes = cat({set, klv(key(0x01, 0x01, 0x11), filled(1))});
  InPlaceHandler taker;
  GenericKLVReader reader;
  reader.setHandler(&taker);
  reader.parse(bytes.data(), bytes.size());
  EXPECT_EQ(taker.elementEvents(),
            (Events{"startLocalSet 66 17 1 2", "inPlace 02 abc", "startLocalSetItem 03 2", "endLocalSetItem 03",
                    "inPlace 04 ", "endLocalSet 66", "startIndividualItem 11 1", "endIndividualItem 11"}));
  EXPECT_EQ(taker.data, cat({text("de"), filled(1)}));
  // A handler that does not take them sees every event, from memory as from a stream.
  RecordingHandler plain;
  reader.setHandler(&plain);
  reader.parse(bytes.data(), bytes.size());
  RecordingHandler streamed;
  run(bytes, streamed);
  EXPECT_EQ(plain.elementEvents(), streamed.elementEvents());
  EXPECT_EQ(plain.data, streamed.data);
  // An item longer than what is left fails as before, whoever takes the items.
  Bytes cut = set;
  cut[cut.size() - 8] = 0x40;  // the second item's length: past the set
  InPlaceHandler again;
  reader.setHandler(&again);
  EXPECT_THROW(reader.parse(cut.data(), cut.size()), klvutil::parse_error);
}
