// Position trackers (stream-asking and byte-counting) and the fill-item key check.
#include "arvo/metadata/klv/KLVTrackers.h"

#include "arvo/metadata/klv/KLVUtil.h"

// ---- KLVTeller ----

KLVTeller::KLVTeller(std::istream& stream, KLVHandler* next) : DullKLVFilter(next), stream_(stream) {}

// Takes the position from the stream's buffer. A failed stream, or one without a buffer, gives
// position -1 and gets failbit set.
void KLVTeller::refresh() {
  // The end-of-file bit is masked out, so a stream that was merely read to its end still reports
  // its real offset.
  const std::ios_base::iostate failure = stream_.rdstate() & ~std::ios_base::eofbit;
  std::streambuf* buf = stream_.rdbuf();
  if (failure != std::ios_base::goodbit || buf == nullptr) {
    stream_.setstate(std::ios_base::failbit);
    locator_.setPosition(std::streamoff(-1));
    return;
  }
  // Asking the buffer directly leaves an end-of-file bit untouched.
  locator_.setPosition(buf->pubseekoff(0, std::ios_base::cur, std::ios_base::in));
}

// Drops the locator handed down from upstream, because startDocument gives the next handler this
// filter's own.
void KLVTeller::setLocator(Locator*) {}

void KLVTeller::startDocument(bool accurate) {
  // The locator goes out before the start event, so the next handler already holds it when the
  // document begins.
  handler().setLocator(&locator_);
  DullKLVFilter::startDocument(accurate);
}

// ---- KLVMonitor ----

KLVMonitor::KLVMonitor(KLVHandler* next) : DullKLVFilter(next) {}

void KLVMonitor::advance(std::uint64_t bytes) {
  // Unsigned arithmetic: a misused monitor wraps instead of overflowing.
  const auto now = static_cast<std::uint64_t>(std::streamoff(locator_.position()));
  locator_.setPosition(std::streamoff(static_cast<std::int64_t>(now + bytes)));
}

// Moves the current position by the same distance as the start. With start 100 and position 150, a
// new start of 40 gives position 90; the negative difference works through unsigned wraparound in
// advance.
void KLVMonitor::setStartPosition(std::streampos start) {
  advance(static_cast<std::uint64_t>(std::streamoff(start)) - static_cast<std::uint64_t>(std::streamoff(start_)));
  start_ = start;
}

void KLVMonitor::resetPosition() { locator_.setPosition(std::streamoff(start_)); }

// Sets how many bytes each item's length field takes: kinds 1, 2 and 3 mean fixed fields of 1, 2
// and 4 bytes, while kind 0 means BER, where the size can change from item to item.
void KLVMonitor::setItemLengths(std::uint32_t lengthKind) {
  switch (lengthKind) {
    case 0:
      itemLengthsAreBer_ = true;
      // The enclosing key's length size serves as the first value; lengthForm replaces it for each
      // BER length reported afterwards.
      itemLengthSize_ = keyLengthSize_;
      break;
    case 1:
      itemLengthsAreBer_ = false;
      itemLengthSize_ = 1;
      break;
    case 2:
      itemLengthsAreBer_ = false;
      itemLengthSize_ = 2;
      break;
    case 3:
      itemLengthsAreBer_ = false;
      itemLengthSize_ = 4;
      break;
    // Any other kind keeps the previous setting.
    default: break;
  }
}

// Counts the part of the current value that was not delivered. If 4 bytes of a 10-byte value came
// through valueData, the remaining 6 are added here. Clearing pending_ keeps an enclosing end
// event from counting them again.
void KLVMonitor::endCounted() {
  advance(pending_);
  pending_ = 0;
}

void KLVMonitor::startDocument(bool accurate) {
  // Counting relies on the reported lengths, so a source that cannot report them accurately is
  // refused before any event is forwarded.
  util::require(accurate, "accurate monitoring is possible");
  handler().setLocator(&locator_);
  handler().startDocument(true);
  pending_ = 0;
}

void KLVMonitor::endDocument(bool interrupted) {
  endCounted();
  DullKLVFilter::endDocument(interrupted);
}

// Derives the size of the length field from its first byte: 0x83 means three more bytes, so 4 in
// all, and a short form such as 0x05 is the whole field, so 1. It has to arrive before the start
// event that uses the size.
void KLVMonitor::lengthForm(std::uint8_t form) {
  keyLengthSize_ = (form & 0x80) ? static_cast<std::uint8_t>((form & 0x7F) + 1) : 1;
  if (itemLengthsAreBer_) itemLengthSize_ = keyLengthSize_;
  DullKLVFilter::lengthForm(form);
}

bool KLVMonitor::startIndividualItem(const KLVKey& key, std::uint64_t length) {
  // Key and length field are counted before forwarding, so the next handler sees the position of
  // the value's first byte. With a 4-byte length field this adds 20.
  advance(16u + keyLengthSize_);
  const bool wanted = DullKLVFilter::startIndividualItem(key, length);
  // The whole value is still uncounted. nextChunk and valueData reduce this, and the end event
  // adds the rest, which is the full length when the value was skipped.
  pending_ = length;
  return wanted;
}

void KLVMonitor::endIndividualItem(const KLVKey& key) {
  endCounted();
  DullKLVFilter::endIndividualItem(key);
}

bool KLVMonitor::startLabel(const KLVKey& key) {
  // A label is a bare key, with no length field or value to count.
  advance(16);
  return DullKLVFilter::startLabel(key);
}

bool KLVMonitor::startUniversalSet(const KLVKey& key, std::uint64_t length) {
  advance(16u + keyLengthSize_);
  const bool wanted = DullKLVFilter::startUniversalSet(key, length);
  // Covers a set that is skipped whole. When its items are reported instead, each item start
  // overwrites this and each item end clears it, so the set's end adds nothing twice.
  pending_ = length;
  return wanted;
}

void KLVMonitor::endUniversalSet(const KLVKey& key) {
  endCounted();
  DullKLVFilter::endUniversalSet(key);
}

bool KLVMonitor::startLocalSet(const KLVKey& key, std::uint64_t length, std::uint32_t tagKind,
                               std::uint32_t lengthKind) {
  advance(16u + keyLengthSize_);
  // Tag kinds 0, 1 and 2 give tags of 1, 2 and 4 bytes; another kind keeps the previous size.
  if (tagKind == 0)
    tagSize_ = 1;
  else if (tagKind == 1)
    tagSize_ = 2;
  else if (tagKind == 2)
    tagSize_ = 4;
  // Must follow the advance above and precede the items, whose headers are counted with these
  // sizes.
  setItemLengths(lengthKind);
  const bool wanted = DullKLVFilter::startLocalSet(key, length, tagKind, lengthKind);
  pending_ = length;
  return wanted;
}

void KLVMonitor::endLocalSet(const KLVKey& key) {
  // Stops later length forms, which belong to keys outside this set, from changing the item length
  // size.
  itemLengthsAreBer_ = false;
  endCounted();
  DullKLVFilter::endLocalSet(key);
}

bool KLVMonitor::startLocalSetItem(std::uint32_t tag, std::uint64_t length) {
  // An item header is its tag and length field: a 2-byte tag with a 2-byte length adds 4.
  advance(static_cast<std::uint64_t>(tagSize_) + itemLengthSize_);
  const bool wanted = DullKLVFilter::startLocalSetItem(tag, length);
  pending_ = length;
  return wanted;
}

void KLVMonitor::endLocalSetItem(std::uint32_t tag) {
  endCounted();
  DullKLVFilter::endLocalSetItem(tag);
}

bool KLVMonitor::startFixedLengthPack(const KLVKey& key, std::uint64_t length) {
  advance(16u + keyLengthSize_);
  const bool wanted = DullKLVFilter::startFixedLengthPack(key, length);
  pending_ = length;
  return wanted;
}

void KLVMonitor::endFixedLengthPack(const KLVKey& key) {
  endCounted();
  DullKLVFilter::endFixedLengthPack(key);
}

bool KLVMonitor::startVariableLengthPack(const KLVKey& key, std::uint64_t length, std::uint32_t lengthKind) {
  advance(16u + keyLengthSize_);
  setItemLengths(lengthKind);
  const bool wanted = DullKLVFilter::startVariableLengthPack(key, length, lengthKind);
  pending_ = length;
  return wanted;
}

void KLVMonitor::endVariableLengthPack(const KLVKey& key) {
  itemLengthsAreBer_ = false;
  endCounted();
  DullKLVFilter::endVariableLengthPack(key);
}

bool KLVMonitor::startPackItem(std::uint64_t length) {
  // Pack items carry no tag, so only the length field is counted.
  advance(itemLengthSize_);
  const bool wanted = DullKLVFilter::startPackItem(length);
  pending_ = length;
  return wanted;
}

void KLVMonitor::endPackItem() {
  endCounted();
  DullKLVFilter::endPackItem();
}

bool KLVMonitor::startWrapper(const KLVKey& key, std::uint64_t length, bool simple) {
  advance(16u + keyLengthSize_);
  const bool wanted = DullKLVFilter::startWrapper(key, length, simple);
  pending_ = length;
  return wanted;
}

void KLVMonitor::endWrapper(const KLVKey& key) {
  endCounted();
  DullKLVFilter::endWrapper(key);
}

// The next handler may raise offset to skip bytes of the value; the difference is counted as
// passed over.
bool KLVMonitor::nextChunk(std::uint64_t length, std::uint64_t& offset, std::uint64_t& size, std::uint8_t*& buffer) {
  const std::uint64_t before = offset;
  const bool wanted = DullKLVFilter::nextChunk(length, offset, size, buffer);
  const std::uint64_t skipped = offset - before;
  advance(skipped);
  // With nothing pending but bytes on offer, the value's length is unknown. If the next handler
  // declines it, the distance to its end cannot be counted, so this throws; the message states the
  // condition that has to hold.
  if (pending_ != 0 || size == 0)
    pending_ -= skipped;
  else if (!wanted)
    throw util::assertion_failure("wants value for unknown length");
  return wanted;
}

void KLVMonitor::valueData(const std::uint8_t* bytes, std::uint64_t count) {
  // Counted first, so during the callback the locator already points past these bytes.
  advance(count);
  DullKLVFilter::valueData(bytes, count);
  // Zero pending means an unknown length, and subtracting from it would wrap.
  if (pending_ != 0) pending_ -= count;
}

// ---- KLVFillItemKeyFilter ----

const KLVKey KLVFillItemKeyFilter::fillItemKey{0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x01,
                                               0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00};

KLVFillItemKeyFilter::KLVFillItemKeyFilter(KLVHandler* next, std::uint8_t expectedVersion)
    : DullKLVFilter(next), expectedVersion_(expectedVersion) {}

// Warns at most once per document about a fill key whose version byte, key[7], is unexpected. An
// expected version of 0 accepts both 1 and 2, so version 3 warns; an expected version of 1 makes
// version 2 warn.
void KLVFillItemKeyFilter::check(const KLVKey& key) {
  if (warned_ || !klvKeysEqualIgnoringVersion(key, fillItemKey)) return;
  const std::uint8_t version = key[7];
  const bool unexpected = expectedVersion_ == 0 ? (version != 1 && version != 2) : version != expectedVersion_;
  if (!unexpected) return;
  // Set even without an error handler, so later keys take the early return.
  warned_ = true;
  if (errorHandler_) {
    errorHandler_->warning(klvutil::fill_version_warning_id,
                           "unexpected fill item key version" + klvutil::hexByteSuffix(version));
  }
}

void KLVFillItemKeyFilter::startDocument(bool accurate) {
  warned_ = false;
  DullKLVFilter::startDocument(accurate);
}

bool KLVFillItemKeyFilter::startIndividualItem(const KLVKey& key, std::uint64_t length) {
  check(key);
  return DullKLVFilter::startIndividualItem(key, length);
}

void KLVFillItemKeyFilter::endIndividualItem(const KLVKey& key) {
  // The end key is checked as well; warned_ keeps it from repeating the warning given at the
  // start.
  check(key);
  DullKLVFilter::endIndividualItem(key);
}
