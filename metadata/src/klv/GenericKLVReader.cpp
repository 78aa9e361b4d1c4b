// One reader run: picks the tracker, walks the top-level elements, reports faults.
#include "arvo/metadata/klv/GenericKLVReader.h"

#include <cstring>
#include <limits>
#include <optional>

#include "arvo/metadata/klv/KLVElement.h"
#include "arvo/metadata/klv/KLVTrackers.h"
#include "arvo/metadata/klv/KLVUtil.h"

// Drives one parse from a stream or from memory: each overload prepares an input, a locator and a
// run state, then run_ reads key after key and lets a KLVElement parse what follows. Events reach
// the handler through a fill-item filter and, for streams, through a tracker that follows the
// position. The error handler is opened before the tracker and closed after it. A failure is
// reported, both are closed as far as they allow, and the exception goes on to the caller.
KLVReader::~KLVReader() = default;

KLVHandler& GenericKLVReader::handler() const {
  util::require(handler_ != nullptr, "handler is present");
  return *handler_;
}

KLVErrorHandler& GenericKLVReader::errorHandler() const {
  util::require(errorHandler_ != nullptr, "error handler is present");
  return *errorHandler_;
}

void GenericKLVReader::parse(std::istream& stream, std::streampos current) {
  // An end of -1 means no end position: run_ then goes on until the input ends or stop is set.
  parse(stream, current, std::streampos(std::streamoff(-1)));
}

void GenericKLVReader::parse(std::istream& stream, std::streampos current, std::streampos end) {
  const bool neverStop = false;
  parse(stream, current, end, neverStop);
}

namespace {

// The stream's read position, or -1 when its buffer cannot report one.
std::streamoff tellBuffer(std::streambuf* buf) {
  // A result of -1 selects the non-seekable path in parse, so an exception from the buffer counts
  // as not seekable.
  if (buf == nullptr) return -1;
  try {
    return buf->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
  } catch (...) {
    return -1;
  }
}

// The stream's end offset (the read position is restored), or -1 when it cannot be learnt.
std::streamoff endOfBuffer(std::streambuf* buf, std::streamoff here) {
  std::streamoff end = -1;
  try {
    end = buf->pubseekoff(0, std::ios_base::end, std::ios_base::in);
  } catch (...) {
    end = -1;
  }
  std::streamoff back = -1;
  try {
    back = buf->pubseekpos(here, std::ios_base::in);
  } catch (...) {
    back = -1;
  }
  // A stream left at its end would make the parse read from the wrong place, so failing to return
  // is an error, while failing to learn the end is not.
  klvutil::parse_assert(back == here, klvutil::stream_error_id, "unsuccessful seekg()");
  return end >= here ? end : -1;
}

}  // namespace

void GenericKLVReader::parse(std::istream& stream, std::streampos current, std::streampos end, const bool& stop) {
  util::require(handler_ != nullptr, "handler is present");
  klvutil::parse_assert(stream.good(), klvutil::stream_error_id, "input stream is not good()", errorHandler_);

  // The expected version travels with the stream in its iword slot, which reads 0 if it was never
  // set; only the low byte counts.
  const auto expectedFillVersion = static_cast<std::uint8_t>(stream.iword(klvutil::fillItemVersionIndex()) & 0xFF);
  KLVFillItemKeyFilter fill(handler_, expectedFillVersion);
  if (errorHandler_) fill.setErrorHandler(errorHandler_);

  KLVRunState run;
  run.blockBuffer = &blockBuffer_;
  std::optional<KLVTeller> teller;
  std::optional<KLVMonitor> monitor;
  KLVFilter* tracker = nullptr;
  Locator* locator = nullptr;
  const std::streamoff here = tellBuffer(stream.rdbuf());
  const bool seekable = here >= 0;
  if (seekable) {
    // The caller's position must match the buffer's, since the offsets reported are counted from
    // it.
    util::require(here == std::streamoff(current), "correct currentPosition");
    teller.emplace(stream, &fill);
    tracker = &*teller;
    locator = &teller->locator();
    run.position = here;
    run.limit = endOfBuffer(stream.rdbuf(), here);
  } else {
    monitor.emplace(&fill);
    // Without seeking, positions can only be counted from the caller's value, and run.limit keeps
    // its initial state.
    monitor->setStartPosition(current);
    tracker = &*monitor;
    locator = &monitor->locator();
    run.position = std::streamoff(current) > 0 ? std::streamoff(current) : 0;
  }
  KLVStreamInput input(stream, seekable);
  const auto atEnd = [&stream] {
    // sgetc looks at the next byte without consuming it, so the next key is still read whole.
    if (!std::istream::traits_type::eq_int_type(stream.rdbuf()->sgetc(), std::istream::traits_type::eof())) {
      return false;
    }
    try {
      // setstate throws if the stream's exception mask includes eofbit; reaching the end between
      // elements is a normal finish, so that is swallowed.
      stream.setstate(std::ios_base::eofbit);
    } catch (...) {}
    return true;
  };
  run_(input, *tracker, *locator, run, end, stop, atEnd);
}

void GenericKLVReader::parse(const std::uint8_t* data, std::size_t size) {
  util::require(handler_ != nullptr, "handler is present");
  KLVFillItemKeyFilter fill(handler_, 0);
  if (errorHandler_) fill.setErrorHandler(errorHandler_);
  KLVMemoryInput input(data, size);
  // The input knows its position: the handlers ask it directly.
  fill.setLocator(&input);
  KLVRunState run;
  run.blockBuffer = &blockBuffer_;
  run.limit = static_cast<std::int64_t>(size);
  run.memory = &input;
  // The fill-item check looks at individual items only: local sets go to the handler directly.
  run.setHandler = handler_;
  const bool neverStop = false;
  run_(input, fill, input, run, std::streampos(std::streamoff(-1)), neverStop, [&input] { return input.atEnd(); });
}

template <class AtEnd>
void GenericKLVReader::run_(KLVInput& input, KLVHandler& tracker, Locator& locator, KLVRunState& run,
                            std::streampos end, const bool& stop, const AtEnd& atEnd) {
  if (errorHandler_) {
    try {
      // If the error handler fails to start, the tracker has not been started, so only the error
      // handler is closed.
      errorHandler_->setLocator(&locator);
      errorHandler_->startDocument();
    } catch (...) {
      try {
        errorHandler_->endDocument();
      } catch (...) {}
      throw;
    }
  }

  // Exceptions from closing are dropped here so that the original failure is the one the caller
  // sees.
  const auto finishAfterFailure = [&] {
    try {
      tracker.endDocument(true);
    } catch (...) {}
    if (errorHandler_) {
      try {
        errorHandler_->endDocument();
      } catch (...) {}
    }
  };

  std::uint8_t lengthForm = 0x80;  // no length has this form: the first one is always announced
  try {
    tracker.startDocument(true);
    const std::streamoff endOffset = end;
    // stop is a reference and is read again on each round, so a handler can set it during the
    // parse. The end of input is tested only after an element, so empty input still goes to the
    // key read.
    while (!stop) {
      KLVKey key;
      // Leaves room for adding the 16 key bytes below without signed overflow.
      if (run.position > std::numeric_limits<std::int64_t>::max() - 16) {
        throw klvutil::parse_error("stream position out of range", klvutil::length_error_id);
      }
      if (KLVMemoryInput* memory = run.memory; memory != nullptr && memory->left() >= key.size()) {
        std::memcpy(key.data(), memory->at(), key.size());  // the run's input in memory: a copy of known size
        memory->advance(key.size());
      } else {
        klvutil::parse_assert(input.read(key.data(), key.size()), klvutil::stream_error_id, "unsuccessful read()");
      }
      run.position += 16;

      bool goOn = false;
      {
        // Declared before element, so it is destroyed after it.
        KLVElementStorage storage;
        auto element = KLVElement::make(key, input, tracker, lengthForm, locator, run, storage);
        element->parse();
        util::require(input.good(), "successful parse() implies input stream is good");
        // An element is not cut at endOffset: one that starts before it is parsed whole, and the
        // loop then stops.
        goOn = !stop && (endOffset == -1 || std::streamoff(locator.position()) < endOffset);
      }
      if (!goOn) break;
      if (atEnd()) break;
    }
  } catch (const klvutil::parse_error& e) {
    if (errorHandler_) {
      try {
        errorHandler_->fatalError(e.errorId(), e.what());
      } catch (...) {}
    }
    finishAfterFailure();
    throw;
  } catch (...) {
    finishAfterFailure();
    throw;
  }

  try {
    // Passes stop on as the interrupted flag, so the handler can tell a requested stop from a
    // natural end.
    tracker.endDocument(stop);
  } catch (...) {
    if (errorHandler_) {
      try {
        errorHandler_->endDocument();
      } catch (...) {}
    }
    throw;
  }
  if (errorHandler_) errorHandler_->endDocument();
}
