// The camera unit set factory.
#include "arvo/metadata/mxf/CameraUnitMetadataFactory.h"

#include "AcquisitionItemCodec.h"
#include "arvo/metadata/mxf/CameraUnitMetadata.h"

using acquisitionkeys::cameraUnitItems;

namespace {
// Turns each entry of the property list into its name as a string, for the compile-time comparison
// below.
#define ARVO_PROPERTY_NAME(Type, name, Name) #name,
constexpr std::string_view kPropertyNames[] = {ARVO_CAMERA_UNIT_PROPERTIES(ARVO_PROPERTY_NAME)};
#undef ARVO_PROPERTY_NAME
// The read and write steps below pair properties with table rows purely by counting. A property
// added, removed or moved in only one of the two lists would use another property's key, so it
// stops the build here.
static_assert(acqdetail::sameOrder(cameraUnitItems, kPropertyNames), "camera unit items follow the properties");
}  // namespace

CameraUnitMetadataFactory::CameraUnitMetadataFactory() {
  // A function-local static is initialised by the first factory constructed, even with several
  // threads, and serves all later ones.
  static const LocalTagMap tags = localTagsWith(cameraUnitItems);  // built once
  useLocalTags(tags);
}

CameraUnitMetadataFactory::~CameraUnitMetadataFactory() = default;

std::shared_ptr<MetadataRoot> CameraUnitMetadataFactory::newObject() const { return CameraUnitMetadata::create(); }

const std::type_info& CameraUnitMetadataFactory::objectType() const { return typeid(CameraUnitMetadata); }

KLVKey CameraUnitMetadataFactory::setKey() const { return acquisitionkeys::cameraUnitSetKey; }

namespace {
// Each row's item, in declaration order, from a record's items or a parser's collection.
template <class Items, class Report>
void readCameraUnitMetadataItems(const Items& items, CameraUnitMetadata& set, const Report& report) {
  // Serves both as the index into the key table and as the row by which a parser's collection
  // finds the item.
  std::size_t row = 0;
// One read step per property. MoveSetter picks the setter overload that takes an rvalue. The row
// advances even when the item is absent or bad, since readItem returns normally in both cases.
#define ARVO_READ_ITEM(Type, name, Name)                                                                     \
  acqdetail::readItem<Type>(items, row, cameraUnitItems[row].key, set,                                       \
                            acqdetail::MoveSetter<Type, CameraUnitMetadata>(&CameraUnitMetadata::set##Name), \
                            "CameraUnitMetadata." #name, report);                                            \
  ++row;
  ARVO_CAMERA_UNIT_PROPERTIES(ARVO_READ_ITEM)
#undef ARVO_READ_ITEM
}
}  // namespace

void CameraUnitMetadataFactory::readProperties(const MetadataSetRecord::Items& items,
                                               const std::shared_ptr<MetadataRoot>& object,
                                               MetadataCreateResult::UnresolvedReferences& unresolved) const {
  const auto set = std::dynamic_pointer_cast<CameraUnitMetadata>(object);
  // A null object or one of another type fails here, before any property is changed.
  util::require(set != nullptr, "object is a CameraUnitMetadata");
  // A bad value is reported under its property name and reading goes on with the next row, so one
  // damaged item does not lose the others.
  readCameraUnitMetadataItems(items, *set, [this](const char* name, const util::assertion_failure& failure) {
    reportInvalidValue(name, failure);
  });
  AcquisitionMetadataObjectFactory::readProperties(items, object, unresolved);
}

std::shared_ptr<AcquisitionMetadataObject> CameraUnitMetadataFactory::createSet(const ItemViews& items) const {
  // Unlike the base version, this creates the concrete type directly, so no cast is needed and a
  // usable instance UID is passed in at construction.
  const auto set = acqdetail::newSet<CameraUnitMetadata>(items);
  readCameraUnitMetadataItems(items, *set, [this](const char* name, const util::assertion_failure& failure) {
    reportInvalidValue(name, failure);
  });
  readRootProperties(items, *set, true);  // newSet took a valid instance UID
  return set;
}

void CameraUnitMetadataFactory::writeProperties(const std::shared_ptr<MetadataRoot>& object,
                                                MetadataSetRecord::Items& items,
                                                std::vector<std::shared_ptr<MetadataRoot>>& references) const {
  const auto set = std::dynamic_pointer_cast<CameraUnitMetadata>(object);
  util::require(set != nullptr, "object is a CameraUnitMetadata");
  AcquisitionMetadataObjectFactory::writeProperties(object, items, references);
  // Follows the base call so that this set's own list is the one that stands. It names the
  // instance UID and every table key, also for absent properties: a table of 3 rows gives 4 keys.
  acqdetail::writeItemList(items, acqdetail::itemListOf(cameraUnitItems));
  std::size_t row = 0;
// The row is incremented while the arguments are evaluated, before writeItem tests for presence,
// so a property that is absent and writes nothing still uses up its row.
#define ARVO_WRITE_ITEM(Type, name, Name)                                                       \
  acqdetail::writeItem(items, cameraUnitItems[row++].key, *set, &CameraUnitMetadata::has##Name, \
                       &CameraUnitMetadata::get##Name);
  ARVO_CAMERA_UNIT_PROPERTIES(ARVO_WRITE_ITEM)
#undef ARVO_WRITE_ITEM
}
