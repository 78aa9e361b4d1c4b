// Fuzz target: the engine's reader of one frame's real-time metadata record, as an MXF ancillary
// data element and as a bare packet (the first byte chooses). Reading the same record again with
// the scratch buffer of the first read gives the same sample.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FrameMetadata.h"

namespace {

bool same(const velm_engine::FrameSample& a, const velm_engine::FrameSample& b) {
  return a.flags == b.flags && std::memcmp(&a.roll, &b.roll, sizeof a.roll) == 0 &&
         std::memcmp(&a.x, &b.x, sizeof a.x) == 0 && std::memcmp(&a.y, &b.y, sizeof a.y) == 0 &&
         std::memcmp(&a.imageDistance, &b.imageDistance, sizeof a.imageDistance) == 0 &&
         a.sensorWidth == b.sensorWidth && a.sensorHeight == b.sensorHeight;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint32_t format = data[0] & 1;
  std::vector<std::uint8_t> scratch;
  velm_engine::FrameSample first;
  velm_engine::FrameSample second;
  const bool ok = velm_engine::readFrameRecord(format, data + 1, size - 1, first, scratch);
  const bool again = velm_engine::readFrameRecord(format, data + 1, size - 1, second, scratch);
  if (ok != again || !same(first, second)) std::abort();
  if (!ok && !same(first, velm_engine::FrameSample())) std::abort();
  return 0;
}
