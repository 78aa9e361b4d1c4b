// The per-frame exposure-index reader over clips made by the clip tool.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "TestSupport.h"
#include "arvo/colour/PavroReader.h"
#include "arvo/metadata/ByteSource.h"
#include "fixtures/ClipFixtures.h"

using arvo::metadata::IReader;

namespace {

// The parameter is the file extension, which selects the clip's format, so each test runs once for
// mxf and once for mp4.
class PavroReaderTest : public ::testing::TestWithParam<const char*> {
 protected:
  kvtest::ScratchFolder scratch_;
};

TEST_P(PavroReaderTest, ReadsEachFrameOnceAndFromManyThreads) {
  const std::string clip = (scratch_.path() / (std::string("ei.") + GetParam())).string();
  vop::fixtures::makeClip(clip, {"--frames", "4", "--size", "16x16", "--exposure-index", "800,1000", "--iso", "800"});

  std::error_code error;
  auto file = arvo::metadata::FileByteSource::open(clip, error);
  ASSERT_TRUE(file) << error.message();
  // Wraps the open file so that the test can tell a read of the clip from an answer out of the
  // cache.
  auto counting = std::make_shared<arvo::metadata::CountingByteSource>(file);
  const auto format = arvo::metadata::getFormat(clip);
  ASSERT_TRUE(format);
  auto reader = arvo::metadata::createPavroReaderPtr();
  ASSERT_TRUE(reader->initialize(arvo::metadata::createReader(counting, 0, *format)));

  // The two exposure indices given to the clip tool repeat over the four frames: 800, 1000, 800,
  // 1000. The second number of each pair is the ISO.
  const IReader::Pavro expected[] = {{800, 800}, {1000, 800}, {800, 800}, {1000, 800}};
  for (std::uint64_t frame = 0; frame < 4; ++frame) {
    EXPECT_EQ(reader->getPavro(frame), expected[frame]) << frame;
  }
  // Taken after the first pass, so the reads of opening the clip and of filling the cache are
  // already counted.
  const std::uint64_t reads = counting->reads();
  for (std::uint64_t frame = 0; frame < 4; ++frame) {
    EXPECT_EQ(reader->getPavro(frame), expected[frame]) << frame;
  }
  EXPECT_EQ(counting->reads(), reads);  // the second pass comes from the cache

  // Four threads at once on a fresh reader of the same clip.
  auto shared = arvo::metadata::createPavroReaderPtr();
  ASSERT_TRUE(shared->initialize(clip));
  std::vector<std::thread> threads;
  // Each thread counts in its own slot and the slots are read after the joins, so no lock is
  // needed.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        for (std::uint64_t frame = 0; frame < 4; ++frame) {
          // Each thread starts at its own frame, so different frames are asked for at once on an
          // empty cache: thread 3 asks for 3, 0, 1, 2.
          if (shared->getPavro((frame + t) % 4) != expected[(frame + t) % 4]) ++wrong[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST_P(PavroReaderTest, ClipWithoutExposureIndex) {
  const std::string clip = (scratch_.path() / (std::string("plain.") + GetParam())).string();
  // The clip is made with only the lens and rotation sets and without an embedded table, so both
  // the exposure values and the table must come back empty.
  vop::fixtures::makeClip(clip, {"--frames", "2", "--size", "16x16", "--sets", "lens,rotation", "--elut", "0"});
  auto reader = arvo::metadata::createPavroReaderPtr();
  ASSERT_TRUE(reader->initialize(clip));
  EXPECT_EQ(reader->getPavro(0), IReader::Pavro{});
  EXPECT_EQ(reader->getPavro(99), IReader::Pavro{});  // past the end: absent, cached like any frame
  EXPECT_TRUE(reader->getLUT().empty());
}

INSTANTIATE_TEST_SUITE_P(Formats, PavroReaderTest, ::testing::Values("mxf", "mp4"));

TEST(PavroReader, OtherExtensionsAndMissingFilesGiveNoReader) {
  auto reader = arvo::metadata::createPavroReaderPtr();
  EXPECT_FALSE(reader->initialize("/tmp/clip.mov"));
  EXPECT_FALSE(reader->initialize("/nonexistent/clip.mxf"));
  // A reader whose initialize failed can still be asked: it gives the default pair and an empty
  // table.
  EXPECT_EQ(reader->getPavro(0), IReader::Pavro{});
  EXPECT_TRUE(reader->getLUT().empty());
}

}  // namespace
