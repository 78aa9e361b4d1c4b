// Collecting a clip's metadata for the engine: progress and cancel over a fake reader, failures,
// real clips made by the clip tool (damaged ones included), and one pass over a large clip.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "BridgeTestSupport.h"
#include "arvo/metadata/ByteSource.h"
#include "arvo/metadata/IReader.h"
#include "arvo/metadata/Limits.h"
#include "fixtures/ClipFixtures.h"
#include "tamsa_ofx/DataManager.h"

namespace {

namespace fs = std::filesystem;
using arvo::metadata::BinaryNRTItem;
using bridge_test::Bytes;
using bridge_test::TempFolder;
using tamsa_ofx::DataManager;

// A clip of the given frames; onFrame runs inside getRT before the frame is answered.
class FakeReader final : public arvo::metadata::IReader {
 public:
  // Holds the bytes answered for each frame; its size is also the frame count the reader reports.
  std::vector<Bytes> frames;
  std::string xml = "<NonRealTimeMeta/>";
  Bytes lpif{1, 2, 3};
  std::int32_t rotation = 90;
  // The hook runs on the thread that is reading, so a test can cancel, throw or sleep at an exact
  // frame.
  std::function<void(std::uint64_t)> onFrame;
  // A frame is noted before the hook runs, so one whose hook throws or cancels is still listed.
  std::vector<std::uint64_t> asked;

  std::uint64_t getFrameCount() override { return frames.size(); }
  Pavro getPavro(std::uint64_t) override { return {}; }
  std::vector<std::uint8_t> getRT(std::uint64_t frame) override {
    asked.push_back(frame);
    if (onFrame) onFrame(frame);
    return frame < frames.size() ? frames[frame] : Bytes();
  }
  std::vector<std::uint8_t> getBinaryNRT(BinaryNRTItem item) override {
    // Other items answer a different byte, so publishing the wrong binary item would show up
    // against lpif.
    return item == BinaryNRTItem::LPIF ? lpif : Bytes{9};
  }
  std::string getNRT() override { return xml; }
  std::int32_t getRotate() override { return rotation; }
};

// Frame i holds 10 + i bytes of value i, so fakeClip(4) gives lengths 10, 11, 12 and 13 and a
// swapped or repeated record cannot pass. Above 255 frames the byte value wraps, but the lengths
// still differ.
std::shared_ptr<FakeReader> fakeClip(std::size_t frames) {
  auto reader = std::make_shared<FakeReader>();
  for (std::size_t i = 0; i < frames; ++i) reader->frames.push_back(Bytes(10 + i, static_cast<std::uint8_t>(i)));
  return reader;
}

Bytes bytesOf(const velm::Data& data) {
  const auto* p = static_cast<const std::uint8_t*>(data.data);
  return Bytes(p, p + data.size);
}

TEST(DataManager, FullReadReportsProgressPerFrameAndPublishesEveryRecord) {
  DataManager manager;
  std::vector<float> progress;
  manager.setProgressListener([&](float p) { progress.push_back(p); });
  auto reader = fakeClip(4);
  // The value reported after frame i is i * 100 / 4, so the last frame leaves 75 and 100 comes
  // only from the end of the read.
  ASSERT_EQ(manager.read(reader, false), KV_OK);
  // Set to 0 when the read starts, then after each frame, then 100.
  EXPECT_EQ(progress, (std::vector<float>{0, 0, 25, 50, 75, 100}));
  EXPECT_EQ(manager.getProgress(), 100.0f);

  const DataManager::Metadata m = manager.getMetadata();
  ASSERT_EQ(m.rtMeta.count, 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(bytesOf(m.rtMeta.frames[i]), reader->frames[i]) << i;
  // The text is built from pointer and length, so the check does not depend on a closing zero
  // byte.
  EXPECT_EQ(std::string(static_cast<const char*>(m.nrtXml.data), m.nrtXml.size), reader->xml);
  EXPECT_EQ(bytesOf(m.nrtBinary), reader->lpif);  // the lens profile item
  EXPECT_EQ(m.rotation, 90);
  EXPECT_EQ(m.frameCount, 4u);
  EXPECT_TRUE(manager.getError().empty());
}

TEST(DataManager, ZeroFramesQuickReadAndCancel) {
  {  // No frames: no record, progress 100.
    DataManager manager;
    // With no frames there is no per-frame step, so 100 has to come from finishing the read.
    ASSERT_EQ(manager.read(fakeClip(0), false), KV_OK);
    EXPECT_EQ(manager.getMetadata().rtMeta.count, 0u);
    EXPECT_EQ(manager.getMetadata().frameCount, 0u);
    EXPECT_EQ(manager.getProgress(), 100.0f);
  }
  {  // Quick read: frame 0 only, progress 0, the clip's whole frame count.
    DataManager manager;
    auto reader = fakeClip(7);
    ASSERT_EQ(manager.read(reader, true), KV_OK);
    EXPECT_EQ(reader->asked, (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(manager.getMetadata().rtMeta.count, 1u);
    EXPECT_EQ(bytesOf(manager.getMetadata().rtMeta.frames[0]), reader->frames[0]);
    // The frame count describes the clip, not the records held: here 7 against 1. Code that walks
    // the records must go by rtMeta.count.
    EXPECT_EQ(manager.getMetadata().frameCount, 7u);
    EXPECT_EQ(manager.getProgress(), 0.0f);
  }
  {  // Cancelled before the read: no frame read, progress 100, success; the flag stays set.
    DataManager manager;
    EXPECT_EQ(manager.cancel(), KV_OK);
    auto reader = fakeClip(4);
    ASSERT_EQ(manager.read(reader, false), KV_OK);
    EXPECT_TRUE(reader->asked.empty());
    EXPECT_EQ(manager.getMetadata().rtMeta.count, 0u);
    EXPECT_EQ(manager.getProgress(), 100.0f);
    // A second read with the flag still set collects nothing, which shows that read() does not
    // clear a cancel. The caller has to do it with setIsCanceled(false) before the manager can
    // collect again.
    ASSERT_EQ(manager.read(fakeClip(4), false), KV_OK);
    EXPECT_EQ(manager.getMetadata().rtMeta.count, 0u);
    manager.setIsCanceled(false);
    ASSERT_EQ(manager.read(fakeClip(4), false), KV_OK);
    EXPECT_EQ(manager.getMetadata().rtMeta.count, 4u);
  }
  {  // Cancelled while frame 1 is read: frames 0 and 1 are kept, nothing further is asked.
    DataManager manager;
    auto reader = fakeClip(4);
    // The cancel arrives inside getRT, after frame 1 was asked for but before its bytes are
    // returned. That record is still kept, and the flag takes effect before frame 2.
    reader->onFrame = [&](std::uint64_t f) {
      if (f == 1) manager.cancel();
    };
    ASSERT_EQ(manager.read(reader, false), KV_OK);
    EXPECT_EQ(reader->asked, (std::vector<std::uint64_t>{0, 1}));
    EXPECT_EQ(manager.getMetadata().rtMeta.count, 2u);
    EXPECT_EQ(manager.getMetadata().frameCount, 4u);
    EXPECT_EQ(manager.getProgress(), 100.0f);
  }
}

TEST(DataManager, CancelFromAnotherThreadStopsTheRead) {
  DataManager manager;
  // From frame 10 on each frame takes at least 1 ms, so about 990 ms of reading remain for the
  // cancel to land in before the clip could finish.
  auto reader = fakeClip(1000);
  // Written by the reading thread and polled by this one, hence atomic.
  std::atomic<bool> started{false};
  reader->onFrame = [&](std::uint64_t f) {
    if (f == 10) started = true;
    if (f >= 10) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  std::thread reading([&] { EXPECT_EQ(manager.read(reader, false), KV_OK); });
  while (!started) std::this_thread::yield();
  // Progress is asked for while the other thread is still inside read(), as a host showing a
  // progress bar would do.
  EXPECT_GE(manager.getProgress(), 0.0f);
  manager.cancel();
  // The join comes before the results are checked, and before the locals that the thread uses by
  // reference go away.
  reading.join();
  // How many frames were kept depends on scheduling, so only an upper bound can be checked.
  EXPECT_LT(manager.getMetadata().rtMeta.count, 1000u);
  EXPECT_EQ(manager.getProgress(), 100.0f);
}

// One good read of three frames comes first, then a run of failing reads on the same manager, and
// at the end the first result must still be in place.
TEST(DataManager, FailuresKeepThePreviousReadAndSayWhy) {
  TempFolder folder;
  DataManager manager;
  ASSERT_EQ(manager.read(fakeClip(3), false), KV_OK);
  const DataManager::Metadata before = manager.getMetadata();

  // No reader for these paths: a failure, not a success.
  const fs::path missing = folder.path() / "missing.MXF";
  // The byte 0xFF cannot occur in UTF-8, so this path must end in an error return and not in an
  // exception from a text conversion.
  const std::string notUtf8 = (folder.path() / "clip\xff.mxf").string();
  for (const std::string& path : {std::string("clip.mov"), std::string("clip"), missing.string(), notUtf8}) {
    EXPECT_EQ(manager.read(path, false), KV_E_FAIL) << path;
    EXPECT_FALSE(manager.getError().empty()) << path;
  }
  // The typed empty pointer picks the overload that takes a reader, which must refuse it.
  EXPECT_EQ(manager.read(std::shared_ptr<arvo::metadata::IReader>(), false), KV_E_FAIL);

  // A reader error on frame 2 fails the read and names the frame.
  auto broken = fakeClip(5);
  broken->onFrame = [](std::uint64_t f) {
    if (f == 2) throw std::runtime_error("file error");
  };
  EXPECT_EQ(manager.read(broken, false), KV_E_FAIL);
  // The frame number counts from 0 while the total is the plain count, so the last frame of this
  // clip would be "frame 4 of 5".
  EXPECT_EQ(manager.getError(), "frame 2 of 5 cannot be read: file error");
  auto brokenXml = fakeClip(5);
  // An int is not a std::exception and has no what() text, so read() must also turn unknown
  // exception types into KV_E_FAIL. The quick read meets it at frame 0.
  brokenXml->onFrame = [](std::uint64_t) { throw 42; };
  EXPECT_EQ(manager.read(brokenXml, true), KV_E_FAIL);

  // Nothing of the failed reads was published.
  const DataManager::Metadata after = manager.getMetadata();
  EXPECT_EQ(after.rtMeta.count, 3u);
  EXPECT_EQ(after.rtMeta.frames, before.rtMeta.frames);
  // Comparing addresses, not contents, shows that the published buffer itself was left alone. The
  // frame count below would be 5 if a failed clip had leaked through.
  EXPECT_EQ(after.nrtXml.data, before.nrtXml.data);
  EXPECT_EQ(after.frameCount, 3u);
}

TEST(DataManager, FormatByExtension) {
  // Only the last extension of the file name counts, in any letter case: "dir.mxf/clip" has none
  // and "clip.mxf.mp4" ends in mp4. Everything but mxf is kFormatOther, which covers MP4 as well
  // as an empty path, so that value does not signal an error.
  const std::pair<const char*, velm::Format> cases[] = {
      {"/a/clip.MXF", velm::kFormatMxf}, {"clip.mxf", velm::kFormatMxf},      {"clip.mXf", velm::kFormatMxf},
      {"clip.MP4", velm::kFormatOther},  {"clip", velm::kFormatOther},        {"dir.mxf/clip", velm::kFormatOther},
      {"", velm::kFormatOther},          {"clip.mxf.mp4", velm::kFormatOther}};
  for (const auto& [path, format] : cases) EXPECT_EQ(DataManager::getFormat(path), format) << path;
}

// ---- real clips made by the clip tool ----

nlohmann::json sideFile(const vop::fixtures::MadeClip& clip) {
  std::ifstream in(clip.sideFile);
  // A missing or malformed side file makes parse() throw, which fails the test instead of
  // comparing against empty values.
  return nlohmann::json::parse(in);
}

TEST(DataManagerClips, ReadsWhatTheClipToolWrote) {
  TempFolder folder;
  for (const char* variant : {"mxf-basic", "mp4-chunks", "mxf-noindex"}) {
    SCOPED_TRACE(variant);
    // The first three letters of a variant name are its extension: "mxf-noindex" gives "mxf".
    const std::string ext = std::string(variant).substr(0, 3);
    const auto clip = vop::fixtures::makeClip((folder.path() / (std::string(variant) + "." + ext)).string(),
                                              {"--variant", variant, "--frames", "6"});
    const auto side = sideFile(clip);
    DataManager manager;
    ASSERT_EQ(manager.read(clip.clip, false), KV_OK) << manager.getError();
    const auto m = manager.getMetadata();
    // Stops the test on a wrong count, since the loop below indexes six records.
    ASSERT_EQ(m.rtMeta.count, 6u);
    EXPECT_EQ(m.frameCount, 6u);
    EXPECT_EQ(m.rotation, side["expect"]["rotation"].get<std::int32_t>());
    EXPECT_EQ(m.nrtXml.size, side["nrt_xml"]["size"].get<std::uint32_t>());
    EXPECT_GT(m.nrtBinary.size, 0u);
    for (std::size_t i = 0; i < 6; ++i) {
      const auto& rt = side["frames"][i]["rt"];
      // Frames recorded without metadata (mxf-noindex's frame 2) are empty records, not failures.
      EXPECT_EQ(m.rtMeta.frames[i].size, rt.is_null() ? 0u : rt["size"].get<std::uint32_t>()) << i;
    }
  }
}

// A damaged clip fails the collection, naming its first frame that cannot be read.
TEST(DataManagerClips, DamagedClipsFailNamingTheFirstBadFrame) {
  TempFolder folder;
  for (const char* variant : {"mxf-truncated", "mxf-corrupt", "mp4-truncated", "mp4-corrupt"}) {
    SCOPED_TRACE(variant);
    const std::string ext = std::string(variant).substr(0, 3);
    const auto clip =
        vop::fixtures::makeClip((folder.path() / (std::string(variant) + "." + ext)).string(), {"--variant", variant});
    const auto side = sideFile(clip);
    // Stays at -1 when the side file marks no damage, which the assertion after the loop turns
    // into a failure.
    std::int64_t firstBad = -1;
    for (const auto& frame : side["frames"]) {
      // A frame is damaged if its metadata is marked not intact or if the clip's damage entry
      // names it. is_object() must come first because value() throws on anything else, and the
      // default of -1 matches no frame index.
      const bool damaged = !frame["expect"]["rt_intact"].get<bool>() ||
                           (side["damage"].is_object() && side["damage"].value("frame", -1) == frame["index"]);
      if (damaged) {
        firstBad = frame["index"].get<std::int64_t>();
        break;
      }
    }
    ASSERT_GE(firstBad, 0);
    DataManager manager;
    // This read gives the manager one published record, so the failing full read has something it
    // must not replace.
    ASSERT_EQ(manager.read(clip.clip, true), KV_OK) << manager.getError();  // frame 0 is intact
    EXPECT_EQ(manager.read(clip.clip, false), KV_E_FAIL);
    // rfind with position 0 tests for a prefix. The " of " in it keeps frame 1 from matching
    // "frame 12 of", and the rest is left open because the total and the cause differ by variant.
    EXPECT_EQ(manager.getError().rfind("frame " + std::to_string(firstBad) + " of ", 0), 0u) << manager.getError();
    EXPECT_EQ(manager.getMetadata().rtMeta.count, 1u);  // the quick read's record stays
  }
}

// Collecting every frame of a 10,000-frame clip reads the file once, as the readers' own full read.
TEST(DataManagerClips, TenThousandFramesAreOnePassOverTheFile) {
  TempFolder folder;
  const fs::path clips = folder.path() / "clips";
  vop::fixtures::makeClipSet(clips.string(), {"mxf-large", "mp4-large"});
  for (const char* name : {"mxf-large.mxf", "mp4-large.mp4"}) {
    SCOPED_TRACE(name);
    const std::string path = (clips / name).string();
    std::error_code ec;
    // The test keeps its own hold on the counting source, so the totals can be read after the read
    // and include what opening the reader cost.
    auto counting =
        std::make_shared<arvo::metadata::CountingByteSource>(arvo::metadata::FileByteSource::open(path, ec));
    DataManager manager;
    ASSERT_EQ(manager.read(arvo::metadata::createReader(counting, 0, *arvo::metadata::getFormat(path)), false), KV_OK)
        << manager.getError();
    EXPECT_EQ(manager.getMetadata().rtMeta.count, 10000u);
    const std::uint64_t size = counting->size();
    const std::uint64_t window = arvo::metadata::limits::kReaderWindowBytes;
    // One pass costs the file's size; the eight windows on top leave room for opening and for
    // overlapping reads.
    EXPECT_LE(counting->bytesRead(), size + 8 * window);
    // The +1 covers a last partial window and 16 reads are spare: a file of 10.5 windows may take
    // 10 + 1 + 16 = 27. One read per frame would already make 10,000.
    EXPECT_LE(counting->reads(), size / window + 1 + 16);
  }
}

}  // namespace
