// Fuzz target: the MP4 clip reader over arbitrary bytes held in memory.
#include "clip_reader_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  cliptest::fuzzClipReader(data, size, arvo::metadata::Format::MP4);
  return 0;
}
