// The common base of the acquisition set factories.
#include "arvo/metadata/mxf/AcquisitionMetadataObjectFactory.h"

#include "arvo/metadata/mxf/AcquisitionMetadataObject.h"

AcquisitionMetadataObjectFactory::AcquisitionMetadataObjectFactory() = default;
AcquisitionMetadataObjectFactory::~AcquisitionMetadataObjectFactory() = default;

const std::type_info& AcquisitionMetadataObjectFactory::objectType() const { return typeid(AcquisitionMetadataObject); }

// Adds a type check to the root's reading. A null object fails it too, since the cast then gives
// null, and nothing has been read into the object by that point.
void AcquisitionMetadataObjectFactory::readProperties(const MetadataSetRecord::Items& items,
                                                      const std::shared_ptr<MetadataRoot>& object,
                                                      MetadataCreateResult::UnresolvedReferences& unresolved) const {
  util::require(dynamic_cast<const AcquisitionMetadataObject*>(object.get()) != nullptr,
                "object is a AcquisitionMetadataObject");
  MetadataRootFactory::readProperties(items, object, unresolved);
}

// Makes the same check before the root writes, so an object of the wrong type leaves items and
// references untouched.
void AcquisitionMetadataObjectFactory::writeProperties(const std::shared_ptr<MetadataRoot>& object,
                                                       MetadataSetRecord::Items& items,
                                                       std::vector<std::shared_ptr<MetadataRoot>>& references) const {
  util::require(dynamic_cast<const AcquisitionMetadataObject*>(object.get()) != nullptr,
                "object is a AcquisitionMetadataObject");
  MetadataRootFactory::writeProperties(object, items, references);
}

// Builds a set from a parser's collection using the object that newObject supplies, and reads only
// the root properties into it. Factories whose sets have properties of their own override this to
// read those as well.
std::shared_ptr<AcquisitionMetadataObject> AcquisitionMetadataObjectFactory::createSet(const ItemViews& items) const {
  auto object = std::dynamic_pointer_cast<AcquisitionMetadataObject>(newObject());
  // Also catches a factory whose newObject returns null or an object outside this family.
  util::require(object != nullptr, "object is a AcquisitionMetadataObject");
  readRootProperties(items, *object);
  return object;
}
