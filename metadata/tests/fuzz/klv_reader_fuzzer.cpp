// Fuzz target: the generic KLV reader over arbitrary bytes with a handler that reads everything,
// once over a seekable memory stream, once over a stream that cannot seek and once over the bytes
// in memory without a stream. When the runs succeed they must report the same events at the same
// positions; the run over the bytes must succeed exactly when the seekable one does. Three more
// runs over the bytes, taking whole values without positions, one of them taking local set items
// offered in place (those with even tags) one at a time and one taking them in runs, must agree
// with each other.
#include <cstdint>
#include <cstdlib>
#include <istream>
#include <streambuf>
#include <vector>

#include "KlvTestSupport.h"
#include "arvo/metadata/klv/GenericKLVReader.h"
#include "arvo/metadata/klv/KLVUtil.h"
#include "arvo/metadata/util/vector_istream.h"

namespace {

// Answers true everywhere; takes values in 64 KiB pieces, through its own small buffer, or with
// a skipped first byte, in turn (or whole values only). Keeps a digest of the events and their
// positions (or of the events only).
class ReadEverything : public KLVHandler {
 public:
  ReadEverything() = default;
  ReadEverything(bool wholeValues, bool takeInPlace, bool takeRuns = false)
      : whole_(wholeValues), takeInPlace_(takeInPlace), takeRuns_(takeRuns) {}

  std::uint64_t digest = 1469598103934665603ull;
  std::uint64_t valueBytes = 0;

  void setLocator(Locator* locator) override { locator_ = locator; }
  void startDocument(bool) override { note(1); }
  void endDocument(bool interrupted) override { note(2 + interrupted); }
  void lengthForm(std::uint8_t form) override { mix(form); }
  bool startIndividualItem(const KLVKey& key, std::uint64_t length) override { return start(10, key, length); }
  void endIndividualItem(const KLVKey&) override { note(11); }
  bool startLabel(const KLVKey& key) override { return start(12, key, 0); }
  void endLabel(const KLVKey&) override { note(13); }
  bool startUniversalSet(const KLVKey& key, std::uint64_t length) override { return start(14, key, length); }
  void endUniversalSet(const KLVKey&) override { note(15); }
  bool startLocalSet(const KLVKey& key, std::uint64_t length, std::uint32_t tagKind,
                     std::uint32_t lengthKind) override {
    mix(tagKind * 4 + lengthKind);
    return start(16, key, length);
  }
  void endLocalSet(const KLVKey&) override { note(17); }
  bool startLocalSetItem(std::uint32_t tag, std::uint64_t length) override {
    mix(tag);
    mix(length);
    note(18);
    return true;
  }
  void endLocalSetItem(std::uint32_t) override { note(19); }
  bool startFixedLengthPack(const KLVKey& key, std::uint64_t length) override { return start(20, key, length); }
  void endFixedLengthPack(const KLVKey&) override { note(21); }
  bool startVariableLengthPack(const KLVKey& key, std::uint64_t length, std::uint32_t lengthKind) override {
    mix(lengthKind);
    return start(22, key, length);
  }
  void endVariableLengthPack(const KLVKey&) override { note(23); }
  bool startPackItem(std::uint64_t length) override {
    mix(length);
    note(24);
    return true;
  }
  void endPackItem() override { note(25); }
  bool startWrapper(const KLVKey& key, std::uint64_t length, bool simple) override {
    mix(simple);
    return start(26, key, length);
  }
  void endWrapper(const KLVKey&) override { note(27); }

  bool localSetItemInPlace(std::uint32_t tag, const std::uint8_t* value, std::uint64_t length) override {
    if (!takeInPlace_ || tag % 2 != 0) return false;
    startLocalSetItem(tag, length);
    valueData(value, length);
    endLocalSetItem(tag);
    return true;
  }

  bool takesLocalSetItemRuns() const override { return takeRuns_; }

  bool nextChunk(std::uint64_t, std::uint64_t& offset, std::uint64_t& size, std::uint8_t*& buffer) override {
    if (whole_) return true;
    switch (turn_++ % 3) {
      case 0: break;
      case 1:
        buffer = own_;
        if (size > sizeof own_) size = sizeof own_;
        break;
      default:
        if (size > 1) {
          offset += 1;
          size -= 1;
        }
        break;
    }
    return true;
  }
  void valueData(const std::uint8_t* bytes, std::uint64_t count) override {
    for (std::uint64_t i = 0; i < count; ++i) mix(bytes[i]);
    valueBytes += count;
  }

 private:
  void mix(std::uint64_t v) { digest = (digest ^ v) * 1099511628211ull; }
  void note(std::uint64_t event) {
    mix(event);
    if (!whole_) mix(locator_ ? static_cast<std::uint64_t>(std::streamoff(locator_->position())) : 0);
  }
  bool start(std::uint64_t event, const KLVKey& key, std::uint64_t length) {
    for (auto b : key) mix(b);
    mix(length);
    note(event);
    return true;
  }

  Locator* locator_ = nullptr;
  bool whole_ = false;
  bool takeInPlace_ = false;
  bool takeRuns_ = false;
  unsigned turn_ = 0;
  std::uint8_t own_[4096];
};

using CountingErrors = klvtest::SilentErrorHandler;

using PipeBuf = klvtest::NonSeekableStreambuf;

// Runs the reader; a parse error is an answer, anything else escapes and fails the target.
bool parse(std::istream& in, ReadEverything& handler, std::uint8_t fillVersion) {
  CountingErrors errors;
  GenericKLVReader reader;
  reader.setHandler(&handler);
  reader.setErrorHandler(&errors);
  in.iword(klvutil::fillItemVersionIndex()) = fillVersion;
  try {
    reader.parse(in, std::streampos(std::streamoff(0)));
    return true;
  } catch (const klvutil::parse_error&) {
    return false;
  }
}

// The run over the bytes in place (expected fill item version 0).
bool parseBytes(const std::vector<std::uint8_t>& bytes, ReadEverything& handler) {
  CountingErrors errors;
  GenericKLVReader reader;
  reader.setHandler(&handler);
  reader.setErrorHandler(&errors);
  try {
    reader.parse(bytes.data(), bytes.size());
    return true;
  } catch (const klvutil::parse_error&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  const std::uint8_t fillVersion = size ? data[size - 1] % 4 : 0;

  ReadEverything seekable;
  util::vector_istream memory(bytes);
  const bool seekableOk = parse(memory, seekable, fillVersion);

  ReadEverything piped;
  PipeBuf buf(bytes);
  std::istream pipe(&buf);
  const bool pipedOk = parse(pipe, piped, fillVersion);

  ReadEverything inPlace;
  const bool inPlaceOk = parseBytes(bytes, inPlace);

  if (seekable.valueBytes > size || piped.valueBytes > size || inPlace.valueBytes > size) std::abort();
  if (seekableOk && pipedOk && seekable.digest != piped.digest) std::abort();
  if (inPlaceOk != seekableOk || (inPlaceOk && inPlace.digest != seekable.digest)) std::abort();

  ReadEverything events(true, false);
  ReadEverything taker(true, true);
  ReadEverything runs(true, true, true);
  const bool eventsOk = parseBytes(bytes, events);
  if (parseBytes(bytes, taker) != eventsOk || taker.digest != events.digest || taker.valueBytes != events.valueBytes) {
    std::abort();
  }
  if (parseBytes(bytes, runs) != eventsOk || runs.digest != events.digest || runs.valueBytes != events.valueBytes) {
    std::abort();
  }
  return 0;
}
