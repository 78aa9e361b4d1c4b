// The user-defined acquisition metadata set.
#include "arvo/metadata/mxf/UserDefinedAcquisitionMetadata.h"

std::shared_ptr<UserDefinedAcquisitionMetadata> UserDefinedAcquisitionMetadata::create() {
  return std::make_shared<UserDefinedAcquisitionMetadata>();
}

UserDefinedAcquisitionMetadata::UserDefinedAcquisitionMetadata() = default;
UserDefinedAcquisitionMetadata::~UserDefinedAcquisitionMetadata() = default;
