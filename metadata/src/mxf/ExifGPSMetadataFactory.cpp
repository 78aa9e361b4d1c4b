// The Exif GPS set factory.
#include "arvo/metadata/mxf/ExifGPSMetadataFactory.h"

#include "AcquisitionItemCodec.h"
#include "arvo/metadata/mxf/ExifGPSMetadata.h"

using acquisitionkeys::exifGPSItems;

namespace {
// Stringizes the property names so that their order can be compared with the key table during
// compilation.
#define ARVO_PROPERTY_NAME(Type, name, Name) #name,
constexpr std::string_view kPropertyNames[] = {ARVO_EXIF_GPS_PROPERTIES(ARVO_PROPERTY_NAME)};
#undef ARVO_PROPERTY_NAME
// Differing lengths fail as well as differing names. Reading and writing index the table by
// position, so this check is what ties each property to its own key.
static_assert(acqdetail::sameOrder(exifGPSItems, kPropertyNames), "Exif GPS items follow the properties");
}  // namespace

ExifGPSMetadataFactory::ExifGPSMetadataFactory() {
  // Built when the first factory is constructed and then shared by all factories of this type.
  static const LocalTagMap tags = localTagsWith(exifGPSItems);  // built once
  useLocalTags(tags);
}

ExifGPSMetadataFactory::~ExifGPSMetadataFactory() = default;

std::shared_ptr<MetadataRoot> ExifGPSMetadataFactory::newObject() const { return ExifGPSMetadata::create(); }

const std::type_info& ExifGPSMetadataFactory::objectType() const { return typeid(ExifGPSMetadata); }

KLVKey ExifGPSMetadataFactory::setKey() const { return acquisitionkeys::exifGPSSetKey; }

namespace {
// Each row's item, in declaration order, from a record's items or a parser's collection.
template <class Items, class Report>
void readExifGPSMetadataItems(const Items& items, ExifGPSMetadata& set, const Report& report) {
  // Counts in step with the property list; the same number selects the key for a record and the
  // row for a parser's collection.
  std::size_t row = 0;
// Expands to one readItem call per property, with the set and property name joined into a single
// literal for reports. The increment stands outside the call, so missing items do not shift the
// rows after them.
#define ARVO_READ_ITEM(Type, name, Name)                                                               \
  acqdetail::readItem<Type>(items, row, exifGPSItems[row].key, set,                                    \
                            acqdetail::MoveSetter<Type, ExifGPSMetadata>(&ExifGPSMetadata::set##Name), \
                            "ExifGPSMetadata." #name, report);                                         \
  ++row;
  ARVO_EXIF_GPS_PROPERTIES(ARVO_READ_ITEM)
#undef ARVO_READ_ITEM
}
}  // namespace

void ExifGPSMetadataFactory::readProperties(const MetadataSetRecord::Items& items,
                                            const std::shared_ptr<MetadataRoot>& object,
                                            MetadataCreateResult::UnresolvedReferences& unresolved) const {
  const auto set = std::dynamic_pointer_cast<ExifGPSMetadata>(object);
  // Rejects null and foreign objects before the first setter runs.
  util::require(set != nullptr, "object is a ExifGPSMetadata");
  // The callback reports a value that cannot be decoded; that property keeps its earlier value and
  // the remaining rows are still read.
  readExifGPSMetadataItems(items, *set, [this](const char* name, const util::assertion_failure& failure) {
    reportInvalidValue(name, failure);
  });
  // The base reads the root's properties from the same items once the set's own are done.
  AcquisitionMetadataObjectFactory::readProperties(items, object, unresolved);
}

std::shared_ptr<AcquisitionMetadataObject> ExifGPSMetadataFactory::createSet(const ItemViews& items) const {
  // The instance UID has to be chosen at creation: one of the right size is taken from the
  // collection, otherwise the set is created without it.
  const auto set = acqdetail::newSet<ExifGPSMetadata>(items);
  readExifGPSMetadataItems(items, *set, [this](const char* name, const util::assertion_failure& failure) {
    reportInvalidValue(name, failure);
  });
  readRootProperties(items, *set, true);  // newSet took a valid instance UID
  return set;
}

// Writes in three steps: the root's items, the item list, then each property that is present.
void ExifGPSMetadataFactory::writeProperties(const std::shared_ptr<MetadataRoot>& object,
                                             MetadataSetRecord::Items& items,
                                             std::vector<std::shared_ptr<MetadataRoot>>& references) const {
  const auto set = std::dynamic_pointer_cast<ExifGPSMetadata>(object);
  util::require(set != nullptr, "object is a ExifGPSMetadata");
  AcquisitionMetadataObjectFactory::writeProperties(object, items, references);
  // Comes after the base call, so the list for this set is what remains under the item-list key.
  // It is built from the fixed table and does not depend on which properties are present.
  acqdetail::writeItemList(items, acqdetail::itemListOf(exifGPSItems));
  std::size_t row = 0;
// The increment is part of an argument, so it happens for absent properties too and the next
// property still meets its own key.
#define ARVO_WRITE_ITEM(Type, name, Name) \
  acqdetail::writeItem(items, exifGPSItems[row++].key, *set, &ExifGPSMetadata::has##Name, &ExifGPSMetadata::get##Name);
  ARVO_EXIF_GPS_PROPERTIES(ARVO_WRITE_ITEM)
#undef ARVO_WRITE_ITEM
}
