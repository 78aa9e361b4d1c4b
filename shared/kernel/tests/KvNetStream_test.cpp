#include "kv/KvNetStream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/MemoryRemoteFileSystem.h"

using arvo::network::KvNetGrowingStream;
using arvo::network::KvNetOStream;
using arvo::network::KvNetStream;

namespace {

constexpr std::int64_t kMiB = 1024 * 1024;

// The in-memory remote file system, also noting how many bytes each read and write moved and
// which offsets were asked of openFileAt.
class RecordingRemote : public kvtest::MemoryRemoteFileSystem {
 public:
  using Base = kvtest::MemoryRemoteFileSystem;

  std::vector<std::uint64_t> reads;
  std::vector<std::uint64_t> writes;
  std::vector<std::int64_t> openAts;
  std::int64_t reachShort = 0;  // openFileAt reaches this many bytes before the wanted offset
  bool lastBytesEnd = false;    // a growing read that delivers bytes also says they are the last

  KvResult readFile(FileHandle& handle, void* buffer, std::uint64_t length, std::uint64_t& read,
                    bool growing) override {
    KvResult r = Base::readFile(handle, buffer, length, read, growing);
    reads.push_back(read);
    if (growing && lastBytesEnd && r == KV_OK && read > 0) r = arvo::network::KV_S_GROWING_FILE_END;
    return r;
  }
  KvResult writeFile(FileHandle& handle, const void* data, std::uint64_t length, std::uint64_t& written) override {
    writes.push_back(length);
    return Base::writeFile(handle, data, length, written);
  }
  KvResult openFileAt(std::int64_t offset, std::int64_t& reached, const Text& path, FileHandle& handle,
                      bool flag) override {
    openAts.push_back(offset);
    return Base::openFileAt(offset - reachShort, reached, path, handle, flag);
  }
};

std::string pattern(std::int64_t size) {
  std::string s(static_cast<std::size_t>(size), '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 131 + (i >> 12)) % 251);
  return s;
}

const wchar_t* const kFile = L"mem://server/CLIP/A001.MXF";

}  // namespace

TEST(KvNetStream, ReadsInBlocksOfSixteenMebibytes) {
  auto remote = std::make_shared<RecordingRemote>();
  const std::string content = pattern(40 * kMiB);
  remote->addFile(kFile, content);
  remote->addFile(L"mem://server/small", pattern(10 * kMiB));
  remote->addFile(L"mem://server/empty", "");

  {
    KvNetStream in(remote, kFile, true);
    std::string got(content.size(), '\0');
    ASSERT_TRUE(in.read(got.data(), static_cast<std::streamsize>(got.size())));
    EXPECT_TRUE(got == content);
    EXPECT_EQ(remote->reads, (std::vector<std::uint64_t>{16 * kMiB, 16 * kMiB, 8 * kMiB}));
    const auto calls = remote->calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.back(), "closeFile");  // right after the last block, not early
    EXPECT_EQ(in.get(), std::char_traits<char>::eof());
  }
  EXPECT_EQ(remote->callCount("closeFile"), 1);  // not closed again at the end
  EXPECT_EQ(remote->openHandles(), 0u);

  remote->reads.clear();
  {
    KvNetStream in(remote, L"mem://server/small", true);
    std::string got(10 * kMiB, '\0');
    ASSERT_TRUE(in.read(got.data(), static_cast<std::streamsize>(got.size())));
    EXPECT_EQ(remote->reads, (std::vector<std::uint64_t>{10 * kMiB}));
  }

  remote->clearCalls();
  {
    KvNetStream in(remote, L"mem://server/empty", true);
    EXPECT_TRUE(in.buffer()->opened());
    EXPECT_EQ(in.get(), std::char_traits<char>::eof());
  }
  EXPECT_EQ(remote->callCount("openFile"), 0);

  // A file that is not there: good at first, end of file at the first read.
  KvNetStream missing(remote, L"mem://server/none", true);
  EXPECT_TRUE(missing.good());
  EXPECT_FALSE(missing.buffer()->opened());
  EXPECT_EQ(missing.get(), std::char_traits<char>::eof());
}

TEST(KvNetStream, SeeksForwardBackwardAndToTheEnd) {
  auto remote = std::make_shared<RecordingRemote>();
  const std::string content = pattern(40 * kMiB);
  remote->addFile(kFile, content);
  const auto byteAt = [&](std::int64_t at) {
    return static_cast<unsigned char>(content[static_cast<std::size_t>(at)]);
  };
  const auto next = [](std::istream& in) { return in.get(); };

  KvNetStream in(remote, kFile, true);
  EXPECT_EQ(next(in), byteAt(0));
  EXPECT_EQ(remote->reads.size(), 1u);

  // Forward inside the next block: one more read, no reopening.
  in.seekg(30000000);
  EXPECT_EQ(next(in), byteAt(30000000));
  EXPECT_EQ(remote->reads.size(), 2u);
  EXPECT_EQ(static_cast<std::int64_t>(in.tellg()), 30000001);

  // Into the third block, then back into the second: reopened at 16 MiB, one block read.
  in.seekg(34000000);
  EXPECT_EQ(next(in), byteAt(34000000));
  EXPECT_EQ(remote->reads.size(), 3u);
  in.seekg(20000000);
  EXPECT_EQ(next(in), byteAt(20000000));
  EXPECT_EQ(remote->openAts, std::vector<std::int64_t>{16 * kMiB});
  EXPECT_EQ(remote->reads.size(), 4u);
  // Block 0 is read again from the beginning of the file.
  const int openFiles = remote->callCount("openFile");
  in.seekg(1000);
  EXPECT_EQ(next(in), byteAt(1000));
  EXPECT_EQ(remote->callCount("openFile"), openFiles + 1);
  EXPECT_EQ(remote->openAts.size(), 1u);
  // Inside the current block: nothing is asked.
  const std::size_t reads = remote->reads.size();
  in.seekg(-500, std::ios_base::cur);
  EXPECT_EQ(static_cast<std::int64_t>(in.tellg()), 501);
  EXPECT_EQ(next(in), byteAt(501));
  EXPECT_EQ(remote->reads.size(), reads);

  // From the end: size plus offset, and the next read is there.
  in.seekg(-10, std::ios_base::end);
  EXPECT_EQ(static_cast<std::int64_t>(in.tellg()), 40 * kMiB - 10);
  std::string tail(10, '\0');
  ASSERT_TRUE(in.read(tail.data(), 10));
  EXPECT_EQ(tail, content.substr(content.size() - 10));
  EXPECT_EQ(next(in), std::char_traits<char>::eof());
  in.clear();
  // Positions past the end are refused; the end itself is a valid position.
  in.seekg(1, std::ios_base::end);
  EXPECT_TRUE(in.fail());
  in.clear();

  KvNetStream fresh(remote, kFile, true);
  fresh.seekg(0, std::ios_base::end);
  EXPECT_EQ(static_cast<std::int64_t>(fresh.tellg()), 40 * kMiB);
  EXPECT_EQ(next(fresh), std::char_traits<char>::eof());
  fresh.clear();
  fresh.seekg(40 * kMiB);
  EXPECT_FALSE(fresh.fail());
  EXPECT_EQ(static_cast<std::int64_t>(fresh.tellg()), 40 * kMiB);
  EXPECT_EQ(next(fresh), std::char_traits<char>::eof());
  fresh.clear();
  fresh.seekg(5);
  EXPECT_EQ(next(fresh), byteAt(5));
  fresh.seekg(-3, std::ios_base::end);
  EXPECT_EQ(next(fresh), byteAt(40 * kMiB - 3));
}

TEST(KvNetStream, LongForwardSeeksReopenAtABlockBoundary) {
  auto remote = std::make_shared<RecordingRemote>();
  std::string content(200 * kMiB, 'x');
  for (std::int64_t at : {150 * kMiB, 100 * kMiB, 195 * kMiB}) content[static_cast<std::size_t>(at)] = 'M';
  remote->addFile(kFile, std::move(content));

  {
    KvNetStream in(remote, kFile, true);
    in.get();  // read position 16 MiB
    in.seekg(150 * kMiB);
    EXPECT_EQ(in.get(), 'M');
    EXPECT_EQ(remote->openAts, std::vector<std::int64_t>{144 * kMiB});
    EXPECT_EQ(remote->reads.size(), 2u);
  }

  // Where the file system reaches another offset than asked, long seeks read through instead.
  remote->openAts.clear();
  remote->reads.clear();
  remote->reachShort = kMiB;
  KvNetStream in(remote, kFile, true);
  in.get();
  in.seekg(100 * kMiB);
  EXPECT_EQ(in.get(), 'M');
  EXPECT_EQ(remote->openAts, std::vector<std::int64_t>{96 * kMiB});
  EXPECT_EQ(remote->reads.size(), 2u);  // [95, 111) MiB holds the target
  in.seekg(195 * kMiB);
  EXPECT_EQ(in.get(), 'M');
  EXPECT_EQ(remote->openAts.size(), 1u);
  EXPECT_EQ(remote->reads.size(), 8u);  // six more blocks up to the end
}

TEST(KvNetStream, GrowingFileIsReadUntilItsLastBlock) {
  auto remote = std::make_shared<RecordingRemote>();
  remote->addFile(kFile, "abc", true);
  {
    KvNetGrowingStream in(remote, kFile, true);
    char buffer[3];
    ASSERT_TRUE(in.read(buffer, 3));
    remote->append(kFile, "de");
    remote->lastBytesEnd = true;  // these are the last bytes
    std::string rest;
    std::getline(in, rest, '\0');
    EXPECT_EQ(rest, "de");
    EXPECT_TRUE(in.buffer()->endReached());
    EXPECT_EQ(remote->reads.size(), 2u);  // no read after the last block
    EXPECT_EQ(in.get(), std::char_traits<char>::eof());
    EXPECT_EQ(remote->reads.size(), 2u);
    in.clear();
    in.seekg(0);
    EXPECT_TRUE(in.fail());  // no seeking
  }
  EXPECT_EQ(remote->calls().back(), "closeFile");  // complete: not closed early

  remote->lastBytesEnd = false;
  remote->addFile(L"mem://server/live", "12345", true);
  {
    KvNetGrowingStream in(remote, L"mem://server/live", true);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "12345");  // the file system's end answer with no bytes ends the stream
  }
  KvNetGrowingStream missing(remote, L"mem://server/none", true);
  EXPECT_FALSE(missing.buffer()->opened());
  EXPECT_EQ(missing.get(), std::char_traits<char>::eof());
}

TEST(KvNetStream, WritesInBlocks) {
  auto remote = std::make_shared<RecordingRemote>();
  remote->setCapacity(64 * kMiB);
  remote->addFolder(L"mem://server/OUT");
  const std::string block = pattern(16 * kMiB);
  {
    KvNetOStream out(remote, L"mem://server/OUT/a.bin", true);
    ASSERT_TRUE(out.good());
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
    EXPECT_EQ(remote->writes, std::vector<std::uint64_t>{16 * kMiB});
    out.write("0123456789", 10);
    EXPECT_EQ(remote->writes.size(), 1u);
  }
  EXPECT_EQ(remote->writes, (std::vector<std::uint64_t>{16 * kMiB, 10}));
  EXPECT_TRUE(remote->content(L"mem://server/OUT/a.bin") == block + "0123456789");
  EXPECT_EQ(remote->openHandles(), 0u);

  // No file: failed at once.
  remote->failNext("createFile", KV_E_FAIL);
  KvNetOStream refused(remote, L"mem://server/OUT/b.bin", true);
  EXPECT_TRUE(refused.fail());

  // A failed write is reported by flush and not repeated when the stream ends.
  remote->writes.clear();
  {
    KvNetOStream out(remote, L"mem://server/OUT/c.bin", true);
    out << "hello";
    remote->failNext("writeFile", KV_E_NO_SPACE);
    out.flush();
    EXPECT_TRUE(out.bad());
    EXPECT_TRUE(out.buffer()->writeFailed());
  }
  EXPECT_EQ(remote->writes.size(), 1u);
}
