// The acquisition metadata model: its four set factories.
#include "arvo/metadata/mxf/MXFAcquisitionMetadataModelFactory.h"

#include "arvo/metadata/mxf/CameraUnitMetadataFactory.h"
#include "arvo/metadata/mxf/ExifGPSMetadataFactory.h"
#include "arvo/metadata/mxf/LensUnitMetadataFactory.h"
#include "arvo/metadata/mxf/UserDefinedAcquisitionMetadataFactory.h"

// Fills the model with one shared factory for each set kind, in the order lens unit, camera unit,
// Exif GPS and user-defined, which is also the order of the parser's kDeclared and tagTables.
MXFAcquisitionMetadataModelFactory::MXFAcquisitionMetadataModelFactory() {
  factories_.reserve(4);
  factories_.push_back(std::make_shared<LensUnitMetadataFactory>());
  factories_.push_back(std::make_shared<CameraUnitMetadataFactory>());
  factories_.push_back(std::make_shared<ExifGPSMetadataFactory>());
  factories_.push_back(std::make_shared<UserDefinedAcquisitionMetadataFactory>());
}

MXFAcquisitionMetadataModelFactory::~MXFAcquisitionMetadataModelFactory() = default;
