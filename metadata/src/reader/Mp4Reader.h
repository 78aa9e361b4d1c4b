// The MP4 clip reader: one box walk locates the XML, the binary items, the timed metadata
// track's sample tables and the video track header; frames come from the sample tables.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "arvo/metadata/Mediafile.h"
#include "reader/ClipInput.h"

namespace arvo::metadata {

// A box header: its type, total size and payload size.
struct BoxHeader {
  std::uint32_t type = 0;
  std::uint64_t size = 0;
  std::uint64_t payload = 0;
};

// Reads one box header at the position; std::runtime_error "file error" on a short read. A size
// field of 0 (box to the end of the clip) gives the bytes left; one smaller than its own header
// gives size 0.
BoxHeader parseBoxHeader(ClipInput& in);

// The sample tables at a range that starts after their version and flags; empty (0) for an
// unset range. Entry counts beyond what the range holds read as the entries it holds.
std::uint32_t Stts(ClipInput& in, const Index& range);
std::vector<std::uint32_t> Stsc(ClipInput& in, const Index& range);
std::vector<std::uint32_t> Stsz(ClipInput& in, const Index& range);
std::vector<std::uint64_t> Stco(ClipInput& in, const Index& stco, const Index& co64);

// A 16-byte key that begins 06 0E 2B 34.
bool isKey(const std::uint8_t* key);

class mp4 : public Mediafile {
 public:
  enum Table { STTS = 0, STSC, STSZ, STCO, CO64, TableCount };
  using Tables = std::array<Index, TableCount>;

  mp4(std::shared_ptr<ByteSource> source, std::uint64_t size);

  std::int32_t getRotate() override;
  bool parseHeader() override;
  bool parseFrame(std::uint64_t frame) override;
  Acquisitions getAcquisitions(std::uint64_t frame) override;
  Acquisitions acquisitionsOf(const std::vector<std::uint8_t>& rt) const override;
  bool briefOf(const std::vector<std::uint8_t>& rt, const UserItemQuery& query, Brief& brief) const override;

  // Walks `size` bytes of boxes from the position; depth 0 is the top level.
  void parseBox(std::uint64_t size, unsigned depth);

  const Tables& metadataTables() const { return metaTables_; }
  const Index& videoTrackHeader() const { return videoTkhd_; }
  // Sample-to-chunk runs the frame parses have stepped over: the work of finding frames' chunks.
  std::uint64_t runSteps() const { return runSteps_; }

 protected:
  void clearHeader() override;
  void releaseFrames(std::uint64_t frame) override;
  // A movie box was met: the file is an MP4 clip, with or without a metadata track.
  bool structureFound() const override { return movieFound_; }

 private:
  bool movieFound_ = false;
  std::uint32_t handlerType_ = 0;
  Tables currentTables_;
  Tables metaTables_;
  Index currentTkhd_;
  Index videoTkhd_;
  // The sample size and chunk offset entries: `count` of `width` bytes from `at`, read a page at a
  // time when a frame needs one.
  struct EntryTable {
    std::uint64_t at = 0;
    std::uint64_t count = 0;
    unsigned width = 4;
  };
  void loadChunkTables();
  std::uint64_t sampleSize(std::uint64_t sample);
  std::uint64_t chunkOffset(std::uint64_t chunk);
  // Entries [first, first + count) of a table into `out`.
  template <class T>
  void readEntries(const EntryTable& table, TableReader& reader, std::size_t first, std::size_t count, T* out);

  bool chunkTableLoaded_ = false;
  std::vector<std::uint32_t> sampleToChunk_;  // first chunk, samples per chunk, description
  std::uint32_t constantSampleSize_ = 0;      // 0: each sample's size is in the table
  EntryTable sizeTable_;
  EntryTable chunkTable_;
  TableReader sizeReader_;
  TableReader chunkReader_;
  util::PagedTable<std::uint32_t, 512> sampleSizes_;
  util::PagedTable<std::uint64_t, 512> chunkOffsets_;
  // Samples whose chunk has been walked, located or not: never walked again.
  util::PagedTable<bool, 1024> sampleWalked_;
  // The sample-to-chunk run the last frame parse found and its first sample: the next search
  // starts there when the frame lies at or after it.
  std::size_t run_ = 0;
  std::uint64_t runFirst_ = 0;
  std::uint64_t runSteps_ = 0;
  // The chunk the last frame parse walked and its first sample.
  std::uint64_t walkedChunk_ = 0;
  std::uint64_t walkedChunkFirst_ = 0;
};

}  // namespace arvo::metadata
