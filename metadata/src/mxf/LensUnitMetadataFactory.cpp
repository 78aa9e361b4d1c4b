// The lens unit set factory.
#include "arvo/metadata/mxf/LensUnitMetadataFactory.h"

#include "AcquisitionItemCodec.h"
#include "arvo/metadata/mxf/LensUnitMetadata.h"

using acquisitionkeys::lensUnitItems;

namespace {
// The property list expands once here for the names, once for reading and once for writing.
// Declaration order alone pairs a property with its row in lensUnitItems, so the names are
// collected here just to check that order.
#define ARVO_PROPERTY_NAME(Type, name, Name) #name,
constexpr std::string_view kPropertyNames[] = {ARVO_LENS_UNIT_PROPERTIES(ARVO_PROPERTY_NAME)};
#undef ARVO_PROPERTY_NAME
// Reading and writing index lensUnitItems by a running row. A table in another order would give a
// property some other property's key, so a mismatch stops the build.
static_assert(acqdetail::sameOrder(lensUnitItems, kPropertyNames), "lens unit items follow the properties");
}  // namespace

LensUnitMetadataFactory::LensUnitMetadataFactory() {
  // Initialization of a local static runs once even when several threads construct factories at
  // the same time.
  static const LocalTagMap tags = localTagsWith(lensUnitItems);  // built once
  useLocalTags(tags);
}

LensUnitMetadataFactory::~LensUnitMetadataFactory() = default;

std::shared_ptr<MetadataRoot> LensUnitMetadataFactory::newObject() const { return LensUnitMetadata::create(); }

const std::type_info& LensUnitMetadataFactory::objectType() const { return typeid(LensUnitMetadata); }

KLVKey LensUnitMetadataFactory::setKey() const { return acquisitionkeys::lensUnitSetKey; }

namespace {
// Each row's item, in declaration order, from a record's items or a parser's collection.
template <class Items, class Report>
void readLensUnitMetadataItems(const Items& items, LensUnitMetadata& set, const Report& report) {
  std::size_t row = 0;
// The row goes up after each property whatever readItem found, so an absent item does not shift
// the ones behind it: the third property takes lensUnitItems[2] either way.
#define ARVO_READ_ITEM(Type, name, Name)                                                                 \
  acqdetail::readItem<Type>(items, row, lensUnitItems[row].key, set,                                     \
                            acqdetail::MoveSetter<Type, LensUnitMetadata>(&LensUnitMetadata::set##Name), \
                            "LensUnitMetadata." #name, report);                                          \
  ++row;
  ARVO_LENS_UNIT_PROPERTIES(ARVO_READ_ITEM)
#undef ARVO_READ_ITEM
}
}  // namespace

void LensUnitMetadataFactory::readProperties(const MetadataSetRecord::Items& items,
                                             const std::shared_ptr<MetadataRoot>& object,
                                             MetadataCreateResult::UnresolvedReferences& unresolved) const {
  const auto set = std::dynamic_pointer_cast<LensUnitMetadata>(object);
  // The cast gives null for a null pointer or an object of another type; this check comes before
  // *set is used.
  util::require(set != nullptr, "object is a LensUnitMetadata");
  readLensUnitMetadataItems(items, *set, [this](const char* name, const util::assertion_failure& failure) {
    reportInvalidValue(name, failure);
  });
  AcquisitionMetadataObjectFactory::readProperties(items, object, unresolved);
}

// The parser's route: endLocalSet hands over its collected item views, and the same row walk as in
// readProperties fills a set made here, so no type check is needed.
std::shared_ptr<AcquisitionMetadataObject> LensUnitMetadataFactory::createSet(const ItemViews& items) const {
  const auto set = acqdetail::newSet<LensUnitMetadata>(items);
  readLensUnitMetadataItems(items, *set, [this](const char* name, const util::assertion_failure& failure) {
    reportInvalidValue(name, failure);
  });
  readRootProperties(items, *set, true);  // newSet took a valid instance UID
  return set;
}

void LensUnitMetadataFactory::writeProperties(const std::shared_ptr<MetadataRoot>& object,
                                              MetadataSetRecord::Items& items,
                                              std::vector<std::shared_ptr<MetadataRoot>>& references) const {
  const auto set = std::dynamic_pointer_cast<LensUnitMetadata>(object);
  util::require(set != nullptr, "object is a LensUnitMetadata");
  AcquisitionMetadataObjectFactory::writeProperties(object, items, references);
  acqdetail::writeItemList(items, acqdetail::itemListOf(lensUnitItems));
  std::size_t row = 0;
// The row advances inside the key argument, which is evaluated once per property even if the set
// has no value for it, so later properties keep their own keys.
#define ARVO_WRITE_ITEM(Type, name, Name)                                                   \
  acqdetail::writeItem(items, lensUnitItems[row++].key, *set, &LensUnitMetadata::has##Name, \
                       &LensUnitMetadata::get##Name);
  ARVO_LENS_UNIT_PROPERTIES(ARVO_WRITE_ITEM)
#undef ARVO_WRITE_ITEM
}
