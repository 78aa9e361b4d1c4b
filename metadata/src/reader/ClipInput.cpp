// Windowed reads of a clip file.
#include "reader/ClipInput.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "arvo/metadata/Limits.h"

namespace arvo::metadata {

// Serves reads at any offset from the source's memory if it has one, else from a single window
// that is refilled when a small range falls outside it. Ranges of half a window or more bypass the
// window and go straight to the caller's buffer. The sequential reads and the big-endian integers
// are built on readAt and move the position by what was really read. TableReader keeps a buffer of
// its own, so table lookups leave the window in place.
void throwFileError() { throw std::runtime_error("file error"); }

ClipInput::ClipInput(std::shared_ptr<ByteSource> source, std::uint64_t size)
    : source_(std::move(source)), size_(size) {}

bool ClipInput::seek(std::uint64_t pos) {
  if (pos > size_) return false;
  pos_ = pos;
  return true;
}

bool ClipInput::skip(std::uint64_t n) {
  // The position never exceeds the size, so this subtraction cannot wrap, whereas pos_ + n could
  // for a huge n.
  if (n > size_ - pos_) return false;
  pos_ += n;
  return true;
}

const std::uint8_t* ClipInput::peek(std::uint64_t offset, std::size_t n, std::size_t& got) {
  got = 0;
  if (!source_ || offset >= size_ || n == 0) return nullptr;
  n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - offset));
  if (const std::uint8_t* memory = source_->data()) {
    got = n;
    return memory + offset;
  }
  if (!inWindow(offset, n)) {
    if (n >= limits::kReaderWindowBytes / 2) return nullptr;
    fillFor(offset, n);
  }
  const std::uint64_t into = offset - windowStart_;
  // After a short fill the window may hold only part of the range or none of it, so the count is
  // cut to what is there.
  got = into < windowLength_ ? static_cast<std::size_t>(std::min<std::uint64_t>(n, windowLength_ - into)) : 0;
  return got != 0 ? window_.data() + into : nullptr;
}

std::size_t ClipInput::readAt(std::uint64_t offset, void* dst, std::size_t n) {
  // What the clip's memory or the window holds of the range (a short window, after a failed
  // read, gives what it holds).
  std::size_t got = 0;
  if (const std::uint8_t* bytes = peek(offset, n, got)) {
    std::memcpy(dst, bytes, got);
    return got;
  }
  // A range of half a window or more that the window does not hold is read on its own.
  if (!source_ || offset >= size_ || n == 0 || source_->data() != nullptr) return 0;
  n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - offset));
  // A small range that gets here was already tried by peek, which filled the window and counted
  // the failure; reading again would repeat both.
  if (n < limits::kReaderWindowBytes / 2 || inWindow(offset, n)) return 0;
  got = source_->readAt(offset, static_cast<std::uint8_t*>(dst), n);
  if (got < n) ++readFailures_;
  return got;
}

void ClipInput::fillFor(std::uint64_t offset, std::size_t n) {
  // A walk that moves backwards (the partitions, last first) gets the window that ends where the
  // current one starts, so that it too reads each byte once.
  const std::uint64_t before =
      windowStart_ >= limits::kReaderWindowBytes ? windowStart_ - limits::kReaderWindowBytes : 0;
  // The range must also end by the current window's start, or the earlier window would not cover
  // it. With a window of W bytes starting at 3W, 100 bytes at 2W + 500 load the window from 2W.
  if (windowLength_ != 0 && offset < windowStart_ && offset >= before && n <= windowStart_ - offset) {
    fill(before);
  } else {
    fill(offset);
  }
}

std::size_t ClipInput::readAside(std::uint64_t offset, void* dst, std::size_t n) {
  if (!source_ || offset >= size_ || n == 0) return 0;
  n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - offset));
  if (source_->data() != nullptr || inWindow(offset, n)) return readAt(offset, dst, n);
  const std::size_t got = source_->readAt(offset, static_cast<std::uint8_t*>(dst), n);
  if (got < n) ++readFailures_;
  return got;
}

const std::uint8_t* TableReader::bytes(ClipInput& in, std::uint64_t offset, std::size_t n, std::uint64_t end) {
  if (offset > in.size() || n > in.size() - offset) throwFileError();
  if (const std::uint8_t* memory = in.memory()) return memory + offset;
  if (offset >= start_ && offset - start_ <= buffer_.size() && n <= buffer_.size() - (offset - start_)) {
    return buffer_.data() + (offset - start_);
  }
  // Reads ahead to the table's end, up to one chunk, but at least the n bytes asked for. For 8
  // bytes at 1000 in a table ending at 5000, that is 4000. Taking min(end, offset) keeps the
  // difference from wrapping when offset lies past end.
  const std::uint64_t want = std::max<std::uint64_t>(
      n, std::min<std::uint64_t>(kChunkBytes, std::min(end, in.size()) - std::min(end, offset)));
  buffer_.resize(static_cast<std::size_t>(want));
  start_ = offset;
  const std::size_t got = in.readAside(offset, buffer_.data(), buffer_.size());
  // Only the bytes asked for must arrive; a short read-ahead is accepted, and the buffer is then
  // cut to what came.
  if (got < n) {
    buffer_.clear();
    throwFileError();
  }
  buffer_.resize(got);
  return buffer_.data();
}

void ClipInput::fill(std::uint64_t offset) {
  if (window_.empty()) window_.resize(limits::kReaderWindowBytes);
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(window_.size(), size_ - offset));
  windowStart_ = offset;
  windowLength_ = source_->readAt(offset, window_.data(), want);
  if (windowLength_ < want) ++readFailures_;
}

void ClipInput::prefetch(std::uint64_t offset, std::uint64_t n) {
  if (!source_ || offset >= size_ || n == 0 || n > limits::kReaderWindowBytes) return;
  n = std::min(n, size_ - offset);
  if (!inWindow(offset, n)) fill(offset);
}

std::size_t ClipInput::read(void* dst, std::size_t n) {
  const std::size_t got = readAt(pos_, dst, n);
  pos_ += got;
  return got;
}

void ClipInput::exact(void* dst, std::size_t n) {
  // On a short read the position has already moved past the bytes that were read.
  if (read(dst, n) != n) throwFileError();
}

std::uint8_t ClipInput::u8() {
  std::uint8_t b = 0;
  exact(&b, 1);
  return b;
}

std::uint16_t ClipInput::u16() {
  std::uint8_t b[2];
  exact(b, 2);
  return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}

std::uint32_t ClipInput::u32() {
  std::uint8_t b[4];
  exact(b, 4);
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

std::uint64_t ClipInput::u64() {
  // The high half is read in its own statement because the operands of | have no fixed order of
  // evaluation.
  const std::uint64_t high = u32();
  return (high << 32) | u32();
}

}  // namespace arvo::metadata
