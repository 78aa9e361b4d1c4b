// The value codec of set items: big-endian numbers, keys, texts and batches, each item consumed
// whole. Readers take a stream over the item's bytes; writers append to the item's byte vector.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <istream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "arvo/metadata/klv/KLVErrors.h"
#include "arvo/metadata/klv/KLVUtil.h"
#include "arvo/metadata/util/vector_istream.h"

namespace klvutil {

using ItemBytes = std::vector<std::uint8_t>;

// One value from the stream's position; util::assertion_failure "successful get()" when the
// stream runs out (readUInt32BE and readKey are in KLVUtil.h).
void readUInt8(std::istream& in, std::uint8_t& value);
void readBoolean(std::istream& in, bool& value);  // any non-zero byte is true
void readUInt16BE(std::istream& in, std::uint16_t& value);
void readInt16BE(std::istream& in, std::int16_t& value);
void readInt32BE(std::istream& in, std::int32_t& value);

// Bytes the stream still holds after its position (0 when it cannot tell).
std::uint64_t remainingBytes(std::istream& in);

// An input stream over one item's bytes at a time, so that decoding the items of a set sets up
// one stream rather than one per item. The bytes must outlive their use through the stream.
class ItemStream {
 public:
  ItemStream();
  ItemStream(const ItemStream&) = delete;
  ItemStream& operator=(const ItemStream&) = delete;
  // The stream, good and at the first of `bytes`.
  std::istream& over(const ItemBytes& bytes) { return over(bytes.data(), bytes.size()); }
  std::istream& over(const std::uint8_t* bytes, std::size_t size);

 private:
  util::vector_streambuf buf_;
  std::istream in_;
};

// The whole item as one value read by `read(stream, value)`; bytes left over fail with
// util::assertion_failure "valid external length".
template <class T, class Read>
T decodeItem(ItemStream& stream, const std::uint8_t* bytes, std::size_t size, Read&& read) {
  std::istream& in = stream.over(bytes, size);
  T value{};
  read(in, value);
  util::require(remainingBytes(in) == 0, "valid external length");
  return value;
}

template <class T, class Read>
T decodeItem(ItemStream& stream, const ItemBytes& bytes, Read&& read) {
  std::istream& in = stream.over(bytes);
  T value{};
  read(in, value);
  util::require(remainingBytes(in) == 0, "valid external length");
  return value;
}

template <class T, class Read>
T decodeItem(const ItemBytes& bytes, Read&& read) {
  ItemStream stream;
  return decodeItem<T>(stream, bytes, std::forward<Read>(read));
}

// Every byte of the item, in order, as a narrow string; never fails.
std::string decodeText(const ItemBytes& bytes);
inline std::string decodeText(const std::uint8_t* bytes, std::size_t size) {
  return size == 0 ? std::string() : std::string(reinterpret_cast<const char*>(bytes), size);
}

// A batch: element count and element length (unsigned 32-bit, big-endian), then the elements,
// each read by `read` and then padded out to the element length. An element longer than the
// element length fails with "valid vector external length", padding past the end with
// "successful seekg()", a count beyond the bytes with the element reader's "successful get()".
// Room is reserved only for the elements the remaining bytes can hold.
template <class Elements, class Read>
void readBatch(std::istream& in, Elements& elements, Read&& read) {
  using T = typename Elements::value_type;
  std::uint32_t count = 0;
  std::uint32_t elementLength = 0;
  readUInt32BE(in, count);
  readUInt32BE(in, elementLength);
  elements.clear();
  if (count == 0) return;
  if (elementLength > 0) {
    elements.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, remainingBytes(in) / elementLength)));
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::streamoff start = in.tellg();
    T element{};
    read(in, element);
    const std::streamoff consumed = std::streamoff(in.tellg()) - start;
    util::require(start >= 0 && consumed >= 0 && static_cast<std::uint64_t>(consumed) <= elementLength,
                  "valid vector external length");
    if (static_cast<std::uint64_t>(consumed) < elementLength) {
      in.seekg(static_cast<std::streamoff>(elementLength) - consumed, std::ios_base::cur);
      util::require(!in.fail(), "successful seekg()");
    }
    elements.push_back(std::move(element));
  }
}

// The same decoding over an item's bytes in place, without a stream: the same values and the same
// failure texts as the stream readers above.
namespace inplace {

// A read position in one item's bytes.
class ItemReader {
 public:
  ItemReader(const std::uint8_t* bytes, std::size_t size) : begin_(bytes), at_(bytes), end_(bytes + size) {}
  std::size_t left() const { return static_cast<std::size_t>(end_ - at_); }
  std::size_t offset() const { return static_cast<std::size_t>(at_ - begin_); }
  // One byte; "successful get()" when none is left.
  std::uint8_t byte() {
    util::require(at_ != end_, "successful get()");
    return *at_++;
  }
  std::uint16_t u16() {
    if (left() < 2) failGet();
    const auto v = static_cast<std::uint16_t>(at_[0] << 8 | at_[1]);
    at_ += 2;
    return v;
  }
  std::uint32_t u32() {
    if (left() < 4) failGet();
    const std::uint32_t v =
        std::uint32_t{at_[0]} << 24 | std::uint32_t{at_[1]} << 16 | std::uint32_t{at_[2]} << 8 | at_[3];
    at_ += 4;
    return v;
  }
  // n bytes in one read; "successful read()" when fewer are left.
  void bytes(std::uint8_t* dst, std::size_t n) {
    util::require(n <= left(), "successful read()");
    if (n != 0) std::memcpy(dst, at_, n);
    at_ += n;
  }
  // Moves past n bytes; "successful seekg()" when fewer are left.
  void skip(std::uint64_t n) {
    util::require(n <= left(), "successful seekg()");
    at_ += n;
  }

 private:
  [[noreturn]] static void failGet();

  const std::uint8_t* begin_;
  const std::uint8_t* at_;
  const std::uint8_t* end_;
};

inline void readUInt8(ItemReader& in, std::uint8_t& value) { value = in.byte(); }
inline void readBoolean(ItemReader& in, bool& value) { value = in.byte() != 0; }
inline void readUInt16BE(ItemReader& in, std::uint16_t& value) { value = in.u16(); }
inline void readInt16BE(ItemReader& in, std::int16_t& value) { value = static_cast<std::int16_t>(in.u16()); }
inline void readUInt32BE(ItemReader& in, std::uint32_t& value) { value = in.u32(); }
inline void readInt32BE(ItemReader& in, std::int32_t& value) { value = static_cast<std::int32_t>(in.u32()); }
inline void readKey(ItemReader& in, KLVKey& key) { in.bytes(key.data(), key.size()); }

// The whole item as one value read by `read(reader, value)`; "valid external length" for bytes
// left over.
template <class T, class Read>
T decodeItem(const std::uint8_t* bytes, std::size_t size, Read&& read) {
  ItemReader in(bytes, size);
  T value{};
  read(in, value);
  util::require(in.left() == 0, "valid external length");
  return value;
}

// A batch as readBatch above reads it from a stream, with the same failures.
template <class Elements, class Read>
void readBatch(ItemReader& in, Elements& elements, Read&& read) {
  using T = typename Elements::value_type;
  const std::uint32_t count = in.u32();
  const std::uint32_t elementLength = in.u32();
  elements.clear();
  if (count == 0) return;
  if (elementLength > 0) elements.reserve(std::min<std::size_t>(count, in.left() / elementLength));
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t start = in.offset();
    T element{};
    read(in, element);
    const std::size_t consumed = in.offset() - start;
    util::require(consumed <= elementLength, "valid vector external length");
    if (consumed < elementLength) in.skip(elementLength - consumed);
    elements.push_back(std::move(element));
  }
}

}  // namespace inplace

// Append one value, most significant byte first; with `clear` the vector is emptied first.
void appendUInt16BE(ItemBytes& bytes, std::uint16_t value, bool clear);
void appendUInt16BE(ItemBytes& bytes, std::int16_t value, bool clear);
void appendUInt32BE(ItemBytes& bytes, std::uint32_t value, bool clear);
void appendUInt32BE(ItemBytes& bytes, std::int32_t value, bool clear);

// A batch: count, element length, then each element written by `append(bytes, element)`, which
// must add exactly the element length ("valid vector element externalize()").
template <class Elements, class Append>
void appendBatch(ItemBytes& bytes, const Elements& elements, std::uint32_t elementLength, Append&& append, bool clear) {
  util::require(elements.size() <= std::numeric_limits<std::uint32_t>::max(), "valid vector size");
  appendUInt32BE(bytes, static_cast<std::uint32_t>(elements.size()), clear);
  appendUInt32BE(bytes, elementLength, false);
  for (const auto& element : elements) {
    const std::size_t before = bytes.size();
    append(bytes, element);
    util::require(bytes.size() - before == elementLength, "valid vector element externalize()");
  }
}

}  // namespace klvutil
