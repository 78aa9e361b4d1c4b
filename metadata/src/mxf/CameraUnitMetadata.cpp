// The camera unit acquisition metadata set.
#include "arvo/metadata/mxf/CameraUnitMetadata.h"
#include "arvo/metadata/util/RecyclingAllocator.h"

// allocate_shared places the object and its reference counts in a single block obtained through
// the recycling allocator.
std::shared_ptr<CameraUnitMetadata> CameraUnitMetadata::create() {
  return std::allocate_shared<CameraUnitMetadata>(util::RecyclingAllocator<CameraUnitMetadata>{});
}

CameraUnitMetadata::CameraUnitMetadata() = default;
CameraUnitMetadata::CameraUnitMetadata(const UUID& instanceUID) : AcquisitionMetadataObject(instanceUID) {}
// Takes an instance UID that is already known and hands it through the base constructor to the
// root, instead of starting from the default constructor.
std::shared_ptr<CameraUnitMetadata> CameraUnitMetadata::create(const UUID& instanceUID) {
  return std::allocate_shared<CameraUnitMetadata>(util::RecyclingAllocator<CameraUnitMetadata>{}, instanceUID);
}
CameraUnitMetadata::~CameraUnitMetadata() = default;
