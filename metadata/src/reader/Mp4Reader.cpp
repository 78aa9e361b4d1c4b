// The MP4 clip reader: box walk, the timed metadata track's sample tables, the video track's
// rotation.
#include "reader/Mp4Reader.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "arvo/metadata/Limits.h"
#include "arvo/metadata/mxf/MXFAcquisitionMetadataModelParser.h"
#include "reader/ClipInput.h"

namespace arvo::metadata {

namespace {

constexpr std::uint32_t fourcc(const char (&s)[5]) {
  return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
         (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

// Containers whose payload is a sequence of boxes.
constexpr std::uint32_t kHasSub[] = {fourcc("moov"), fourcc("trak"), fourcc("mdia"), fourcc("minf"),
                                     fourcc("stbl"), fourcc("meta"), fourcc("idat")};
// Boxes whose payload begins with 4 bytes of version and flags ('meta' has its own rule).
constexpr std::uint32_t kFullBox[] = {fourcc("meta"), fourcc("xml "), fourcc("tkhd"), fourcc("LPIF"),
                                      fourcc("ELUT"), fourcc("hdlr"), fourcc("stts"), fourcc("stsc"),
                                      fourcc("stsz"), fourcc("stco"), fourcc("co64")};

template <std::size_t N>
bool contains(const std::uint32_t (&set)[N], std::uint32_t type) {
  return std::find(std::begin(set), std::end(set), type) != std::end(set);
}

// Entries of `entryBytes` each that a table range holds after its `headerBytes`; the stated
// count when it fits, else what fits (never more than the table limit).
std::uint64_t entriesThatFit(std::uint64_t stated, const Index& range, std::uint64_t headerBytes,
                             std::uint64_t entryBytes) {
  const std::uint64_t room = range.size > headerBytes ? (range.size - headerBytes) / entryBytes : 0;
  return std::min({stated, room, limits::kMaxSampleTableEntries});
}

bool seekTo(ClipInput& in, const Index& range) {
  if (range.offset < 0 || range.size == 0) return false;
  if (!in.seek(static_cast<std::uint64_t>(range.offset))) throwFileError();
  return true;
}

}  // namespace

bool isKey(const std::uint8_t* key) { return key[0] == 0x06 && key[1] == 0x0E && key[2] == 0x2B && key[3] == 0x34; }

BoxHeader parseBoxHeader(ClipInput& in) {
  BoxHeader box;
  const std::uint64_t start = in.tell();
  const std::uint32_t size32 = in.u32();
  box.type = in.u32();
  if (size32 == 1) {
    box.size = in.u64();
    box.payload = box.size >= 16 ? box.size - 16 : 0;
    if (box.size < 16) box.size = 0;
  } else if (size32 == 0) {
    box.size = in.size() - start;  // to the end of the clip
    box.payload = box.size - 8;
  } else {
    box.size = size32 >= 8 ? size32 : 0;
    box.payload = size32 >= 8 ? size32 - 8 : 0;
  }
  return box;
}

std::uint32_t Stts(ClipInput& in, const Index& range) {
  if (!seekTo(in, range)) return 0;
  const std::uint64_t count = entriesThatFit(in.u32(), range, 4, 8);
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    total += in.u32();
    in.u32();  // sample delta
    // Beyond this no clip can hold the samples; the caller refuses the count.
    if (total > limits::kMaxFrameCount) return 0xFFFFFFFFu;
  }
  return static_cast<std::uint32_t>(total);
}

std::vector<std::uint32_t> Stsc(ClipInput& in, const Index& range) {
  std::vector<std::uint32_t> out;
  if (!seekTo(in, range)) return out;
  const std::uint64_t count = entriesThatFit(in.u32(), range, 4, 12);
  out.reserve(static_cast<std::size_t>(count * 3));
  for (std::uint64_t i = 0; i < count * 3; ++i) out.push_back(in.u32());
  return out;
}

std::vector<std::uint32_t> Stsz(ClipInput& in, const Index& range) {
  std::vector<std::uint32_t> out;
  if (!seekTo(in, range)) return out;
  const std::uint32_t sampleSize = in.u32();
  const std::uint32_t stated = in.u32();
  if (sampleSize != 0) return {sampleSize};
  const std::uint64_t count = entriesThatFit(stated, range, 8, 4);
  out.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) out.push_back(in.u32());
  return out;
}

std::vector<std::uint64_t> Stco(ClipInput& in, const Index& stco, const Index& co64) {
  std::vector<std::uint64_t> out;
  if (co64.size != 0) {
    if (!seekTo(in, co64)) return out;
    const std::uint64_t count = entriesThatFit(in.u32(), co64, 4, 8);
    out.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) out.push_back(in.u64());
    return out;
  }
  if (!seekTo(in, stco)) return out;
  const std::uint64_t count = entriesThatFit(in.u32(), stco, 4, 4);
  out.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) out.push_back(in.u32());
  return out;
}

mp4::mp4(std::shared_ptr<ByteSource> source, std::uint64_t size) : Mediafile(std::move(source), size) {}

bool mp4::parseHeader() {
  ClipInput& in = input();
  in.seek(0);
  parseBox(fileSize(), 0);
  const std::uint64_t samples = Stts(in, metaTables_[STTS]);
  // A count no clip of this size can hold is not believed: the clip then has no frames.
  frameCount_ = samples <= limits::kMaxFrameCount && samples <= fileSize() / limits::kMinMp4SampleBytes ? samples : 0;
  return true;
}

void mp4::clearHeader() {
  movieFound_ = false;
  handlerType_ = 0;
  currentTables_ = Tables{};
  metaTables_ = Tables{};
  currentTkhd_ = Index{};
  videoTkhd_ = Index{};
  chunkTableLoaded_ = false;
  sampleToChunk_.clear();
  constantSampleSize_ = 0;
  sizeTable_ = EntryTable{};
  chunkTable_ = EntryTable{};
  sizeReader_ = TableReader{};
  chunkReader_ = TableReader{};
  sampleSizes_.clear();
  chunkOffsets_.clear();
  sampleWalked_.clear();
  run_ = 0;
  runFirst_ = 0;
  walkedChunk_ = 0;
  walkedChunkFirst_ = 0;
  Mediafile::clearHeader();
}

void mp4::parseBox(std::uint64_t size, unsigned depth) {
  ClipInput& in = input();
  if (size == 0) return;
  const std::uint64_t levelStart = in.tell();
  size = std::min(size, in.size() - levelStart);
  const std::uint64_t levelEnd = levelStart + size;
  try {
    std::uint64_t total = 0;
    while (total < size) {
      const std::uint64_t boxStart = levelStart + total;
      if (!in.seek(boxStart) || levelEnd - boxStart < 8) return;
      BoxHeader box = parseBoxHeader(in);
      // A box smaller than its header, or one that runs past its container or the clip, ends
      // this level: what it would locate lies outside the clip.
      if (box.size == 0 || box.size > levelEnd - boxStart) return;
      std::uint64_t payload = box.payload;
      const bool isMeta = box.type == fourcc("meta");
      if ((isMeta && depth == 0) || (!isMeta && contains(kFullBox, box.type))) {
        if (payload < 4 || !in.skip(4)) return;
        payload -= 4;
      }
      if (box.type == fourcc("moov")) movieFound_ = true;
      if (contains(kHasSub, box.type)) {
        // Nesting deeper than the limit is skipped, not followed.
        if (depth + 1 < limits::kMaxBoxNesting) {
          if (box.type == fourcc("trak")) {
            currentTkhd_ = Index{};
            currentTables_ = Tables{};
            parseBox(payload, depth + 1);
            if (handlerType_ == fourcc("meta")) {
              metaTables_ = currentTables_;
            } else if (handlerType_ == fourcc("vide")) {
              videoTkhd_ = currentTkhd_;
            }
          } else {
            parseBox(payload, depth + 1);
          }
        }
      } else {
        const std::uint64_t at = in.tell();
        switch (box.type) {
          case fourcc("ELUT"): setIfInside(elutIndex_, at, payload); break;
          case fourcc("LPIF"): setIfInside(lpifIndex_, at, payload); break;
          case fourcc("xml "): setIfInside(nrtIndex_, at, payload); break;
          case fourcc("stts"): setIfInside(currentTables_[STTS], at, payload); break;
          case fourcc("stsc"): setIfInside(currentTables_[STSC], at, payload); break;
          case fourcc("stsz"): setIfInside(currentTables_[STSZ], at, payload); break;
          case fourcc("stco"): setIfInside(currentTables_[STCO], at, payload); break;
          case fourcc("co64"): setIfInside(currentTables_[CO64], at, payload); break;
          case fourcc("tkhd"): setIfInside(currentTkhd_, at - 4, payload + 4); break;
          case fourcc("hdlr"):
            if (payload >= 8) {
              in.skip(4);  // pre-defined
              handlerType_ = in.u32();
            }
            break;
          default: break;
        }
      }
      total += box.size;
    }
  } catch (const std::exception&) {
    // A failed read ends this level; the levels above go on.
  }
  in.seek(std::min(levelEnd, in.size()));
}

std::int32_t mp4::getRotate() {
  parse();
  std::lock_guard<std::mutex> lock(mutex());
  if (videoTkhd_.size == 0 || videoTkhd_.offset < 0) return -1;
  ClipInput& in = input();
  const auto start = static_cast<std::uint64_t>(videoTkhd_.offset);
  if (!in.seek(start)) return -1;
  const std::uint8_t version = in.u8();
  const std::uint64_t matrix = version == 1 ? 52 : 40;
  if (videoTkhd_.size < matrix + 8 || !in.seek(start + matrix)) return -1;
  const std::uint32_t a = in.u32();
  const std::uint32_t b = in.u32();
  struct Entry {
    std::uint32_t a, b;
    std::int32_t degrees;
  };
  static constexpr Entry kRotations[] = {{0x00010000u, 0x00000000u, 0},
                                         {0x00000000u, 0x00010000u, 90},
                                         {0xFFFF0000u, 0x00000000u, 180},
                                         {0x00000000u, 0xFFFF0000u, 270}};
  for (const Entry& e : kRotations) {
    if (e.a == a && e.b == b) return e.degrees;
  }
  return -1;
}

void mp4::loadChunkTables() {
  ClipInput& in = input();
  sampleToChunk_ = Stsc(in, metaTables_[STSC]);
  // Sample sizes: one size for all, or an entry per sample.
  if (seekTo(in, metaTables_[STSZ])) {
    constantSampleSize_ = in.u32();
    const std::uint32_t stated = in.u32();
    if (constantSampleSize_ == 0) {
      sizeTable_ = EntryTable{in.tell(), entriesThatFit(stated, metaTables_[STSZ], 8, 4), 4};
    }
  }
  const Index& co64 = metaTables_[CO64];
  const Index& chunks = co64.size != 0 ? co64 : metaTables_[STCO];
  if (seekTo(in, chunks)) {
    const unsigned width = co64.size != 0 ? 8 : 4;
    const std::uint32_t stated = in.u32();
    chunkTable_ = EntryTable{in.tell(), entriesThatFit(stated, chunks, 4, width), width};
  }
  sampleSizes_.reset(static_cast<std::size_t>(sizeTable_.count));
  chunkOffsets_.reset(static_cast<std::size_t>(chunkTable_.count));
  chunkTableLoaded_ = true;
}

template <class T>
void mp4::readEntries(const EntryTable& table, TableReader& reader, std::size_t first, std::size_t count, T* out) {
  const std::uint8_t* bytes =
      reader.bytes(input(), table.at + first * table.width, count * table.width, table.at + table.count * table.width);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t value = 0;
    for (unsigned k = 0; k < table.width; ++k) value = (value << 8) | bytes[i * table.width + k];
    out[i] = static_cast<T>(value);
  }
}

std::uint64_t mp4::sampleSize(std::uint64_t sample) {
  if (constantSampleSize_ != 0) return constantSampleSize_;
  // Samples past the table take the last entry's size.
  const std::size_t i = static_cast<std::size_t>(std::min<std::uint64_t>(sample, sizeTable_.count - 1));
  return sampleSizes_.slot(i, [this](std::size_t first, std::size_t count, std::uint32_t* out) {
    readEntries(sizeTable_, sizeReader_, first, count, out);
  });
}

std::uint64_t mp4::chunkOffset(std::uint64_t chunk) {
  return chunkOffsets_.slot(static_cast<std::size_t>(chunk),
                            [this](std::size_t first, std::size_t count, std::uint64_t* out) {
                              readEntries(chunkTable_, chunkReader_, first, count, out);
                            });
}

void mp4::releaseFrames(std::uint64_t frame) {
  sampleWalked_.releasePagesBefore(frame);
  sampleSizes_.releasePagesBefore(frame);
  // Frames from the first sample of the chunk walked last on lie in that chunk or later ones.
  if (chunkTableLoaded_ && frame >= walkedChunkFirst_) {
    chunkOffsets_.releasePagesBefore(walkedChunk_);
  }
  Mediafile::releaseFrames(frame);
}

bool mp4::parseFrame(std::uint64_t frame) {
  if (frame >= rtIndex_.size()) return false;
  // Located or looked for by the parse of an earlier frame of the same chunk.
  if (rtIndex_.get(static_cast<std::size_t>(frame)).located()) return true;
  if (sampleWalked_.size() == rtIndex_.size() && sampleWalked_.get(static_cast<std::size_t>(frame))) return true;
  ClipInput& in = input();
  if (!chunkTableLoaded_) loadChunkTables();
  if (sampleToChunk_.size() < 3 || (constantSampleSize_ == 0 && sizeTable_.count == 0) || chunkTable_.count == 0) {
    return false;
  }
  if (sampleWalked_.size() != rtIndex_.size()) sampleWalked_.reset(rtIndex_.size(), false);

  // The sample-to-chunk run that holds the frame; the last run is unbounded. Frames asked for in
  // order resume at the run the previous one was found in.
  const std::size_t runs = sampleToChunk_.size() / 3;
  if (run_ >= runs || frame < runFirst_) {
    run_ = 0;
    runFirst_ = 0;
  }
  std::size_t k = run_;
  std::uint64_t runFirst = runFirst_;
  for (; k + 1 < runs; ++k) {
    const std::uint64_t fc = sampleToChunk_[3 * k];
    const std::uint64_t nextFc = sampleToChunk_[3 * (k + 1)];
    const std::uint64_t spc = sampleToChunk_[3 * k + 1];
    const std::uint64_t length = nextFc > fc ? (nextFc - fc) * spc : 0;
    if (frame - runFirst < length) break;
    runFirst += length;
    ++runSteps_;
  }
  run_ = k;
  runFirst_ = runFirst;
  const std::uint64_t firstChunk = sampleToChunk_[3 * k];
  const std::uint64_t spc = sampleToChunk_[3 * k + 1];
  if (spc == 0 || firstChunk == 0) return false;
  const std::uint64_t chunk = firstChunk + (frame - runFirst) / spc - 1;
  if (chunk >= chunkTable_.count) return false;

  const std::uint64_t chunkFirst = runFirst + spc * ((frame - runFirst) / spc);
  const std::uint64_t chunkEnd = std::min<std::uint64_t>(chunkFirst + spc, rtIndex_.size());
  std::uint64_t sample = chunkFirst;
  std::uint64_t p = chunkOffset(chunk);
  walkedChunk_ = chunk;
  walkedChunkFirst_ = chunkFirst;
  auto sizeOf = [&](std::uint64_t s) { return sampleSize(s); };
  // The chunk's samples are read next (headers now, payloads by the caller): one read for all.
  std::uint64_t span = 0;
  for (std::uint64_t s = sample; s < chunkEnd && span <= limits::kReaderWindowBytes; ++s) span += sizeOf(s);
  in.prefetch(p, span);
  // Only the samples the real-time index holds. A payload that does not lie inside the clip stays
  // not located; a sample header that does not (a cut clip) is a file error for its frame.
  for (; sample < chunkEnd; ++sample) {
    if (p > fileSize() || fileSize() - p < 6 || !in.seek(p)) break;
    const std::uint16_t payloadOffset = in.u16();
    in.u16();
    const std::uint16_t payloadLength = in.u16();
    Index& entry = rtIndex_.slot(static_cast<std::size_t>(sample));
    if (!setIfInside(entry, p + payloadOffset, payloadLength)) entry = Index{};
    sampleWalked_.slot(static_cast<std::size_t>(sample)) = true;
    const std::uint64_t sampleSize = sizeOf(sample);
    if (sampleSize > fileSize() - p) break;
    p += sampleSize;
  }
  // The samples whose headers could not be read stay unwalked: each raises when asked for.
  if (!sampleWalked_.get(static_cast<std::size_t>(frame))) throw std::runtime_error("file error");
  return true;
}

Mediafile::Acquisitions mp4::getAcquisitions(std::uint64_t frame) { return acquisitionsOf(getRT(frame)); }

Mediafile::Acquisitions mp4::acquisitionsOf(const std::vector<std::uint8_t>& rt) const {
  if (rt.empty()) return {};
  return MXFAcquisitionMetadataModelParser::parseWithNewParser(rt.data(), rt.size());  // no state shared between calls
}

bool mp4::briefOf(const std::vector<std::uint8_t>& rt, const UserItemQuery& query, Brief& brief) const {
  return MXFAcquisitionMetadataModelParser::briefWithNewParser(rt.data(), rt.size(), query, brief);
}

}  // namespace arvo::metadata
