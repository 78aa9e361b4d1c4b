// The Exif GPS set.
#include "arvo/metadata/mxf/ExifGPSMetadata.h"

std::shared_ptr<ExifGPSMetadata> ExifGPSMetadata::create() { return std::make_shared<ExifGPSMetadata>(); }

ExifGPSMetadata::ExifGPSMetadata() = default;
ExifGPSMetadata::ExifGPSMetadata(const UUID& instanceUID) : AcquisitionMetadataObject(instanceUID) {}
std::shared_ptr<ExifGPSMetadata> ExifGPSMetadata::create(const UUID& instanceUID) {
  return std::make_shared<ExifGPSMetadata>(instanceUID);
}
ExifGPSMetadata::~ExifGPSMetadata() = default;
