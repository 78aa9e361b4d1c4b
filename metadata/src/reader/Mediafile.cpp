// The common base of the clip readers.
#include "arvo/metadata/Mediafile.h"

#include <algorithm>

#include "arvo/metadata/ByteSource.h"
#include "arvo/metadata/Limits.h"
#include "arvo/metadata/mxf/CameraUnitMetadata.h"
#include "reader/ClipInput.h"

namespace arvo::metadata {

// Parses a clip's header once, on first need, and answers requests for frames and clip-wide
// metadata from the byte ranges recorded then. The format's own parseHeader and parseFrame fill in
// those ranges, and the getters look one up and read its bytes through the shared ClipInput. One
// mutex guards the ranges, the parse state and the input. It is not recursive, so a method must
// let go of it before calling another that takes it; parseLocked and readLocked expect it to be
// held already.
Mediafile::Mediafile(std::shared_ptr<ByteSource> source, std::uint64_t size) : source_(std::move(source)) {
  const std::uint64_t available = source_ ? source_->size() : 0;
  // A size of 0 stands for the whole source.
  size_ = size == 0 ? available : size;
  input_ = std::make_unique<ClipInput>(source_, size_);
}

Mediafile::~Mediafile() = default;

bool Mediafile::setIfInside(Index& target, std::uint64_t offset, std::uint64_t size) const {
  // Comparing with the space left after offset avoids the sum offset + size, which could wrap and
  // pass.
  if (offset > size_ || size > size_ - offset) return false;
  target.offset = static_cast<std::int64_t>(offset);
  target.size = size;
  return true;
}

void Mediafile::clearHeader() {
  rtIndex_.clear();
  nrtIndex_ = Index{};
  lpifIndex_ = Index{};
  elutIndex_ = Index{};
  frameCount_ = 0;
}

void Mediafile::releaseFramesBefore(std::uint64_t frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (parsed_) releaseFrames(frame);
}

void Mediafile::releaseFrames(std::uint64_t frame) { rtIndex_.releasePagesBefore(frame); }

bool Mediafile::parse() {
  std::lock_guard<std::mutex> lock(mutex_);
  return parseLocked();
}

bool Mediafile::parseLocked() {
  if (parsed_) return true;
  if (headerSettled_) return headerAnswer_;
  const std::uint64_t failedReads = input_->readFailures();
  bool threw = false;
  try {
    parsed_ = parseHeader();
  } catch (...) {
    // Nothing of a parse that broke off is shown: no frames, XML or items.
    parsed_ = false;
    threw = true;
    clearHeader();
  }
  // A parse during which a read failed is left unsettled, so the next call tries again.
  if (!parsed_ && input_->readFailures() == failedReads) {
    // Another try would read the same bytes and fail the same way.
    headerSettled_ = true;
    // Only a parse that threw is answered with false. When parseHeader merely returns false,
    // parse() still answers true, so a caller that needs a recognized clip has to ask readable().
    headerAnswer_ = !threw;
  }
  if (threw) return false;
  // The frame count was checked against the clip's size by the format parser.
  rtIndex_.reset(static_cast<std::size_t>(std::min(frameCount_, limits::kMaxFrameCount)));
  return true;
}

bool Mediafile::parse(std::uint64_t frame) {
  if (!parse()) return false;
  // parse() has released the mutex by now; taking it before that call would deadlock.
  std::lock_guard<std::mutex> lock(mutex_);
  return parseFrame(frame);
}

std::uint64_t Mediafile::getFrameCount() {
  parse();
  std::lock_guard<std::mutex> lock(mutex_);
  return frameCount_;
}

bool Mediafile::readable() {
  parse();
  std::lock_guard<std::mutex> lock(mutex_);
  // Frames found count as readable even when the header parse did not succeed.
  return (parsed_ && structureFound()) || frameCount_ != 0;
}

std::vector<std::uint8_t> Mediafile::readRange(const Index& index) {
  std::vector<std::uint8_t> bytes;
  std::lock_guard<std::mutex> lock(mutex_);
  readLocked(index, bytes);
  return bytes;
}

void Mediafile::readLocked(const Index& index, std::vector<std::uint8_t>& bytes) {
  const auto offset = static_cast<std::uint64_t>(index.offset);
  // Ranges are recorded only inside the clip; this guards the allocation all the same.
  if (index.offset < 0 || index.size == 0 || offset > size_ || index.size > size_ - offset) {
    bytes.clear();
    return;
  }
  // Resized from the size it has (not from empty): the bytes the read overwrites are not zeroed first.
  bytes.resize(static_cast<std::size_t>(index.size));
  const std::size_t got = input_->readAt(offset, bytes.data(), bytes.size());
  // A short read still gives the full recorded size, with zeros after the bytes that came: a range
  // of 100 bytes of which 60 arrive ends in 40 zeros.
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(got, bytes.size())), bytes.end(), 0);
}

std::vector<std::uint8_t> Mediafile::getRT(std::uint64_t frame) {
  parse(frame);
  Index index;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // This also covers a failed header parse, whose answer is ignored above: clearHeader has
    // emptied the index, so no frame is inside it.
    if (frame >= rtIndex_.size()) return {};
    index = rtIndex_.get(static_cast<std::size_t>(frame));
  }
  // The range was copied out under the lock, which is released before this call because readRange
  // takes it again.
  return readRange(index);
}

Index Mediafile::readRT(std::uint64_t frame, std::vector<std::uint8_t>& bytes) {
  // The room and bytes of the last frame are kept until this frame's are read over them.
  std::lock_guard<std::mutex> lock(mutex_);  // one lock for the header parse and the frame's
  if (!parseLocked()) {
    bytes.clear();
    return {};
  }
  try {
    parseFrame(frame);
  } catch (...) {
    // Without this the caller, who reuses the buffer, would be left with the previous frame's
    // bytes beside the exception.
    bytes.clear();
    throw;
  }
  if (frame >= rtIndex_.size()) {
    bytes.clear();
    return {};
  }
  const Index index = rtIndex_.get(static_cast<std::size_t>(frame));
  readLocked(index, bytes);
  return index;
}

std::vector<std::uint8_t> Mediafile::getBinaryNRT(BinaryNRTItem item) {
  parse();
  Index index;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    switch (item) {
      case BinaryNRTItem::LPIF: index = lpifIndex_; break;
      case BinaryNRTItem::ELUT: index = elutIndex_; break;
      default: return {};
    }
  }
  return readRange(index);
}

std::string Mediafile::getNRT() {
  parse();
  Index index;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    index = nrtIndex_;
  }
  // A clip without this metadata has an empty range, which reads as no bytes and so gives an empty
  // string.
  const std::vector<std::uint8_t> bytes = readRange(index);
  return std::string(bytes.begin(), bytes.end());
}

Index Mediafile::getRTIndex(std::uint64_t frame) {
  parse(frame);
  std::lock_guard<std::mutex> lock(mutex_);
  if (frame >= rtIndex_.size()) return {};
  return rtIndex_.get(static_cast<std::size_t>(frame));
}

Index Mediafile::getBinaryNRTIndex(BinaryNRTItem item) {
  parse();
  std::lock_guard<std::mutex> lock(mutex_);
  switch (item) {
    case BinaryNRTItem::LPIF: return lpifIndex_;
    case BinaryNRTItem::ELUT: return elutIndex_;
    default: return {};
  }
}

Index Mediafile::getNRTIndex() {
  parse();
  std::lock_guard<std::mutex> lock(mutex_);
  return nrtIndex_;
}

IReader::Pavro Mediafile::getPavro(std::uint64_t frame) {
  parse();
  return pavroOf(getAcquisitions(frame));
}

// Collects the exposure index and the ISO sensitivity, each on its own, from the camera unit sets.
// Within a set the long integer form wins over the short one; across sets the last that has a
// value wins. If the first set has 800 for both and a second has only a sensitivity of 1600, the
// result is 800 and 1600. A value that no set has stays unset.
IReader::Pavro Mediafile::pavroOf(const Acquisitions& sets) {
  Pavro pavro;
  for (const auto& set : sets) {
    const auto* camera = acquisitionSetAs<CameraUnitMetadata>(set.get());
    if (!camera) continue;
    if (camera->hasExposureIndexOfPhotoMeterInLongInteger()) {
      pavro.first = camera->getExposureIndexOfPhotoMeterInLongInteger();
    } else if (camera->hasExposureIndexOfPhotoMeter()) {
      pavro.first = camera->getExposureIndexOfPhotoMeter();
    }
    if (camera->hasIsoSensitivityInLongInteger()) {
      pavro.second = camera->getIsoSensitivityInLongInteger();
    } else if (camera->hasIsoSensitivity()) {
      pavro.second = camera->getIsoSensitivity();
    }
  }
  return pavro;
}

}  // namespace arvo::metadata
