// Reads a camera unit set's items into a CameraUnitMetadata and writes one back.
#pragma once

#include "arvo/metadata/mxf/AcquisitionMetadataObjectFactory.h"

class CameraUnitMetadataFactory : public AcquisitionMetadataObjectFactory {
 public:
  // Registers the 38 camera unit items with their local tags, in declaration order.
  CameraUnitMetadataFactory();
  ~CameraUnitMetadataFactory() override;

  std::shared_ptr<MetadataRoot> newObject() const override;
  const std::type_info& objectType() const override;
  KLVKey setKey() const override;
  // util::assertion_failure "object is a CameraUnitMetadata" for any other object.
  void readProperties(const MetadataSetRecord::Items& items, const std::shared_ptr<MetadataRoot>& object,
                      MetadataCreateResult::UnresolvedReferences& unresolved) const override;
  void writeProperties(const std::shared_ptr<MetadataRoot>& object, MetadataSetRecord::Items& items,
                       std::vector<std::shared_ptr<MetadataRoot>>& references) const override;
  std::shared_ptr<AcquisitionMetadataObject> createSet(const ItemViews& items) const override;
};
