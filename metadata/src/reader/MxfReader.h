// The MXF clip reader: the random index pack and each partition's KLV items locate the frame
// count, the XML, the binary items, the index table and where each partition's essence begins;
// each frame's data element is found through the index table or by a scan of the essence.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "arvo/metadata/Mediafile.h"
#include "arvo/metadata/klv/KLVKey.h"
#include "reader/ClipInput.h"

namespace arvo::metadata {

inline constexpr std::uint64_t invalid_offset = ~std::uint64_t{0};

// One key and length as read at the stream's position.
struct KLHeader {
  KLVKey key{};
  std::uint64_t length = 0;  // value bytes
  std::uint64_t total = 0;   // key, length field and value
  bool valid = false;
};

// The KLV header at the position. A short key read throws klvutil::parse_error; a key that is
// not a universal label is invalid (no length read); a bad BER length throws klvutil::parse_error.
KLHeader getKL(ClipInput& in);
// The local tag the primer pack (value of `length` bytes at the position) gives `key`; 0 if none.
std::uint16_t getTag(ClipInput& in, std::uint64_t length, const KLVKey& key);
// The value range of the local-set item with `tag`; unset when absent.
Index getIndex(ClipInput& in, std::uint64_t length, std::uint16_t tag);
// The duration of a sequence set over picture essence; none otherwise.
std::optional<std::uint64_t> getDuration(ClipInput& in, std::uint64_t length);

// Essence element kinds by the key's item type (byte 12).
bool isEssenceElement(const KLVKey& key);
bool isPictureElement(const KLVKey& key);
bool isDataElement(const KLVKey& key);
bool isPartitionPack(const KLVKey& key);

class mxf : public Mediafile {
 public:
  struct PartitionInfo {
    std::uint32_t bodySID = 0;
    std::uint64_t bodyOffset = 0;
    std::int64_t thisPartition = 0;
    std::int64_t firstEssence = -1;
  };

  mxf(std::shared_ptr<ByteSource> source, std::uint64_t size);

  // Frame 0's rotation code; -1 also when frame 0 is damaged.
  std::int32_t getRotate() override;
  bool parseHeader() override;
  bool parseFrame(std::uint64_t frame) override;
  Acquisitions getAcquisitions(std::uint64_t frame) override;
  Acquisitions acquisitionsOf(const std::vector<std::uint8_t>& rt) const override;
  bool briefOf(const std::vector<std::uint8_t>& rt, const UserItemQuery& query, Brief& brief) const override;

  bool parseRandomIndexPack();
  bool parsePartition(PartitionInfo& info, std::int64_t limit);
  bool parseIndexTable(std::uint64_t length);
  bool parseFrameWithIndexTable(std::uint64_t frame);
  bool parseFrameWithoutIndexTable(std::uint64_t frame);

  const std::vector<PartitionInfo>& partitions() const { return partitions_; }
  // Edit unit offsets written so far (each index entry or constant-size offset once, when the
  // page of edit units that holds it is first asked for).
  std::uint64_t editUnitOffsetWrites() const { return editUnitOffsetWrites_; }
  // Every edit unit's offset (invalid_offset where no index entry gives one), reading the index
  // entries not read yet.
  std::vector<std::uint64_t> editUnitOffsets();
  std::uint32_t indexBodySID() const { return indexBodySID_; }
  std::int64_t lastScannedFrame() const { return lastScannedFrame_; }

 protected:
  void clearHeader() override;
  void releaseFrames(std::uint64_t frame) override;

 private:
  bool parsePartitions();
  // After the walk: the constant-size offsets (once), the index stream's partitions by offset.
  void finishIndex();
  // The last partition of the index stream whose body offset is not above `b` (found), and the
  // one after it when its body offset is not above `c` (later); partitions_.size() for none.
  void findPartitions(std::uint64_t b, std::uint64_t c, std::size_t& found, std::size_t& later);

  // An index table segment with entries: edit units [start, start + count), each entry
  // entryLength bytes from entriesAt, its stream offset at byte 3.
  struct IndexSegment {
    std::uint64_t start = 0;
    std::uint64_t count = 0;
    std::uint64_t entryLength = 0;
    std::uint64_t entriesAt = 0;
  };
  // Edit units [from, to) whose offsets the segment gives: the first segment read that addresses a
  // unit decides it. Disjoint, by increasing `from`.
  struct Coverage {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    std::size_t segment = 0;
  };
  // The offset of an edit unit below editUnitCount_; its page of offsets is read when first asked.
  std::uint64_t editUnitOffset(std::uint64_t unit);
  void readOffsetPage(std::size_t first, std::size_t count, std::uint64_t* offsets);

  std::uint32_t constantEditUnitBytes_ = 0;
  std::uint64_t editUnitOffsetWrites_ = 0;
  std::vector<IndexSegment> segments_;
  TableReader indexTable_;
  std::vector<Coverage> coverage_;
  std::uint64_t editUnitCount_ = 0;
  // Positions in partitions_ of the index stream's partitions, in file order with body offsets
  // that do not decrease.
  std::vector<std::size_t> streamPartitions_;
  std::vector<std::uint64_t> streamOffsets_;  // their body offsets
  std::size_t streamHint_ = 0;                // in streamPartitions_: where the last search ended
  // What the scan of the essence found for each frame it passed, kept apart from the frame table:
  // a frame the index table locates keeps the index's range, whatever was scanned before it.
  util::PagedTable<Index, 1024> scanned_;
  std::int64_t lastScannedFrame_ = -1;    // the last frame the scan found a range for
  std::uint64_t scanReleasedBefore_ = 0;  // scanned ranges before this may have been released
  std::uint32_t indexBodySID_ = 0;
  util::PagedTable<std::uint64_t, 512> editUnitOffsets_;
  std::vector<PartitionInfo> partitions_;
};

// Joins the acquisition metadata carried by the ANC packets of one data element value.
std::vector<std::uint8_t> joinAncAcquisitionPackets(const std::vector<std::uint8_t>& element);
// The same into `out`, which has room for element.size() bytes (the most it can take); the size
// joined.
std::size_t joinAncAcquisitionPacketsInto(const std::vector<std::uint8_t>& element, std::uint8_t* out);

}  // namespace arvo::metadata
