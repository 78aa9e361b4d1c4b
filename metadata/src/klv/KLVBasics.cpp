// Keys, interface destructors, the forwarding filter and the small read functions.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "arvo/metadata/Limits.h"
#include "arvo/metadata/klv/KLVErrors.h"
#include "arvo/metadata/klv/KLVHandler.h"
#include "arvo/metadata/klv/KLVKey.h"
#include "arvo/metadata/klv/KLVUtil.h"

namespace klvutil {

// Holds the small pieces that the KLV reader and its handlers share: text forms of keys and bytes,
// big-endian and BER reads from a stream, default answers for local set items, and a filter that
// passes events on. The read functions consume bytes as they go and do not put them back on
// failure. In the filter, each forwarding method runs beforeEvent() and then calls the next
// handler, whose answer is returned unchanged.
std::string keyToString(const std::array<std::uint8_t, 16>& key) {
  std::string out;
  // 16 bytes of two digits with 15 dots between them make 47 characters.
  out.reserve(47);
  char digits[4];
  for (std::size_t i = 0; i < key.size(); ++i) {
    std::snprintf(digits, sizeof digits, "%02X", key[i]);
    if (i) out += '.';
    out += digits;
  }
  return out;
}

std::string hexByteSuffix(std::uint8_t byte) {
  char digits[4];
  std::snprintf(digits, sizeof digits, "%02X", byte);
  return std::string(" - 0x") + digits;
}

// Returns the length and its first byte as the form, with 0x01 standing for every short form. For
// example, 0x05 gives {5, 0x01}, and 0x82 0x01 0x00 gives {256, 0x82}.
std::pair<std::uint64_t, std::uint8_t> readBERLength(std::istream& in, KLVErrorHandler* errorHandler) {
  char first = 0;
  in.read(&first, 1);
  parse_assert(in.good(), stream_error_id, "unsuccessful read()", errorHandler);
  const auto byte = static_cast<std::uint8_t>(first);
  if (byte < 0x80) return {byte, 0x01};
  const unsigned n = byte & 0x7Fu;
  // 0x80 announces no length bytes (the indefinite form) and is refused. The upper limit must stay
  // at 8 or below, since it also protects the 8-byte array and the 64-bit result.
  if (n == 0 || n > arvo::metadata::limits::kMaxBerLengthBytes) {
    parse_fail(ber_length_error_id, "invalid BER long form" + hexByteSuffix(byte), errorHandler);
  }
  unsigned char bytes[8];
  in.read(reinterpret_cast<char*>(bytes), n);
  parse_assert(in.good(), stream_error_id, "unsuccessful read()", errorHandler);
  std::uint64_t length = 0;
  // The most significant byte comes first: 0x01 0x00 gives 1, then (1 << 8) | 0 = 256. Leading
  // zero bytes are accepted.
  for (unsigned i = 0; i < n; ++i) length = (length << 8) | bytes[i];
  return {length, byte};
}

std::pair<std::uint64_t, std::uint8_t> readBERLength(std::istream& in, std::uint64_t available,
                                                     KLVErrorHandler* errorHandler) {
  auto result = readBERLength(in, errorHandler);
  // The length is compared only after it was read, so on failure the stream already stands behind
  // the length field.
  parse_assert(result.first <= available, length_error_id, "BER length exceeds the data available", errorHandler);
  return result;
}

void readKey(std::istream& in, KLVKey& key) {
  in.read(reinterpret_cast<char*>(key.data()), static_cast<std::streamsize>(key.size()));
  util::require(in.good(), "successful read()");
}

void readUInt32BE(std::istream& in, std::uint32_t& value) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const auto c = in.get();
    // Checked before c is used, because get() returns the end-of-file value on failure and its low
    // byte would pass for data.
    util::require(in.good(), "successful get()");
    v = (v << 8) | static_cast<std::uint8_t>(c);
  }
  // Assigned only once all four bytes are in, so a failed read leaves the caller's value
  // untouched. The bytes 00 00 01 02 give 258.
  value = v;
}

int fillItemVersionIndex() {
  // xalloc hands out a new index on each call, so it is kept: whoever sets the fill-item version
  // on a stream and the reader that fetches it must use the same slot.
  static const int index = std::ios_base::xalloc();  // thread-safe one-time initialisation
  return index;
}

}  // namespace klvutil

Locator::~Locator() = default;
KLVHandler::~KLVHandler() = default;

// By default no item is taken in place; a handler that can use the bytes directly overrides this.
bool KLVHandler::localSetItemInPlace(std::uint32_t, const std::uint8_t*, std::uint64_t) { return false; }
bool KLVHandler::takesLocalSetItemRuns() const { return false; }
// Offers the items in order and stops at the first refusal, so the result is also the index of the
// first item not taken: if the third of five is refused, it returns 2.
std::size_t KLVHandler::localSetItemsInPlace(const KLVLocalSetItem* items, std::size_t count) {
  std::size_t taken = 0;
  while (taken < count && localSetItemInPlace(items[taken].tag, items[taken].value, items[taken].length)) ++taken;
  return taken;
}
KLVErrorHandler::~KLVErrorHandler() = default;

// A filter without a next handler fails here, at the first event, rather than when it is built.
KLVHandler& DullKLVFilter::handler() const {
  util::require(next_ != nullptr, "handler is present");
  return *next_;
}

void DullKLVFilter::setLocator(Locator* locator) {
  // The hook runs before handler() is evaluated, here and in the methods below, so whatever it
  // does is done before the next handler sees the event.
  beforeEvent();
  handler().setLocator(locator);
}
void DullKLVFilter::startDocument(bool accurate) {
  beforeEvent();
  handler().startDocument(accurate);
}
void DullKLVFilter::endDocument(bool interrupted) {
  beforeEvent();
  handler().endDocument(interrupted);
}
void DullKLVFilter::lengthForm(std::uint8_t form) {
  beforeEvent();
  handler().lengthForm(form);
}
bool DullKLVFilter::startIndividualItem(const KLVKey& key, std::uint64_t length) {
  beforeEvent();
  return handler().startIndividualItem(key, length);
}
void DullKLVFilter::endIndividualItem(const KLVKey& key) {
  beforeEvent();
  handler().endIndividualItem(key);
}
bool DullKLVFilter::startLabel(const KLVKey& key) {
  beforeEvent();
  return handler().startLabel(key);
}
void DullKLVFilter::endLabel(const KLVKey& key) {
  beforeEvent();
  handler().endLabel(key);
}
bool DullKLVFilter::startUniversalSet(const KLVKey& key, std::uint64_t length) {
  beforeEvent();
  return handler().startUniversalSet(key, length);
}
void DullKLVFilter::endUniversalSet(const KLVKey& key) {
  beforeEvent();
  handler().endUniversalSet(key);
}
bool DullKLVFilter::startLocalSet(const KLVKey& key, std::uint64_t length, std::uint32_t tagKind,
                                  std::uint32_t lengthKind) {
  beforeEvent();
  return handler().startLocalSet(key, length, tagKind, lengthKind);
}
void DullKLVFilter::endLocalSet(const KLVKey& key) {
  beforeEvent();
  handler().endLocalSet(key);
}
bool DullKLVFilter::startLocalSetItem(std::uint32_t tag, std::uint64_t length) {
  beforeEvent();
  return handler().startLocalSetItem(tag, length);
}
void DullKLVFilter::endLocalSetItem(std::uint32_t tag) {
  beforeEvent();
  handler().endLocalSetItem(tag);
}
bool DullKLVFilter::startFixedLengthPack(const KLVKey& key, std::uint64_t length) {
  beforeEvent();
  return handler().startFixedLengthPack(key, length);
}
void DullKLVFilter::endFixedLengthPack(const KLVKey& key) {
  beforeEvent();
  handler().endFixedLengthPack(key);
}
bool DullKLVFilter::startVariableLengthPack(const KLVKey& key, std::uint64_t length, std::uint32_t lengthKind) {
  beforeEvent();
  return handler().startVariableLengthPack(key, length, lengthKind);
}
void DullKLVFilter::endVariableLengthPack(const KLVKey& key) {
  beforeEvent();
  handler().endVariableLengthPack(key);
}
bool DullKLVFilter::startPackItem(std::uint64_t length) {
  beforeEvent();
  return handler().startPackItem(length);
}
void DullKLVFilter::endPackItem() {
  beforeEvent();
  handler().endPackItem();
}
bool DullKLVFilter::startWrapper(const KLVKey& key, std::uint64_t length, bool simple) {
  beforeEvent();
  return handler().startWrapper(key, length, simple);
}
void DullKLVFilter::endWrapper(const KLVKey& key) {
  beforeEvent();
  handler().endWrapper(key);
}
bool DullKLVFilter::nextChunk(std::uint64_t length, std::uint64_t& offset, std::uint64_t& size, std::uint8_t*& buffer) {
  beforeEvent();
  // offset, size and buffer are references handed straight through, so the next handler's choices
  // reach the caller directly.
  return handler().nextChunk(length, offset, size, buffer);
}
void DullKLVFilter::valueData(const std::uint8_t* bytes, std::uint64_t count) {
  beforeEvent();
  // The pointer is passed on without a copy, so the next handler sees the caller's own bytes.
  handler().valueData(bytes, count);
}
