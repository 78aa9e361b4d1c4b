// Reads an Exif GPS set's items into an ExifGPSMetadata and writes one back.
#pragma once

#include "arvo/metadata/mxf/AcquisitionMetadataObjectFactory.h"

class ExifGPSMetadataFactory : public AcquisitionMetadataObjectFactory {
 public:
  // Registers the 22 Exif GPS items with their local tags, in declaration order.
  ExifGPSMetadataFactory();
  ~ExifGPSMetadataFactory() override;

  std::shared_ptr<MetadataRoot> newObject() const override;
  const std::type_info& objectType() const override;
  KLVKey setKey() const override;
  // util::assertion_failure "object is a ExifGPSMetadata" for any other object.
  void readProperties(const MetadataSetRecord::Items& items, const std::shared_ptr<MetadataRoot>& object,
                      MetadataCreateResult::UnresolvedReferences& unresolved) const override;
  void writeProperties(const std::shared_ptr<MetadataRoot>& object, MetadataSetRecord::Items& items,
                       std::vector<std::shared_ptr<MetadataRoot>>& references) const override;
  std::shared_ptr<AcquisitionMetadataObject> createSet(const ItemViews& items) const override;
};
