// The lens unit set and its Decimal16 values.
#include "arvo/metadata/mxf/LensUnitMetadata.h"
#include "arvo/metadata/util/RecyclingAllocator.h"

#include "arvo/metadata/klv/KLVErrors.h"

// Range-checks the two parts of a Decimal16 before they are stored, and creates lens unit sets
// through allocate_shared, which places object and reference counts in one block from a
// RecyclingAllocator.
void Decimal16::setExponent(std::int8_t exponent) {
  util::require(exponent >= -8 && exponent <= 7, "valid Decimal16 exponent");
  exponent_ = exponent;
}

void Decimal16::setMantissa(unsigned mantissa) {
  // Checked while still unsigned: after the cast to 16 bits, 65536 would have become 0 and passed.
  util::require(mantissa < 4096, "valid Decimal16 mantissa");
  mantissa_ = static_cast<std::uint16_t>(mantissa);
}

std::shared_ptr<LensUnitMetadata> LensUnitMetadata::create() {
  return std::allocate_shared<LensUnitMetadata>(util::RecyclingAllocator<LensUnitMetadata>{});
}

LensUnitMetadata::LensUnitMetadata() = default;
LensUnitMetadata::LensUnitMetadata(const UUID& instanceUID) : AcquisitionMetadataObject(instanceUID) {}
std::shared_ptr<LensUnitMetadata> LensUnitMetadata::create(const UUID& instanceUID) {
  return std::allocate_shared<LensUnitMetadata>(util::RecyclingAllocator<LensUnitMetadata>{}, instanceUID);
}
LensUnitMetadata::~LensUnitMetadata() = default;
