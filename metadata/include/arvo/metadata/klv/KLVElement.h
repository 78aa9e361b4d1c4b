// The KLV element kinds: a key selects one, and the element parses its length and value.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <vector>

#include "arvo/metadata/klv/KLVHandler.h"

// What the elements of one reader run share beyond the stream, handler and locator: the
// position as far as the elements consumed the stream, the end the current element must not
// pass, the nesting depth and the block buffer for wanted values.
struct KLVRunState {
  enum class Container { Stream, UniversalSet };

  // Absolute stream offset after the bytes consumed so far.
  std::int64_t position = 0;
  // Offset the current element must not pass; -1 when unknown (a stream without a known end).
  std::int64_t limit = -1;
  Container container = Container::Stream;
  unsigned depth = 0;
  std::vector<std::uint8_t>* blockBuffer = nullptr;  // reused across runs when the reader owns one
  std::vector<std::uint8_t> ownBlockBuffer;
  // A run over bytes in memory: the input the elements read, which is also their locator.
  class KLVMemoryInput* memory = nullptr;
  // Receives the events of local sets in place of the run's handler, when that handler passes
  // them on unchanged (null: the run's handler receives them).
  KLVHandler* setHandler = nullptr;

  std::vector<std::uint8_t>& block() { return blockBuffer ? *blockBuffer : ownBlockBuffer; }
};

// Where the elements of a run read their bytes: an input stream, or bytes held in memory.
class KLVInput {
 public:
  virtual ~KLVInput();
  // Exactly n bytes into dst; false when fewer were there.
  virtual bool read(void* dst, std::uint64_t n) = 0;
  // The next n bytes in place, moving past them, when the input holds them in memory; null
  // (nothing moved) otherwise.
  virtual const std::uint8_t* take(std::uint64_t n) = 0;
  // Moves past n bytes (at most the largest skip step); throws parse_error "unsuccessful seekg()"
  // or "unsuccessful ignore()" when it cannot.
  virtual void skip(std::uint64_t n) = 0;
  virtual bool good() const = 0;
};

// An input stream as a run's input; `seekable` streams skip by seeking.
class KLVStreamInput final : public KLVInput {
 public:
  KLVStreamInput(std::istream& stream, bool seekable) : stream_(stream), seekable_(seekable) {}
  bool read(void* dst, std::uint64_t n) override;
  const std::uint8_t* take(std::uint64_t) override { return nullptr; }
  void skip(std::uint64_t n) override;
  bool good() const override { return stream_.good(); }

 private:
  std::istream& stream_;
  bool seekable_;
};

// Bytes held in memory as a run's input; it is also the run's locator (the offset read so far).
class KLVMemoryInput final : public KLVInput, public Locator {
 public:
  KLVMemoryInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool read(void* dst, std::uint64_t n) override;
  const std::uint8_t* take(std::uint64_t n) override;
  void skip(std::uint64_t n) override;
  bool good() const override { return good_; }
  bool atEnd() const { return position_ == size_; }
  std::streampos position() const override { return std::streamoff(position_); }
  // The same reads inline, for the elements' loops over items: the offset read so far, the bytes
  // not read yet, and moving past n of them (n at most left()).
  std::size_t offset() const { return position_; }
  std::size_t left() const { return good_ ? size_ - position_ : 0; }
  const std::uint8_t* at() const { return data_ + position_; }
  void advance(std::size_t n) { position_ += n; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
  bool good_ = true;
};

class KLVElement {
 public:
  // The element of the kind that the key's bytes 4 and 5 select. Throws parse_error for a key
  // that is not a universal label ("invalid SMPTE key") or an unimplemented coding.
  // `run` holds the position bookkeeping; when null the element keeps its own, starting at the
  // stream's position (0 when the stream cannot tell).
  static std::shared_ptr<KLVElement> create(const KLVKey& key, std::istream& stream, KLVHandler& handler,
                                            std::uint8_t& lengthForm, Locator& locator, bool seekable,
                                            KLVRunState* run = nullptr);
  // The same over a run's input, made in place in `storage` (no allocation); the element lives
  // as long as the returned holder.
  class Placed;
  static Placed make(const KLVKey& key, KLVInput& input, KLVHandler& handler, std::uint8_t& lengthForm,
                     Locator& locator, KLVRunState& run, struct KLVElementStorage& storage);
  KLVElement(const KLVKey& key, std::istream& stream, KLVHandler& handler, std::uint8_t& lengthForm, Locator& locator,
             bool seekable, KLVRunState* run);
  KLVElement(const KLVKey& key, KLVInput& input, KLVHandler& handler, std::uint8_t& lengthForm, Locator& locator,
             KLVRunState& run);
  virtual ~KLVElement();
  KLVElement(const KLVElement&) = delete;
  KLVElement& operator=(const KLVElement&) = delete;

  // Reads the length and everything after it; returns with the stream right after the element.
  virtual void parse() = 0;

 protected:
  std::uint64_t readLength();
  // The position moved past a length read from its first byte, and its form announced.
  std::uint64_t lengthRead(std::uint8_t first, std::uint64_t length);
  std::uint64_t readItemLength(std::uint32_t lengthKind);
  std::uint32_t readTag(std::uint32_t tagKind);
  void readValue(std::uint64_t length);
  // The same, asking `handler` for the chunks and handing it the bytes.
  void readValue(std::uint64_t length, KLVHandler& handler);
  // The same once `handler` has answered the first chunk request with (offset, size, buffer).
  void readValueFrom(std::uint64_t length, KLVHandler& handler, std::uint64_t offset, std::uint64_t size,
                     std::uint8_t* buffer);
  void skipValue(std::uint64_t length);
  void readBytes(void* dst, std::uint64_t n);
  // The next n bytes in place when the input holds them in memory (moving past them); null else.
  const std::uint8_t* takeInPlace(std::uint64_t n) {
    if (KLVMemoryInput* memory = run_.memory; memory != nullptr && n <= memory->left()) {
      const std::uint8_t* at = memory->at();
      memory->advance(static_cast<std::size_t>(n));
      run_.position += static_cast<std::int64_t>(n);
      return at;
    }
    const std::uint8_t* at = takeFromStream(n);
    if (at != nullptr) run_.position += static_cast<std::int64_t>(n);
    return at;
  }
  const std::uint8_t* takeFromStream(std::uint64_t n);
  std::uint64_t readBigEndian(unsigned width);
  // Refuses a value of `length` bytes starting here that would pass the current limit.
  void checkValueFits(std::uint64_t length) const;
  // The locator's offset; a lost position (-1) ends the walk of a set with `message`.
  std::int64_t locatorOffset(const char* message) const;

  KLVKey key_;
  std::unique_ptr<KLVInput> ownInput_;  // only for an element made over a stream; before input_
  KLVInput& input_;
  KLVHandler& handler_;
  std::uint8_t& lengthForm_;
  Locator& locator_;
  std::unique_ptr<KLVRunState> ownRun_;  // only for an element standing alone; before run_
  KLVRunState& run_;
};

class KLVIndividualItem : public KLVElement {
 public:
  using KLVElement::KLVElement;
  void parse() override;
};

class KLVUniversalSet : public KLVElement {
 public:
  using KLVElement::KLVElement;
  void parse() override;
};

class KLVLocalSet : public KLVElement {
 public:
  using KLVElement::KLVElement;
  void parse() override;

 private:
  void readItemsInPlace(KLVHandler& handler, std::int64_t start, std::int64_t end, std::uint64_t length,
                        std::uint32_t tagKind, std::uint32_t lengthKind);
  template <unsigned TagBytes, unsigned LengthBytes>
  void readItemsInPlace(KLVHandler& handler, KLVMemoryInput& memory, std::int64_t start, std::int64_t end,
                        std::uint64_t length);
  // The next item, its header all in memory: offered in place (with `offer`), else its events.
  template <unsigned TagBytes, unsigned LengthBytes>
  void readItemInPlace(KLVHandler& handler, KLVMemoryInput& memory, std::int64_t end, bool offer);
};

class KLVFixedLengthPack : public KLVElement {
 public:
  using KLVElement::KLVElement;
  void parse() override;
};

class KLVVariableLengthPack : public KLVElement {
 public:
  using KLVElement::KLVElement;
  void parse() override;
};

class KLVWrapper : public KLVElement {
 public:
  using KLVElement::KLVElement;
  void parse() override;
};

class KLVLabel : public KLVElement {
 public:
  using KLVElement::KLVElement;
  void parse() override;
};

// Room for an element of any kind.
struct KLVElementStorage {
  alignas(KLVElement) unsigned char bytes[sizeof(KLVElement)];
};

// An element made in place; destroys it when it goes.
class KLVElement::Placed {
 public:
  explicit Placed(KLVElement* element) : element_(element) {}
  Placed(Placed&& other) noexcept : element_(other.element_) { other.element_ = nullptr; }
  Placed(const Placed&) = delete;
  Placed& operator=(const Placed&) = delete;
  Placed& operator=(Placed&&) = delete;
  ~Placed() {
    if (element_) element_->~KLVElement();
  }
  KLVElement* operator->() const { return element_; }

 private:
  KLVElement* element_;
};

namespace klvutil {
// Tag kind and length kind of a local set key (byte 5); parse_error "invalid local set type - 0x"
// for an invalid coding, util::assertion_failure "valid local set key" for a key that is not a
// group key with the universal label prefix.
void localSetCoding(const KLVKey& key, std::uint32_t& tagKind, std::uint32_t& lengthKind);
// Item length kind of a variable-length pack key.
std::uint32_t variableLengthPackCoding(const KLVKey& key);
// True for a simple wrapper (byte 5 01h), false for a complex one (02h).
bool wrapperIsSimple(const KLVKey& key);
}  // namespace klvutil
