// The user-defined acquisition metadata set.
#include "arvo/metadata/mxf/UserDefinedAcquisitionMetadata.h"

std::shared_ptr<UserDefinedAcquisitionMetadata> UserDefinedAcquisitionMetadata::create() {
  return std::make_shared<UserDefinedAcquisitionMetadata>();
}

UserDefinedAcquisitionMetadata::UserDefinedAcquisitionMetadata() = default;
UserDefinedAcquisitionMetadata::UserDefinedAcquisitionMetadata(const UUID& instanceUID)
    : AcquisitionMetadataObject(instanceUID) {}
std::shared_ptr<UserDefinedAcquisitionMetadata> UserDefinedAcquisitionMetadata::create(const UUID& instanceUID) {
  return std::make_shared<UserDefinedAcquisitionMetadata>(instanceUID);
}
UserDefinedAcquisitionMetadata::~UserDefinedAcquisitionMetadata() = default;
