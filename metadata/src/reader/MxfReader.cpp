// The MXF clip reader: header parse (random index pack, partitions, primer, XML and binary
// items, duration, index tables), frame location and the ancillary data packets of a frame.
#include "reader/MxfReader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <stdexcept>

#include "arvo/metadata/FrameDamage.h"
#include "arvo/metadata/Limits.h"
#include "arvo/metadata/klv/KLVErrors.h"
#include "arvo/metadata/mxf/MXFAcquisitionMetadataModelParser.h"
#include "arvo/metadata/mxf/UserDefinedAcquisitionMetadata.h"
#include "reader/ClipInput.h"

namespace arvo::metadata {

namespace {

constexpr KLVKey kPrimerPack{0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                             0x0D, 0x01, 0x02, 0x01, 0x01, 0x05, 0x01, 0x00};
constexpr KLVKey kRandomIndexPack{0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                                  0x0D, 0x01, 0x02, 0x01, 0x01, 0x11, 0x01, 0x00};
constexpr KLVKey kSequenceSet{0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                              0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x0F, 0x00};
constexpr KLVKey kIndexTableSegment{0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                                    0x0D, 0x01, 0x02, 0x01, 0x01, 0x10, 0x01, 0x00};
constexpr KLVKey kTextBasedSet{0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                               0x0D, 0x01, 0x04, 0x01, 0x04, 0x02, 0x02, 0x00};
constexpr KLVKey kXmlTextItem{0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x0D,
                              0x03, 0x01, 0x02, 0x20, 0x03, 0x01, 0x00, 0x00};
constexpr KLVKey kXmlDocumentItem{0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05,
                                  0x03, 0x01, 0x02, 0x20, 0x01, 0x00, 0x00, 0x00};
constexpr KLVKey kLpifItem{0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                           0x0E, 0x06, 0x0C, 0x02, 0x01, 0x02, 0x02, 0x41};
constexpr KLVKey kElutItem{0x06, 0x0E, 0x2B, 0x34, 0x02, 0x13, 0x01, 0x01,
                           0x0E, 0x06, 0x0C, 0x02, 0x01, 0x02, 0x02, 0x42};
constexpr KLVKey kPictureDataDefinition{0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01,
                                        0x01, 0x03, 0x02, 0x02, 0x01, 0x00, 0x00, 0x00};
constexpr KLVKey kRotationSetIdentifier{0x85, 0x10, 0x08, 0x00, 0x46, 0x78, 0x03, 0x1C,
                                        0x51, 0x5E, 0x1A, 0x19, 0x33, 0xF9, 0x11, 0xE0};
constexpr KLVKey kRotationItem{0x9C, 0xEF, 0x38, 0xE7, 0xD8, 0x04, 0x25, 0xC1,
                               0xC3, 0xD1, 0x84, 0x17, 0x9C, 0xAD, 0x11, 0xE0};

// Bytes of a partition's start that its walk reads first: the partition pack (with a few
// essence container labels) and the next item's key and length.
constexpr std::uint64_t kPartitionLead = 512;

bool same(const KLVKey& a, const KLVKey& b) { return klvKeysEqualIgnoringVersion(a, b); }

// End of an item at `position`; false when it overflows or passes `limit`.
bool itemEnd(std::uint64_t position, const KLHeader& kl, std::uint64_t limit, std::uint64_t& end) {
  if (kl.total > limit || position > limit - kl.total) return false;
  end = position + kl.total;
  return true;
}

// The big-endian integer of n bytes (at most 8) at p.
std::uint64_t bigEndian(const std::uint8_t* p, unsigned n) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// Up to n bytes at `offset` in place, when the clip is held in memory; `got` says how many there
// are before the end of the clip. Null otherwise.
const std::uint8_t* inPlace(const ClipInput& in, std::uint64_t offset, std::size_t n, std::size_t& got) {
  const std::uint8_t* memory = in.memory();
  if (!memory || offset > in.size()) return nullptr;
  got = static_cast<std::size_t>(std::min<std::uint64_t>(n, in.size() - offset));
  return memory + offset;
}

[[noreturn]] void shortKeyRead() { throw klvutil::parse_error("unsuccessful read()", klvutil::stream_error_id); }

}  // namespace

bool isEssenceElement(const KLVKey& k) {
  return k[0] == 0x06 && k[1] == 0x0E && k[2] == 0x2B && k[3] == 0x34 && k[4] == 0x01 && k[5] == 0x02 && k[6] == 0x01 &&
         k[8] == 0x0D && k[9] == 0x01 && k[10] == 0x03 && k[11] == 0x01;
}

bool isPictureElement(const KLVKey& k) { return isEssenceElement(k) && (k[12] & ~0x10) == 0x05; }

bool isDataElement(const KLVKey& k) { return isEssenceElement(k) && (k[12] & ~0x10) == 0x07; }

bool isPartitionPack(const KLVKey& k) {
  static constexpr std::uint8_t kPrefix[7] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01};
  static constexpr std::uint8_t kMiddle[5] = {0x0D, 0x01, 0x02, 0x01, 0x01};
  return std::memcmp(k.data(), kPrefix, 7) == 0 && k[7] != 0 && std::memcmp(k.data() + 8, kMiddle, 5) == 0 &&
         k[13] >= 0x02 && k[13] <= 0x04 && k[14] >= 0x01 && k[14] <= 0x04 && k[15] == 0x00;
}

KLHeader getKL(ClipInput& in) {
  // Key and length come in one read: the key and the longest length field a clip may hold.
  std::uint8_t buffer[16 + 1 + limits::kMaxBerLengthBytes];
  const std::uint64_t at = in.tell();
  std::size_t got = 0;
  const std::uint8_t* head = in.peek(at, sizeof buffer, got);  // in place when the window holds it
  if (!head) {
    got = in.readAt(at, buffer, sizeof buffer);
    head = buffer;
  }
  KLHeader kl;
  if (got < 16) {
    in.seek(at + got);
    shortKeyRead();
  }
  std::memcpy(kl.key.data(), head, 16);
  if (!(head[0] == 0x06 && head[1] == 0x0E && head[2] == 0x2B && head[3] == 0x34)) {
    in.seek(at + 16);
    return kl;
  }
  if (got < 17) {
    in.seek(at + got);
    shortKeyRead();
  }
  const std::uint8_t first = head[16];
  std::uint64_t lengthBytes = 1;
  if (first < 0x80) {
    kl.length = first;
  } else {
    const unsigned n = first & 0x7Fu;
    if (n == 0 || n > limits::kMaxBerLengthBytes) {
      in.seek(at + 17);
      throw klvutil::parse_error("invalid BER long form" + klvutil::hexByteSuffix(first), klvutil::ber_length_error_id);
    }
    if (got < 17 + n) {
      in.seek(at + got);
      shortKeyRead();
    }
    for (unsigned i = 0; i < n; ++i) kl.length = (kl.length << 8) | head[17 + i];
    lengthBytes += n;
  }
  in.seek(at + 16 + lengthBytes);
  // A length no clip can hold gives a total that overflows; it reads as past every limit.
  kl.total = kl.length > ~std::uint64_t{0} - 16 - lengthBytes ? ~std::uint64_t{0} : 16 + lengthBytes + kl.length;
  kl.valid = true;
  return kl;
}

std::uint16_t getTag(ClipInput& in, std::uint64_t length, const KLVKey& key) {
  if (length < 8) return 0;
  in.u32();  // item count
  in.u32();  // item length
  std::uint64_t used = 0;
  while (length - 8 - used >= 18) {
    const std::uint16_t tag = in.u16();
    KLVKey item{};
    if (in.read(item.data(), 16) != 16) shortKeyRead();
    if (same(item, key)) return tag;
    used += 18;
  }
  return 0;
}

Index getIndex(ClipInput& in, std::uint64_t length, std::uint16_t tag) {
  std::uint64_t left = length;
  while (left >= 4) {
    const std::uint16_t itemTag = in.u16();
    const std::uint16_t itemLength = in.u16();
    left -= 4;
    if (itemLength > left) break;
    if (itemTag == tag) return Index{static_cast<std::int64_t>(in.tell()), itemLength};
    if (!in.skip(itemLength)) throwFileError();
    left -= itemLength;
  }
  return {};
}

std::optional<std::uint64_t> getDuration(ClipInput& in, std::uint64_t length) {
  std::optional<std::uint64_t> duration;
  std::uint64_t left = length;
  while (left >= 4) {
    const std::uint16_t tag = in.u16();
    const std::uint16_t itemLength = in.u16();
    left -= 4;
    if (itemLength > left) break;
    const std::uint64_t end = in.tell() + itemLength;
    if (tag == 0x0202 && itemLength == 4) {
      duration = in.u32();
    } else if (tag == 0x0202 && itemLength == 8) {
      duration = in.u64();
    } else if (tag == 0x0201) {
      KLVKey definition{};
      const std::size_t got = in.read(definition.data(), std::min<std::size_t>(16, itemLength));
      if (got < 16 || !same(definition, kPictureDataDefinition)) return std::nullopt;
    }
    if (!in.seek(end)) throwFileError();
    left -= itemLength;
  }
  if (duration && static_cast<std::int64_t>(*duration) >= 0) return duration;
  return std::nullopt;
}

mxf::mxf(std::shared_ptr<ByteSource> source, std::uint64_t size) : Mediafile(std::move(source), size) {}

bool mxf::parseHeader() {
  const bool walked = parsePartitions();
  finishIndex();
  return walked;
}

bool mxf::parsePartitions() {
  if (parseRandomIndexPack()) {
    ClipInput& in = input();
    for (std::size_t i = partitions_.size(); i-- > 0;) {
      const std::int64_t limit =
          i + 1 == partitions_.size() ? static_cast<std::int64_t>(fileSize()) : partitions_[i + 1].thisPartition;
      // The walk goes backwards: a read window that ends just past this partition's first items
      // holds the partitions before it too, so that each byte is read once.
      const auto at = static_cast<std::uint64_t>(partitions_[i].thisPartition);
      const std::uint64_t lead = std::min<std::uint64_t>(kPartitionLead, static_cast<std::uint64_t>(limit) - at);
      if (!in.holds(at, lead)) {
        const std::uint64_t end = at + lead;
        const std::uint64_t start = end > limits::kReaderWindowBytes ? end - limits::kReaderWindowBytes : 0;
        in.prefetch(start, end - start);
      }
      if (!parsePartition(partitions_[i], limit)) return false;
    }
    return true;
  }
  if (partitions_.empty()) partitions_.emplace_back();
  partitions_.resize(1);
  return parsePartition(partitions_[0], static_cast<std::int64_t>(fileSize()));
}

bool mxf::parseRandomIndexPack() {
  ClipInput& in = input();
  const std::uint64_t size = fileSize();
  if (size < 4 || !in.seek(size - 4)) return false;
  const std::uint32_t packLength = in.u32();
  // The pack must lie inside the clip and hold its key, length and overall length.
  if (packLength < 16 + 1 + 4 || packLength > size || !in.seek(size - packLength)) return false;
  KLHeader kl;
  try {
    kl = getKL(in);
  } catch (const klvutil::parse_error&) {
    return false;
  }
  // Without a pack the last four bytes are anything; only a pack key that ends the clip counts.
  if (!kl.valid || !same(kl.key, kRandomIndexPack) || kl.total != packLength || kl.length < 4) return false;
  const std::uint64_t count = (kl.length - 4) / 12;
  if (count == 0 || count > limits::kMaxPartitions) return false;
  // Partitions lie in file order, each walked up to the next: an entry whose offset is not above
  // the one before it, or not inside the clip, is dropped, so no range of the clip is walked twice.
  std::vector<PartitionInfo> listed;
  listed.reserve(static_cast<std::size_t>(count));
  // The entries (body SID, 4 bytes; partition offset, 8 bytes) are read a block at a time.
  std::uint8_t block[12 * 256];
  for (std::uint64_t i = 0; i < count;) {
    const auto inBlock = static_cast<std::size_t>(std::min<std::uint64_t>(count - i, sizeof block / 12));
    in.exact(block, inBlock * 12);
    for (std::size_t k = 0; k < inBlock; ++k) {
      const std::uint8_t* entry = block + k * 12;
      const std::uint64_t offset = bigEndian(entry + 4, 8);
      if (offset >= size || (!listed.empty() && offset <= static_cast<std::uint64_t>(listed.back().thisPartition))) {
        continue;
      }
      PartitionInfo& p = listed.emplace_back();
      p.bodySID = static_cast<std::uint32_t>(bigEndian(entry, 4));
      p.thisPartition = static_cast<std::int64_t>(offset);
    }
    i += inBlock;
  }
  if (listed.empty()) return false;
  partitions_ = std::move(listed);
  return true;
}

void mxf::finishIndex() {
  // Each edit unit's offset comes from the first segment read that addresses it; the entries
  // themselves are read a page of edit units at a time, when a frame of the page is asked for.
  coverage_.clear();
  coverage_.reserve(segments_.size());
  // Usually each segment goes on where the one before ended: each then covers its own units.
  std::uint64_t reached = 0;
  bool inOrder = true;
  for (const IndexSegment& seg : segments_) {
    inOrder = inOrder && seg.start >= reached;
    reached = seg.start + seg.count;
  }
  std::map<std::uint64_t, std::uint64_t> covered;  // merged ranges of units addressed so far
  for (std::size_t s = 0; s < segments_.size(); ++s) {
    if (inOrder) {
      coverage_.push_back(Coverage{segments_[s].start, segments_[s].start + segments_[s].count, s});
      continue;
    }
    std::uint64_t from = segments_[s].start;
    std::uint64_t to = from + segments_[s].count;
    auto it = covered.upper_bound(from);
    if (it != covered.begin() && std::prev(it)->second >= from) --it;
    std::uint64_t at = from;
    while (it != covered.end() && it->first <= to) {
      if (it->first > at) coverage_.push_back(Coverage{at, it->first, s});
      at = std::max(at, it->second);
      from = std::min(from, it->first);
      to = std::max(to, it->second);
      it = covered.erase(it);
    }
    if (at < segments_[s].start + segments_[s].count) {
      coverage_.push_back(Coverage{at, segments_[s].start + segments_[s].count, s});
    }
    covered.emplace(from, to);
  }
  std::sort(coverage_.begin(), coverage_.end(), [](const Coverage& a, const Coverage& b) { return a.from < b.from; });
  editUnitOffsets_.reset(static_cast<std::size_t>(editUnitCount_), invalid_offset);
  // A body stream's partitions follow each other in file and in body offset order; one whose body
  // offset lies below an earlier one of the stream cannot be found by offset and is left out.
  streamPartitions_.clear();
  streamOffsets_.clear();
  streamHint_ = 0;
  for (std::size_t i = 0; i < partitions_.size(); ++i) {
    const PartitionInfo& p = partitions_[i];
    if (p.bodySID != indexBodySID_) continue;
    if (!streamOffsets_.empty() && p.bodyOffset < streamOffsets_.back()) continue;
    streamPartitions_.push_back(i);
    streamOffsets_.push_back(p.bodyOffset);
  }
}

void mxf::readOffsetPage(std::size_t first, std::size_t count, std::uint64_t* offsets) {
  const std::uint64_t end = first + count;
  // Constant-size segments address every frame: the last one read decides.
  const std::uint64_t constantUnits = constantEditUnitBytes_ != 0 ? std::min(frameCount_, editUnitCount_) : 0;
  auto piece = std::upper_bound(coverage_.begin(), coverage_.end(), std::uint64_t{first},
                                [](std::uint64_t unit, const Coverage& c) { return unit < c.to; });
  for (; piece != coverage_.end() && piece->from < end; ++piece) {
    const std::uint64_t lo = std::max<std::uint64_t>({piece->from, first, constantUnits});
    const std::uint64_t hi = std::min(piece->to, end);
    if (lo >= hi) continue;
    const IndexSegment& seg = segments_[piece->segment];
    // The entries lie inside their segment's item (at most 64 KB).
    const std::uint8_t* entries = indexTable_.bytes(input(), seg.entriesAt + (lo - seg.start) * seg.entryLength,
                                                    static_cast<std::size_t>((hi - lo) * seg.entryLength),
                                                    seg.entriesAt + seg.count * seg.entryLength);
    for (std::uint64_t u = lo; u < hi; ++u) {
      const std::uint8_t* entry = entries + (u - lo) * seg.entryLength + 3;
      std::uint64_t offset = 0;
      for (int k = 0; k < 8; ++k) offset = (offset << 8) | entry[k];
      offsets[u - first] = offset;
      ++editUnitOffsetWrites_;
    }
  }
  for (std::uint64_t u = first; u < std::min(end, constantUnits); ++u) {
    offsets[u - first] = u * constantEditUnitBytes_;
    ++editUnitOffsetWrites_;
  }
}

std::uint64_t mxf::editUnitOffset(std::uint64_t unit) {
  return editUnitOffsets_.slot(
      static_cast<std::size_t>(unit),
      [this](std::size_t first, std::size_t count, std::uint64_t* offsets) { readOffsetPage(first, count, offsets); });
}

std::vector<std::uint64_t> mxf::editUnitOffsets() {
  parse();
  std::lock_guard<std::mutex> lock(mutex());
  std::vector<std::uint64_t> all(static_cast<std::size_t>(editUnitCount_));
  for (std::size_t u = 0; u < all.size(); ++u) all[u] = editUnitOffset(u);
  return all;
}

void mxf::findPartitions(std::uint64_t b, std::uint64_t c, std::size_t& found, std::size_t& later) {
  found = later = partitions_.size();
  const std::size_t n = streamOffsets_.size();
  // Frames asked for in order stay in the partition of the last one or move to the next: those two
  // are tried before a binary search.
  std::size_t beyond = 0;  // the first partition whose body offset is above b
  bool known = false;
  for (std::size_t k = streamHint_; k < std::min(streamHint_ + 2, n) && !known; ++k) {
    known = streamOffsets_[k] <= b && (k + 1 == n || streamOffsets_[k + 1] > b);
    beyond = k + 1;
  }
  if (!known) {
    beyond = static_cast<std::size_t>(std::upper_bound(streamOffsets_.begin(), streamOffsets_.end(), b) -
                                      streamOffsets_.begin());
  }
  if (beyond == 0) return;
  streamHint_ = beyond - 1;
  found = streamPartitions_[beyond - 1];
  if (beyond != n && streamOffsets_[beyond] <= c) later = streamPartitions_[beyond];
}

void mxf::clearHeader() {
  scanned_.clear();
  lastScannedFrame_ = -1;
  scanReleasedBefore_ = 0;
  indexBodySID_ = 0;
  constantEditUnitBytes_ = 0;
  indexTable_ = TableReader{};
  streamPartitions_.clear();
  streamOffsets_.clear();
  streamHint_ = 0;
  segments_.clear();
  coverage_.clear();
  editUnitCount_ = 0;
  editUnitOffsets_.clear();
  partitions_.clear();
  Mediafile::clearHeader();
}

void mxf::releaseFrames(std::uint64_t frame) {
  editUnitOffsets_.releasePagesBefore(frame);
  // The scan of the essence goes on from the range of the last frame it found: that range stays.
  const std::uint64_t scanned =
      lastScannedFrame_ >= 0 ? std::min(frame, static_cast<std::uint64_t>(lastScannedFrame_)) : frame;
  scanned_.releasePagesBefore(scanned);
  scanReleasedBefore_ = std::max(scanReleasedBefore_, scanned);
  Mediafile::releaseFrames(frame);
}

bool mxf::parsePartition(PartitionInfo& info, std::int64_t limitIn) {
  ClipInput& in = input();
  const std::uint64_t size = fileSize();
  if (info.thisPartition < 0 || !in.seek(static_cast<std::uint64_t>(info.thisPartition))) return false;
  const std::uint64_t limit = limitIn < 0 ? 0 : std::min<std::uint64_t>(limitIn, size);
  const KLHeader pack = getKL(in);
  std::uint64_t position = static_cast<std::uint64_t>(info.thisPartition);
  std::uint64_t next = 0;
  if (!pack.valid || !isPartitionPack(pack.key) || pack.length < 64 || !itemEnd(position, pack, size, next)) {
    return false;
  }
  // Versions (4), KAG size (4), this, previous and footer partition (3 x 8), header and index
  // byte counts (2 x 8), index SID (4), then the body offset (8) and body SID (4).
  std::uint8_t buffer[64];
  std::size_t got = 0;
  const std::uint8_t* fields = inPlace(in, in.tell(), sizeof buffer, got);
  if (!fields || got < sizeof buffer) {
    in.exact(buffer, sizeof buffer);
    fields = buffer;
  }
  info.bodyOffset = bigEndian(fields + 52, 8);
  info.bodySID = static_cast<std::uint32_t>(bigEndian(fields + 60, 4));

  std::uint16_t xmlTag = 0;
  position = next;
  for (;;) {
    if (position >= limit || !in.seek(position)) return true;
    const KLHeader kl = getKL(in);
    if (!kl.valid) return false;
    if (info.bodySID != 0 && isEssenceElement(kl.key)) {
      info.firstEssence = static_cast<std::int64_t>(position);
      return true;
    }
    // An item that runs past the partition or the clip ends the walk; what it found stays.
    if (!itemEnd(position, kl, limit, next)) return true;
    const std::uint64_t value = in.tell();
    if (same(kl.key, kPrimerPack)) {
      if (nrtIndex_.unset()) xmlTag = getTag(in, kl.length, kXmlTextItem);
    } else if (same(kl.key, kTextBasedSet)) {
      if (nrtIndex_.unset() && xmlTag != 0) {
        const Index found = getIndex(in, kl.length, xmlTag);
        if (found.located()) setIfInside(nrtIndex_, static_cast<std::uint64_t>(found.offset), found.size);
      }
    } else if (same(kl.key, kXmlDocumentItem)) {
      if (nrtIndex_.unset()) setIfInside(nrtIndex_, value, kl.length);
    } else if (same(kl.key, kLpifItem)) {
      if (lpifIndex_.unset()) setIfInside(lpifIndex_, position, kl.total);
    } else if (same(kl.key, kElutItem)) {
      if (elutIndex_.unset()) setIfInside(elutIndex_, position, kl.total);
    } else if (same(kl.key, kSequenceSet)) {
      if (frameCount_ == 0) {
        const auto duration = getDuration(in, kl.length);
        // A duration no clip of this size can hold is not believed.
        if (duration && *duration <= limits::kMaxFrameCount && *duration <= size / limits::kMinMxfEditUnitBytes) {
          frameCount_ = *duration;
        }
      }
    } else if (same(kl.key, kIndexTableSegment)) {
      parseIndexTable(kl.length);
    }
    position = next;
  }
}

bool mxf::parseIndexTable(std::uint64_t length) {
  ClipInput& in = input();
  std::uint32_t editUnitByteCount = 0;
  std::uint64_t startPosition = 0;
  std::uint64_t duration = 0;
  std::uint64_t entryCount = 0;
  std::uint64_t entryLength = 0;
  std::uint64_t entriesAt = 0;
  bool haveEntries = false;
  std::uint64_t left = length;
  while (left >= 4) {
    const std::uint16_t tag = in.u16();
    const std::uint16_t itemLength = in.u16();
    left -= 4;
    const std::uint64_t end = in.tell() + itemLength;
    if (itemLength > left) break;
    if (tag == 0x3F05 && itemLength >= 4) {
      editUnitByteCount = in.u32();
    } else if (tag == 0x3F07 && itemLength >= 4) {
      const std::uint32_t sid = in.u32();
      if (indexBodySID_ == 0) indexBodySID_ = sid;
    } else if (tag == 0x3F0A && itemLength >= 8) {
      entryCount = in.u32();
      entryLength = in.u32();
      entriesAt = in.tell();
      // The entries must lie inside the item and each hold its 8-byte stream offset.
      haveEntries = entryLength >= 11 && entryCount <= (itemLength - 8u) / entryLength;
    } else if (tag == 0x3F0C && itemLength >= 8) {
      startPosition = in.u64();
    } else if (tag == 0x3F0D && itemLength >= 8) {
      duration = in.u64();
    }
    if (!in.seek(end)) throwFileError();
    left -= itemLength;
  }

  if (editUnitByteCount != 0) {
    if (frameCount_ == 0) return false;
    editUnitCount_ = std::max(editUnitCount_, frameCount_);
    if (startPosition != 0 || duration != 0) return false;
    constantEditUnitBytes_ = editUnitByteCount;  // the offsets are computed when asked for
    return true;
  }
  if (!haveEntries) return true;
  // Edit units the segment addresses: bounded like the frame count, against the clip's size.
  if (startPosition > limits::kMaxIndexedEditUnits || entryCount > limits::kMaxIndexedEditUnits - startPosition ||
      startPosition + entryCount > fileSize() / limits::kMinMxfEditUnitBytes) {
    return false;
  }
  editUnitCount_ = std::max(editUnitCount_, startPosition + entryCount);
  // The entries are read when a frame they address is asked for.
  if (entryCount != 0) segments_.push_back(IndexSegment{startPosition, entryCount, entryLength, entriesAt});
  return true;
}

// ---- frames ----

bool mxf::parseFrame(std::uint64_t frame) {
  if (frame < rtIndex_.size() && rtIndex_.get(static_cast<std::size_t>(frame)).offset >= 0) return true;
  if (parseFrameWithIndexTable(frame)) return true;
  return parseFrameWithoutIndexTable(frame);
}

namespace {

enum class Walk { Found, NotFound, Invalid };

// Walks the KLV items in [start, end) for the first data element.
Walk findDataElement(ClipInput& in, std::uint64_t start, std::uint64_t end, Index& entry, std::uint64_t clipSize) {
  std::uint64_t position = start;
  end = std::min(end, clipSize);
  while (position < end) {
    if (!in.seek(position)) return Walk::Invalid;
    const KLHeader kl = getKL(in);
    std::uint64_t next = 0;
    if (!kl.valid || !itemEnd(position, kl, end, next)) return Walk::Invalid;
    if (isDataElement(kl.key)) {
      entry = Index{static_cast<std::int64_t>(in.tell()), kl.length};
      return Walk::Found;
    }
    position = next;
  }
  return Walk::NotFound;
}

}  // namespace

bool mxf::parseFrameWithIndexTable(std::uint64_t frame) {
  if (frame >= rtIndex_.size() || frame >= editUnitCount_ || partitions_.empty()) return false;
  const std::uint64_t b = editUnitOffset(frame);
  if (b == invalid_offset) return false;
  const std::uint64_t after = frame + 1 == editUnitCount_ ? invalid_offset : editUnitOffset(frame + 1);
  const bool lastUnit = after == invalid_offset;
  const std::uint64_t c = lastUnit ? b : std::max(b, after);

  std::size_t found = 0;
  std::size_t later = 0;  // a later partition of the stream the unit runs into
  findPartitions(b, c, found, later);
  if (found == partitions_.size()) return false;
  const PartitionInfo& part = partitions_[found];
  if (part.firstEssence < 0) return false;
  const auto essence = static_cast<std::uint64_t>(part.firstEssence);
  const std::uint64_t size = fileSize();
  if (b - part.bodyOffset > size - std::min(essence, size)) return false;
  const std::uint64_t start = essence + (b - part.bodyOffset);
  const bool runsOn = later != partitions_.size();
  std::uint64_t end = 0;
  if (lastUnit || runsOn) {
    end = found + 1 < partitions_.size()
              ? static_cast<std::uint64_t>(std::max<std::int64_t>(partitions_[found + 1].thisPartition, 0))
              : size;
  } else {
    end = c - part.bodyOffset > size - essence ? size : essence + (c - part.bodyOffset);
  }

  Index entry;
  Walk walk = findDataElement(input(), start, end, entry, size);
  // The edit unit goes on in a later partition: its data element may follow that partition's pack.
  if (walk == Walk::NotFound && runsOn && partitions_[later].firstEssence >= 0) {
    const PartitionInfo& next = partitions_[later];
    const auto nextEssence = static_cast<std::uint64_t>(next.firstEssence);
    std::uint64_t nextEnd =
        later + 1 < partitions_.size()
            ? static_cast<std::uint64_t>(std::max<std::int64_t>(partitions_[later + 1].thisPartition, 0))
            : size;
    if (c >= next.bodyOffset && c - next.bodyOffset <= size - std::min(nextEssence, size)) {
      nextEnd = std::min(nextEnd, nextEssence + (c - next.bodyOffset));
    }
    walk = findDataElement(input(), nextEssence, nextEnd, entry, size);
  }
  if (walk == Walk::Invalid) return false;
  Index& slot = rtIndex_.slot(static_cast<std::size_t>(frame));
  if (walk == Walk::Found) slot = entry;
  if (slot.unset()) slot = Index{0, 0};
  return true;
}

bool mxf::parseFrameWithoutIndexTable(std::uint64_t frame) {
  if (frame >= rtIndex_.size()) return false;
  if (scanned_.size() != rtIndex_.size()) scanned_.reset(rtIndex_.size());
  const auto answer = [&] {
    rtIndex_.slot(static_cast<std::size_t>(frame)) = scanned_.get(static_cast<std::size_t>(frame));
    return true;
  };
  if (lastScannedFrame_ >= 0 && static_cast<std::uint64_t>(lastScannedFrame_) >= frame) {
    // Scanned already, unless its range may have been released since: then the scan starts again.
    if (frame >= scanReleasedBefore_) return answer();
    lastScannedFrame_ = -1;
  }
  ClipInput& in = input();
  const std::uint64_t size = fileSize();
  std::uint64_t position = 0;
  if (lastScannedFrame_ >= 0) {
    const Index last = scanned_.get(static_cast<std::size_t>(lastScannedFrame_));
    position = static_cast<std::uint64_t>(last.offset) + last.size;
  }
  std::int64_t i = lastScannedFrame_;
  bool found = true;
  const auto target = static_cast<std::int64_t>(frame);
  while (position < size) {
    if (!in.seek(position)) return false;
    const KLHeader kl = getKL(in);
    std::uint64_t next = 0;
    // An invalid key, or an item that runs past the clip: the frame is not located.
    if (!kl.valid || !itemEnd(position, kl, size, next)) return false;
    if (isPictureElement(kl.key)) {
      if (!found && i >= 0) {
        lastScannedFrame_ = i;
        scanned_.slot(static_cast<std::size_t>(i)) = Index{static_cast<std::int64_t>(position), 0};
        if (i == target) return answer();
      }
      ++i;
      found = false;
      if (i >= static_cast<std::int64_t>(rtIndex_.size())) return false;
    } else if (isDataElement(kl.key) && i >= 0) {
      lastScannedFrame_ = i;
      scanned_.slot(static_cast<std::size_t>(i)) = Index{static_cast<std::int64_t>(in.tell()), kl.length};
      found = true;
      if (i == target) return answer();
    }
    position = next;
  }
  // The essence ended before the frame: an empty range at the end of the clip. The scan stays at
  // the last frame it found, so that every frame after it is answered the same way.
  rtIndex_.slot(static_cast<std::size_t>(frame)) = Index{static_cast<std::int64_t>(position), 0};
  return true;
}

// ---- ancillary data packets ----

namespace {

// Big-endian reads over a data element; a read past its end fails with "successful get()".
class AncInput {
 public:
  explicit AncInput(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  std::uint64_t left() const { return bytes_.size() - pos_; }
  // The next `width` bytes, which must be there.
  const std::uint8_t* take(unsigned width) {
    util::require(left() >= width, "successful get()");
    const std::uint8_t* at = bytes_.data() + pos_;
    pos_ += width;
    return at;
  }
  static std::uint32_t be16(const std::uint8_t* at) { return std::uint32_t{at[0]} << 8 | at[1]; }
  static std::uint32_t be32(const std::uint8_t* at) { return be16(at) << 16 | be16(at + 2); }
  const std::uint8_t* here() const { return bytes_.data() + pos_; }
  void skip(std::uint64_t n) {
    util::require(n <= left(), "successful seekg()");
    pos_ += n;
  }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t pos_ = 0;
};

// One ANC packet of a data element: its sample coding and its payload, the first byte of each of
// its `count` payload elements, which lie `stride` bytes apart from `first` on.
struct AncPacket {
  std::uint8_t coding = 0;
  const std::uint8_t* first = nullptr;
  std::uint32_t count = 0;
  std::uint32_t stride = 0;
  std::uint8_t operator[](std::size_t k) const { return first[k * stride]; }
};

// Calls `visit(packet)` for each ANC packet of the element, once the whole element has been found
// well formed; nothing is visited when it is not.
template <class Visit>
void forEachAncPacket(const std::vector<std::uint8_t>& element, const Visit& visit) {
  if (element.empty()) return;
  const auto walk = [&element](const auto& onPacket) {
    AncInput in(element);
    const std::uint32_t count = AncInput::be16(in.take(2));
    for (std::uint32_t n = 0; n < count; ++n) {
      // Line number (2 bytes), wrapping type (1), sample coding (1), sample count (2), then the
      // payload array's element count (4) and element length (4).
      const std::uint8_t* head = in.take(14);
      AncPacket packet;
      packet.coding = head[3];
      packet.count = AncInput::be32(head + 6);
      packet.stride = AncInput::be32(head + 10);
      util::require(packet.stride != 0, "valid vector external length");
      // The payload must lie inside the element.
      util::require(std::uint64_t{packet.count} * packet.stride <= in.left(), "successful seekg()");
      packet.first = in.here();
      in.skip(std::uint64_t{packet.count} * packet.stride);
      onPacket(packet);
    }
    util::require(in.left() == 0, "valid external length");
  };
  walk([](const AncPacket&) {});  // the structure first: its faults come before any packet's
  walk(visit);
}

}  // namespace

namespace {

// A packet's payload (at most 254 bytes) copied in 16-byte blocks, the last block ending at its
// end: a plain memcpy of a size known to be small is made a string move, slow to start.
void copyPayload(std::uint8_t* out, const std::uint8_t* in, std::size_t n) {
  if (n < 16) {
    for (std::size_t i = 0; i < n; ++i) out[i] = in[i];
    return;
  }
  for (std::size_t i = 0; i + 16 < n; i += 16) std::memcpy(out + i, in + i, 16);
  std::memcpy(out + n - 16, in + n - 16, 16);
}

}  // namespace

std::vector<std::uint8_t> joinAncAcquisitionPackets(const std::vector<std::uint8_t>& element) {
  std::vector<std::uint8_t> joined(element.size());
  joined.resize(joinAncAcquisitionPacketsInto(element, joined.data()));
  return joined;
}

std::size_t joinAncAcquisitionPacketsInto(const std::vector<std::uint8_t>& element, std::uint8_t* out) {
  std::size_t joined = 0;  // no packet carries more than its element: `out` has room for it all
  std::uint8_t counter = 0;
  forEachAncPacket(element, [&](const AncPacket& p) {
    const std::uint8_t coding = p.coding;
    util::require(coding >= 4 && coding <= 12, "valid ANC payloadSampleCoding");
    if (coding >= 7 && coding <= 9) return;  // 10-bit samples
    if (p.count <= 4 || p[0] != 0x43 || p[1] != 0x05) return;
    const std::uint8_t dc = p[2];
    if (dc == 0) return;
    ++counter;
    util::require(p[3] == counter, "correct ANC acquisition meatadata packet sequence number");
    util::require(p.count >= std::size_t{dc} + 3, "correct ANC acquisition meatadata dataCount");
    if (p.stride == 1) {
      copyPayload(out + joined, p.first + 4, dc - 1u);
      joined += dc - 1u;
    } else {
      for (std::size_t k = 4; k < std::size_t{4} + (dc - 1); ++k) out[joined++] = p[k];
    }
  });
  return joined;
}

Mediafile::Acquisitions mxf::getAcquisitions(std::uint64_t frame) { return acquisitionsOf(getRT(frame)); }

namespace {
// use(joined, size) over the element's ANC payloads joined. The joined bytes are never more than
// the element's: a usual element is joined on the stack.
template <class Use>
auto withJoinedPackets(const std::vector<std::uint8_t>& rt, Use&& use) {
  std::array<std::uint8_t, 4096> onStack;  // only the bytes joined are read
  std::vector<std::uint8_t> onHeap;
  if (rt.size() > onStack.size()) onHeap.resize(rt.size());
  std::uint8_t* const joined = onHeap.empty() ? onStack.data() : onHeap.data();
  return use(static_cast<const std::uint8_t*>(joined), joinAncAcquisitionPacketsInto(rt, joined));
}
}  // namespace

Mediafile::Acquisitions mxf::acquisitionsOf(const std::vector<std::uint8_t>& rt) const {
  return withJoinedPackets(rt, [](const std::uint8_t* joined, std::size_t size) -> Acquisitions {
    if (size == 0) return {};
    return MXFAcquisitionMetadataModelParser::parseWithNewParser(joined, size);  // no state shared between calls
  });
}

bool mxf::briefOf(const std::vector<std::uint8_t>& rt, const UserItemQuery& query, Brief& brief) const {
  return withJoinedPackets(rt, [&](const std::uint8_t* joined, std::size_t size) {
    return MXFAcquisitionMetadataModelParser::briefWithNewParser(joined, size, query, brief);
  });
}

std::int32_t mxf::getRotate() {
  parse();
  // The rotation is frame 0's: a damaged frame 0 leaves it unknown, and the clip readable.
  Acquisitions frameZero;
  try {
    frameZero = getAcquisitions(0);
  } catch (...) {
    frameDamageReason();  // throws on what is no damage of the frame
    return -1;
  }
  std::optional<std::uint8_t> code;
  for (const auto& set : frameZero) {
    const auto* user = acquisitionSetAs<UserDefinedAcquisitionMetadata>(set.get());
    if (!user || !same(user->getUdamSetIdentifier(), kRotationSetIdentifier)) continue;
    try {
      const auto& value = user->darkProperty(kRotationItem);
      if (value.size() == 1) code = value[0];
    } catch (const std::exception&) {
      // No rotation item, or one that is not plain bytes: the code stays as it was.
    }
  }
  if (!code || *code > 3) return -1;
  return static_cast<std::int32_t>(*code) * 90;
}

}  // namespace arvo::metadata
