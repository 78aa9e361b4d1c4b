// Positioned, windowed reads of a clip file for the clip readers: small reads near each other
// are served from one reused window, so a walk in file order reads each byte once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "arvo/metadata/ByteSource.h"

namespace arvo::metadata {

class ClipInput {
 public:
  // size: the clip's size; nothing at or past it is read.
  ClipInput(std::shared_ptr<ByteSource> source, std::uint64_t size);

  std::uint64_t size() const { return size_; }
  std::uint64_t tell() const { return pos_; }
  // Any position up to the size; false (position unchanged) beyond it.
  bool seek(std::uint64_t pos);
  // Moves forward n bytes; false (position unchanged) when that passes the size.
  bool skip(std::uint64_t n);
  // Bytes left after the position.
  std::uint64_t remaining() const { return size_ - pos_; }

  // Copies up to n bytes at the position and moves past them; answers the count (short at the
  // end of the clip or on a read error).
  std::size_t read(void* dst, std::size_t n);
  // Copies up to n bytes at offset without moving the position.
  std::size_t readAt(std::uint64_t offset, void* dst, std::size_t n);
  // The bytes readAt would copy, in place (in the clip's memory or the window, filled as readAt
  // fills it; `got` of them, 0 and null for none), valid until the next read. Null for a range of
  // half a window or more that the window does not hold: readAt reads such a range on its own.
  const std::uint8_t* peek(std::uint64_t offset, std::size_t n, std::size_t& got);

  // As readAt, but a range the window does not hold is read on its own, leaving the window as it
  // is: for tables read now and then in the middle of a walk elsewhere in the clip.
  std::size_t readAside(std::uint64_t offset, void* dst, std::size_t n);
  // The clip's bytes when the source holds them in memory; null otherwise.
  const std::uint8_t* memory() const { return source_ ? source_->data() : nullptr; }

  // Makes the window hold [offset, offset + n) when that fits in it, so that reads inside the
  // range that follow (in any order) need no further read. No effect for a larger range.
  void prefetch(std::uint64_t offset, std::uint64_t n);
  // Whether reads inside [offset, offset + n) need no further read: the clip is in memory or the
  // window holds the range.
  bool holds(std::uint64_t offset, std::uint64_t n) const { return memory() != nullptr || inWindow(offset, n); }

  // Big-endian integers at the position; std::runtime_error "file error" on a short read.
  std::uint8_t u8();
  std::uint16_t u16();
  std::uint32_t u32();
  std::uint64_t u64();
  // Exactly n bytes or std::runtime_error "file error".
  void exact(void* dst, std::size_t n);

  // Reads so far that the byte source answered short although the bytes lie inside the clip (a
  // failed read, not the end of the clip): what such a read was for may succeed on another try.
  std::uint64_t readFailures() const { return readFailures_; }

 private:
  bool inWindow(std::uint64_t offset, std::uint64_t n) const {
    return offset >= windowStart_ && offset - windowStart_ <= windowLength_ &&
           n <= windowLength_ - (offset - windowStart_);
  }
  void fill(std::uint64_t offset);
  // Fills the window for a read of n bytes at offset that it does not hold.
  void fillFor(std::uint64_t offset, std::size_t n);

  std::shared_ptr<ByteSource> source_;
  std::uint64_t size_;
  std::uint64_t pos_ = 0;
  std::vector<std::uint8_t> window_;
  std::uint64_t windowStart_ = 0;
  std::size_t windowLength_ = 0;
  std::uint64_t readFailures_ = 0;
};

// Reads of one table of the clip (index entries, sample sizes) made now and then in the middle of
// a walk elsewhere: served in place from a clip held in memory, else from up to 32 KB of the
// table read aside at a time, so that the clip's window stays where the walk is.
class TableReader {
 public:
  static constexpr std::size_t kChunkBytes = 32768;
  // Bytes [offset, offset + n) of a table that ends at `end`; std::runtime_error "file error"
  // when they cannot all be read.
  const std::uint8_t* bytes(ClipInput& in, std::uint64_t offset, std::size_t n, std::uint64_t end);

 private:
  std::uint64_t start_ = 0;
  std::vector<std::uint8_t> buffer_;
};

[[noreturn]] void throwFileError();

}  // namespace arvo::metadata
