// The common base of the acquisition metadata sets.
#include "arvo/metadata/mxf/AcquisitionMetadataObject.h"

AcquisitionMetadataObject::AcquisitionMetadataObject() = default;
AcquisitionMetadataObject::AcquisitionMetadataObject(const UUID& instanceUID) : MetadataRoot(instanceUID) {}
AcquisitionMetadataObject::~AcquisitionMetadataObject() = default;

void acquisitionPropertyAbsent(const char* qualifiedName) {
  throw util::assertion_failure(std::string(qualifiedName) + " is present");
}
