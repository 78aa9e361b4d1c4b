// Base of the acquisition set factories (lens unit, camera unit, Exif GPS, user defined): the
// check that the object handled is an AcquisitionMetadataObject.
//
// A set factory reads its own items first, in the set's declaration order, then calls this
// class's readProperties (instance UID, dark properties). A bad item is reported as
// "invalid <Class>.<property> value - <decoder's text>" and skipped; the other items are still
// read. Writing runs this class's writeProperties first, then stores the item-list entry and the
// present properties.
#pragma once

#include "arvo/metadata/mxf/MetadataRootFactory.h"

class AcquisitionMetadataObject;

class AcquisitionMetadataObjectFactory : public MetadataRootFactory {
 public:
  AcquisitionMetadataObjectFactory();
  ~AcquisitionMetadataObjectFactory() override;

  const std::type_info& objectType() const override;
  // util::assertion_failure "object is a AcquisitionMetadataObject" for any other object.
  void readProperties(const MetadataSetRecord::Items& items, const std::shared_ptr<MetadataRoot>& object,
                      MetadataCreateResult::UnresolvedReferences& unresolved) const override;
  void writeProperties(const std::shared_ptr<MetadataRoot>& object, MetadataSetRecord::Items& items,
                       std::vector<std::shared_ptr<MetadataRoot>>& references) const override;
  // The object of a set that a parser collected, read as readProperties reads a record's items:
  // the set's own items in declaration order, then the instance UID and the dark items. Here: a
  // new object whose properties are all dark (util::assertion_failure "object is a
  // AcquisitionMetadataObject" when newObject makes another kind).
  virtual std::shared_ptr<AcquisitionMetadataObject> createSet(const ItemViews& items) const;
};
