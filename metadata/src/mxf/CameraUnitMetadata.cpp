// The camera unit acquisition metadata set.
#include "arvo/metadata/mxf/CameraUnitMetadata.h"

std::shared_ptr<CameraUnitMetadata> CameraUnitMetadata::create() { return std::make_shared<CameraUnitMetadata>(); }

CameraUnitMetadata::CameraUnitMetadata() = default;
CameraUnitMetadata::~CameraUnitMetadata() = default;
