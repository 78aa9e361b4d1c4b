// Fuzz target: the MXF clip reader over arbitrary bytes held in memory; then the same bytes read
// in place and through read windows (a source that does not show its memory) give the same answers.
#include <string>

#include "clip_reader_fuzz_common.h"

namespace {

using namespace arvo::metadata;

// A frame's index, or the text of the error its parse raised.
struct Located {
  Index index;
  std::string error;
  bool operator==(const Located& o) const {
    return index.offset == o.index.offset && index.size == o.index.size && error == o.error;
  }
};

Located locate(Mediafile& reader, std::uint64_t frame) {
  try {
    return {reader.getRTIndex(frame), {}};
  } catch (const std::exception& e) {
    return {{}, e.what()};
  }
}

bool same(const Index& a, const Index& b) { return a.offset == b.offset && a.size == b.size; }

void compareInPlaceAndWindowed(const std::uint8_t* data, std::size_t size) {
  auto memory = std::make_shared<MemoryByteSource>(data, size);
  auto inPlace = std::dynamic_pointer_cast<Mediafile>(createReader(memory, 0, Format::MXF));
  auto windowed =
      std::dynamic_pointer_cast<Mediafile>(createReader(std::make_shared<CountingByteSource>(memory), 0, Format::MXF));
  const std::uint64_t frames = inPlace->getFrameCount();
  if (windowed->getFrameCount() != frames) std::abort();
  if (!same(inPlace->getNRTIndex(), windowed->getNRTIndex())) std::abort();
  for (auto item : {BinaryNRTItem::ELUT, BinaryNRTItem::LPIF}) {
    if (!same(inPlace->getBinaryNRTIndex(item), windowed->getBinaryNRTIndex(item))) std::abort();
  }
  const std::uint64_t limit = frames < 48 ? frames : 48;
  for (std::uint64_t f = 0; f < limit; ++f) {
    if (!(locate(*inPlace, f) == locate(*windowed, f))) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  cliptest::fuzzClipReader(data, size, arvo::metadata::Format::MXF);
  compareInPlaceAndWindowed(data, size);
  return 0;
}
