// The Exif GPS set.
#include "arvo/metadata/mxf/ExifGPSMetadata.h"
#include "arvo/metadata/util/RecyclingAllocator.h"

// Object and reference counts share one allocation, drawn through the recycling allocator.
std::shared_ptr<ExifGPSMetadata> ExifGPSMetadata::create() {
  return std::allocate_shared<ExifGPSMetadata>(util::RecyclingAllocator<ExifGPSMetadata>{});
}

ExifGPSMetadata::ExifGPSMetadata() = default;
ExifGPSMetadata::ExifGPSMetadata(const UUID& instanceUID) : AcquisitionMetadataObject(instanceUID) {}
// Same allocation, but the given instance UID travels through the base constructor to the root.
std::shared_ptr<ExifGPSMetadata> ExifGPSMetadata::create(const UUID& instanceUID) {
  return std::allocate_shared<ExifGPSMetadata>(util::RecyclingAllocator<ExifGPSMetadata>{}, instanceUID);
}
ExifGPSMetadata::~ExifGPSMetadata() = default;
