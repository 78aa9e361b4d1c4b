// The KLV element kinds and how each parses its length, items and value.
#include "arvo/metadata/klv/KLVElement.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "arvo/metadata/Limits.h"
#include "arvo/metadata/klv/KLVUtil.h"

using arvo::metadata::limits::kKlvValueBlockBytes;
using arvo::metadata::limits::kMaxKlvSetNesting;
using arvo::metadata::limits::kMaxKlvSkipStep;
using klvutil::parse_error;

namespace {

// Parses one KLV element whose key has already been read, and reports it to a handler as start,
// value and end calls. kindOf picks the kind from the key, create or make builds it, and parse
// does the rest; a universal set's parse calls make again for its children. Apart from labels,
// each kind reads its length, checks it with checkValueFits and calls its start method, whose
// answer decides between reading and skipping. Nested elements share one KLVRunState, so whatever
// consumes input must also move run_.position, or the end checks of the enclosing sets fail.
constexpr std::int64_t kMaxOffset = std::numeric_limits<std::int64_t>::max();

bool hasUniversalLabelPrefix(const KLVKey& key) {
  static constexpr std::uint8_t kPrefix[4] = {0x06, 0x0E, 0x2B, 0x34};
  return std::memcmp(key.data(), kPrefix, sizeof kPrefix) == 0;  // one 4-byte compare
}

[[noreturn]] void throwLengthError(const char* message) { throw parse_error(message, klvutil::length_error_id); }

// One text serves each way a universal set's length can fail: a child that overruns it, a walk
// that misses its end, and a locator that gives a negative position.
constexpr const char* kUniversalSetLength = "incorrect universal set length";
constexpr const char* kLocalSetLength = "incorrect local set length";
constexpr const char* kPackLength = "incorrect variable length pack length";

// Restores the run's container bookkeeping when a universal set's walk ends.
class ContainerScope {
 public:
  // The old limit and container are saved in the initialiser list, before the body overwrites
  // them. From here checkValueFits measures children against this set's end instead of the outer
  // one.
  ContainerScope(KLVRunState& run, std::int64_t end) : run_(run), limit_(run.limit), kind_(run.container) {
    run.limit = end;
    run.container = KLVRunState::Container::UniversalSet;
    ++run.depth;
  }
  // Runs on a throw from a child as well, so the run gets back the outer limit, container and
  // depth however the walk ends.
  ~ContainerScope() {
    run_.limit = limit_;
    run_.container = kind_;
    --run_.depth;
  }
  ContainerScope(const ContainerScope&) = delete;
  ContainerScope& operator=(const ContainerScope&) = delete;

 private:
  KLVRunState& run_;
  std::int64_t limit_;
  KLVRunState::Container kind_;
};

}  // namespace

namespace klvutil {

// Byte 5 holds the coding: bits 0 to 2 must be 3, bits 3 and 4 give the tag size, bits 5 and 6 the
// length kind, and bit 7 must be clear. For 0x53 the tag bits are 2 and the length bits 2, so
// tagKind is 1 and lengthKind 2: two-byte tags with two-byte lengths. Tag bits 01b are rejected.
void localSetCoding(const KLVKey& key, std::uint32_t& tagKind, std::uint32_t& lengthKind) {
  util::require(hasUniversalLabelPrefix(key) && key[4] == 0x02, "valid local set key");
  const std::uint8_t b = key[5];
  const unsigned tagBits = (b >> 3) & 3u;
  if ((b & 7u) != 3u || (b & 0x80u) != 0 || tagBits == 1u) {
    throw parse_error("invalid local set type" + hexByteSuffix(b), key_error_id);
  }
  tagKind = tagBits == 0 ? 0u : tagBits - 1u;  // 00b: 1 byte, 10b: 2 bytes, 11b: 4 bytes
  lengthKind = (b >> 5) & 3u;
}

// The four accepted bytes differ in bits 5 and 6 alone, and the result uses the numbering that
// readItemLength takes. kindOf tests just the low three bits, so a key with 0x0C there becomes a
// pack and is refused here, with a parse_error.
std::uint32_t variableLengthPackCoding(const KLVKey& key) {
  util::require(hasUniversalLabelPrefix(key) && key[4] == 0x02, "valid variable length pack key");
  switch (key[5]) {
    case 0x04: return 0;
    case 0x24: return 1;
    case 0x44: return 2;
    case 0x64: return 3;
    default: throw parse_error("invalid variable length pack type" + hexByteSuffix(key[5]), key_error_id);
  }
}

// KLVWrapper::parse calls this before startWrapper, so a wrapper with an unknown byte 5 throws
// before the handler hears of it.
bool wrapperIsSimple(const KLVKey& key) {
  util::require(hasUniversalLabelPrefix(key) && key[4] == 0x03, "valid wrapper key");
  if (key[5] == 0x01) return true;
  if (key[5] == 0x02) return false;
  throw parse_error("invalid wrapper type" + hexByteSuffix(key[5]), key_error_id);
}

}  // namespace klvutil

namespace {

enum class Kind { IndividualItem, UniversalSet, LocalSet, VariableLengthPack, FixedLengthPack, Wrapper, Label };

// The element kind that the key's bytes 4 and 5 select; parse_error for any other key.
Kind kindOf(const KLVKey& key) {
  if (!hasUniversalLabelPrefix(key)) {
    throw parse_error("invalid SMPTE key - " + klvutil::keyToString(key), klvutil::key_error_id);
  }
  switch (key[4]) {
    case 0x01: return Kind::IndividualItem;
    case 0x02:
      // The mask drops the upper bits, which hold the tag and length coding of local sets and
      // packs. A local set key with 0x53 gives 3 here, as does one with 0x13.
      switch (key[5] & 7u) {
        case 1: return Kind::UniversalSet;
        case 3: return Kind::LocalSet;
        case 4: return Kind::VariableLengthPack;
        case 5: return Kind::FixedLengthPack;
        default: break;
      }
      break;
    case 0x03: return Kind::Wrapper;
    case 0x04: return Kind::Label;
    default: break;
  }
  throw parse_error("unimplemented SMPTE KLV coding - " + klvutil::keyToString(key), klvutil::key_error_id);
}

// Every kind fits the same room: none adds members to the element.
template <class Element>
constexpr bool fitsStorage() {
  // make builds elements by placement new in a KLVElementStorage, so an element larger or more
  // strictly aligned than that would overrun or misalign the buffer. The static_assert turns such
  // a change into a build error; a new kind has to be added to it.
  return sizeof(Element) <= sizeof(KLVElementStorage) && alignof(Element) <= alignof(KLVElementStorage);
}
static_assert(fitsStorage<KLVIndividualItem>() && fitsStorage<KLVUniversalSet>() && fitsStorage<KLVLocalSet>() &&
              fitsStorage<KLVVariableLengthPack>() && fitsStorage<KLVFixedLengthPack>() && fitsStorage<KLVWrapper>() &&
              fitsStorage<KLVLabel>());

}  // namespace

KLVInput::~KLVInput() = default;

// A read that ends exactly at the last byte leaves the stream good, so false means that fewer than
// n bytes arrived or that the stream had already failed.
bool KLVStreamInput::read(void* dst, std::uint64_t n) {
  stream_.read(static_cast<char*>(dst), static_cast<std::streamsize>(n));
  return stream_.good();
}

void KLVStreamInput::skip(std::uint64_t step) {
  if (seekable_) {
    // Only eofbit is dropped. An earlier failbit or badbit stays, makes seekg do nothing, and is
    // caught by the check that follows.
    if (stream_.rdstate() & std::ios_base::eofbit) stream_.clear(stream_.rdstate() & ~std::ios_base::eofbit);
    stream_.seekg(static_cast<std::streamoff>(step), std::ios_base::cur);
    klvutil::parse_assert(stream_.good(), klvutil::stream_error_id, "unsuccessful seekg()");
  } else {
    stream_.ignore(static_cast<std::streamsize>(step));
    // An ignore that consumed all step bytes has succeeded even if it also met the end of the
    // stream, so eofbit is cleared for the check below. With a smaller count the bit stays and the
    // skip throws.
    if ((stream_.rdstate() & std::ios_base::eofbit) && static_cast<std::uint64_t>(stream_.gcount()) == step) {
      stream_.clear(stream_.rdstate() & ~std::ios_base::eofbit);
    }
    klvutil::parse_assert(stream_.good(), klvutil::stream_error_id, "unsuccessful ignore()");
  }
}

bool KLVMemoryInput::read(void* dst, std::uint64_t n) {
  // position_ never exceeds size_, so the subtraction cannot wrap, and a huge n is refused without
  // computing position_ + n.
  if (!good_ || n > size_ - position_) {
    // As a stream: what is there is consumed, and the input is no longer good.
    position_ = size_;
    good_ = false;
    return false;
  }
  // The guard keeps memcpy from being called with a null pointer when there is nothing to copy;
  // the language forbids that even for a count of zero.
  if (n != 0) std::memcpy(dst, data_ + position_, static_cast<std::size_t>(n));
  position_ += static_cast<std::size_t>(n);
  return true;
}

// Lends a pointer into the held bytes instead of copying them. A refusal changes neither position_
// nor good_, unlike a failed read, so the caller can still try another way.
const std::uint8_t* KLVMemoryInput::take(std::uint64_t n) {
  if (!good_ || n > size_ - position_) return nullptr;
  const std::uint8_t* at = data_ + position_;
  position_ += static_cast<std::size_t>(n);
  return at;
}

void KLVMemoryInput::skip(std::uint64_t n) {
  // As a seekable stream: a seek past the end fails and moves nothing.
  if (!good_ || n > size_ - position_) {
    // The position stays put, but the input is marked bad, so later reads, takes and skips fail
    // too.
    good_ = false;
    throw parse_error("unsuccessful seekg()", klvutil::stream_error_id);
  }
  position_ += static_cast<std::size_t>(n);
}

// Builds the element on the heap over a std::istream, where make builds it in the caller's storage
// over a KLVInput. lengthForm, like the stream, handler and locator, is held by reference and must
// outlive the element.
std::shared_ptr<KLVElement> KLVElement::create(const KLVKey& key, std::istream& stream, KLVHandler& handler,
                                               std::uint8_t& lengthForm, Locator& locator, bool seekable,
                                               KLVRunState* run) {
  switch (kindOf(key)) {
    case Kind::IndividualItem:
      return std::make_shared<KLVIndividualItem>(key, stream, handler, lengthForm, locator, seekable, run);
    case Kind::UniversalSet:
      return std::make_shared<KLVUniversalSet>(key, stream, handler, lengthForm, locator, seekable, run);
    case Kind::LocalSet: return std::make_shared<KLVLocalSet>(key, stream, handler, lengthForm, locator, seekable, run);
    case Kind::VariableLengthPack:
      return std::make_shared<KLVVariableLengthPack>(key, stream, handler, lengthForm, locator, seekable, run);
    case Kind::FixedLengthPack:
      return std::make_shared<KLVFixedLengthPack>(key, stream, handler, lengthForm, locator, seekable, run);
    case Kind::Wrapper: return std::make_shared<KLVWrapper>(key, stream, handler, lengthForm, locator, seekable, run);
    case Kind::Label: return std::make_shared<KLVLabel>(key, stream, handler, lengthForm, locator, seekable, run);
  }
  // Reached only if kindOf returned a value outside the enumeration, since the switch covers each
  // enumerator. A new kind needs a case both here and in make.
  throw util::assertion_failure("valid element kind");
}

// The element lives inside storage.bytes, so storage must outlive the returned Placed and can hold
// one element at a time. The universal set's walk therefore declares a fresh one for each child.
KLVElement::Placed KLVElement::make(const KLVKey& key, KLVInput& input, KLVHandler& handler, std::uint8_t& lengthForm,
                                    Locator& locator, KLVRunState& run, KLVElementStorage& storage) {
  void* at = storage.bytes;
  switch (kindOf(key)) {
    case Kind::IndividualItem: return Placed(new (at) KLVIndividualItem(key, input, handler, lengthForm, locator, run));
    case Kind::UniversalSet: return Placed(new (at) KLVUniversalSet(key, input, handler, lengthForm, locator, run));
    case Kind::LocalSet: return Placed(new (at) KLVLocalSet(key, input, handler, lengthForm, locator, run));
    case Kind::VariableLengthPack:
      return Placed(new (at) KLVVariableLengthPack(key, input, handler, lengthForm, locator, run));
    case Kind::FixedLengthPack:
      return Placed(new (at) KLVFixedLengthPack(key, input, handler, lengthForm, locator, run));
    case Kind::Wrapper: return Placed(new (at) KLVWrapper(key, input, handler, lengthForm, locator, run));
    case Kind::Label: return Placed(new (at) KLVLabel(key, input, handler, lengthForm, locator, run));
  }
  throw util::assertion_failure("valid element kind");
}

KLVElement::KLVElement(const KLVKey& key, KLVInput& input, KLVHandler& handler, std::uint8_t& lengthForm,
                       Locator& locator, KLVRunState& run)
    : key_(key), input_(input), handler_(handler), lengthForm_(lengthForm), locator_(locator), run_(run) {}

// input_ binds to *ownInput_ and run_ may bind to *ownRun_, so the header must declare each owner
// ahead of its reference: members are initialised in declaration order, whatever the order written
// here.
KLVElement::KLVElement(const KLVKey& key, std::istream& stream, KLVHandler& handler, std::uint8_t& lengthForm,
                       Locator& locator, bool seekable, KLVRunState* run)
    : key_(key),
      ownInput_(std::make_unique<KLVStreamInput>(stream, seekable)),
      input_(*ownInput_),
      handler_(handler),
      lengthForm_(lengthForm),
      locator_(locator),
      run_(run ? *run : *(ownRun_ = std::make_unique<KLVRunState>())) {
  // With a run passed in, position and limit already belong to an enclosing parse and must not be
  // reset.
  if (run) return;
  // Standing alone: take the position and the end from the stream when it can tell them.
  std::streambuf* buf = stream.rdbuf();
  // Seeking on the buffer leaves the stream's state bits alone. The end is found by seeking there
  // and back, so the read position is unchanged afterwards. A 100-byte file already read up to
  // offset 16 gives position 16 and limit 100. A failed end seek gives -1, which checkValueFits
  // takes as an unknown end.
  if (seekable && buf) {
    const std::streamoff here = buf->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    if (here >= 0) {
      run_.position = here;
      const std::streamoff end = buf->pubseekoff(0, std::ios_base::end, std::ios_base::in);
      buf->pubseekpos(here, std::ios_base::in);
      run_.limit = end >= here ? end : -1;
      return;
    }
  }
  // Without a usable seek the locator supplies the start, a negative answer counting as 0, and
  // limit keeps the value the new run was constructed with.
  const std::streamoff at = locator.position();
  run_.position = at > 0 ? at : 0;
}

KLVElement::~KLVElement() = default;

// Copies straight from memory when all n bytes are there, and otherwise goes through input_, which
// throws if they cannot be had. Both paths move run_.position by n, and only once the bytes have
// been obtained. The run's memory must therefore stand for the same bytes as input_.
void KLVElement::readBytes(void* dst, std::uint64_t n) {
  if (KLVMemoryInput* memory = run_.memory; memory != nullptr && n <= memory->left()) {
    if (n != 0) std::memcpy(dst, memory->at(), static_cast<std::size_t>(n));
    memory->advance(static_cast<std::size_t>(n));
    run_.position += static_cast<std::int64_t>(n);
    return;
  }
  // Comparing n with the distance to the maximum avoids the signed overflow that adding first
  // could cause.
  if (n > static_cast<std::uint64_t>(kMaxOffset - run_.position)) {
    throwLengthError("stream position out of range");
  }
  klvutil::parse_assert(input_.read(dst, n), klvutil::stream_error_id, "unsuccessful read()");
  run_.position += static_cast<std::int64_t>(n);
}

// Joins the bytes with the most significant first: 01 2C with width 2 gives 0x012C, or 300. The
// local buffer holds four bytes, so width must not exceed 4; the callers here pass 1, 2 or 4.
std::uint64_t KLVElement::readBigEndian(unsigned width) {
  if (KLVMemoryInput* memory = run_.memory; memory != nullptr && width <= memory->left()) {
    const std::uint8_t* at = memory->at();
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) value = (value << 8) | at[i];
    memory->advance(width);
    run_.position += width;
    return value;
  }
  std::uint8_t bytes[4];
  readBytes(bytes, width);
  std::uint64_t value = 0;
  for (unsigned i = 0; i < width; ++i) value = (value << 8) | bytes[i];
  return value;
}

// Reads a BER length. A first byte below 0x80 is the length itself; otherwise its low seven bits
// count the length bytes that follow. Bytes 83 00 01 00 announce three bytes and give 256. A first
// byte of 0x80, which announces none, is refused, as is a count above kMaxBerLengthBytes.
std::uint64_t KLVElement::readLength() {
  std::uint8_t first = 0;
  std::uint64_t length = 0;
  // More than 8 bytes left means the first byte and up to eight length bytes can be read without
  // further bounds checks. Raising kMaxBerLengthBytes above 8 would break this and overflow the
  // bytes array below. Near the end of memory the slower path does the checking.
  if (KLVMemoryInput* memory = run_.memory; memory != nullptr && memory->left() > 8) {
    // In memory with the longest length all there: read in place, as below.
    const std::uint8_t* at = memory->at();
    first = at[0];
    memory->advance(1);
    length = first;
    if (first >= 0x80) {
      const unsigned n = first & 0x7Fu;
      if (n == 0 || n > arvo::metadata::limits::kMaxBerLengthBytes) {
        throw parse_error("invalid BER long form" + klvutil::hexByteSuffix(first), klvutil::ber_length_error_id);
      }
      length = 0;
      for (unsigned i = 1; i <= n; ++i) length = (length << 8) | at[i];
      memory->advance(n);
    }
    return lengthRead(first, length);
  }
  klvutil::parse_assert(input_.read(&first, 1), klvutil::stream_error_id, "unsuccessful read()");
  length = first;
  if (first >= 0x80) {
    const unsigned n = first & 0x7Fu;
    if (n == 0 || n > arvo::metadata::limits::kMaxBerLengthBytes) {
      throw parse_error("invalid BER long form" + klvutil::hexByteSuffix(first), klvutil::ber_length_error_id);
    }
    std::uint8_t bytes[8];
    klvutil::parse_assert(input_.read(bytes, n), klvutil::stream_error_id, "unsuccessful read()");
    length = 0;
    for (unsigned i = 0; i < n; ++i) length = (length << 8) | bytes[i];
  }
  return lengthRead(first, length);
}

// Second half of readLength. It moves run_.position for the bytes already consumed, because
// readLength takes them without readBytes. Short lengths count as form 0x01, and long ones use
// their first byte as the form.
std::uint64_t KLVElement::lengthRead(std::uint8_t first, std::uint64_t length) {
  const std::uint8_t form = first < 0x80 ? 0x01 : first;
  const unsigned size = klvutil::berLengthSize(form);
  if (size > kMaxOffset - run_.position) throwLengthError("stream position out of range");
  run_.position += size;
  // lengthForm_ refers to a variable shared with nested elements, so the handler hears of a form
  // only when it differs from the last one read. Lengths starting 83, 83 and then 05 cause one
  // call for the change to 0x05's form, 0x01, and none for the second 83.
  if (form != lengthForm_) {
    lengthForm_ = form;
    handler_.lengthForm(form);
  }
  return length;
}

// lengthKind is the value localSetCoding or variableLengthPackCoding returned. Kind 0 is BER and
// can trigger the handler's lengthForm call; the fixed-size kinds never do.
std::uint64_t KLVElement::readItemLength(std::uint32_t lengthKind) {
  switch (lengthKind) {
    case 0: return readLength();
    case 1: return readBigEndian(1);
    case 2: return readBigEndian(2);
    case 3: return readBigEndian(4);
    default: throw util::assertion_failure("valid length type");
  }
}

std::uint32_t KLVElement::readTag(std::uint32_t tagKind) {
  switch (tagKind) {
    case 0: return static_cast<std::uint32_t>(readBigEndian(1));
    case 1: return static_cast<std::uint32_t>(readBigEndian(2));
    case 2: return static_cast<std::uint32_t>(readBigEndian(4));
    default: throw util::assertion_failure("valid tag type");
  }
}

// Must run after readLength, when run_.position stands at the first value byte. With position 20
// and limit 100 a length of 80 passes and 81 throws. A negative limit means the end is unknown,
// and then only overflow of the position is tested. Passing also guarantees that position plus
// length is representable, which the set and pack walks rely on when they compute their end.
void KLVElement::checkValueFits(std::uint64_t length) const {
  const std::int64_t pos = run_.position;
  if (run_.limit < 0) {
    if (length > static_cast<std::uint64_t>(kMaxOffset - pos)) {
      throw parse_error("element length exceeds the data available - " + klvutil::keyToString(key_),
                        klvutil::length_error_id);
    }
    return;
  }
  if (pos > run_.limit || length > static_cast<std::uint64_t>(run_.limit - pos)) {
    // Inside a universal set the limit is that set's end, so a child that overruns it is reported
    // as an error in the set's length rather than in the available data.
    if (run_.container == KLVRunState::Container::UniversalSet) throwLengthError(kUniversalSetLength);
    throw parse_error("element length exceeds the data available - " + klvutil::keyToString(key_),
                      klvutil::length_error_id);
  }
}

// When the memory input is itself the locator, its offset is taken directly. Any other locator is
// asked, and a negative position raises a length error with the caller's message.
std::int64_t KLVElement::locatorOffset(const char* message) const {
  if (run_.memory != nullptr && static_cast<const Locator*>(run_.memory) == &locator_) {
    return static_cast<std::int64_t>(run_.memory->offset());
  }
  const std::streamoff offset = locator_.position();
  if (offset < 0) throwLengthError(message);
  return offset;
}

// Borrows bytes from the input, or returns null if it lends none or the position would overflow.
// run_.position is not moved here.
const std::uint8_t* KLVElement::takeFromStream(std::uint64_t n) {
  return n <= static_cast<std::uint64_t>(kMaxOffset - run_.position) ? input_.take(n) : nullptr;
}

void KLVElement::readValue(std::uint64_t length) { readValue(length, handler_); }

// The proposal is the whole value with no buffer, which the handler may narrow or redirect through
// the reference arguments. Refusing it skips the value. An empty value returns before nextChunk is
// asked, so the handler gets no chunk or data call for it.
void KLVElement::readValue(std::uint64_t length, KLVHandler& handler) {
  if (length == 0) return;
  std::uint64_t offset = 0;
  std::uint64_t size = length;
  std::uint8_t* buffer = nullptr;
  if (!handler.nextChunk(length, offset, size, buffer)) {
    skipValue(length);
    return;
  }
  readValueFrom(length, handler, offset, size, buffer);
}

// Delivers the chunks the handler picks and skips the gaps. With length 100 and a chunk at offset
// 10 of size 20, it skips 10 bytes, delivers 20 and then proposes offset 30 with size 70; a
// refusal there skips the last 70. Whichever way it ends normally, exactly length bytes have been
// consumed.
void KLVElement::readValueFrom(std::uint64_t length, KLVHandler& handler, std::uint64_t offset, std::uint64_t size,
                               std::uint8_t* buffer) {
  std::uint64_t consumed = 0;
  for (;;) {
    // The chunk must lie inside the value and move forward (a standing chunk would loop forever).
    util::require(offset >= consumed && offset <= length && size <= length - offset && offset + size > consumed,
                  "valid chunk offset");
    if (offset > consumed) skipValue(offset - consumed);
    // A buffer supplied by the handler is filled in one read and reported in one call, so it must
    // have room for size bytes. Without one, the data arrives in pieces of at most
    // kKlvValueBlockBytes.
    if (buffer) {
      readBytes(buffer, size);
      handler.valueData(buffer, size);
    } else if (const std::uint8_t* at = takeInPlace(size)) {
      // Bytes held in memory are handed over in place, in blocks as they would be read.
      for (std::uint64_t left = size; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kKlvValueBlockBytes));
        handler.valueData(at, n);
        at += n;
        left -= n;
      }
    } else {
      // This scratch block belongs to the run and is overwritten by the next read, so a handler
      // must not keep the pointer after valueData returns.
      std::vector<std::uint8_t>& block = run_.block();
      for (std::uint64_t left = size; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kKlvValueBlockBytes));
        if (block.size() < n) block.resize(n);
        readBytes(block.data(), n);
        handler.valueData(block.data(), n);
        left -= n;
      }
    }
    consumed = offset + size;
    if (consumed >= length) return;
    // The next proposal is everything not yet consumed. The buffer is reset so that the previous
    // one is not written again unless the handler supplies it anew.
    offset = consumed;
    size = length - consumed;
    buffer = nullptr;
    if (!handler.nextChunk(length, offset, size, buffer)) break;
  }
  skipValue(length - consumed);
}

// Moves run_.position once, after all steps have succeeded; if one of them throws, the position
// still shows where the skip began.
void KLVElement::skipValue(std::uint64_t length) {
  if (length > static_cast<std::uint64_t>(kMaxOffset - run_.position)) {
    throwLengthError("stream position out of range");
  }
  for (std::uint64_t left = length; left > 0;) {
    // ignore() treats the largest count as "no limit", so steps stay below it.
    const std::uint64_t step = std::min<std::uint64_t>(left, kMaxKlvSkipStep - 1);
    input_.skip(step);
    left -= step;
  }
  run_.position += static_cast<std::int64_t>(length);
}

// The end call follows even when the handler declined the item, and the input then stands just
// past the value in both cases.
void KLVIndividualItem::parse() {
  const std::uint64_t length = readLength();
  checkValueFits(length);
  if (handler_.startIndividualItem(key_, length))
    readValue(length);
  else
    skipValue(length);
  handler_.endIndividualItem(key_);
}

// Reads nothing: a label is its key alone, with no length or value, so the next byte already
// belongs to the following element.
void KLVLabel::parse() {
  handler_.startLabel(key_);
  handler_.endLabel(key_);
}

void KLVFixedLengthPack::parse() {
  const std::uint64_t length = readLength();
  checkValueFits(length);
  if (handler_.startFixedLengthPack(key_, length))
    readValue(length);
  else
    skipValue(length);
  handler_.endFixedLengthPack(key_);
}

// The wrapped content is passed on as plain value bytes; no elements inside it are parsed here.
void KLVWrapper::parse() {
  const std::uint64_t length = readLength();
  const bool simple = klvutil::wrapperIsSimple(key_);
  checkValueFits(length);
  if (handler_.startWrapper(key_, length, simple))
    readValue(length);
  else
    skipValue(length);
  handler_.endWrapper(key_);
}

// Walks the children until the set's length is used up. Progress is measured twice, by the locator
// and by run_.position, and both must land exactly on the end.
void KLVUniversalSet::parse() {
  const std::uint64_t length = readLength();
  checkValueFits(length);
  if (!handler_.startUniversalSet(key_, length)) {
    skipValue(length);
    handler_.endUniversalSet(key_);
    return;
  }
  // Each entered set adds a level of recursion through make and parse, so the depth is capped to
  // bound the stack. Sets the handler declines are skipped above and do not meet this test.
  if (run_.depth >= kMaxKlvSetNesting) {
    throw parse_error("universal sets nested too deeply - " + klvutil::keyToString(key_), klvutil::key_error_id);
  }
  const std::int64_t start = locatorOffset(kUniversalSetLength);
  // Cannot overflow, because checkValueFits has already accepted length at this position.
  const std::int64_t end = run_.position + static_cast<std::int64_t>(length);
  {
    ContainerScope scope(run_, end);
    for (;;) {
      const std::int64_t at = locatorOffset(kUniversalSetLength);
      // Catches a locator that went backwards and a child that ended beyond the set, such as a
      // label whose key crossed the end.
      if (at < start || run_.position > end) throwLengthError(kUniversalSetLength);
      if (static_cast<std::uint64_t>(at - start) >= length) break;
      KLVKey inner;
      // Nothing here stops a key from crossing the set's end when too few bytes remain. For a
      // child with a length, checkValueFits then finds the position past the limit and throws; a
      // label is caught at the top of the loop.
      readBytes(inner.data(), inner.size());
      KLVElementStorage storage;
      make(inner, input_, handler_, lengthForm_, locator_, run_, storage)->parse();
    }
    if (static_cast<std::uint64_t>(locatorOffset(kUniversalSetLength) - start) != length || run_.position != end) {
      throwLengthError(kUniversalSetLength);
    }
  }
  // Called after the scope has closed, so the handler runs with the outer container's bookkeeping
  // restored.
  handler_.endUniversalSet(key_);
}

void KLVLocalSet::readItemsInPlace(KLVHandler& handler, std::int64_t start, std::int64_t end, std::uint64_t length,
                                   std::uint32_t tagKind, std::uint32_t lengthKind) {
  // Bytes in memory that are also the locator, items with fixed-size tags and lengths: the same
  // walk as parse's, each item's header and value taken where they lie. The walk stops at the
  // set's end, or where an item's header is not all there (parse's walk goes on from there and
  // fails as it does).
  KLVMemoryInput* memory = run_.memory;
  if (memory == nullptr || static_cast<const Locator*>(memory) != &locator_) return;
  // Packs both kinds into one number: lengthKind is at most 3 and fits the low two bits. Tag kind
  // 1 with length kind 2 gives 6, the case for two-byte tags and two-byte lengths. Each pair then
  // gets its own instance, with the header size fixed when compiled.
  switch (tagKind << 2 | lengthKind) {
    case 1u << 2 | 2u: readItemsInPlace<2, 2>(handler, *memory, start, end, length); break;  // the usual coding
    case 0u << 2 | 1u: readItemsInPlace<1, 1>(handler, *memory, start, end, length); break;
    case 0u << 2 | 2u: readItemsInPlace<1, 2>(handler, *memory, start, end, length); break;
    case 0u << 2 | 3u: readItemsInPlace<1, 4>(handler, *memory, start, end, length); break;
    case 1u << 2 | 1u: readItemsInPlace<2, 1>(handler, *memory, start, end, length); break;
    case 1u << 2 | 3u: readItemsInPlace<2, 4>(handler, *memory, start, end, length); break;
    case 2u << 2 | 1u: readItemsInPlace<4, 1>(handler, *memory, start, end, length); break;
    case 2u << 2 | 2u: readItemsInPlace<4, 2>(handler, *memory, start, end, length); break;
    case 2u << 2 | 3u: readItemsInPlace<4, 4>(handler, *memory, start, end, length); break;
    default: break;  // BER item lengths: parse's walk
  }
}

// Items handed to a handler that takes runs, at most this many a call.
constexpr std::size_t kLocalSetItemRun = 32;

// Advances memory and run_.position together and leaves them at an item boundary, where parse's
// loop takes over. start is a locator offset yet is subtracted from run_.position, so the two must
// count from the same origin.
template <unsigned TagBytes, unsigned LengthBytes>
void KLVLocalSet::readItemsInPlace(KLVHandler& handler, KLVMemoryInput& memory, std::int64_t start, std::int64_t end,
                                   std::uint64_t length) {
  constexpr unsigned kHeadBytes = TagBytes + LengthBytes;
  if (!handler.takesLocalSetItemRuns()) {
    while (static_cast<std::uint64_t>(run_.position - start) < length && memory.left() >= kHeadBytes) {
      readItemInPlace<TagBytes, LengthBytes>(handler, memory, end, true);
    }
    return;
  }
  // Runs of items that lie whole in the set and in memory, each handed over in one call. An item
  // that does not (a length past the set's end, a value cut short), or that the handler leaves,
  // is read on its own as above, after the items before it have been handed over.
  KLVLocalSetItem items[kLocalSetItemRun];
  for (;;) {
    const std::uint8_t* const from = memory.at();
    const std::uint8_t* at = from;
    // The bytes an item of the run may take: those left in the set (by its length and by its end)
    // and in memory, whichever are fewest.
    const std::int64_t position = run_.position;
    const auto used = static_cast<std::uint64_t>(position - start);
    // The test keeps the unsigned subtraction from wrapping when the set's length has already been
    // used up.
    std::uint64_t room = used < length ? length - used : 0;
    room = std::min<std::uint64_t>(room, position < end ? static_cast<std::uint64_t>(end - position) : 0);
    room = std::min<std::uint64_t>(room, memory.left());
    std::size_t count = 0;
    bool single = false;  // the item after the run is read on its own
    // A header with less room than its own bytes is left to parse's walk, which fails as the
    // single read would.
    while (count < kLocalSetItemRun && room >= kHeadBytes) {
      std::uint32_t tag = 0;
      for (unsigned i = 0; i < TagBytes; ++i) tag = (tag << 8) | at[i];
      std::uint64_t itemLength = 0;
      for (unsigned i = TagBytes; i < kHeadBytes; ++i) itemLength = (itemLength << 8) | at[i];
      // room is at least kHeadBytes here, so the subtraction cannot wrap, and a very large
      // itemLength is rejected without being added to anything.
      if (itemLength > room - kHeadBytes) {
        single = true;
        break;
      }
      items[count++] = KLVLocalSetItem{tag, at + kHeadBytes, itemLength};
      const std::size_t step = kHeadBytes + static_cast<std::size_t>(itemLength);
      at += step;
      room -= step;
    }
    // The handler answers how many items it took, counted from the front. An empty run is not
    // offered to it.
    const std::size_t taken = count != 0 ? handler.localSetItemsInPlace(items, count) : 0;
    // An item's header sits directly before its value, so stepping back kHeadBytes from the first
    // item left gives the place to resume. If all were taken, at already points past the last one.
    const std::uint8_t* next = taken < count ? items[taken].value - kHeadBytes : at;
    const auto consumed = static_cast<std::size_t>(next - from);
    memory.advance(consumed);
    run_.position += static_cast<std::int64_t>(consumed);
    if (taken < count || single) {
      // offer is false because the handler has just left this item, or it did not fit in the room.
      // An item running past the set's end throws there; otherwise it goes through the ordinary
      // start, value and end calls, and a new run begins after it.
      readItemInPlace<TagBytes, LengthBytes>(handler, memory, end, false);
    } else if (count < kLocalSetItemRun) {
      return;  // the set's end, or an item header not all there
    }
  }
}

// The caller must have made sure that a whole header is left in memory, since it is read without a
// check. With offer set, the handler may first take the item in one call.
template <unsigned TagBytes, unsigned LengthBytes>
void KLVLocalSet::readItemInPlace(KLVHandler& handler, KLVMemoryInput& memory, std::int64_t end, bool offer) {
  constexpr unsigned kHeadBytes = TagBytes + LengthBytes;
  const std::uint8_t* head = memory.at();
  std::uint32_t tag = 0;
  for (unsigned i = 0; i < TagBytes; ++i) tag = (tag << 8) | head[i];
  std::uint64_t itemLength = 0;
  for (unsigned i = TagBytes; i < kHeadBytes; ++i) itemLength = (itemLength << 8) | head[i];
  memory.advance(kHeadBytes);
  run_.position += kHeadBytes;
  // The header has been consumed by now, so end minus position is the room for the value alone.
  if (run_.position > end || itemLength > static_cast<std::uint64_t>(end - run_.position)) {
    throwLengthError(kLocalSetLength);
  }
  // If the handler takes the item here, the start, value and end calls are all left out for it.
  // Declining leaves memory and position unchanged, and the ordinary calls follow.
  if (offer && itemLength <= memory.left() && handler.localSetItemInPlace(tag, memory.at(), itemLength)) {
    memory.advance(static_cast<std::size_t>(itemLength));
    run_.position += static_cast<std::int64_t>(itemLength);
    return;
  }
  if (handler.startLocalSetItem(tag, itemLength)) {
    std::uint64_t offset = 0;
    std::uint64_t size = itemLength;
    std::uint8_t* buffer = nullptr;
    if (itemLength == 0) {
      // nothing to read
    } else if (!handler.nextChunk(itemLength, offset, size, buffer)) {
      skipValue(itemLength);
    } else if (offset == 0 && size == itemLength && buffer == nullptr && itemLength <= kKlvValueBlockBytes &&
               itemLength <= memory.left()) {
      // The whole value in one piece, handed over where it lies.
      const std::uint8_t* value = memory.at();
      // Moved before valueData, as on the readBytes path, so a handler that asks the locator
      // during the call sees the offset after the value.
      memory.advance(static_cast<std::size_t>(itemLength));
      run_.position += static_cast<std::int64_t>(itemLength);
      handler.valueData(value, itemLength);
    } else {
      // nextChunk has already been asked for the first chunk, so its answer is passed on; calling
      // readValue instead would ask twice.
      readValueFrom(itemLength, handler, offset, size, buffer);
    }
  } else {
    skipValue(itemLength);
  }
  handler.endLocalSetItem(tag);
}

// The coding is worked out before startLocalSet, so a key with an invalid coding byte fails
// without a start call. The quick in-memory walk goes first, and the loop below handles whatever
// it leaves, which may be the whole set.
void KLVLocalSet::parse() {
  const std::uint64_t length = readLength();
  std::uint32_t tagKind = 0;
  std::uint32_t lengthKind = 0;
  klvutil::localSetCoding(key_, tagKind, lengthKind);
  checkValueFits(length);
  // A handler set on the run replaces handler_ for this set's start, item and end calls. Changes
  // of length form still go to handler_, because lengthRead uses that one.
  KLVHandler& handler = run_.setHandler != nullptr ? *run_.setHandler : handler_;
  if (!handler.startLocalSet(key_, length, tagKind, lengthKind)) {
    skipValue(length);
    handler.endLocalSet(key_);
    return;
  }
  const std::int64_t start = locatorOffset(kLocalSetLength);
  const std::int64_t end = run_.position + static_cast<std::int64_t>(length);
  readItemsInPlace(handler, start, end, length, tagKind, lengthKind);
  for (;;) {
    const std::int64_t at = locatorOffset(kLocalSetLength);
    if (at < start || run_.position > end) throwLengthError(kLocalSetLength);
    if (static_cast<std::uint64_t>(at - start) >= length) break;
    const std::uint32_t tag = readTag(tagKind);
    const std::uint64_t itemLength = readItemLength(lengthKind);
    // Unlike a universal set, a local set does not narrow run_.limit, so each item has to be
    // checked against the set's end here. The position is tested first because the tag or length
    // itself may have crossed the end, and the subtraction would then be negative.
    if (run_.position > end || itemLength > static_cast<std::uint64_t>(end - run_.position)) {
      throwLengthError(kLocalSetLength);
    }
    if (handler.startLocalSetItem(tag, itemLength))
      readValue(itemLength, handler);
    else
      skipValue(itemLength);
    handler.endLocalSetItem(tag);
  }
  // The loop stops on the locator's count alone. This also requires run_.position to be at the
  // end, so a disagreement between the two is an error rather than a silent misalignment.
  if (static_cast<std::uint64_t>(locatorOffset(kLocalSetLength) - start) != length || run_.position != end) {
    throwLengthError(kLocalSetLength);
  }
  handler.endLocalSet(key_);
}

// Works like the local set's walk, but items carry no tag and the calls go to handler_. With
// one-byte lengths, the value 02 AA BB 01 CC has length 5 and yields an item of two bytes and an
// item of one.
void KLVVariableLengthPack::parse() {
  const std::uint64_t length = readLength();
  const std::uint32_t lengthKind = klvutil::variableLengthPackCoding(key_);
  checkValueFits(length);
  if (!handler_.startVariableLengthPack(key_, length, lengthKind)) {
    skipValue(length);
    handler_.endVariableLengthPack(key_);
    return;
  }
  const std::int64_t start = locatorOffset(kPackLength);
  const std::int64_t end = run_.position + static_cast<std::int64_t>(length);
  for (;;) {
    const std::int64_t at = locatorOffset(kPackLength);
    if (at < start || run_.position > end) throwLengthError(kPackLength);
    if (static_cast<std::uint64_t>(at - start) >= length) break;
    const std::uint64_t itemLength = readItemLength(lengthKind);
    // An item may end exactly at the pack's end but not beyond it, so bytes of the next element
    // cannot be delivered as pack data.
    if (run_.position > end || itemLength > static_cast<std::uint64_t>(end - run_.position)) {
      throwLengthError(kPackLength);
    }
    if (handler_.startPackItem(itemLength))
      readValue(itemLength);
    else
      skipValue(itemLength);
    handler_.endPackItem();
  }
  if (static_cast<std::uint64_t>(locatorOffset(kPackLength) - start) != length || run_.position != end) {
    throwLengthError(kPackLength);
  }
  handler_.endVariableLengthPack(key_);
}
