// The common base of the MXF and MP4 clip readers: the byte ranges the format parsers locate,
// the lazy header and frame parses under one lock, and the reads of the located bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "arvo/metadata/IReader.h"
#include "arvo/metadata/mxf/MXFAcquisitionMetadataModelParser.h"
#include "arvo/metadata/util/PagedTable.h"

class AcquisitionMetadataObject;

namespace arvo::metadata {

class ClipInput;

class Mediafile : public IReader {
 public:
  using Acquisitions = std::vector<std::shared_ptr<AcquisitionMetadataObject>>;

  // size 0: take the source's size.
  Mediafile(std::shared_ptr<ByteSource> source, std::uint64_t size);
  ~Mediafile() override;
  Mediafile(const Mediafile&) = delete;
  Mediafile& operator=(const Mediafile&) = delete;

  std::uint64_t getFrameCount() override;
  Pavro getPavro(std::uint64_t frame) override;
  std::vector<std::uint8_t> getRT(std::uint64_t frame) override;
  std::vector<std::uint8_t> getBinaryNRT(BinaryNRTItem item) override;
  std::string getNRT() override;

  // getRTIndex and getRT in one call, with the same errors: the frame's range, its bytes into
  // `bytes` (whose room is kept for the next call; empty when the range is not located).
  Index readRT(std::uint64_t frame, std::vector<std::uint8_t>& bytes);

  // Lets go of what the reader keeps for the frames before `frame` (their ranges and the table
  // entries read to find them), for a caller that reads each frame once, in order: its memory then
  // stays bounded however long the clip. A frame asked for again is found again.
  void releaseFramesBefore(std::uint64_t frame);

  // The located ranges; unset when not located.
  virtual Index getRTIndex(std::uint64_t frame);
  virtual Index getBinaryNRTIndex(BinaryNRTItem item);
  virtual Index getNRTIndex();

  // Locates the clip-wide data (frame count, XML, items). Runs under the lock.
  virtual bool parseHeader() = 0;
  // Fills the real-time index entry of one frame. Runs under the lock.
  virtual bool parseFrame(std::uint64_t frame) = 0;
  // The frame's acquisition metadata sets, parsed from its real-time bytes. Faults in the
  // frame's data throw (klvutil::parse_error, util::assertion_failure, std::runtime_error).
  // Each format's is acquisitionsOf(getRT(frame)).
  virtual Acquisitions getAcquisitions(std::uint64_t frame) = 0;
  // The acquisition metadata sets parsed from a frame's real-time bytes (as getRT gives them),
  // with the errors of getAcquisitions. Touches no state of the reader: callable from any thread,
  // beside the reader's own calls.
  virtual Acquisitions acquisitionsOf(const std::vector<std::uint8_t>& rt) const = 0;
  // What acquisitionsOf(rt) would give, in brief (MXFAcquisitionMetadataModelParser::Brief), for
  // a frame whose packet is the usual one: true. False for any other, which the caller then
  // parses with acquisitionsOf; the errors of acquisitionsOf, when the bytes around the packet
  // are faulty. Touches no state of the reader.
  using Brief = MXFAcquisitionMetadataModelParser::Brief;
  using UserItemQuery = MXFAcquisitionMetadataModelParser::UserItemQuery;
  virtual bool briefOf(const std::vector<std::uint8_t>& rt, const UserItemQuery& query, Brief& brief) const = 0;
  // The exposure index and ISO that getPavro gives, taken from sets already parsed.
  static Pavro pavroOf(const Acquisitions& sets);

  // The header parse under the lock, until it has succeeded. Errors of the parse are swallowed:
  // false, and the clip looks empty (no frames, XML or items). A parse that failed because a read
  // of the clip failed is tried again on the next call; one that failed on the clip's bytes
  // themselves is not (the bytes of an open clip do not change), and its answer stays.
  virtual bool parse();
  // The frame parse under the lock; its errors reach the caller.
  virtual bool parse(std::uint64_t frame);

  std::uint64_t fileSize() const { return size_; }

  // Whether the clip could be read: false when the header parse failed or met none of the
  // format's structure, and found no frames (an empty or foreign file, a destroyed header).
  bool readable();

 protected:
  // The header parse of parse(), for a caller that holds the lock.
  bool parseLocked();
  // Reads `index` (a range inside the file) under the lock; bytes a short read leaves are 0.
  std::vector<std::uint8_t> readRange(const Index& index);
  // The same into `bytes` (made its size; its room kept), for a caller that holds the lock.
  void readLocked(const Index& index, std::vector<std::uint8_t>& bytes);
  // The file's bytes; use only under the lock.
  ClipInput& input() { return *input_; }
  std::mutex& mutex() { return mutex_; }

  // Records a range when it lies inside the file; answers whether it did.
  bool setIfInside(Index& target, std::uint64_t offset, std::uint64_t size) const;

  // Forgets what a header parse found (after one that raised an error). Formats that keep state
  // of their own from the header parse clear it too, then call this. Runs under the lock.
  virtual void clearHeader();
  // Releases the frame tables' pages before `frame`. Formats that keep tables of their own by
  // frame release those too, then call this. Runs under the lock.
  virtual void releaseFrames(std::uint64_t frame);
  // Whether the header parse met the format's own structure (not only bytes it could skip).
  virtual bool structureFound() const { return true; }

  std::shared_ptr<ByteSource> source_;
  std::unique_ptr<ClipInput> input_;
  std::uint64_t size_ = 0;
  bool parsed_ = false;
  // Each frame's real-time range; pages made as frames are located.
  util::PagedTable<Index, 1024> rtIndex_;
  Index nrtIndex_;
  Index lpifIndex_;
  Index elutIndex_;
  std::uint64_t frameCount_ = 0;

 private:
  // The header parse failed on the clip's bytes: parse() answers headerAnswer_ without parsing.
  bool headerSettled_ = false;
  bool headerAnswer_ = false;
  std::mutex mutex_;
};

}  // namespace arvo::metadata
