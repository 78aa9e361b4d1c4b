// The value codec of set items.
#include "arvo/metadata/klv/KLVItemCodec.h"

namespace klvutil {

namespace {

// Converts set item values between bytes and numbers, high byte first. The stream readers shown
// here come down to getByte, which raises an assertion failure when no byte can be had, while the
// append functions write into an ItemBytes.
std::uint8_t getByte(std::istream& in) {
  const auto c = in.get();
  util::require(in.good(), "successful get()");
  return static_cast<std::uint8_t>(c);
}

}  // namespace

void inplace::ItemReader::failGet() { throw util::assertion_failure("successful get()"); }

ItemStream::ItemStream() : buf_(nullptr, 0), in_(&buf_) {}

std::istream& ItemStream::over(const std::uint8_t* bytes, std::size_t size) {
  // The buffer now holds the bytes; the stream keeps pointing at buf_.
  buf_.reset(reinterpret_cast<const char*>(bytes), size);
  // Clears the eof and fail bits left by the previous item; otherwise the first read of the new
  // bytes would fail.
  in_.clear();
  return in_;
}

void readUInt8(std::istream& in, std::uint8_t& value) { value = getByte(in); }

void readBoolean(std::istream& in, bool& value) { value = getByte(in) != 0; }

void readUInt16BE(std::istream& in, std::uint16_t& value) {
  const std::uint8_t high = getByte(in);
  const std::uint8_t low = getByte(in);
  // High must be read first: bytes 01 2C give 300.
  value = static_cast<std::uint16_t>(high << 8 | low);
}

void readInt16BE(std::istream& in, std::int16_t& value) {
  std::uint16_t bits = 0;
  readUInt16BE(in, bits);
  // Reinterprets the bit pattern as signed, so FF FE becomes -2.
  value = static_cast<std::int16_t>(bits);
}

void readInt32BE(std::istream& in, std::int32_t& value) {
  std::uint32_t bits = 0;
  readUInt32BE(in, bits);
  value = static_cast<std::int32_t>(bits);
}

// in_avail can return -1 when no more input is expected; that counts as 0, as does a missing
// buffer.
std::uint64_t remainingBytes(std::istream& in) {
  std::streambuf* buf = in.rdbuf();
  if (buf == nullptr) return 0;
  const std::streamsize available = buf->in_avail();
  return available > 0 ? static_cast<std::uint64_t>(available) : 0;
}

std::string decodeText(const ItemBytes& bytes) { return decodeText(bytes.data(), bytes.size()); }

// With clear set the value replaces the contents, otherwise it is added at the end.
void appendUInt16BE(ItemBytes& bytes, std::uint16_t value, bool clear) {
  if (clear) bytes.clear();
  bytes.push_back(static_cast<std::uint8_t>(value >> 8));
  bytes.push_back(static_cast<std::uint8_t>(value));
}

void appendUInt16BE(ItemBytes& bytes, std::int16_t value, bool clear) {
  appendUInt16BE(bytes, static_cast<std::uint16_t>(value), clear);
}

void appendUInt32BE(ItemBytes& bytes, std::uint32_t value, bool clear) {
  if (clear) bytes.clear();
  // Shifts of 24, 16, 8 and 0 put the most significant byte first.
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

void appendUInt32BE(ItemBytes& bytes, std::int32_t value, bool clear) {
  appendUInt32BE(bytes, static_cast<std::uint32_t>(value), clear);
}

}  // namespace klvutil
