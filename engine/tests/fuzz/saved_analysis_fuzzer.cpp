// Fuzz target: the decoder of the engine's saved analysis (the bytes a host gives back to load),
// over the input as it is and with its checksum made right, so that mutated fields reach the
// decoder's checks. What it accepts encodes again into bytes that it accepts, and those encode the
// same way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "SavedAnalysis.h"

namespace {

void decode(const std::uint8_t* data, std::size_t size) {
  velm_engine::SavedAnalysis saved;
  if (velm_engine::decodeSavedAnalysis(data, size, saved) != velm::kOk) return;
  const std::vector<std::uint8_t> encoded = velm_engine::encodeSavedAnalysis(saved);
  velm_engine::SavedAnalysis again;
  if (velm_engine::decodeSavedAnalysis(encoded.data(), encoded.size(), again) != velm::kOk) std::abort();
  if (velm_engine::encodeSavedAnalysis(again) != encoded) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  decode(data, size);
  if (size < 4) return 0;
  // The layout's last field: FNV-1a (32-bit) of every byte before it, little-endian.
  std::vector<std::uint8_t> fixed(data, data + size);
  std::uint32_t hash = 0x811c9dc5u;
  for (std::size_t i = 0; i + 4 < size; ++i) hash = (hash ^ fixed[i]) * 0x01000193u;
  for (int i = 0; i < 4; ++i) fixed[size - 4 + i] = static_cast<std::uint8_t>(hash >> (8 * i));
  decode(fixed.data(), fixed.size());
  return 0;
}
