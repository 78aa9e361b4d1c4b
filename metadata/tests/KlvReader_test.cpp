// Reader runs: tracker choice, end position, stop flag, failures and the error handler.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "KlvTestSupport.h"
#include "arvo/metadata/ByteSource.h"
#include "arvo/metadata/klv/GenericKLVReader.h"
#include "arvo/metadata/util/vector_istream.h"

using namespace klvtest;
using Events = std::vector<std::string>;

namespace {

// The third argument of key() is the byte the recorded events print, 0A and 0B here, which ties
// each event to its element.
const KLVKey kItemA = key(0x01, 0x01, 0x0A);
const KLVKey kItemB = key(0x01, 0x01, 0x0B);

TEST(GenericKLVReader, TwoItemsProduceTheDocumentEvents) {
  const Bytes bytes = cat({klv(kItemA, filled(2)), klv(kItemB, filled(3))});
  RecordingHandler handler;
  // Answering false declines the value bytes, yet the reader must still move past them to find the
  // second key.
  handler.answer = false;
  GenericKLVReader reader;
  reader.setHandler(&handler);
  util::vector_istream in(bytes);
  reader.parse(in, std::streamoff(0));
  // lengthForm appears once for two items because the second uses the same one-byte form. The
  // false in endDocument belongs to a run that reached the end of its input; stopped and failed
  // runs report true.
  EXPECT_EQ(handler.events,
            (Events{"setLocator", "startDocument true", "lengthForm 01", "startIndividualItem 0A 2",
                    "endIndividualItem 0A", "startIndividualItem 0B 3", "endIndividualItem 0B", "endDocument false"}));
  // One position per event, -1 while none is known. The first item starts its value at 16 key
  // bytes + 1 length byte = 17 and ends at 19; the second starts its value at 19 + 17 = 36 and
  // ends at 39.
  EXPECT_EQ(handler.positions, (std::vector<std::int64_t>{-1, 0, 17, 17, 19, 36, 39, 39}));
  EXPECT_TRUE(in.eof());
  EXPECT_FALSE(in.fail());
}

TEST(GenericKLVReader, StopsAtTheEndPositionAfterTheElementThatReachesIt) {
  // Elements at 0 and 20, each 20 bytes long.
  const Bytes bytes = cat({klv(kItemA, filled(3)), klv(kItemB, filled(3)), klv(kItemA, filled(3))});
  // The end position is tested between elements, so none is cut short. With 30, the element at 20
  // still starts and runs to 40; with 20, the first element reaches the limit exactly and the
  // second never starts; with 1, the first element is still completed.
  for (const std::streamoff end : {std::streamoff(30), std::streamoff(20), std::streamoff(1)}) {
    RecordingHandler handler;
    GenericKLVReader reader;
    reader.setHandler(&handler);
    util::vector_istream in(bytes);
    reader.parse(in, std::streamoff(0), end);
    // Each element gives a start and an end event, so 4 means two elements and 2 means one.
    const std::size_t expected = end > 20 ? 4u : 2u;
    EXPECT_EQ(handler.elementEvents().size(), expected) << end;
  }
}

TEST(GenericKLVReader, StopFlagEndsTheRunAfterTheCurrentElement) {
  const Bytes bytes = cat({klv(kItemA, filled(3)), klv(kItemB, filled(3))});
  bool stop = false;
  RecordingHandler handler;
  // The flag is raised while the first element is being reported, so parse() has to see the
  // caller's variable change during the run, not a value taken at the start.
  handler.onEvent = [&](const std::string& e) {
    if (e.rfind("startIndividualItem", 0) == 0) stop = true;
  };
  GenericKLVReader reader;
  reader.setHandler(&handler);
  util::vector_istream in(bytes);
  reader.parse(in, std::streamoff(0), std::streamoff(-1), stop);
  EXPECT_EQ(handler.elementEvents(), (Events{"startIndividualItem 0A 3", "endIndividualItem 0A"}));
  // An early stop still closes the document, with true as the argument.
  EXPECT_EQ(handler.events.back(), "endDocument true");
}

TEST(GenericKLVReader, EmptyStreamUsesTheMonitorAndFailsOnTheFirstKey) {
  const Bytes empty;
  RecordingHandler handler;
  RecordingErrorHandler errors;
  GenericKLVReader reader;
  reader.setHandler(&handler);
  reader.setErrorHandler(&errors);
  util::vector_istream in(empty);
  try {
    reader.parse(in, std::streamoff(0));
    FAIL();
  } catch (const klvutil::parse_error& e) {
    EXPECT_STREQ(e.what(), "unsuccessful read()");
  }
  EXPECT_EQ(handler.events, (Events{"setLocator", "startDocument true", "endDocument true"}));
  // The fatal error is reported before endDocument, and the exception still reaches the caller
  // afterwards.
  EXPECT_EQ(errors.events,
            (Events{"setLocator", "startDocument", "fatalError 4A0001 unsuccessful read()", "endDocument"}));
}

TEST(GenericKLVReader, RefusesMisuseBeforeAnyEvent) {
  const Bytes bytes = klv(kItemA, filled(3));
  GenericKLVReader reader;
  util::vector_istream in(bytes);
  try {
    reader.parse(in, std::streamoff(0));
    FAIL();
  } catch (const util::assertion_failure& e) {
    EXPECT_STREQ(e.what(), "assertion failure: handler is present");
  }
  EXPECT_THROW(reader.errorHandler(), util::assertion_failure);

  RecordingHandler handler;
  reader.setHandler(&handler);
  // The stream now stands at 5 while the call below claims 0. Such a mismatch would shift every
  // reported position, so it is refused before startDocument.
  in.seekg(5);
  try {
    reader.parse(in, std::streamoff(0));
    FAIL();
  } catch (const util::assertion_failure& e) {
    EXPECT_STREQ(e.what(), "assertion failure: correct currentPosition");
  }
  EXPECT_TRUE(handler.events.empty());

  RecordingErrorHandler errors;
  reader.setErrorHandler(&errors);
  // Position 5 now matches, which leaves the fail bit as the only reason to refuse.
  in.setstate(std::ios_base::failbit);
  try {
    reader.parse(in, std::streamoff(5));
    FAIL();
  } catch (const klvutil::parse_error& e) {
    EXPECT_STREQ(e.what(), "input stream is not good()");
  }
  EXPECT_TRUE(handler.events.empty());
  // A bad stream goes to the error handler as a lone fatalError, with no setLocator or
  // startDocument around it, because the run never began.
  EXPECT_EQ(errors.events, Events{"fatalError 4A0001 input stream is not good()"});
}

TEST(GenericKLVReader, AssertionInsideARunEndsTheDocumentWithoutFatalError) {
  const Bytes bytes = klv(kItemA, filled(3));
  RecordingHandler handler;
  // Offset 9 lies beyond the 3-byte value, which breaks the contract of the chunk callback and
  // triggers the assertion in the middle of an element.
  handler.chunk = [](std::uint64_t, std::uint64_t& offset, std::uint64_t&, std::uint8_t*&) {
    offset = 9;
    return true;
  };
  RecordingErrorHandler errors;
  GenericKLVReader reader;
  reader.setHandler(&handler);
  reader.setErrorHandler(&errors);
  util::vector_istream in(bytes);
  EXPECT_THROW(reader.parse(in, std::streamoff(0)), util::assertion_failure);
  EXPECT_EQ(handler.events.back(), "endDocument true");
  // Both handlers get their endDocument, but an assertion, unlike a parse_error, is not reported
  // as fatalError.
  EXPECT_EQ(errors.events, (Events{"setLocator", "startDocument", "endDocument"}));
}

TEST(GenericKLVReader, StartsWhereTheStreamStands) {
  const Bytes bytes = cat({filled(7, 0), klv(kItemA, filled(3))});
  RecordingHandler handler;
  GenericKLVReader reader;
  reader.setHandler(&handler);
  util::vector_istream in(bytes);
  // Skips the 7 leading zero bytes, which are not a key; the position passed to parse() must be
  // the same 7.
  in.seekg(7);
  reader.parse(in, std::streamoff(7));
  EXPECT_EQ(handler.positions[3], 7 + 17);  // startIndividualItem: after key and length
  // A pipe that starts at a given offset counts from it.
  RecordingHandler piped;
  reader.setHandler(&piped);
  // The pipe holds only the bytes from 7 on, so its own count would begin at 0; the offset given
  // to parse() makes up the difference.
  const Bytes tail(bytes.begin() + 7, bytes.end());
  NonSeekableStreambuf buf(tail);
  std::istream pipe(&buf);
  reader.parse(pipe, std::streamoff(7));
  EXPECT_EQ(piped.comparablePositions(), handler.comparablePositions());
}

// Files, mapped files and memory all run through the same reader code.
TEST(GenericKLVReader, ByteSourcesGiveTheSameRunAsMemory) {
  Bytes bytes =
      cat({klv(kItemA, filled(100000)), klv(key(0x02, 0x53, 0x01), cat({be(0x3C0A, 2), be(16, 2), filled(16)}))});
  // The process id keeps test processes running at the same time from sharing one file.
  const std::string path = testing::TempDir() + "/klv_reader_source_" + std::to_string(::getpid()) + ".bin";
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    // Closing flushes the buffered bytes, so this must happen before the file is opened or mapped
    // below.
    std::fclose(f);
  }
  // The run over plain memory is the reference that each source is compared with.
  RecordingHandler memory;
  GenericKLVReader reader;
  reader.setHandler(&memory);
  util::vector_istream in(bytes);
  reader.parse(in, std::streamoff(0));

  std::error_code ec;
  std::vector<std::shared_ptr<arvo::metadata::ByteSource>> sources{
      arvo::metadata::FileByteSource::open(path, ec), arvo::metadata::MappedFileByteSource::open(path, ec),
      std::make_shared<arvo::metadata::MemoryByteSource>(bytes)};
  for (const auto& source : sources) {
    ASSERT_NE(source, nullptr);
    RecordingHandler other;
    reader.setHandler(&other);
    // Each source gets a fresh stream and handler, while the reader is reused and must carry
    // nothing over from the previous run.
    arvo::metadata::ByteSourceIStream stream(source);
    reader.parse(stream, std::streamoff(0));
    EXPECT_EQ(other.events, memory.events);
    EXPECT_EQ(other.positions, memory.positions);
    EXPECT_EQ(other.data, memory.data);
  }
  std::remove(path.c_str());
}

}  // namespace
