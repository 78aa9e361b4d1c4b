// The body shared by the clip reader fuzz targets: one reader of the given format over the
// input bytes (an in-memory byte source), every query, frames in and out of order. Faults in a
// frame's data may throw the library's exceptions; anything else, or a crash, is a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "arvo/metadata/ByteSource.h"
#include "arvo/metadata/IReader.h"
#include "arvo/metadata/Mediafile.h"

namespace cliptest {

inline void fuzzClipReader(const std::uint8_t* data, std::size_t size, arvo::metadata::Format format) {
  using namespace arvo::metadata;
  auto source = std::make_shared<MemoryByteSource>(data, size);
  auto reader = std::dynamic_pointer_cast<Mediafile>(createReader(source, 0, format));
  if (!reader) std::abort();
  const std::uint64_t frames = reader->getFrameCount();
  reader->getNRT();
  reader->getNRTIndex();
  for (auto item : {BinaryNRTItem::ELUT, BinaryNRTItem::LPIF}) {
    const auto bytes = reader->getBinaryNRT(item);
    const Index index = reader->getBinaryNRTIndex(item);
    // A located range lies inside the clip and reads back whole.
    if (index.offset >= 0 && (static_cast<std::uint64_t>(index.offset) > size || index.size > size - index.offset))
      std::abort();
    if (bytes.size() != index.size) std::abort();
  }
  try {
    reader->getRotate();
  } catch (const std::exception&) {}
  // The last frames first, then from the start: both location strategies and their reuse.
  const std::uint64_t limit = frames < 48 ? frames : 48;
  std::vector<std::uint8_t> buffer;
  for (std::uint64_t n = 0; n < limit + 2; ++n) {
    const std::uint64_t f = n < 2 ? (frames > n ? frames - 1 - n : n) : n - 2;
    try {
      const Index index = reader->getRTIndex(f);
      const auto bytes = reader->getRT(f);
      if (index.offset >= 0 && (static_cast<std::uint64_t>(index.offset) > size || index.size > size - index.offset))
        std::abort();
      if (f < frames && bytes.size() != index.size && index.offset >= 0) std::abort();
      // The one-call read gives the same range and bytes, into a buffer used again.
      const Index again = reader->readRT(f, buffer);
      if (again.offset != index.offset || again.size != index.size || buffer != bytes) std::abort();
      reader->getAcquisitions(f);
      reader->getPavro(f);
    } catch (const std::exception&) {}
  }
  if (frames > 0) {
    try {
      reader->getRT(frames);
    } catch (const std::exception&) {}
  }
  // Two more readers read the frames once, in order, one of them releasing them behind it: the
  // same ranges, bytes and errors. (Against the reader above they may differ: in a clip whose index
  // and essence disagree, which of the two finds a frame depends on the order frames are asked.)
  auto kept = std::dynamic_pointer_cast<Mediafile>(createReader(source, 0, format));
  auto releasing = std::dynamic_pointer_cast<Mediafile>(createReader(source, 0, format));
  struct Read {
    Index index;
    std::vector<std::uint8_t> bytes;
    std::string error;
    bool operator==(const Read& o) const {
      return index.offset == o.index.offset && index.size == o.index.size && bytes == o.bytes && error == o.error;
    }
  };
  const auto read = [](Mediafile& r, std::uint64_t f) {
    Read out;
    try {
      out.index = r.readRT(f, out.bytes);
    } catch (const std::exception& e) {
      out.error = e.what();
    }
    return out;
  };
  for (std::uint64_t f = 0; f < limit; ++f) {
    if (!(read(*releasing, f) == read(*kept, f))) std::abort();
    releasing->releaseFramesBefore(f + 1);
  }
  // A reader that starts partway, as a thread that reads a later part of the clip does, finds its
  // frames as the reader that read them all.
  auto later = std::dynamic_pointer_cast<Mediafile>(createReader(source, 0, format));
  for (std::uint64_t f = limit / 3; f < limit; f += 2) {
    if (!(read(*later, f) == read(*kept, f))) std::abort();
  }
  // Released frames asked for again are found again.
  for (std::uint64_t f : {std::uint64_t{0}, limit / 2, limit}) read(*releasing, f);
}

}  // namespace cliptest
