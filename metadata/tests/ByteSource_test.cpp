// Byte sources and the stream buffer over them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "arvo/metadata/ByteSource.h"

using arvo::metadata::ByteSource;
using arvo::metadata::ByteSourceIStream;

namespace {

// Checks that file, mapped and in-memory byte sources give the same bytes, sizes and end-of-data
// behaviour, directly and through a stream. The fixture writes a known 200000-byte pattern to
// disk, sources() opens it in four ways, and tests compare reads with bytes_. Opens come before
// any truncation, since one test shortens the file underneath its open sources.
std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return bytes;
}

class ByteSourceTest : public testing::Test {
 protected:
  void SetUp() override {
    bytes_ = pattern(200000);
    // One file per test process: ctest runs the tests of this program in parallel.
    path_ = testing::TempDir() + "/byte_source_test_" + std::to_string(::getpid()) + ".bin";
    FILE* f = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes_.data(), 1, bytes_.size(), f);
    std::fclose(f);
  }
  void TearDown() override { std::remove(path_.c_str()); }

  // The order matters: the truncation test takes entries 0 and 1 as the two backed by the file. A
  // failed open leaves a null entry, so tests check each pointer before use.
  std::vector<std::shared_ptr<ByteSource>> sources() {
    std::error_code ec;
    return {arvo::metadata::FileByteSource::open(path_, ec), arvo::metadata::MappedFileByteSource::open(path_, ec),
            std::make_shared<arvo::metadata::MemoryByteSource>(bytes_),
            std::make_shared<arvo::metadata::MemoryByteSource>(bytes_.data(), bytes_.size())};
  }

  std::vector<std::uint8_t> bytes_;
  std::string path_;
};

TEST_F(ByteSourceTest, ReadsAtOffsetsAndStopsAtTheEnd) {
  for (const auto& source : sources()) {
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->size(), bytes_.size());
    std::uint8_t buf[100];
    // Only 50 bytes lie between 199950 and the end at 200000, so a request for 100 comes back
    // short.
    EXPECT_EQ(source->readAt(199950, buf, sizeof buf), 50u);
    EXPECT_TRUE(std::equal(buf, buf + 50, bytes_.begin() + 199950));
    EXPECT_EQ(source->readAt(200000, buf, sizeof buf), 0u);
    // Adding the length to this offset would wrap round to 99, which a bounds check by addition
    // would accept.
    EXPECT_EQ(source->readAt(~0ull, buf, sizeof buf), 0u);
  }
}

TEST_F(ByteSourceTest, StreamsReadSeekAndRefuseSeeksOutsideTheSource) {
  for (const auto& source : sources()) {
    ByteSourceIStream in(source);
    std::vector<char> got(70000);
    in.read(got.data(), 10);
    in.seekg(100000);
    in.read(got.data() + 10, 69990);  // larger than the buffer: read straight through
    ASSERT_TRUE(in.good());
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 10, reinterpret_cast<const char*>(bytes_.data())));
    EXPECT_TRUE(std::equal(got.begin() + 10, got.end(), reinterpret_cast<const char*>(bytes_.data()) + 100000));
    EXPECT_EQ(in.tellg(), 169990);
    // The end itself is a valid position. The next call depends on this one: one step on from
    // 200000 must be refused. Calling the buffer directly leaves the stream's fail bit clear for
    // the seekg calls below.
    EXPECT_EQ(std::streamoff(in.rdbuf()->pubseekoff(0, std::ios_base::end, std::ios_base::in)), 200000);
    EXPECT_EQ(std::streamoff(in.rdbuf()->pubseekoff(1, std::ios_base::cur, std::ios_base::in)), -1);
    EXPECT_EQ(std::streamoff(in.rdbuf()->pubseekpos(-1)), -1);
    in.seekg(-3, std::ios_base::end);
    EXPECT_EQ(in.get(), bytes_[199997]);
    in.seekg(5);
    EXPECT_EQ(in.get(), bytes_[5]);
    in.seekg(199999);
    in.get();
    EXPECT_EQ(in.get(), std::char_traits<char>::eof());
  }
}

TEST_F(ByteSourceTest, AFileCutWhileItIsReadGivesShortReadsFromEverySource) {
  const auto all = sources();
  // Cut after the sources were opened (a mapping of the old size stays): reads past the new end
  // come out short, the mapped source's too, where a plain read of its memory would end the
  // process with SIGBUS.
  ASSERT_EQ(::truncate(path_.c_str(), 10000), 0);
  for (const auto& source : {all[0], all[1]}) {
    ASSERT_NE(source, nullptr);
    std::vector<std::uint8_t> buf(50000, 0xAA);
    EXPECT_EQ(source->readAt(100000, buf.data(), buf.size()), 0u);
    const std::size_t got = source->readAt(4000, buf.data(), buf.size());
    // Bytes 4000 to 9999 survive the cut, hence at least 6000. A mapped source may return more,
    // because the page holding the new end stays readable: with 4096-byte pages, up to 12288, or
    // 8288 bytes.
    EXPECT_GE(got, 6000u);
    EXPECT_LT(got, 50000u);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 6000, bytes_.begin() + 4000));
    ByteSourceIStream in(source);
    in.seekg(150000);
    EXPECT_EQ(in.get(), std::char_traits<char>::eof());
  }
}

TEST_F(ByteSourceTest, OpeningFailuresAreReported) {
  std::error_code ec;
  EXPECT_EQ(arvo::metadata::FileByteSource::open(path_ + ".missing", ec), nullptr);
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
  EXPECT_EQ(arvo::metadata::MappedFileByteSource::open(testing::TempDir(), ec), nullptr);
  EXPECT_TRUE(ec);
  const std::string empty = path_ + ".empty";
  std::fclose(std::fopen(empty.c_str(), "wb"));
  // mmap refuses a length of zero, yet an empty file must open as a source of size 0.
  auto mapped = arvo::metadata::MappedFileByteSource::open(empty, ec);
  ASSERT_NE(mapped, nullptr);
  EXPECT_EQ(mapped->size(), 0u);
  ByteSourceIStream in(mapped);
  EXPECT_EQ(in.get(), std::char_traits<char>::eof());
  std::remove(empty.c_str());
}

}  // namespace
