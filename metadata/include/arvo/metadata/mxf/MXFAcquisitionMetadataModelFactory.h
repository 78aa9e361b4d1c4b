// The model of the acquisition metadata sets: lens unit, camera unit, Exif GPS and user-defined
// set factories, asked in that order.
#pragma once

#include "arvo/metadata/mxf/MXFMetadataModelFactory.h"

class MXFAcquisitionMetadataModelFactory : public MXFMetadataModelFactory {
 public:
  MXFAcquisitionMetadataModelFactory();
  ~MXFAcquisitionMetadataModelFactory() override;

  const Factories& factories() const override { return factories_; }

 private:
  Factories factories_;
};
