// The user-defined acquisition metadata set.
#include "arvo/metadata/mxf/UserDefinedAcquisitionMetadata.h"
#include "arvo/metadata/util/RecyclingAllocator.h"

// Makes the set as a shared object, with or without an instance UID. Object and reference count
// share one block from the recycling allocator, and a given UID is passed on to the base class, so
// this class adds no construction steps itself.
std::shared_ptr<UserDefinedAcquisitionMetadata> UserDefinedAcquisitionMetadata::create() {
  return std::allocate_shared<UserDefinedAcquisitionMetadata>(
      util::RecyclingAllocator<UserDefinedAcquisitionMetadata>{});
}

UserDefinedAcquisitionMetadata::UserDefinedAcquisitionMetadata() = default;
UserDefinedAcquisitionMetadata::UserDefinedAcquisitionMetadata(const UUID& instanceUID)
    : AcquisitionMetadataObject(instanceUID) {}
std::shared_ptr<UserDefinedAcquisitionMetadata> UserDefinedAcquisitionMetadata::create(const UUID& instanceUID) {
  return std::allocate_shared<UserDefinedAcquisitionMetadata>(
      util::RecyclingAllocator<UserDefinedAcquisitionMetadata>{}, instanceUID);
}
UserDefinedAcquisitionMetadata::~UserDefinedAcquisitionMetadata() = default;
