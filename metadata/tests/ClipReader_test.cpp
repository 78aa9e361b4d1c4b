// The clip readers over small clips built in memory: reader choice, the MP4 box walk and sample
// tables, the MXF header parse, frame location and ANC packets, and the limits that keep a
// crafted clip from making the readers allocate, recurse or loop without bound.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <typeinfo>

#include "ClipBuilders.h"
#include "arvo/metadata/ByteSource.h"
#include "arvo/metadata/IReader.h"
#include "arvo/metadata/Limits.h"
#include "arvo/metadata/Mediafile.h"
#include "arvo/metadata/klv/KLVErrors.h"
#include "arvo/metadata/mxf/AcquisitionMetadataObject.h"
#include "arvo/metadata/util/PagedTable.h"
#include "reader/ClipInput.h"
#include "reader/Mp4Reader.h"
#include "reader/MxfReader.h"

namespace fs = std::filesystem;
using namespace arvo::metadata;
using namespace cliptest;

namespace {

// Runs the MP4 and MXF readers over clips assembled by the Mp4 and Mxf builders and compares frame
// counts, byte ranges, payloads and decoded values with what the builder was given. The usual path
// is to set builder fields, build the bytes, in some tests overwrite a field at a searched
// position, then query a reader. counted() keeps a handle on the source so that a test can bound
// its reads, reader() gives the shared Mediafile interface, and typed() gives the concrete class
// with its partitions, offsets and counters. Order matters where counters are checked: the first
// query pays for the header parse, so tests make it before they reset or sample a counter.
std::shared_ptr<CountingByteSource> counted(Bytes bytes) {
  return std::make_shared<CountingByteSource>(std::make_shared<MemoryByteSource>(std::move(bytes)));
}

// The cast gives null both when the factory returns null and when its reader is no Mediafile.
// Callers dereference the result directly, so both formats must yield a Mediafile.
std::shared_ptr<Mediafile> reader(Bytes bytes, Format format) {
  auto source = std::make_shared<MemoryByteSource>(std::move(bytes));
  return std::dynamic_pointer_cast<Mediafile>(createReader(source, 0, format));
}

// Constructs the reader class directly, without createReader, so the template argument picks the
// format. Tests use it when they need members of the concrete class, such as partitions() or
// runSteps().
template <class T>
std::shared_ptr<T> typed(Bytes bytes) {
  auto source = std::make_shared<MemoryByteSource>(std::move(bytes));
  return std::make_shared<T>(source, 0);
}

// Fills only the second and fourth arguments of cameraPacket, the ones getPavro prefers. The
// fourth is twice the second, so 800 reads back as the pair 800 and 1600 and a test sees at once
// if the halves are swapped.
std::vector<Bytes> packets(std::initializer_list<std::uint32_t> eis) {
  std::vector<Bytes> out;
  for (auto ei : eis) out.push_back(cameraPacket(std::nullopt, ei, std::nullopt, ei * 2));
  return out;
}

// The process id in the path keeps parallel runs apart. Removing the directory before creating it
// means the caller starts with an empty one even if an earlier process with the same id left files
// there.
fs::path scratch(const char* name) {
  const char* tmp = std::getenv("TMPDIR");
  fs::path dir = fs::path(tmp ? tmp : "/tmp") / ("clip_reader_test_" + std::to_string(::getpid())) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// A random index pack listing (body stream 0, offset) for each offset.
Bytes randomIndexPack(const std::vector<std::uint64_t>& offsets) {
  Bytes entries;
  for (auto o : offsets) {
    // Each entry is 12 bytes: four zero bytes for the body stream, then the offset as eight bytes,
    // most significant first.
    for (std::uint8_t b : cat({be(0, 4), be(o, 8)})) entries.push_back(b);
  }
  // The trailing total counts the whole pack, itself included: 16 key bytes, the length field, the
  // entries and these 4 bytes. For two offsets the entries take 24 bytes and the length field
  // states 28, so the total is 44 plus the size of that length field.
  const std::size_t total = 16 + ber(entries.size() + 4).size() + entries.size() + 4;
  return cat({klvtest::keyBytes(kRip), ber(entries.size() + 4), entries, be(total, 4)});
}

// ---- reader choice ----

TEST(ClipReaderFactory, FormatByExtensionAfterUpperCasing) {
  // Only the last extension counts, so clip.mxf.bak is no clip. The name .mxf has no extension at
  // all: as in std::filesystem, a leading dot belongs to the stem.
  const std::pair<const char*, std::optional<Format>> cases[] = {
      {"clip.mxf", Format::MXF},      {"CLIP.MXF", Format::MXF}, {"/a/b/clip.Mp4", Format::MP4},
      {"clip.mxf.bak", std::nullopt}, {"clip", std::nullopt},    {"clip.mov", std::nullopt},
      {"clip.mxff", std::nullopt},    {".mxf", std::nullopt}};
  for (const auto& [path, format] : cases) EXPECT_EQ(getFormat(path), format) << path;
}

// Null is the proof that nothing was opened. These paths do not exist, and a missing file with a
// recognised name raises an error, as the next test shows, so an attempt to open one would throw
// instead.
TEST(ClipReaderFactory, PathsThatNameNoClipGiveNoReaderWithoutOpening) {
  EXPECT_EQ(createReader(std::string("/nonexistent/clip.mov")), nullptr);
  EXPECT_EQ(createReader(std::string("/nonexistent/clip")), nullptr);
  EXPECT_EQ(createReader(std::string("/nonexistent/clip\xff.mxf")), nullptr);          // not UTF-8
  EXPECT_EQ(createReader(std::string("/nonexistent/clip\xe2\x82.mxf")), nullptr);      // cut short
  EXPECT_EQ(createReader(std::string("/nonexistent/clip\xed\xa0\x80.mxf")), nullptr);  // a surrogate
  // Wide paths are UTF-32: a surrogate or a value past U+10FFFF names no file.
  EXPECT_EQ(createReader(std::wstring(L"/nonexistent/clip") + wchar_t(0xD800) + L".mxf"), nullptr);
  // The cast needs a 32-bit wchar_t. With a 16-bit one 0x110000 would be cut to 0 and the test
  // would check a different path.
  EXPECT_EQ(createReader(std::wstring(L"/nonexistent/clip") + wchar_t(0x110000) + L".mxf"), nullptr);
}

// A well-formed clip name that cannot be opened is an error and not a null reader, so callers can
// tell an unsupported name from a missing file. The wide overload must behave the same.
TEST(ClipReaderFactory, MissingClipRaisesTheFileSystemError) {
  EXPECT_THROW(createReader(std::string("/nonexistent/clip.mxf")), std::filesystem::filesystem_error);
  EXPECT_THROW(createReader(std::wstring(L"/nonexistent/clip.MP4")), std::filesystem::filesystem_error);
}

TEST(ClipReaderFactory, OpensClipsByNarrowAndWidePath) {
  const fs::path dir = scratch("paths");
  Mp4 clip;
  clip.payloads = packets({800, 1000});
  const Bytes bytes = clip.build();
  // The bytes C3 A9 are the UTF-8 form of U+00E9. The wide path below spells the same character as
  // one code point, so both calls must reach this one file.
  const fs::path path = dir / "caf\xc3\xa9.Mp4";
  // The stream is a temporary, destroyed at the end of this statement. That flushes and closes the
  // file before createReader opens it; a named stream still in scope could leave bytes unwritten.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const auto narrow = createReader(path.string());
  ASSERT_TRUE(narrow);
  EXPECT_EQ(narrow->getFrameCount(), 2u);
  const auto wide = createReader(std::wstring(L"") + (dir / "caf").wstring() + L"\u00e9.Mp4");
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->getPavro(1), (IReader::Pavro{1000u, 2000u}));
  EXPECT_EQ(createReader(std::shared_ptr<ByteSource>(), 0, static_cast<Format>(7)), nullptr);
}

// ---- common behaviour ----

TEST(ClipReader, FramesPastTheEndAndUnknownItemsAreEmpty) {
  Mp4 clip;
  clip.payloads = packets({800});
  const auto r = reader(clip.build(), Format::MP4);
  EXPECT_EQ(r->getFrameCount(), 1u);
  // The clip has one frame, so index 1 is the first past the end. Such a request gives empty bytes
  // and an unset index, not an exception.
  EXPECT_TRUE(r->getRT(1).empty());
  EXPECT_TRUE(r->getRTIndex(1).unset());
  EXPECT_TRUE(r->getBinaryNRT(static_cast<BinaryNRTItem>(5)).empty());
  EXPECT_TRUE(r->getBinaryNRTIndex(static_cast<BinaryNRTItem>(5)).unset());
  // This test sets neither item: the bytes 1, 2, 3 and 4, 5, like the XML below, are what the Mp4
  // builder puts in by default. A change to those defaults has to be matched here.
  EXPECT_EQ(r->getBinaryNRT(BinaryNRTItem::LPIF), (Bytes{1, 2, 3}));
  EXPECT_EQ(r->getBinaryNRT(BinaryNRTItem::ELUT), (Bytes{4, 5}));
  EXPECT_EQ(r->getNRT(), "<NonRealTimeMeta/>");
}

TEST(ClipReader, PavroPrefersThe32BitItemsAndLaterSets) {
  // Each half of the pair is settled on its own. In the third case the first packet gives 100 and
  // 5, and the second gives only a 32-bit 7: the 7 replaces the 100 while the 5 stands, because
  // the later set has nothing for that half.
  const std::tuple<Bytes, IReader::Pavro> cases[] = {
      {cameraPacket(100, 200, 300, 400), {200u, 400u}},
      {cameraPacket(100, std::nullopt, 300, std::nullopt), {100u, 300u}},
      {cat({cameraPacket(100, std::nullopt, 5, std::nullopt),
            cameraPacket(std::nullopt, 7, std::nullopt, std::nullopt)}),
       {7u, 5u}},
      {rotationPacket({1}), {std::nullopt, std::nullopt}},
      {Bytes{}, {std::nullopt, std::nullopt}},
  };
  for (const auto& [packet, want] : cases) {
    Mp4 clip;
    clip.payloads = {packet};
    EXPECT_EQ(reader(clip.build(), Format::MP4)->getPavro(0), want);
  }
}

// Reads fail while `failing` is set.
class FlakyByteSource : public ByteSource {
 public:
  explicit FlakyByteSource(Bytes bytes) : inner_(std::move(bytes)) {}
  std::uint64_t size() const override { return inner_.size(); }
  std::size_t readAt(std::uint64_t offset, void* dst, std::size_t n) override {
    // A failing read reports 0 bytes and does not throw, while size() goes on giving the true
    // length. The reader therefore sees a clip of the right size whose bytes cannot be had.
    return failing ? 0 : inner_.readAt(offset, dst, n);
  }
  // It starts out true so that the reader is created and first queried while reads fail.
  bool failing = true;

 private:
  MemoryByteSource inner_;
};

TEST(ClipReader, FailedHeaderParseLooksEmptyAndIsTriedAgain) {
  for (Format format : {Format::MXF, Format::MP4}) {
    Mxf mxfClip;
    mxfClip.anc = {ancElement(cameraPacket(std::nullopt, 640))};
    Mp4 mp4Clip;
    mp4Clip.payloads = {cameraPacket(std::nullopt, 640)};
    auto source = std::make_shared<FlakyByteSource>(format == Format::MXF ? mxfClip.build() : mp4Clip.build());
    auto r = std::dynamic_pointer_cast<Mediafile>(createReader(source, 0, format));
    EXPECT_EQ(r->getFrameCount(), 0u);
    EXPECT_TRUE(r->getNRT().empty());
    EXPECT_TRUE(r->getRT(0).empty());
    EXPECT_TRUE(r->getBinaryNRT(BinaryNRTItem::LPIF).empty());
    // The reader holds the same shared source, so clearing the flag changes what its next query
    // can read without building a new reader.
    source->failing = false;
    if (format == Format::MXF) {
      EXPECT_EQ(r->getFrameCount(), 1u);
      EXPECT_EQ(r->getPavro(0).first, 640u);
    } else {
      // The box walk survives failed reads: it found nothing and is not repeated.
      EXPECT_EQ(r->getFrameCount(), 0u);
    }
  }
}

TEST(ClipReader, HeaderParseThatThrowsLeavesNothingBehind) {
  // The footer holds the header metadata (XML, duration 3); the header partition, walked last,
  // holds an item whose BER length is invalid.
  Mxf meta;
  meta.anc = {Bytes{}, Bytes{}, Bytes{}};
  // In BER, 0x89 announces nine length bytes, more than a 64-bit length can hold. Sixteen zero
  // bytes follow, so there is enough data to read and the failure comes from the length itself and
  // not from the end of the clip.
  Bytes bytes = cat({Mxf::partitionPack(0x02, 0, 0, 0, 0), klvtest::keyBytes(kFill), Bytes{0x89}, Bytes(16, 0)});
  const std::uint64_t footer = bytes.size();
  // The pack lists the partitions at 0 and at the footer, and the footer is walked first. The
  // parse has thus already found the XML and the duration when the header partition throws, and
  // those results must be dropped.
  bytes = cat({bytes, Mxf::partitionPack(0x04, footer, 0, 0, 0), meta.headerMetadata(), randomIndexPack({0, footer})});
  auto source = counted(bytes);
  auto r = std::dynamic_pointer_cast<Mediafile>(createReader(source, 0, Format::MXF));
  for (int query = 0; query < 3; ++query) {
    EXPECT_EQ(r->getFrameCount(), 0u);
    EXPECT_TRUE(r->getNRT().empty());
    EXPECT_TRUE(r->getNRTIndex().unset());
    EXPECT_TRUE(r->getRT(0).empty());
    EXPECT_TRUE(r->getRTIndex(0).unset());
    // The clip's bytes cannot change what the parse finds: it is not repeated.
    if (query == 0) source->reset();
  }
  // The counter was cleared after the first round, so this covers the second and third: a reader
  // that parsed again would show reads here.
  EXPECT_EQ(source->reads(), 0u);
}

TEST(ClipReader, ConcurrentReadersOfOneClipAgree) {
  Mxf clip;
  for (std::uint32_t i = 0; i < 40; ++i) clip.anc.push_back(ancElement(cameraPacket(std::nullopt, 100 + i)));
  // Without an index table the frames are found by scanning the essence, so the threads compete
  // for the scan position and the table of located frames inside one reader.
  clip.index = Mxf::IndexKind::None;
  const auto r = reader(clip.build(), Format::MXF);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (std::uint32_t i = 0; i < 40; ++i) {
        // Since 7 and 40 share no factor, each thread visits all 40 frames once. The threads start
        // at frames 0, 13, 26 and 39, so they ask for different frames at the same time and out of
        // order.
        const std::uint32_t f = (i * 7 + t * 13) % 40;
        if (r->getPavro(f).first != 100 + f) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, 0);
}

TEST(ClipReader, AcquisitionsOfAFramesBytesAreItsAcquisitions) {
  Mxf mxfClip;
  mxfClip.anc = {ancElement(cat({cameraPacket(100, 200, 300, 400), rotationPacket({1})})),
                 cat({be(1, 2), ancPacket(2, acquisitionPiece(1, Bytes(2)))})};  // a piece cut short
  Mp4 mp4Clip;
  // Frame 1 holds only three bytes, the start of a 16-byte key, so decoding must fail there just
  // as it does for the MXF clip's faulty packet.
  mp4Clip.payloads = {cat({cameraPacket(100, 200, 300, 400), rotationPacket({1})}), Bytes{0x06, 0x0E, 0x2B}};
  for (Format format : {Format::MXF, Format::MP4}) {
    SCOPED_TRACE(format == Format::MXF ? "mxf" : "mp4");
    const auto r = reader(format == Format::MXF ? mxfClip.build() : mp4Clip.build(), format);
    ASSERT_EQ(r->getFrameCount(), 2u);
    const auto byFrame = r->getAcquisitions(0);
    const auto byBytes = r->acquisitionsOf(r->getRT(0));
    ASSERT_EQ(byBytes.size(), 2u);
    ASSERT_EQ(byBytes.size(), byFrame.size());
    // The two calls build separate objects, so their dynamic types are compared and not their
    // addresses. The values are compared through pavroOf below.
    for (std::size_t i = 0; i < byBytes.size(); ++i) EXPECT_EQ(typeid(*byBytes[i]), typeid(*byFrame[i]));
    EXPECT_EQ(Mediafile::pavroOf(byBytes), Mediafile::pavroOf(byFrame));
    EXPECT_EQ(Mediafile::pavroOf(byBytes), (IReader::Pavro{200u, 400u}));
    // A fault in the bytes is the same error both ways.
    std::string viaFrame, viaBytes;
    try {
      r->getAcquisitions(1);
    } catch (const std::exception& e) {
      viaFrame = e.what();
    }
    try {
      r->acquisitionsOf(r->getRT(1));
    } catch (const std::exception& e) {
      viaBytes = e.what();
    }
    // Without this check the next comparison would also pass if neither call had thrown, since
    // both strings would still be empty.
    EXPECT_FALSE(viaBytes.empty());
    EXPECT_EQ(viaBytes, viaFrame);
    EXPECT_TRUE(r->acquisitionsOf({}).empty());
    if (format == Format::MXF) {
      // An element of many ANC packets, larger than a usual one, the same way.
      const Bytes large = ancElement(cat({cameraPacket(100, 200, 300, 400), rotationPacket(Bytes(6000, 7))}));
      ASSERT_GT(large.size(), 6000u);
      const auto sets = r->acquisitionsOf(large);
      ASSERT_EQ(sets.size(), 2u);
      EXPECT_EQ(Mediafile::pavroOf(sets), (IReader::Pavro{200u, 400u}));
      ASSERT_EQ(sets[1]->darkProperties().size(), 1u);
      // The 6,000-byte value comes back whole as a dark property, which shows that its pieces were
      // joined in order with nothing lost between packets.
      EXPECT_EQ(sets[1]->darkProperties().begin()->second, MetadataRoot::DarkValue(MetadataRoot::Bytes(6000, 7)));
    }
    // readRT gives what getRTIndex and getRT give, into a buffer used again (frame 2: none).
    std::vector<std::uint8_t> bytes(4096, 0xEE);
    // The order makes the shared buffer shrink, grow again and end up empty. Bytes left from the
    // 0xEE filling or from the frame before would break the comparison with getRT.
    for (std::uint64_t f : {0u, 1u, 0u, 2u}) {
      const Index index = r->readRT(f, bytes);
      EXPECT_EQ(index.offset, r->getRTIndex(f).offset) << f;
      EXPECT_EQ(index.size, r->getRTIndex(f).size) << f;
      EXPECT_EQ(bytes, r->getRT(f)) << f;
    }
  }
}

TEST(PagedTable, ReleasedPagesReadBlankUntilWrittenAgain) {
  util::PagedTable<int, 4> table;
  // Ten entries at four to a page make three pages: [0, 4), [4, 8) and [8, 12). The second
  // argument is the blank value that entries read as until they are written.
  table.reset(10, -1);
  for (std::size_t i = 0; i < 10; ++i) table.slot(i) = static_cast<int>(i);
  table.releasePagesBefore(9);  // pages [0, 4) and [4, 8); the page of entry 9 stays
  EXPECT_FALSE(table.hasPage(0));
  EXPECT_FALSE(table.hasPage(7));
  EXPECT_EQ(table.get(3), -1);
  EXPECT_EQ(table.get(8), 8);
  EXPECT_EQ(table.slot(5), -1);   // made again, blank
  table.releasePagesBefore(100);  // past the end: every page
  EXPECT_FALSE(table.hasPage(9));
  // Releasing pages drops their contents but not the table's length, so the frame count a table
  // stands for survives a release.
  EXPECT_EQ(table.size(), 10u);
}

// A caller that reads each frame once, in order, lets the reader release the frames behind it:
// every frame reads as from a reader that kept them, and a released frame asked for again is
// found again (the index entries read again, the essence scanned again).
TEST(ClipReader, ReleasedFramesAreFoundAgain) {
  constexpr std::uint32_t kFrames = 2600;  // frame tables of several pages
  std::vector<Bytes> anc;
  // For 2,600 frames, i % 997 == 5 holds at frames 5, 1002 and 1999, which spreads the empty ones
  // over the tables. Values start at 1, so a zero is never an expected result.
  for (std::uint32_t i = 0; i < kFrames; ++i) {
    // A few frames without data: their ranges are empty, not missing.
    anc.push_back(i % 997 == 5 ? Bytes{} : ancElement(cameraPacket(std::nullopt, i + 1)));
  }
  std::vector<Bytes> payloads;
  for (std::uint32_t i = 0; i < kFrames; ++i) payloads.push_back(cameraPacket(std::nullopt, i + 1));
  struct Case {
    const char* name;
    Format format;
    Bytes clip;
  };
  std::vector<Case> cases;
  for (auto index : {Mxf::IndexKind::Vbe, Mxf::IndexKind::None}) {
    Mxf mxf;
    mxf.anc = anc;
    mxf.index = index;
    cases.push_back({index == Mxf::IndexKind::None ? "mxf scanned" : "mxf indexed", Format::MXF, mxf.build()});
  }
  // With seven samples to a chunk the last chunk is short: 371 full chunks hold 2,597 samples and
  // three remain. Releases come every 64 frames, and 64 is 9 * 7 + 1, so they also cut through
  // chunks that are only partly read.
  for (std::uint32_t perChunk : {1u, 7u}) {
    Mp4 mp4;
    mp4.payloads = payloads;
    mp4.samplesPerChunk = perChunk;
    cases.push_back({perChunk == 1 ? "mp4" : "mp4 chunks of 7", Format::MP4, mp4.build()});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both readers see the same bytes, but only the second one releases frames. The first serves
    // as the reference, so the test needs no expected offsets of its own.
    const auto kept = reader(c.clip, c.format);
    const auto released = reader(c.clip, c.format);
    ASSERT_EQ(released->getFrameCount(), kFrames);
    std::vector<std::uint8_t> bytes;
    for (std::uint64_t f = 0; f < kFrames; ++f) {
      const Index index = released->readRT(f, bytes);
      ASSERT_EQ(index, kept->getRTIndex(f)) << f;
      ASSERT_EQ(bytes, kept->getRT(f)) << f;
      // At frames 63, 127 and so on, the frames up to and including the current one are given up.
      // The argument is the first frame to keep, hence f + 1.
      if (f % 64 == 63) released->releaseFramesBefore(f + 1);
    }
    // The whole clip has been read once by now, so these requests go back to released frames.
    // Frame 5 is an empty one in the MXF clips, and frame 1 comes after the last frame to force a
    // step far back.
    for (std::uint64_t f : {0u, 5u, 1100u, 2000u, 2599u, 1u}) {
      EXPECT_EQ(released->readRT(f, bytes), kept->getRTIndex(f)) << f;
      EXPECT_EQ(bytes, kept->getRT(f)) << f;
    }
  }
  // The offsets of released edit units are read again from the index.
  Mxf clip;
  clip.anc = anc;
  const auto indexed = typed<mxf>(clip.build());
  for (std::uint64_t f = 0; f < kFrames; ++f) indexed->getRTIndex(f);
  const std::uint64_t writes = indexed->editUnitOffsetWrites();
  // Reading all frames in order writes each edit unit's offset exactly once; loading a page of
  // index entries twice would exceed the count.
  EXPECT_EQ(writes, kFrames);
  indexed->releaseFramesBefore(kFrames);
  // The value is not checked here. The request is made only so that the released page must be
  // filled again, which the write counter then shows.
  indexed->getRTIndex(0);
  EXPECT_GT(indexed->editUnitOffsetWrites(), writes);
}

// ---- MP4 ----

TEST(Mp4Reader, WalksBoxesAndReadsEachSample) {
  Mp4 clip;
  clip.payloads = packets({800, 1000, 1250});
  const Bytes bytes = clip.build();
  const auto r = reader(bytes, Format::MP4);
  ASSERT_EQ(r->getFrameCount(), 3u);
  // A sample in the file has a 6-byte header before its payload. getRT leaves that header out, so
  // its result equals the bytes given to the builder.
  for (std::uint64_t f = 0; f < 3; ++f) EXPECT_EQ(r->getRT(f), clip.payloads[f]);
  EXPECT_EQ(r->getPavro(2), (IReader::Pavro{1250u, 2500u}));
  EXPECT_EQ(r->getRotate(), 0);
}

TEST(Mp4Reader, LayoutVariants) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing. Each one changes a
    // fresh default clip, so a failure points to that one layout.
    void (*change)(Mp4&);
  };
  const Case cases[] = {
      {"64-bit mdat size", [](Mp4& c) { c.mdat64 = true; }},
      {"co64", [](Mp4& c) { c.co64 = true; }},
      {"co64 before an stco of zeros", [](Mp4& c) { c.co64 = c.stcoToo = true; }},
      {"constant sample size", [](Mp4& c) { c.constantSize = true; }},
      {"four samples per chunk", [](Mp4& c) { c.samplesPerChunk = 4; }},
      {"an earlier metadata track", [](Mp4& c) { c.earlierMetaTrack = true; }},
      {"no top-level meta", [](Mp4& c) { c.topMeta = false; }},
      {"version-1 track header", [](Mp4& c) { c.tkhdVersion = 1; }},
  };
  for (const auto& c : cases) {
    Mp4 clip;
    // Six samples at four to a chunk give one full chunk and one of two, so the grouped case also
    // covers a short last chunk.
    clip.payloads = packets({800, 1000, 1250, 1600, 2000, 2500});
    c.change(clip);
    const auto r = reader(clip.build(), Format::MP4);
    ASSERT_EQ(r->getFrameCount(), 6u) << c.name;
    for (std::uint64_t f = 0; f < 6; ++f) EXPECT_EQ(r->getRT(f), clip.payloads[f]) << c.name << " frame " << f;
    // Dropping the top-level meta box removes the XML but must leave the frames alone, which come
    // from the metadata track.
    EXPECT_EQ(r->getNRT().empty(), !clip.topMeta) << c.name;
  }
}

TEST(Mp4Reader, OneFrameParseIndexesTheWholeChunk) {
  Mp4 clip;
  clip.payloads = packets({1, 2, 3, 4, 5, 6});
  clip.samplesPerChunk = 4;
  auto source = counted(clip.build());
  auto r = std::dynamic_pointer_cast<Mediafile>(createReader(source, 0, Format::MP4));
  EXPECT_TRUE(r->getRTIndex(0).located());
  // The request for frame 0 has walked its chunk of four samples. The count taken here must not
  // move for frames 1 to 3. Frames 4 and 5 are left out because they lie in the next chunk and may
  // need reads.
  const auto reads = source->reads();
  for (std::uint64_t f = 1; f < 4; ++f) EXPECT_TRUE(r->getRTIndex(f).located());
  EXPECT_EQ(source->reads(), reads);
}

TEST(Mp4Reader, RotationFromTheVideoTrackMatrix) {
  // The matrix entries are 16.16 fixed-point numbers: 0x00010000 is 1 and 0xFFFF0000 is -1. The
  // pair acts as cosine and sine, so (0, 1) is 90 degrees and (-1, 0) is 180. A scale of 2 or the
  // pair (0.5, 0.5) is no quarter turn and gives -1.
  const std::tuple<std::uint32_t, std::uint32_t, std::uint8_t, int> cases[] = {
      {0x00010000, 0, 0, 0},  {0, 0x00010000, 0, 90},  {0xFFFF0000, 0, 0, 180}, {0, 0xFFFF0000, 0, 270},
      {0, 0x00010000, 1, 90}, {0xFFFF0000, 0, 1, 180}, {0x00020000, 0, 0, -1},  {0x00008000, 0x00008000, 1, -1},
  };
  for (const auto& [a, b, version, degrees] : cases) {
    Mp4 clip;
    clip.payloads = packets({1});
    clip.matrixA = a;
    clip.matrixB = b;
    clip.tkhdVersion = version;
    EXPECT_EQ(reader(clip.build(), Format::MP4)->getRotate(), degrees) << a << " " << b << " v" << int(version);
  }
  // Without a video track there is no matrix to read. The answer is -1 for unknown, which callers
  // must keep apart from 0, an upright picture.
  Mp4 noVideo;
  noVideo.payloads = packets({1});
  noVideo.videoTrack = false;
  EXPECT_EQ(reader(noVideo.build(), Format::MP4)->getRotate(), -1);
}

TEST(Mp4Reader, NoMetadataTrackIsAClipWithoutFrames) {
  Mp4 clip;
  clip.payloads = packets({1, 2});
  clip.metaTrack = false;
  const auto r = reader(clip.build(), Format::MP4);
  EXPECT_EQ(r->getFrameCount(), 0u);
  EXPECT_TRUE(r->getRT(0).empty());
  EXPECT_TRUE(r->getAcquisitions(0).empty());
  EXPECT_EQ(r->getNRT(), "<NonRealTimeMeta/>");
}

// Position of the first occurrence of `what` (a box type, say) from `from` on.
std::size_t find(const Bytes& bytes, const std::string& what, std::size_t from = 0) {
  // The result is the position of the type itself, with the box's size field in the four bytes
  // before it. Field offsets in the tests below are therefore counted from the type, and its own
  // four bytes must be added.
  const auto it = std::search(bytes.begin() + from, bytes.end(), what.begin(), what.end());
  return it == bytes.end() ? std::string::npos : static_cast<std::size_t>(it - bytes.begin());
}

// Writes the value most significant byte first, the order box and KLV fields use: 0x01020304 is
// stored as 1, 2, 3, 4. All four bytes must already exist, since the vector is not grown.
void put32(Bytes& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

TEST(Mp4Reader, SamplesOfZeroPerChunkReadAsEmpty) {
  Mp4 clip;
  clip.payloads = packets({1, 2});
  Bytes bytes = clip.build();
  const std::size_t stsc = find(bytes, "stsc");
  put32(bytes, stsc + 4 + 4 + 4 + 4, 0);  // type, version/flags, entry count, first chunk: samples per chunk
  const auto r = reader(bytes, Format::MP4);
  // The frame count does not depend on the sample-to-chunk table, so it stays at 2 even though no
  // chunk holds a sample. The frames themselves then read as empty.
  EXPECT_EQ(r->getFrameCount(), 2u);
  EXPECT_TRUE(r->getRT(0).empty());
  EXPECT_TRUE(r->getRTIndex(0).unset());
}

TEST(Mp4Reader, CountsBeyondTheClipAreNotBelieved) {
  struct Case {
    const char* box;
    std::size_t field;  // bytes after the type
    std::uint32_t value;
    std::uint64_t frames;
  };
  // An excessive entry count costs nothing, as the entries in the box still describe three frames,
  // but an impossible sample count makes the clip read as having none. The stco value is also a
  // trap for narrow arithmetic: 0x40000000 entries of four bytes are 2^32 bytes, which is 0 in 32
  // bits.
  const Case cases[] = {
      {"stts", 4, 0xFFFFFFFF, 3},  // entry count: only the entries the box holds
      {"stts", 8, 0xFFFFFFF0, 0},  // sample count no clip this size can hold
      {"stsc", 4, 0xFFFFFFFF, 3}, {"stsz", 8, 0xFFFFFFFF, 3}, {"stco", 4, 0x40000000, 3},
  };
  for (const auto& c : cases) {
    Mp4 clip;
    clip.payloads = packets({1, 2, 3});
    Bytes bytes = clip.build();
    put32(bytes, find(bytes, c.box) + 4 + c.field, c.value);
    const auto r = reader(bytes, Format::MP4);
    EXPECT_EQ(r->getFrameCount(), c.frames) << c.box << " " << c.field;
    for (std::uint64_t f = 0; f < c.frames; ++f) EXPECT_EQ(r->getRT(f), clip.payloads[f]) << c.box;
  }
}

TEST(Mp4Reader, PayloadsPastTheClipAreNotLocatedCutSamplesAreFileErrors) {
  Mp4 clip;
  clip.payloads = packets({1, 2, 3});
  Bytes bytes = clip.build();
  // Frame 1's payload length runs past the end of the clip; frame 2's chunk (its sample header)
  // lies past it, as in a clip cut short.
  const std::size_t mdat = find(bytes, "mdat") + 4;
  // Frame 1 starts after frame 0's 6-byte header and its payload. The header's last two bytes, at
  // offsets 4 and 5, hold the payload length, which becomes 65,535.
  const std::size_t sample1 = mdat + clip.payloads[0].size() + 6;
  bytes[sample1 + 4] = 0xFF;
  bytes[sample1 + 5] = 0xFF;
  const std::size_t stco = find(bytes, "stco");
  // After the type, the version and flags and the entry count, another 8 bytes skip two chunk
  // offsets. This is the third chunk's, which is frame 2's because the builder put one sample in
  // each chunk.
  put32(bytes, stco + 4 + 4 + 4 + 8, 0x7FFFFFF0);
  const auto r = reader(bytes, Format::MP4);
  EXPECT_EQ(r->getRT(0), clip.payloads[0]);
  EXPECT_TRUE(r->getRTIndex(1).unset());
  EXPECT_TRUE(r->getRT(1).empty());
  // The second round shows that the failure is not remembered as an empty frame: a cut sample goes
  // on raising an error, whichever call asks for it.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_THROW(r->getRT(2), std::runtime_error);
    EXPECT_THROW(r->getRTIndex(2), std::runtime_error);
    EXPECT_THROW(r->getAcquisitions(2), std::runtime_error);
    EXPECT_THROW(r->getPavro(2), std::runtime_error);
  }
  EXPECT_EQ(r->getRT(0), clip.payloads[0]);
}

// A clip of one metadata track, moov first: the sample-to-chunk entries (first chunk, samples per
// chunk), one sample size for all, chunk offsets relative to the start of the mdat payload.
Bytes metadataTrackClip(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& runs, std::uint32_t sampleSize,
                        std::uint32_t samples, const std::vector<std::uint64_t>& chunks, const Bytes& mdat) {
  // Chunk offsets in the file are absolute, so they depend on where the mdat payload begins, and
  // that depends on the size of moov. The base is a parameter so that moov can be built twice.
  auto moov = [&](std::uint64_t base) {
    Bytes stsc = be(runs.size(), 4);
    for (const auto& [first, perChunk] : runs) stsc = cat({stsc, be(first, 4), be(perChunk, 4), be(1, 4)});
    Bytes stco = be(chunks.size(), 4);
    for (auto c : chunks) stco = cat({stco, be(base + c, 4)});
    const Bytes stbl =
        box("stbl", cat({fullbox("stts", 0, cat({be(1, 4), be(samples, 4), be(1, 4)})), fullbox("stsc", 0, stsc),
                         fullbox("stsz", 0, cat({be(sampleSize, 4), be(samples, 4)})), fullbox("stco", 0, stco)}));
    return box("moov", box("trak", box("mdia", cat({Mp4::hdlr("meta"), box("minf", stbl)}))));
  };
  // Offsets take four bytes whatever their value, so moov(0) has the same size as the final box.
  // The added 8 is the mdat box's own size and type.
  const std::uint64_t base = moov(0).size() + 8;
  return cat({moov(base), box("mdat", mdat)});
}

TEST(Mp4Reader, PayloadsPastTheClipAreLookedForOnce) {
  // One chunk of 12,000 sample headers (72 KB, more than one read window), each stating a payload
  // that lies past the end of the clip.
  const std::uint32_t n = 12000;
  Bytes samples;
  samples.reserve(n * 6);
  for (std::uint32_t i = 0; i < n; ++i) {
    // The two fields of 0xFFFF together state 131,070 bytes, more than the whole clip, so even the
    // first sample's payload ends past it. The sample size table says 6, so the headers still lie
    // back to back and the walk can go on.
    for (std::uint8_t b : cat({be(0xFFFF, 2), be(0, 2), be(0xFFFF, 2)})) samples.push_back(b);
  }
  auto source = counted(metadataTrackClip({{1, n}}, 6, n, {0}, samples));
  auto r = std::dynamic_pointer_cast<Mediafile>(createReader(source, 0, Format::MP4));
  ASSERT_EQ(r->getFrameCount(), n);
  // Clears the reads spent on the boxes, so that the limit at the end covers only the walk of the
  // chunk. The 300 frames below make 600 requests, and one more follows for the last frame.
  source->reset();
  for (std::uint64_t f = 0; f < 300; ++f) {
    EXPECT_TRUE(r->getRTIndex(f).unset());
    EXPECT_TRUE(r->getRT(f).empty());
  }
  EXPECT_TRUE(r->getRTIndex(n - 1).unset());
  // The chunk is walked once (two read windows), not once per request.
  EXPECT_LE(source->reads(), 4u);
}

TEST(Mp4Reader, ClipCutInsideAChunkRaisesForTheSamplesCutOff) {
  // One chunk of four samples; the clip ends inside the third sample's header.
  Bytes samples;
  for (std::uint32_t i = 0; i < 4; ++i) {
    for (std::uint8_t b : cat({be(6, 2), be(0, 2), be(2, 2), be(i, 2)})) samples.push_back(b);
  }
  Bytes bytes = metadataTrackClip({{1, 4}}, 8, 4, {0}, samples);
  // Removes the fourth sample's 8 bytes and 5 more. Three bytes of the third sample remain, too
  // few for its 6-byte header.
  bytes.erase(bytes.end() - (8 + 5), bytes.end());
  const auto r = reader(bytes, Format::MP4);
  ASSERT_EQ(r->getFrameCount(), 4u);
  // Frame 1 is asked for before frame 0. Samples that lie whole before the cut must be readable in
  // either order, although the walk of their chunk cannot reach its end.
  EXPECT_EQ(r->getRT(1), be(1, 2));
  EXPECT_EQ(r->getRT(0), be(0, 2));
  try {
    r->getRT(2);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "file error");
  }
  EXPECT_THROW(r->getAcquisitions(3), std::runtime_error);
}

TEST(Mp4Reader, FramesInOrderResumeTheirSampleToChunkRun) {
  // 3,000 runs of one chunk with one sample each.
  const std::uint32_t n = 3000;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
  std::vector<std::uint64_t> chunks;
  Bytes samples;
  for (std::uint32_t i = 0; i < n; ++i) {
    // Chunks are numbered from 1 in the sample-to-chunk table, so run i starts at chunk i + 1.
    runs.emplace_back(i + 1, 1);
    chunks.push_back(samples.size());
    for (std::uint8_t b : cat({be(6, 2), be(0, 2), be(2, 2), be(i, 2)})) samples.push_back(b);
  }
  auto r = typed<mp4>(metadataTrackClip(runs, 8, n, chunks, samples));
  ASSERT_EQ(r->getFrameCount(), n);
  for (std::uint32_t f = 0; f < n; ++f) ASSERT_EQ(r->getRT(f), be(f, 2)) << f;
  // A reader that searched the runs from the start for each frame would take about n * n / 2
  // steps, 4.5 million here. Resuming at the last run keeps the total within two steps a frame,
  // 6,000.
  EXPECT_LE(r->runSteps(), 2u * n);
  // Out of order, each frame is still found.
  auto again = typed<mp4>(metadataTrackClip(runs, 8, n, chunks, samples));
  for (std::uint32_t f : {2999u, 17u, 1500u, 0u, 1501u, 1499u}) EXPECT_EQ(again->getRT(f), be(f, 2)) << f;
}

TEST(Mp4Reader, DeepNestingIsSkippedNotFollowed) {
  // 100,000 nested containers: far more than a stack would take if the walk followed them.
  const Bytes leaf = fullbox("xml ", 0, text("<deep/>"));
  const std::size_t depth = 100000;
  Bytes deep;
  deep.reserve(depth * 8 + leaf.size());
  for (std::size_t i = 0; i < depth; ++i) {
    // A box's size covers itself and all it contains, so container i states 8 bytes for each level
    // from i inwards plus the leaf. Writing the headers from the outside in avoids copying the
    // whole nest once per level.
    for (std::uint8_t b : be((depth - i) * 8 + leaf.size(), 4)) deep.push_back(b);
    for (char c : std::string("moov")) deep.push_back(static_cast<std::uint8_t>(c));
  }
  deep.insert(deep.end(), leaf.begin(), leaf.end());
  const auto r = reader(deep, Format::MP4);
  EXPECT_EQ(r->getFrameCount(), 0u);
  EXPECT_TRUE(r->getNRT().empty());
  Bytes shallow = fullbox("xml ", 0, text("<shallow/>"));
  // The loop adds one container fewer than the limit. With the xml box itself the nest is exactly
  // kMaxBoxNesting deep, the last depth that must still be read.
  for (unsigned i = 0; i + 1 < limits::kMaxBoxNesting; ++i) shallow = box("moov", shallow);
  EXPECT_EQ(reader(shallow, Format::MP4)->getNRT(), "<shallow/>");
}

TEST(Mp4Reader, BoxHeaders) {
  // The size includes the header, which is 8 bytes, or 16 with a 64-bit size: ten payload bytes
  // make 18 or 26. A stated size of 0 runs to the end of the clip, here 12 bytes with 4 of
  // payload. A size below 8 is answered with zeros and not an exception.
  const std::tuple<Bytes, std::uint64_t, std::uint64_t> cases[] = {
      {box("free", Bytes(10)), 18, 10},
      {box64("free", Bytes(10)), 26, 10},
      {cat({be(4, 4), text("free")}), 0, 0},             // smaller than its header
      {cat({be(0, 4), text("free"), Bytes(4)}), 12, 4},  // to the end of the clip
  };
  for (const auto& [bytes, size, payload] : cases) {
    ClipInput in(std::make_shared<MemoryByteSource>(bytes), bytes.size());
    const BoxHeader h = parseBoxHeader(in);
    EXPECT_EQ(h.size, size);
    EXPECT_EQ(h.payload, payload);
  }
}

// ---- MXF: header ----

TEST(MxfReader, KeysAndLengths) {
  // The total is key, length field and value: 16 + 1 + 5 = 22, and 16 + 4 + 256 = 276, where 0x83
  // announces three length bytes holding 0x000100. The values are absent from these inputs, so
  // only key and length may be read. Sixteen bytes that are no key give an invalid header without
  // an exception.
  const std::tuple<Bytes, bool, std::uint64_t> cases[] = {
      {cat({klvtest::keyBytes(kFill), Bytes{0x05}}), true, 22},
      {cat({klvtest::keyBytes(kFill), Bytes{0x83, 0, 1, 0}}), true, 276},
      {cat({Bytes(16, 0x11), Bytes{0x05}}), false, 0},
  };
  for (const auto& [bytes, valid, total] : cases) {
    ClipInput in(std::make_shared<MemoryByteSource>(bytes), bytes.size());
    const KLHeader kl = getKL(in);
    EXPECT_EQ(kl.valid, valid);
    EXPECT_EQ(kl.total, total);
  }
  // Here the key is good but the length is not, as 0x89 asks for nine length bytes. Unlike an
  // unknown key this raises an error, and so does a key cut off after 10 of its 16 bytes.
  const Bytes badBer = cat({klvtest::keyBytes(kFill), Bytes{0x89}});
  ClipInput in(std::make_shared<MemoryByteSource>(badBer), badBer.size());
  EXPECT_THROW(getKL(in), klvutil::parse_error);
  const Bytes shortKey = Bytes(10, 0x06);
  ClipInput in2(std::make_shared<MemoryByteSource>(shortKey), shortKey.size());
  EXPECT_THROW(getKL(in2), klvutil::parse_error);
}

TEST(MxfReader, LabelsIgnoreTheVersionByteOnly) {
  Mxf clip;
  clip.anc = {ancElement(cameraPacket(std::nullopt, 1)), ancElement(cameraPacket(std::nullopt, 2))};
  Bytes bytes = clip.build();
  const Bytes seqKey = klvtest::keyBytes(kSequence);
  const std::size_t at =
      static_cast<std::size_t>(std::search(bytes.begin(), bytes.end(), seqKey.begin(), seqKey.end()) - bytes.begin());
  Bytes versioned = bytes;
  // Byte 7 of a SMPTE label, counted from 0, is its version. Changing it must leave the sequence
  // recognised, so the duration is still found.
  versioned[at + 7] = 0x7F;
  EXPECT_EQ(reader(versioned, Format::MXF)->getFrameCount(), 2u);
  Bytes other = bytes;
  // Byte 8 is the first one after the version and does count. The set is then no longer taken for
  // a sequence, and without its duration the clip has no frames.
  other[at + 8] = 0x0E;
  EXPECT_EQ(reader(other, Format::MXF)->getFrameCount(), 0u);
}

TEST(MxfReader, HeaderParseFindsXmlDurationAndIndex) {
  Mxf clip;
  clip.xml = "<NonRealTimeMeta lastUpdate=\"x\"/>";
  for (std::uint32_t i = 0; i < 5; ++i) clip.anc.push_back(ancElement(cameraPacket(std::nullopt, 10 * i)));
  const auto r = typed<mxf>(clip.build());
  EXPECT_EQ(r->getFrameCount(), 5u);
  EXPECT_EQ(r->getNRT(), clip.xml);
  // The builder lays out a header, a body and a footer partition in this order, so entry 1 is the
  // body, whose stream the index table must name too.
  ASSERT_EQ(r->partitions().size(), 3u);
  EXPECT_EQ(r->partitions()[1].bodySID, 1u);
  EXPECT_GE(r->partitions()[1].firstEssence, 0);
  EXPECT_EQ(r->indexBodySID(), 1u);
  EXPECT_EQ(r->editUnitOffsets().size(), 5u);
  for (std::uint64_t f = 0; f < 5; ++f) EXPECT_EQ(r->getPavro(f).first, 10 * f);
  EXPECT_EQ(r->lastScannedFrame(), -1);  // every frame came through the index table
}

TEST(MxfReader, FrameZeroReadsOnlyItsPageOfIndexEntries) {
  Mxf clip;
  const std::uint32_t n = 5000;
  for (std::uint32_t i = 0; i < n; ++i) clip.anc.push_back(ancElement(cameraPacket(std::nullopt, i + 1)));
  const auto r = typed<mxf>(clip.build());
  EXPECT_EQ(r->getPavro(0).first, 1u);
  EXPECT_GT(r->editUnitOffsetWrites(), 0u);
  EXPECT_LE(r->editUnitOffsetWrites(), 1024u);  // one page, not every edit unit
  EXPECT_EQ(r->getPavro(n - 1).first, n);
  EXPECT_EQ(r->getPavro(2500).first, 2501u);
  // The three frames asked for lie in different pages of 1,024 entries: frame 0 in the first, 2500
  // in the third and 4999 in the fifth. The two pages between them must not be loaded.
  EXPECT_LE(r->editUnitOffsetWrites(), 3u * 1024u);
  EXPECT_EQ(r->lastScannedFrame(), -1);
}

TEST(MxfReader, ConstantEditUnitSizeIndex) {
  Mxf clip;
  clip.index = Mxf::IndexKind::Cbe;
  for (std::uint32_t i = 0; i < 6; ++i) clip.anc.push_back(ancElement(cameraPacket(std::nullopt, 1000 + i)));
  const auto r = typed<mxf>(clip.build());
  ASSERT_EQ(r->getFrameCount(), 6u);
  // One size fits all units because each frame's packet has the same layout with a different
  // number in it. Only then can a constant-size index give unit i at i times this size.
  const std::uint64_t unit = clip.editUnit(0).size();
  ASSERT_EQ(r->editUnitOffsets().size(), 6u);
  for (std::uint64_t i = 0; i < 6; ++i) EXPECT_EQ(r->editUnitOffsets()[i], i * unit);
  for (std::uint64_t f = 0; f < 6; ++f) EXPECT_EQ(r->getPavro(f).first, 1000 + f);
  EXPECT_EQ(r->lastScannedFrame(), -1);
}

TEST(MxfReader, ConstantSizeSegmentsWriteEachOffsetOnce) {
  // A 4 MB clip whose header holds 60,000 constant-size index segments over 100,000 frames.
  const std::uint64_t frames = 100000, segments = 60000;
  Mxf clip;
  clip.index = Mxf::IndexKind::None;
  clip.anc = {ancElement(cameraPacket(std::nullopt, 7))};
  // The clip claims 100,000 edit units but holds the essence of one, so only frame 0 is read
  // below. The other offsets are computed from the index and never followed.
  clip.duration = frames;
  const std::uint64_t unit = clip.editUnit(0).size();
  // Start and duration are both 0, and the reader lets such a segment cover the whole clip. If
  // each of the 60,000 identical segments wrote all its offsets, that would be 6 billion writes;
  // the limit below allows 160,000.
  const Bytes segment = klvtest::klv(kIndexSegment, cat({localItem(0x3F0C, be(0, 8)), localItem(0x3F0D, be(0, 8)),
                                                         localItem(0x3F05, be(unit, 4)), localItem(0x3F07, be(1, 4))}));
  clip.headerExtra.reserve(segment.size() * segments);
  for (std::uint64_t i = 0; i < segments; ++i)
    clip.headerExtra.insert(clip.headerExtra.end(), segment.begin(), segment.end());
  const Bytes bytes = clip.build();
  ASSERT_GT(bytes.size(), 3'000'000u);
  const auto r = typed<mxf>(bytes);
  ASSERT_EQ(r->getFrameCount(), frames);
  EXPECT_LE(r->editUnitOffsetWrites(), frames + segments);
  ASSERT_EQ(r->editUnitOffsets().size(), frames);
  EXPECT_EQ(r->editUnitOffsets()[frames - 1], (frames - 1) * unit);
  EXPECT_EQ(r->getPavro(0).first, 7u);
  EXPECT_EQ(r->lastScannedFrame(), -1);
}

TEST(MxfReader, EveryFrameInAPartitionOfItsOwn) {
  for (const auto kind : {Mxf::IndexKind::Vbe, Mxf::IndexKind::Cbe}) {
    Mxf clip;
    clip.index = kind;
    clip.partitionPerEditUnit = true;
    const std::uint32_t n = 6000;  // two index segments of the variable-size index
    for (std::uint32_t i = 0; i < n; ++i) clip.anc.push_back(ancElement(cameraPacket(std::nullopt, i + 1)));
    const auto r = typed<mxf>(clip.build());
    ASSERT_EQ(r->getFrameCount(), n);
    // One partition for each frame, plus the header and the footer.
    EXPECT_EQ(r->partitions().size(), n + 2u);
    // Jumping around comes before the pass in order, so finding a frame's partition cannot depend
    // on having just read the frame before it.
    for (std::uint32_t f : {0u, 1u, 2999u, n - 1, 5000u, 17u}) EXPECT_EQ(r->getPavro(f).first, f + 1) << f;
    for (std::uint32_t f = 0; f < n; ++f) ASSERT_EQ(r->getPavro(f).first, f + 1) << f;
    EXPECT_EQ(r->lastScannedFrame(), -1);  // every frame came through the index table
  }
}

TEST(MxfReader, PartitionsWalkedLastFirstReadTheClipOnce) {
  Mxf clip;
  clip.partitionPerEditUnit = true;
  for (std::uint32_t i = 0; i < 3000; ++i) clip.anc.push_back(ancElement(cameraPacket(std::nullopt, i + 1)));
  auto source = counted(clip.build());
  const std::uint64_t size = source->size();
  // The clip must be many windows long for the limits below to mean anything: in a short one, a
  // reader that fetched each window twice could still stay under them.
  ASSERT_GT(size, 8 * limits::kReaderWindowBytes);
  auto r = std::dynamic_pointer_cast<mxf>(createReader(source, 0, Format::MXF));
  ASSERT_EQ(r->getFrameCount(), 3000u);
  EXPECT_EQ(r->partitions().size(), 3002u);
  // Each window of the clip is read once, not again where a partition starts near its edge.
  EXPECT_LE(source->bytesRead(), size + 2 * limits::kReaderWindowBytes);
  EXPECT_LE(source->reads(), size / limits::kReaderWindowBytes + 4);
  EXPECT_EQ(r->getPavro(2999).first, 3000u);
}

TEST(MxfReader, WithoutRandomIndexPackOnlyTheFirstPartitionIsWalked) {
  Mxf clip;
  // Without the pack there is no list of partition positions, so the reader has only the partition
  // at the start of the file to begin from.
  clip.rip = false;
  for (std::uint32_t i = 0; i < 3; ++i) clip.anc.push_back(ancElement(cameraPacket(std::nullopt, 5 + i)));
  const auto r = typed<mxf>(clip.build());
  EXPECT_EQ(r->getFrameCount(), 3u);
  EXPECT_EQ(r->partitions().size(), 1u);
  EXPECT_EQ(r->editUnitOffsets().size(), 3u);  // the walk runs on to the footer's index
  for (std::uint64_t f = 0; f < 3; ++f) EXPECT_EQ(r->getPavro(f).first, 5 + f);
}

TEST(MxfReader, SequentialScanReadsTheEssenceOnce) {
  Mxf clip;
  clip.index = Mxf::IndexKind::None;
  for (std::uint32_t i = 0; i < 3; ++i) clip.anc.push_back(ancElement(cameraPacket(std::nullopt, i)));
  clip.pictureBytes = 70000;  // larger than the read window: every edit unit needs reads of its own
  auto source = counted(clip.build());
  auto r = std::dynamic_pointer_cast<mxf>(createReader(source, 0, Format::MXF));
  // Runs the header parse now, so that its reads do not count towards the scan measured next.
  r->getFrameCount();
  std::uint64_t before = source->reads();
  for (std::uint64_t f = 0; f < 3; ++f) EXPECT_TRUE(r->getRTIndex(f).located());
  const std::uint64_t scan = source->reads() - before;
  // Shows that the frames came from the scan and not from an index: it got as far as frame 2, the
  // last one.
  EXPECT_EQ(r->lastScannedFrame(), 2);
  before = source->reads();
  EXPECT_TRUE(r->getRTIndex(1).located());
  EXPECT_EQ(source->reads(), before);  // located already: no KLV header read again
  EXPECT_LE(scan, 3u * 3u);            // one window per picture, data element and header run
}

// Index entries that point one edit unit on, for frames 0 and 1 only; the frames after them are
// found by scanning the essence. Each frame's range is the same whatever frames were asked for
// before it: the index's where it locates the frame, the scan's elsewhere.
TEST(MxfReader, FramesAreFoundAlikeInAnyOrder) {
  Mxf clip;
  clip.index = Mxf::IndexKind::None;
  for (std::uint32_t i = 0; i < 5; ++i) clip.anc.push_back(ancElement(cameraPacket(std::nullopt, i + 1)));
  const std::uint64_t unit = clip.editUnit(0).size();
  // The offsets below are multiples of the first unit's size, which is right only if the units are
  // equally long.
  ASSERT_EQ(clip.editUnit(4).size(), unit);
  Bytes entries;
  // An entry is 11 bytes, as the be(11, 4) below states: three leading bytes and an 8-byte offset.
  // Frame 0 is sent to unit 1, whose value is 2, and frame 1 to unit 2, whose value is 3. That is
  // why 3 appears twice among the expected values: frame 2 is found in its true place.
  for (std::uint64_t u : {1u, 2u}) entries = cat({entries, Bytes{0, 0, 0x80}, be(u * unit, 8)});
  clip.headerExtra = klvtest::klv(
      kIndexSegment, cat({localItem(0x3F0C, be(0, 8)), localItem(0x3F0D, be(2, 8)), localItem(0x3F05, be(0, 4)),
                          localItem(0x3F07, be(1, 4)), localItem(0x3F0A, cat({be(2, 4), be(11, 4), entries}))}));
  const Bytes bytes = clip.build();
  // Exposure index of each frame: frames 0 and 1 through the index, the others by the scan.
  const std::uint32_t expected[] = {2, 3, 3, 4, 5};
  // The later orders make the scan pass frames 0 and 1 before anyone asks for them. What it sees
  // there must not replace the ranges the index gives. The second pass asks again once all frames
  // have been located.
  const std::vector<std::vector<std::uint64_t>> orders = {{0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}, {3, 0, 1, 4, 2}};
  for (const auto& order : orders) {
    const auto r = typed<mxf>(bytes);
    ASSERT_EQ(r->getFrameCount(), 5u);
    for (int pass = 0; pass < 2; ++pass) {
      for (const std::uint64_t f : order) EXPECT_EQ(r->getPavro(f).first, expected[f]) << "frame " << f;
    }
  }
}

TEST(MxfReader, EditUnitWithoutDataElement) {
  for (auto kind : {Mxf::IndexKind::None, Mxf::IndexKind::Vbe}) {
    Mxf clip;
    clip.index = kind;
    clip.anc = {ancElement(cameraPacket(std::nullopt, 1)), Bytes{}, ancElement(cameraPacket(std::nullopt, 3))};
    const auto r = typed<mxf>(clip.build());
    EXPECT_EQ(r->getPavro(0).first, 1u);
    EXPECT_TRUE(r->getRT(1).empty());
    // A frame without data is located with size 0, which differs from an unset index: the reader
    // found the place and nothing is there. Treating the two alike would make it search for the
    // frame again or report it missing.
    EXPECT_TRUE(r->getRTIndex(1).located());
    EXPECT_EQ(r->getRTIndex(1).size, 0u);
    EXPECT_EQ(r->getPavro(2).first, 3u);
  }
}

TEST(MxfReader, OverlappingIndexSegmentsTheFirstReadDecides) {
  // The header partition holds a segment with wrong offsets; the footer's is read first.
  Mxf clip;
  for (std::uint32_t i = 0; i < 3; ++i) clip.anc.push_back(ancElement(cameraPacket(std::nullopt, 50 + i)));
  Bytes entries;
  for (int i = 0; i < 3; ++i) entries = cat({entries, Bytes{0, 0, 0x80}, be(5, 8)});
  clip.headerExtra = klvtest::klv(kIndexSegment, cat({localItem(0x3F0C, be(0, 8)), localItem(0x3F07, be(1, 4)),
                                                      localItem(0x3F0A, cat({be(3, 4), be(11, 4), entries}))}));
  const auto r = typed<mxf>(clip.build());
  EXPECT_EQ(r->getFrameCount(), 3u);
  ASSERT_EQ(r->editUnitOffsets().size(), 3u);
  // The footer's segment puts unit 1 right after unit 0. If the header's segment had overwritten
  // it, this would be 5.
  EXPECT_EQ(r->editUnitOffsets()[1], clip.editUnit(0).size());
  for (std::uint64_t f = 0; f < 3; ++f) EXPECT_EQ(r->getPavro(f).first, 50 + f);
}

TEST(MxfReader, CountsBeyondTheClipAreNotBelieved) {
  Mxf clip;
  for (std::uint32_t i = 0; i < 3; ++i) clip.anc.push_back(ancElement(cameraPacket(std::nullopt, i)));
  {
    Mxf huge = clip;
    huge.duration = 0x7FFFFFFFFFFFull;  // no clip of this size holds that many edit units
    EXPECT_EQ(reader(huge.build(), Format::MXF)->getFrameCount(), 0u);
  }
  {
    // The index entry count runs past its item: the segment is ignored, the scan finds the frames.
    Bytes bytes = clip.build();
    const Bytes tag = be(0x3F0A, 2);
    // The search starts at the footer partition, so it finds the tag in the real index segment.
    // Two tag bytes and two length bytes come before the entry count, hence the 4 added below.
    const auto it = std::search(bytes.begin() + clip.partitionPositions[2], bytes.end(), tag.begin(), tag.end());
    put32(bytes, static_cast<std::size_t>(it - bytes.begin()) + 4, 0x0FFFFFFF);
    const auto r = typed<mxf>(bytes);
    EXPECT_EQ(r->getFrameCount(), 3u);
    EXPECT_TRUE(r->editUnitOffsets().empty());
    for (std::uint64_t f = 0; f < 3; ++f) EXPECT_EQ(r->getPavro(f).first, f);
  }
  {
    // The random index pack states more entries than the clip holds.
    Bytes bytes = clip.build();
    const std::size_t n = bytes.size();
    // The pack's last four bytes are its total size, from which its start is found by counting
    // back from the end. A size larger than the clip leaves no such start, and the reader falls
    // back to the first partition.
    put32(bytes, n - 4, 0x7FFFFFFF);
    const auto r = typed<mxf>(bytes);
    EXPECT_EQ(r->getFrameCount(), 3u);  // only the header partition, walked to the end
    for (std::uint64_t f = 0; f < 3; ++f) EXPECT_EQ(r->getPavro(f).first, f);
  }
}

// Two partitions with no body stream: a header partition of 4,000 fill items (68 KB, more than
// one read window) and a footer. Filled in: the footer's file position.
Bytes twoPartitionsOfFill(std::uint64_t& footer) {
  const Bytes fill = klvtest::klv(kFill, Bytes{});
  Bytes bytes = Mxf::partitionPack(0x02, 0, 0, 0, 0);
  for (int i = 0; i < 4000; ++i) bytes.insert(bytes.end(), fill.begin(), fill.end());
  footer = bytes.size();
  return cat({bytes, Mxf::partitionPack(0x04, footer, 0, 0, 0)});
}

TEST(MxfReader, RandomIndexPackOffsetsMustIncrease) {
  std::uint64_t footer = 0;
  const Bytes body = twoPartitionsOfFill(footer);
  std::vector<std::uint64_t> pairs;
  for (int i = 0; i < 300; ++i) pairs.insert(pairs.end(), {0, footer});
  struct Case {
    const char* name;
    std::vector<std::uint64_t> listed;
    std::vector<std::int64_t> walked;
  };
  // In the repeated case the second 0 does not end the list, as the footer after it is still
  // walked. An entry that does not rise above the one before is passed over, so when the list runs
  // backwards only the footer is left.
  const Case cases[] = {
      {"in order", {0, footer}, {0, std::int64_t(footer)}},
      {"the same pair 300 times", pairs, {0, std::int64_t(footer)}},
      {"repeated entries", {0, 0, footer, footer}, {0, std::int64_t(footer)}},
      {"backwards", {footer, 0}, {std::int64_t(footer)}},
      {"past the end of the clip", {0, footer, 1u << 30}, {0, std::int64_t(footer)}},
  };
  for (const auto& c : cases) {
    auto source = counted(cat({body, randomIndexPack(c.listed)}));
    auto r = std::dynamic_pointer_cast<mxf>(createReader(source, 0, Format::MXF));
    r->getFrameCount();
    std::vector<std::int64_t> walked;
    for (const auto& p : r->partitions()) walked.push_back(p.thisPartition);
    EXPECT_EQ(walked, c.walked) << c.name;
    // Each partition's items are walked once: a few read windows, not one per listed entry.
    EXPECT_LE(source->reads(), 8u) << c.name;
  }
}

TEST(MxfReader, FailedHeaderParseIsNotRepeatedForTheSameClip) {
  // The first entry names no partition pack; the rest repeat the same two partitions.
  std::uint64_t footer = 0;
  const Bytes body = twoPartitionsOfFill(footer);
  // Offset 5 lies inside the key of the first partition pack, so no pack starts there. It comes
  // before the footer, so both are accepted as increasing, and each later 0 is refused as too low.
  std::vector<std::uint64_t> listed{5, footer};
  for (int i = 0; i < 300; ++i) listed.insert(listed.end(), {0, footer});
  auto source = counted(cat({body, randomIndexPack(listed)}));
  auto r = std::dynamic_pointer_cast<mxf>(createReader(source, 0, Format::MXF));
  EXPECT_EQ(r->getFrameCount(), 0u);
  EXPECT_LE(source->reads(), 8u);
  // The failed parse has been paid for. From here on, 20 rounds of queries must be answered from
  // its remembered outcome.
  source->reset();
  for (int query = 0; query < 20; ++query) {
    EXPECT_EQ(r->getFrameCount(), 0u);
    EXPECT_TRUE(r->getNRT().empty());
    EXPECT_TRUE(r->getRT(0).empty());
  }
  EXPECT_EQ(source->reads(), 0u);
}

TEST(MxfReader, ItemRunningPastTheClipEndsTheWalk) {
  Mxf clip;
  clip.index = Mxf::IndexKind::None;
  clip.rip = false;
  for (std::uint32_t i = 0; i < 4; ++i) clip.anc.push_back(ancElement(cameraPacket(std::nullopt, i)));
  Bytes bytes = clip.build();
  // Frame 2's data element gets a length far past the end of the clip.
  const Bytes key = klvtest::keyBytes(kDataElement);
  auto it = bytes.begin();
  // The first search starts at the beginning and the next two start one byte after the last match,
  // so the loop ends on the third data element, which is frame 2's.
  for (int k = 0; k < 3; ++k) it = std::search(it + (k ? 1 : 0), bytes.end(), key.begin(), key.end());
  const std::size_t at = static_cast<std::size_t>(it - bytes.begin()) + 16;
  Bytes broken(bytes.begin(), bytes.begin() + at);
  // 0x88 announces eight length bytes, which hold 0xFFFFFFFFFFFFFFF0. Adding the 25 bytes of key
  // and length field to that wraps round to 9 in 64 bits, so a reader that compared a plain sum
  // with the clip's size would take the item for a tiny one.
  broken = cat({broken, Bytes{0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0},
                Bytes(bytes.begin() + at + 1, bytes.end())});
  const auto r = reader(broken, Format::MXF);
  EXPECT_EQ(r->getFrameCount(), 4u);
  EXPECT_EQ(r->getPavro(1).first, 1u);
  EXPECT_TRUE(r->getRTIndex(2).unset());
  EXPECT_TRUE(r->getRT(2).empty());
  EXPECT_TRUE(r->getRTIndex(3).unset());  // the scan cannot pass the broken item
}

// ---- MXF: ANC packets and rotation ----

TEST(MxfAnc, JoinsAcquisitionPieces) {
  const Bytes a(9, 0xA1), b(9, 0xB2), c(4, 0xC3);
  // The leading two bytes are the number of packets, and each piece carries its own sequence
  // number, counted from 1. The packets use different sample codings, which must not affect how
  // the pieces are joined.
  const Bytes element = cat({be(3, 2), ancPacket(4, acquisitionPiece(1, a)), ancPacket(5, acquisitionPiece(2, b), 3),
                             ancPacket(12, acquisitionPiece(3, c))});
  EXPECT_EQ(joinAncAcquisitionPackets(element), cat({a, b, c}));
  EXPECT_TRUE(joinAncAcquisitionPackets({}).empty());
}

TEST(MxfAnc, SkipsOtherPacketsAndTenBitSamples) {
  const Bytes a(5, 0x01);
  // The packets passed over do not use up a sequence number. The ten-bit piece is numbered 1, and
  // so is the last packet's piece, which must still be accepted as the first.
  const Bytes element = cat({be(4, 2), ancPacket(9, acquisitionPiece(1, Bytes(3, 9))),
                             ancPacket(4, Bytes{0x41, 0x05, 3, 1, 0, 0}),  // another DID
                             ancPacket(4, Bytes{0x43, 0x05, 0, 1, 7}),     // DC 0
                             ancPacket(4, acquisitionPiece(1, a))});
  EXPECT_EQ(joinAncAcquisitionPackets(element), a);
}

TEST(MxfAnc, FaultsAreReported) {
  // Each element breaks one rule: a sequence that jumps from 2 to 4, codings on either side of the
  // accepted range, a data count of 9 with two bytes left, element sizes that cannot be right,
  // input that ends early, and a byte left over after the last packet. The messages are compared
  // whole, so they must match the reader's text to the letter.
  const std::pair<Bytes, const char*> cases[] = {
      {cat({be(3, 2), ancPacket(4, acquisitionPiece(1, Bytes(2))), ancPacket(4, acquisitionPiece(2, Bytes(2))),
            ancPacket(4, acquisitionPiece(4, Bytes(2)))}),
       "correct ANC acquisition meatadata packet sequence number"},
      {cat({be(1, 2), ancPacket(2, acquisitionPiece(1, Bytes(2)))}), "valid ANC payloadSampleCoding"},
      {cat({be(1, 2), ancPacket(13, acquisitionPiece(1, Bytes(2)))}), "valid ANC payloadSampleCoding"},
      {cat({be(1, 2), ancPacket(4, Bytes{0x43, 0x05, 9, 1, 0})}), "correct ANC acquisition meatadata dataCount"},
      {cat({be(1, 2), be(9, 2), Bytes{1, 4}, be(1, 2), be(1, 4), be(0, 4)}), "valid vector external length"},
      {cat({be(1, 2), be(9, 2), Bytes{1, 4}, be(1, 2), be(0xFFFFFFFF, 4), be(0xFFFFFFFF, 4)}), "successful seekg()"},
      {cat({be(1, 2), be(9, 2), Bytes{1}}), "successful get()"},
      {cat({be(1, 2), ancPacket(4, acquisitionPiece(1, Bytes(2))), Bytes{0}}), "valid external length"},
  };
  for (const auto& [element, message] : cases) {
    try {
      joinAncAcquisitionPackets(element);
      ADD_FAILURE() << "no error for " << message;
    } catch (const util::assertion_failure& e) {
      EXPECT_EQ(std::string(e.what()), std::string("assertion failure: ") + message);
    }
  }
}

TEST(MxfAnc, RotationOfFrameZero) {
  // The stored value counts quarter turns: 0 to 3 give 0, 90, 180 and 270 degrees. Another number,
  // or a value of two bytes instead of one, is answered with -1 and not with an error.
  const std::pair<Bytes, int> cases[] = {{{0}, 0}, {{1}, 90}, {{2}, 180}, {{3}, 270}, {{7}, -1}, {{1, 0}, -1}};
  for (const auto& [value, degrees] : cases) {
    Mxf clip;
    clip.anc = {ancElement(rotationPacket(value))};
    EXPECT_EQ(reader(clip.build(), Format::MXF)->getRotate(), degrees);
  }
  Mxf none;
  none.anc = {ancElement(cameraPacket(1, std::nullopt))};
  EXPECT_EQ(reader(none.build(), Format::MXF)->getRotate(), -1);
}

TEST(MxfAnc, FrameFaultsReachTheCaller) {
  Mxf clip;
  clip.anc = {cat({be(1, 2), ancPacket(2, acquisitionPiece(1, Bytes(2)))})};
  const auto r = reader(clip.build(), Format::MXF);
  EXPECT_EQ(r->getFrameCount(), 1u);
  EXPECT_THROW(r->getAcquisitions(0), util::assertion_failure);
  EXPECT_THROW(r->getPavro(0), util::assertion_failure);
  EXPECT_EQ(r->getRotate(), -1);  // the clip's rotation: unknown, not the frame's fault
  // getRT hands out the frame's bytes undecoded, so they stay available even when the packets in
  // them cannot be read.
  EXPECT_FALSE(r->getRT(0).empty());
}

}  // namespace
