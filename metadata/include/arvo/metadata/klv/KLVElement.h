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

  std::vector<std::uint8_t>& block() { return blockBuffer ? *blockBuffer : ownBlockBuffer; }
};

class KLVElement {
 public:
  // The element of the kind that the key's bytes 4 and 5 select. Throws parse_error for a key
  // that is not a universal label ("invalid SMPTE key") or an unimplemented coding.
  // `run` holds the position bookkeeping; when null the element keeps its own, starting at the
  // stream's position (0 when the stream cannot tell).
  static std::shared_ptr<KLVElement> create(const KLVKey& key, std::istream& stream,
                                            KLVHandler& handler, std::uint8_t& lengthForm,
                                            Locator& locator, bool seekable,
                                            KLVRunState* run = nullptr);
  KLVElement(const KLVKey& key, std::istream& stream, KLVHandler& handler,
             std::uint8_t& lengthForm, Locator& locator, bool seekable, KLVRunState* run);
  virtual ~KLVElement();
  KLVElement(const KLVElement&) = delete;
  KLVElement& operator=(const KLVElement&) = delete;

  // Reads the length and everything after it; returns with the stream right after the element.
  virtual void parse() = 0;

 protected:

  std::uint64_t readLength();
  std::uint64_t readItemLength(std::uint32_t lengthKind);
  std::uint32_t readTag(std::uint32_t tagKind);
  void readValue(std::uint64_t length);
  void skipValue(std::uint64_t length);
  void readBytes(void* dst, std::uint64_t n);
  std::uint64_t readBigEndian(unsigned width);
  // Refuses a value of `length` bytes starting here that would pass the current limit.
  void checkValueFits(std::uint64_t length) const;
  // The locator's offset; a lost position (-1) ends the walk of a set with `message`.
  std::int64_t locatorOffset(const char* message) const;

  KLVKey key_;
  std::istream& stream_;
  KLVHandler& handler_;
  std::uint8_t& lengthForm_;
  Locator& locator_;
  bool seekable_;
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
