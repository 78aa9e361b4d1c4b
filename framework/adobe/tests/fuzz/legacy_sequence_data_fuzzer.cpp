// Fuzz target: a sequence-data handle as a project of the earlier plug-in generation may hold it,
// read through the same reader that sequence re-set-up uses (never beyond the handle's size).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "framework/adobe/LegacySequenceData.h"

using zenoth::framework::adobe::LegacySequenceRecord;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A buffer of exactly the handle's size, so that a read past its end is caught.
  std::unique_ptr<std::uint8_t[]> handle(new std::uint8_t[size > 0 ? size : 1]);
  if (size > 0) std::memcpy(handle.get(), data, size);
  const auto record = zenoth::framework::adobe::readLegacySequenceData(handle.get(), size);
  if (record) {
    if (size < LegacySequenceRecord::kMinSize || handle[0] != LegacySequenceRecord::kVersion) std::abort();
    if (record->clipPath.size() > LegacySequenceRecord::kClipPathBytes) std::abort();
    if (record->clipPath.find('\0') != std::string::npos) std::abort();
    if (record->hasKind1Fields != (size >= LegacySequenceRecord::kKind1Size)) std::abort();
  } else if (size >= LegacySequenceRecord::kMinSize && handle[0] == LegacySequenceRecord::kVersion) {
    std::abort();
  }
  return 0;
}
