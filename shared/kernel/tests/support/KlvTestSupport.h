// Builders of KLV bytes, a recording handler, an error handler that records or one that ignores,
// and a stream that cannot seek, for the KLV tests (the includer links the metadata library).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <ios>
#include <streambuf>
#include <string>
#include <vector>

#include "arvo/metadata/klv/KLVHandler.h"
#include "arvo/metadata/klv/KLVKey.h"

namespace klvtest {

using Bytes = std::vector<std::uint8_t>;

// A universal label with the given category (byte 4) and coding (byte 5); `tail` fills byte 15.
inline KLVKey key(std::uint8_t category, std::uint8_t coding, std::uint8_t tail = 0) {
  // Bytes 0 to 3 and 6 to 14 are the same for every key built here, so two keys of equal category
  // and coding differ only in `tail`. RecordingHandler writes just byte 15 into its events, which
  // makes `tail` the way to tell keys apart in a recording.
  return KLVKey{0x06, 0x0E, 0x2B, 0x34, category, coding, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, tail};
}

// Encodes a length in the fewest bytes: 0x7F gives 7F, 0x80 gives 81 80, and 300 gives 82 01 2C.
inline Bytes ber(std::uint64_t length) {
  if (length < 0x80) return {static_cast<std::uint8_t>(length)};
  Bytes digits;
  // Each pass puts the next higher byte in front, which leaves the digits in big-endian order
  // without leading zeros.
  for (std::uint64_t v = length; v; v >>= 8) digits.insert(digits.begin(), static_cast<std::uint8_t>(v));
  // The count is taken before this insertion, so it covers the length digits but not the leading
  // byte itself.
  digits.insert(digits.begin(), static_cast<std::uint8_t>(0x80 | digits.size()));
  return digits;
}

// Big-endian value in exactly `width` bytes: be(0x1234, 4) gives 00 00 12 34, while be(0x1234, 1)
// keeps only 34. The width must not exceed 8, since a larger one would shift a 64-bit value by 64
// bits or more.
inline Bytes be(std::uint64_t value, unsigned width) {
  Bytes out;
  for (unsigned i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * (width - 1 - i))));
  return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes keyBytes(const KLVKey& k) { return Bytes(k.begin(), k.end()); }

// Key, BER length of the value, value.
inline Bytes klv(const KLVKey& k, const Bytes& value) { return cat({keyBytes(k), ber(value.size()), value}); }

// The parentheses select the constructor that takes a count and a value; braces would mean a list
// of two bytes.
inline Bytes filled(std::size_t n, std::uint8_t byte = 0xAB) { return Bytes(n, byte); }

// Records every event as text together with the locator's offset at that moment.
class RecordingHandler : public KLVHandler {
 public:
  std::vector<std::string> events;
  // Parallel to `events`: add() appends to both, so index i in one belongs to index i in the
  // other.
  std::vector<std::int64_t> positions;
  Bytes data;  // every value byte delivered
  // The size of each valueData() call in order; they sum to data.size().
  std::vector<std::uint64_t> pieces;
  // What every start operation returns. The event is recorded whichever value this holds.
  bool answer = true;
  // Optional chunk policy; the default takes the rest of the value in 64 KiB pieces.
  std::function<bool(std::uint64_t, std::uint64_t&, std::uint64_t&, std::uint8_t*&)> chunk;
  // Called after the event and its position are stored, so it can look at events.back().
  std::function<void(const std::string&)> onEvent;
  // Borrowed, not owned: add() reads it at every event, so it must stay valid as long as events
  // arrive.
  Locator* locator = nullptr;

  void setLocator(Locator* l) override {
    // Set before add(), so that the setLocator event already takes its position from the new
    // locator.
    locator = l;
    add("setLocator");
  }
  void startDocument(bool accurate) override { add(std::string("startDocument ") + (accurate ? "true" : "false")); }
  void endDocument(bool interrupted) override { add(std::string("endDocument ") + (interrupted ? "true" : "false")); }
  void lengthForm(std::uint8_t form) override { add("lengthForm " + hex(form)); }
  bool startIndividualItem(const KLVKey& k, std::uint64_t l) override {
    // Key byte in hex, length in decimal: a tail of 5 and a length of 10 read "startIndividualItem
    // 05 10".
    return start("startIndividualItem " + hex(k[15]) + " " + std::to_string(l));
  }
  void endIndividualItem(const KLVKey& k) override { add("endIndividualItem " + hex(k[15])); }
  bool startLabel(const KLVKey& k) override { return start("startLabel " + hex(k[15])); }
  void endLabel(const KLVKey& k) override { add("endLabel " + hex(k[15])); }
  bool startUniversalSet(const KLVKey& k, std::uint64_t l) override {
    return start("startUniversalSet " + hex(k[15]) + " " + std::to_string(l));
  }
  void endUniversalSet(const KLVKey& k) override { add("endUniversalSet " + hex(k[15])); }
  bool startLocalSet(const KLVKey& k, std::uint64_t l, std::uint32_t t, std::uint32_t lk) override {
    return start("startLocalSet " + hex(k[15]) + " " + std::to_string(l) + " " + std::to_string(t) + " " +
                 std::to_string(lk));
  }
  void endLocalSet(const KLVKey& k) override { add("endLocalSet " + hex(k[15])); }
  bool startLocalSetItem(std::uint32_t tag, std::uint64_t l) override {
    return start("startLocalSetItem " + hex(tag) + " " + std::to_string(l));
  }
  void endLocalSetItem(std::uint32_t tag) override { add("endLocalSetItem " + hex(tag)); }
  bool startFixedLengthPack(const KLVKey& k, std::uint64_t l) override {
    return start("startFixedLengthPack " + hex(k[15]) + " " + std::to_string(l));
  }
  void endFixedLengthPack(const KLVKey& k) override { add("endFixedLengthPack " + hex(k[15])); }
  bool startVariableLengthPack(const KLVKey& k, std::uint64_t l, std::uint32_t lk) override {
    return start("startVariableLengthPack " + hex(k[15]) + " " + std::to_string(l) + " " + std::to_string(lk));
  }
  void endVariableLengthPack(const KLVKey& k) override { add("endVariableLengthPack " + hex(k[15])); }
  bool startPackItem(std::uint64_t l) override { return start("startPackItem " + std::to_string(l)); }
  void endPackItem() override { add("endPackItem"); }
  bool startWrapper(const KLVKey& k, std::uint64_t l, bool simple) override {
    return start("startWrapper " + hex(k[15]) + " " + std::to_string(l) + (simple ? " simple" : " complex"));
  }
  void endWrapper(const KLVKey& k) override { add("endWrapper " + hex(k[15])); }
  bool nextChunk(std::uint64_t length, std::uint64_t& offset, std::uint64_t& size, std::uint8_t*& buffer) override {
    // Without a policy the three reference arguments stay as the caller set them.
    return chunk ? chunk(length, offset, size, buffer) : true;
  }
  void valueData(const std::uint8_t* bytes, std::uint64_t count) override {
    data.insert(data.end(), bytes, bytes + count);
    pieces.push_back(count);
  }

  // Events without setLocator/startDocument/endDocument/lengthForm.
  std::vector<std::string> elementEvents() const {
    std::vector<std::string> out;
    for (const auto& e : events) {
      // rfind with position 0 can match only at the start of the text, so this is a prefix test;
      // it is needed because these events carry arguments after their name.
      if (e.rfind("setLocator", 0) == 0 || e.rfind("startDocument", 0) == 0 || e.rfind("endDocument", 0) == 0 ||
          e.rfind("lengthForm", 0) == 0)
        continue;
      out.push_back(e);
    }
    return out;
  }

  // Positions at every event but setLocator and lengthForm, where the trackers may differ (the
  // counting one accounts for a key and its length at the element's start operation).
  std::vector<std::int64_t> comparablePositions() const {
    std::vector<std::int64_t> out;
    // Goes by index because the event text decides whether the position at the same index is kept.
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i] == "setLocator" || events[i].rfind("lengthForm", 0) == 0) continue;
      out.push_back(positions[i]);
    }
    return out;
  }

  // Upper case, padded to at least two digits: 5 gives "05" and 0x8104 gives "8104". Eight digits
  // and the terminator are the longest result, so 16 characters suffice.
  static std::string hex(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X", v);
    return text;
  }

 protected:
  void add(const std::string& e) {
    events.push_back(e);
    // -2 stands for no locator, distinct from the -1 that streams report when they have no
    // position.
    positions.push_back(locator ? std::streamoff(locator->position()) : -2);
    if (onEvent) onEvent(e);
  }
  bool start(const std::string& e) {
    // Recording comes first, so an onEvent callback can still change `answer` for this very
    // operation.
    add(e);
    return answer;
  }
};

// Reads from memory but reports no positions: a stand-in for a pipe.
class NonSeekableStreambuf : public std::streambuf {
 public:
  // The bytes are not copied, so the vector must outlive this buffer and keep its storage. The
  // cast is there because setg() takes non-const pointers; reading does not write through them.
  explicit NonSeekableStreambuf(const Bytes& bytes) {
    char* begin = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
    setg(begin, begin, begin + bytes.size());
  }

 protected:
  // Asking for the current position also comes through here, so tellg() yields -1 as well as any
  // relative seek failing.
  pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override {
    return pos_type(off_type(-1));
  }
  pos_type seekpos(pos_type, std::ios_base::openmode) override { return pos_type(off_type(-1)); }
};

// Collects what an error handler receives.
class RecordingErrorHandler : public KLVErrorHandler {
 public:
  std::vector<std::string> events;
  void setLocator(Locator*) override { events.push_back("setLocator"); }
  void startDocument() override { events.push_back("startDocument"); }
  void endDocument() override { events.push_back("endDocument"); }
  void warning(const klvutil::error_id& id, const std::string& m) override {
    events.push_back("warning " + idText(id) + " " + m);
  }
  void error(const klvutil::error_id& id, const std::string& m) override {
    events.push_back("error " + idText(id) + " " + m);
  }
  void fatalError(const klvutil::error_id& id, const std::string& m) override {
    events.push_back("fatalError " + idText(id) + " " + m);
  }

  // Bytes 1 to 3 as six hex digits, with byte 0 left out: 1, 2 and 10 give "01020A".
  static std::string idText(const klvutil::error_id& id) {
    return RecordingHandler::hex(id[1]) + RecordingHandler::hex(id[2]) + RecordingHandler::hex(id[3]);
  }
};

// Takes every report and does nothing with it.
class SilentErrorHandler : public KLVErrorHandler {
 public:
  // The locator is not kept, so this class holds no state of its own between reports.
  void setLocator(Locator*) override {}
  void startDocument() override {}
  void endDocument() override {}
  void warning(const klvutil::error_id&, const std::string&) override {}
  void error(const klvutil::error_id&, const std::string&) override {}
  void fatalError(const klvutil::error_id&, const std::string&) override {}
};

}  // namespace klvtest
