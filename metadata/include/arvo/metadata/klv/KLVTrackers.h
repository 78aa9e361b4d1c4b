// Position trackers placed in front of a run's handler, and the fill-item key check.
#pragma once

#include <cstdint>
#include <istream>

#include "arvo/metadata/klv/KLVHandler.h"

// Holds one stream position (offset -1 at first).
class InputLocator : public Locator {
 public:
  std::streampos position() const override { return position_; }
  void setPosition(std::streampos position) { position_ = position; }

 private:
  std::streampos position_{std::streamoff(-1)};
};

// Asks the stream for its read position before every event; for streams that report positions.
class KLVTeller : public DullKLVFilter {
 public:
  KLVTeller(std::istream& stream, KLVHandler* next);
  virtual InputLocator& locator() { return locator_; }

  // The stream's own locator takes the place of any other.
  void setLocator(Locator* locator) override;
  void startDocument(bool accurate) override;

 protected:
  void beforeEvent() override { refresh(); }

 private:
  // An end of file alone keeps the position; any other failure makes it -1 and sets failbit.
  void refresh();

  std::istream& stream_;
  InputLocator locator_;
};

// Computes the position by counting the bytes each event stands for; for streams that cannot
// seek. The next handler sees the position after the bytes of the event.
class KLVMonitor : public DullKLVFilter {
 public:
  class MonitoredLocator : public Locator {
   public:
    std::streampos position() const override { return position_; }
    virtual void setPosition(std::streampos position) { position_ = position; }

   private:
    std::streampos position_{std::streamoff(0)};
  };

  explicit KLVMonitor(KLVHandler* next);
  virtual MonitoredLocator& locator() { return locator_; }
  virtual void setStartPosition(std::streampos start);
  // Sets the current position back to the start position.
  virtual void resetPosition();

  void startDocument(bool accurate) override;
  void endDocument(bool interrupted) override;
  void lengthForm(std::uint8_t form) override;
  bool startIndividualItem(const KLVKey& key, std::uint64_t length) override;
  void endIndividualItem(const KLVKey& key) override;
  bool startLabel(const KLVKey& key) override;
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

 private:
  void advance(std::uint64_t bytes);
  void setItemLengths(std::uint32_t lengthKind);
  void endCounted();

  std::streampos start_{std::streamoff(0)};
  MonitoredLocator locator_;
  std::uint8_t keyLengthSize_ = 0;
  std::uint8_t tagSize_ = 0;
  std::uint8_t itemLengthSize_ = 0;
  bool itemLengthsAreBer_ = false;
  std::uint64_t pending_ = 0;
};

// Warns once per run when a fill item key carries an unexpected version byte; passes every
// event on unchanged. Expected version 0 accepts versions 1 and 2.
class KLVFillItemKeyFilter : public DullKLVFilter {
 public:
  static const KLVKey fillItemKey;  // version byte 01h; byte 7 is not compared

  KLVFillItemKeyFilter(KLVHandler* next, std::uint8_t expectedVersion);
  virtual void setErrorHandler(KLVErrorHandler* errorHandler) { errorHandler_ = errorHandler; }

  void startDocument(bool accurate) override;
  bool startIndividualItem(const KLVKey& key, std::uint64_t length) override;
  void endIndividualItem(const KLVKey& key) override;

 private:
  void check(const KLVKey& key);

  std::uint8_t expectedVersion_;
  KLVErrorHandler* errorHandler_ = nullptr;
  bool warned_ = false;
};
