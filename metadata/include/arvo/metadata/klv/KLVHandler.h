// Event interfaces of the KLV reader: handlers, filters, error handlers and locators.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ios>
#include <string>

#include "arvo/metadata/klv/KLVErrors.h"
#include "arvo/metadata/klv/KLVKey.h"

// Reports the current stream position of a reader run; offset -1 means none is known.
class Locator {
 public:
  virtual ~Locator();
  virtual std::streampos position() const = 0;
};

// A local set item whose whole value the reader holds in memory. No initialisers: runs of them
// are filled in place.
struct KLVLocalSetItem {
  std::uint32_t tag;
  const std::uint8_t* value;
  std::uint64_t length;
};

// Receives what a KLV reader meets, one operation per start and end of each element. A start
// operation answers true to have the value (or the inner items) read, false to have it skipped.
//
// Tag kinds: 0 one byte, 1 two bytes, 2 four bytes. Length kinds: 0 BER, 1 one byte,
// 2 two bytes, 3 four bytes. Length forms: 01h short BER form, 81h-88h long form.
class KLVHandler {
 public:
  virtual ~KLVHandler();

  virtual void setLocator(Locator* locator) = 0;
  virtual void startDocument(bool accurate) = 0;
  virtual void endDocument(bool interrupted) = 0;
  virtual void lengthForm(std::uint8_t form) = 0;

  virtual bool startIndividualItem(const KLVKey& key, std::uint64_t length) = 0;
  virtual void endIndividualItem(const KLVKey& key) = 0;
  virtual bool startLabel(const KLVKey& key) = 0;
  virtual void endLabel(const KLVKey& key) = 0;
  virtual bool startUniversalSet(const KLVKey& key, std::uint64_t length) = 0;
  virtual void endUniversalSet(const KLVKey& key) = 0;
  virtual bool startLocalSet(const KLVKey& key, std::uint64_t length, std::uint32_t tagKind,
                             std::uint32_t lengthKind) = 0;
  virtual void endLocalSet(const KLVKey& key) = 0;
  virtual bool startLocalSetItem(std::uint32_t tag, std::uint64_t length) = 0;
  virtual void endLocalSetItem(std::uint32_t tag) = 0;
  virtual bool startFixedLengthPack(const KLVKey& key, std::uint64_t length) = 0;
  virtual void endFixedLengthPack(const KLVKey& key) = 0;
  virtual bool startVariableLengthPack(const KLVKey& key, std::uint64_t length, std::uint32_t lengthKind) = 0;
  virtual void endVariableLengthPack(const KLVKey& key) = 0;
  virtual bool startPackItem(std::uint64_t length) = 0;
  virtual void endPackItem() = 0;
  virtual bool startWrapper(const KLVKey& key, std::uint64_t length, bool simple) = 0;
  virtual void endWrapper(const KLVKey& key) = 0;

  // Asked while a wanted value of `length` bytes is read. On entry offset is the first byte not
  // yet consumed, size the rest of the value and buffer null. Answer false to skip the rest;
  // true to have [offset, offset + size) read (bytes before offset are skipped), into buffer
  // when one is set, else in pieces of at most 64 KiB. A true answer must move forward.
  virtual bool nextChunk(std::uint64_t length, std::uint64_t& offset, std::uint64_t& size, std::uint8_t*& buffer) = 0;
  virtual void valueData(const std::uint8_t* bytes, std::uint64_t count) = 0;
  // A local set item whose whole value the reader holds in memory, offered in one call in place
  // of its start, chunk, value and end events: answer true to have taken it (no event follows for
  // it), false to have the events sent. Answers false here: handlers and filters that act on the
  // events see every one.
  virtual bool localSetItemInPlace(std::uint32_t tag, const std::uint8_t* value, std::uint64_t length);
  // True when this handler takes such items a run at a time (localSetItemsInPlace) and asks
  // nothing of the locator meanwhile. False here.
  virtual bool takesLocalSetItemRuns() const;
  // Consecutive items of one local set, each as localSetItemInPlace would be offered it: answers
  // how many it took from the front; the next then gets its events. Asked only of handlers that
  // answer takesLocalSetItemRuns true. Offers each in turn to localSetItemInPlace here.
  virtual std::size_t localSetItemsInPlace(const KLVLocalSetItem* items, std::size_t count);
};

// A handler that passes events on to a next handler (not owned).
class KLVFilter : public KLVHandler {
 public:
  virtual void setHandler(KLVHandler* next) = 0;
  // The next handler; util::assertion_failure "handler is present" when none is set.
  virtual KLVHandler& handler() const = 0;
};

// Forwards every event unchanged; filters that change only some events derive from it.
class DullKLVFilter : public KLVFilter {
 public:
  explicit DullKLVFilter(KLVHandler* next = nullptr) : next_(next) {}

  void setHandler(KLVHandler* next) override { next_ = next; }
  KLVHandler& handler() const override;

  void setLocator(Locator* locator) override;
  void startDocument(bool accurate) override;
  void endDocument(bool interrupted) override;
  void lengthForm(std::uint8_t form) override;
  bool startIndividualItem(const KLVKey& key, std::uint64_t length) override;
  void endIndividualItem(const KLVKey& key) override;
  bool startLabel(const KLVKey& key) override;
  void endLabel(const KLVKey& key) override;
  bool startUniversalSet(const KLVKey& key, std::uint64_t length) override;
  void endUniversalSet(const KLVKey& key) override;
  bool startLocalSet(const KLVKey& key, std::uint64_t length, std::uint32_t tagKind, std::uint32_t lengthKind) override;
  void endLocalSet(const KLVKey& key) override;
  bool startLocalSetItem(std::uint32_t tag, std::uint64_t length) override;
  void endLocalSetItem(std::uint32_t tag) override;
  bool startFixedLengthPack(const KLVKey& key, std::uint64_t length) override;
  void endFixedLengthPack(const KLVKey& key) override;
  bool startVariableLengthPack(const KLVKey& key, std::uint64_t length, std::uint32_t lengthKind) override;
  void endVariableLengthPack(const KLVKey& key) override;
  bool startPackItem(std::uint64_t length) override;
  void endPackItem() override;
  bool startWrapper(const KLVKey& key, std::uint64_t length, bool simple) override;
  void endWrapper(const KLVKey& key) override;
  bool nextChunk(std::uint64_t length, std::uint64_t& offset, std::uint64_t& size, std::uint8_t*& buffer) override;
  void valueData(const std::uint8_t* bytes, std::uint64_t count) override;

 protected:
  // Runs before every event is passed on; does nothing here.
  virtual void beforeEvent() {}

 private:
  KLVHandler* next_;
};

// Does nothing and answers false to every start: every element is skipped.
class DullKLVHandler : public KLVHandler {
 public:
  void setLocator(Locator*) override {}
  void startDocument(bool) override {}
  void endDocument(bool) override {}
  void lengthForm(std::uint8_t) override {}
  bool startIndividualItem(const KLVKey&, std::uint64_t) override { return false; }
  void endIndividualItem(const KLVKey&) override {}
  bool startLabel(const KLVKey&) override { return false; }
  void endLabel(const KLVKey&) override {}
  bool startUniversalSet(const KLVKey&, std::uint64_t) override { return false; }
  void endUniversalSet(const KLVKey&) override {}
  bool startLocalSet(const KLVKey&, std::uint64_t, std::uint32_t, std::uint32_t) override { return false; }
  void endLocalSet(const KLVKey&) override {}
  bool startLocalSetItem(std::uint32_t, std::uint64_t) override { return false; }
  void endLocalSetItem(std::uint32_t) override {}
  bool startFixedLengthPack(const KLVKey&, std::uint64_t) override { return false; }
  void endFixedLengthPack(const KLVKey&) override {}
  bool startVariableLengthPack(const KLVKey&, std::uint64_t, std::uint32_t) override { return false; }
  void endVariableLengthPack(const KLVKey&) override {}
  bool startPackItem(std::uint64_t) override { return false; }
  void endPackItem() override {}
  bool startWrapper(const KLVKey&, std::uint64_t, bool) override { return false; }
  void endWrapper(const KLVKey&) override {}
  bool nextChunk(std::uint64_t, std::uint64_t&, std::uint64_t&, std::uint8_t*&) override { return false; }
  void valueData(const std::uint8_t*, std::uint64_t) override {}
};

// Optional receiver of problems met during a run.
class KLVErrorHandler {
 public:
  virtual ~KLVErrorHandler();
  virtual void setLocator(Locator* locator) = 0;
  virtual void startDocument() = 0;
  virtual void endDocument() = 0;
  // A problem after which reading goes on.
  virtual void warning(const klvutil::error_id& id, const std::string& message) = 0;
  // A problem that spoils one value but not the rest.
  virtual void error(const klvutil::error_id& id, const std::string& message) = 0;
  // Each parse_error of a run, before it leaves the reader.
  virtual void fatalError(const klvutil::error_id& id, const std::string& message) = 0;
};
