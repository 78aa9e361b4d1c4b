// The KLV library's entry point: reads one KLV element after another and reports them to a
// handler through a position tracker and the fill-item key check.
#pragma once

#include <cstdint>
#include <ios>
#include <istream>
#include <vector>

#include "arvo/metadata/klv/KLVHandler.h"

class KLVReader {
 public:
  virtual ~KLVReader();
  virtual void setHandler(KLVHandler* handler) = 0;
  virtual KLVHandler& handler() const = 0;
  virtual void setErrorHandler(KLVErrorHandler* errorHandler) = 0;
  virtual KLVErrorHandler& errorHandler() const = 0;
  virtual void parse(std::istream& stream, std::streampos current) = 0;
  virtual void parse(std::istream& stream, std::streampos current, std::streampos end) = 0;
  virtual void parse(std::istream& stream, std::streampos current, std::streampos end, const bool& stop) = 0;
};

// Handler and error handler are plain pointers that the caller keeps alive. One run per parse
// call: until the stream ends, the locator passes `end` (offset -1: no end) after an element, or
// `stop` is set after a top-level element. `current` must be where the stream stands.
//
// On a stream that reports positions every length is checked against the bytes that follow
// before the handler hears of it; inside a universal set against the set's end.
class GenericKLVReader : public KLVReader {
 public:
  GenericKLVReader() = default;

  void setHandler(KLVHandler* handler) override { handler_ = handler; }
  KLVHandler& handler() const override;
  void setErrorHandler(KLVErrorHandler* errorHandler) override { errorHandler_ = errorHandler; }
  KLVErrorHandler& errorHandler() const override;
  void parse(std::istream& stream, std::streampos current) override;
  void parse(std::istream& stream, std::streampos current, std::streampos end) override;
  void parse(std::istream& stream, std::streampos current, std::streampos end, const bool& stop) override;
  // One run over bytes held in memory (offsets from 0), as over a seekable stream of them, without
  // the stream: the handlers' locator is the input itself.
  void parse(const std::uint8_t* data, std::size_t size);

 private:
  template <class AtEnd>
  void run_(class KLVInput& input, KLVHandler& tracker, Locator& locator, struct KLVRunState& run, std::streampos end,
            const bool& stop, const AtEnd& atEnd);

  KLVHandler* handler_ = nullptr;
  KLVErrorHandler* errorHandler_ = nullptr;
  std::vector<std::uint8_t> blockBuffer_;  // value pieces; kept between runs
};
