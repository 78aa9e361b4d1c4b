// The camera unit acquisition metadata set.
#include "arvo/metadata/mxf/CameraUnitMetadata.h"

std::shared_ptr<CameraUnitMetadata> CameraUnitMetadata::create() { return std::make_shared<CameraUnitMetadata>(); }

CameraUnitMetadata::CameraUnitMetadata() = default;
CameraUnitMetadata::CameraUnitMetadata(const UUID& instanceUID) : AcquisitionMetadataObject(instanceUID) {}
std::shared_ptr<CameraUnitMetadata> CameraUnitMetadata::create(const UUID& instanceUID) {
  return std::make_shared<CameraUnitMetadata>(instanceUID);
}
CameraUnitMetadata::~CameraUnitMetadata() = default;
