// The set factory base: key and type checks, the instance UID property, dark properties.
#include "arvo/metadata/mxf/MetadataRootFactory.h"

#include <algorithm>

#include "ModelDetail.h"

const KLVKey MetadataRootFactory::instanceUIDKey{0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x01,
                                                 0x01, 0x01, 0x15, 0x02, 0x00, 0x00, 0x00, 0x00};

// Factories start out sharing one map that holds just the instance UID's tag. registerLocalTag
// must therefore never write through localTags_.
MetadataRootFactory::MetadataRootFactory() {
  static const LocalTagMap base{{instanceUIDKey, instanceUIDLocalTag}};
  localTags_ = &base;
}

MetadataRootFactory::~MetadataRootFactory() = default;

// The handler is locked at each report; once its owner has let it go, reports are dropped without
// a sign.
void MetadataRootFactory::setErrorHandler(const std::shared_ptr<KLVErrorHandler>& errorHandler) {
  errorHandler_ = errorHandler;
}

// Accepts the factory's own key in any version. A factory that allows long items and whose key has
// 0x53 in byte 5 also accepts the same key with 0x13 there, the form write gives to sets with long
// values. Bytes 5 and 7 are left out of that comparison; every other byte must match.
bool MetadataRootFactory::canHandle(const KLVKey& key) {
  const KLVKey own = setKey();
  if (klvKeysEqualIgnoringVersion(key, own)) return true;
  if (!allowsLongItems() || own[5] != 0x53 || key[5] != 0x13) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (i != 5 && i != 7 && key[i] != own[i]) return false;
  }
  return true;
}

const std::type_info& MetadataRootFactory::typeFor(const KLVKey& key) {
  util::require(canHandle(key), "expected metadata set key");
  return objectType();
}

bool MetadataRootFactory::canHandleType(const std::type_info& type) { return type == objectType(); }

const LocalTagMap& MetadataRootFactory::localTagsFor(const std::type_info& type) {
  util::require(canHandleType(type), "expected metadata set type");
  return *localTags_;
}

KLVKey MetadataRootFactory::setKeyFor(const std::type_info& type) {
  util::require(canHandleType(type), "expected metadata set type");
  return setKey();
}

// Builds the object first and then fills it from the items. A bad instance UID is reported and
// does not stop the set, but a factory that makes no object does.
MetadataCreateResult MetadataRootFactory::create(const MetadataSetRecord& set) {
  MetadataCreateResult result;
  result.object = newObject();
  util::require(result.object != nullptr, "metadata factory has created object");
  readProperties(set.items, result.object, result.unresolved);
  // A position of -1 means that none was recorded; the object's own value then stays.
  if (std::streamoff(set.firstPosition) != -1) result.object->setFirstPosition(set.firstPosition);
  if (std::streamoff(set.secondPosition) != -1) result.object->setSecondPosition(set.secondPosition);
  return result;
}

MetadataSetRecord MetadataRootFactory::write(const std::shared_ptr<MetadataRoot>& object) {
  MetadataSetRecord record;
  record.key = setKey();
  writeProperties(object, record.items, record.references);
  if (allowsLongItems()) {
    for (const auto& [key, value] : record.items) {
      // 0xFFFF is the most a 2-byte length can say: a value of 65535 bytes leaves the key as it
      // is, one of 65536 changes it. One such value is enough, since the key holds for the whole
      // set.
      if (value.size() > 0xFFFF) {
        record.key[5] = 0x13;
        break;
      }
    }
  }
  return record;
}

namespace {

const std::string& uidName() {
  static const std::string name = "MetadataRoot.instanceUID";
  return name;
}

// The instance UID from its item's bytes; a missing or invalid one is reported.
template <class Report>
void readInstanceUID(const std::uint8_t* data, std::size_t size, bool present, MetadataRoot& object,
                     const Report& report) {
  // A null failure tells the reporter that the value is missing, not invalid. In both cases the
  // object keeps the UID it had.
  if (!present) {
    report(uidName(), nullptr);
    return;
  }
  try {
    object.setInstanceUID(mxfdetail::readExactUUID(data, size));
  } catch (const util::assertion_failure& failure) {
    report(uidName(), &failure);
  }
}

// The instance UID and every item the tag map does not name, as a dark property.
template <class Report>
void readRoot(const MetadataSetRecord::Items& items, MetadataRoot& object, const LocalTagMap& localTags,
              const Report& report) {
  const auto uid = items.find(MetadataRootFactory::instanceUIDKey);
  const bool present = uid != items.end();
  readInstanceUID(present ? uid->second.data() : nullptr, present ? uid->second.size() : 0, present, object, report);
  // Items and tag map are ordered alike: one walk through both finds the items the map does not name.
  const KLVKeyVersionlessLess less;
  auto named = localTags.begin();
  // With B and D in the map and items A, B and C: A sorts before B and is stored as dark, B is
  // named and skipped, and C moves the map on to D, sorts before it and is stored. The instance
  // UID is in every factory's map, so it never becomes a dark property.
  for (const auto& [key, value] : items) {
    while (named != localTags.end() && less(named->first, key)) ++named;
    if (named != localTags.end() && !less(key, named->first)) continue;
    object.setDarkProperty(key, value);
  }
}

// The same from a parser's collection, which has the dark items apart already.
template <class Report>
void readRoot(const ItemViews& items, MetadataRoot& object, bool uidTaken, const Report& report) {
  const ItemValue* uid = items.instanceUID();
  // When the caller has already set the UID from an item of the right size, nothing is left to do.
  // A missing or wrongly sized item still goes through the reader, so that it is reported.
  if (!uidTaken || uid == nullptr || uid->size != MetadataRoot::UUID{}.size()) {
    readInstanceUID(uid ? uid->data : nullptr, uid ? uid->size : 0, uid != nullptr, object, report);
  }
  const std::size_t count = static_cast<std::size_t>(items.darkEnd() - items.darkBegin());
  if (count == 0) return;
  object.reserveDarkProperties(count);
  // A few items are stored in key order, each on the end; more as they come.
  constexpr std::size_t kSorted = 16;
  // The sort below has room for 16 pointers, so larger sets must leave here. setDarkProperty then
  // finds each item's place itself, moving later entries when a key arrives out of order.
  if (count > kSorted) {
    for (const ItemView* item = items.darkBegin(); item != items.darkEnd(); ++item) {
      object.setDarkProperty(item->key, item->data, item->size);
    }
    return;
  }
  const ItemView* sorted[kSorted];
  const KLVKeyVersionlessLess less;
  for (std::size_t n = 0; n < count; ++n) {
    const ItemView* item = items.darkBegin() + n;
    std::size_t at = n;
    // An insertion sort on pointers: keys 3, 1, 2 become 3, then 1 3, then 1 2 3. Equal keys are
    // not moved past each other, so the later item is stored last and its value wins, as it does
    // without sorting.
    for (; at > 0 && less(item->key, sorted[at - 1]->key); --at) sorted[at] = sorted[at - 1];
    sorted[at] = item;
  }
  for (std::size_t n = 0; n < count; ++n) object.setDarkProperty(sorted[n]->key, sorted[n]->data, sorted[n]->size);
}

}  // namespace

// Adds no unresolved references: a dark item is stored as plain bytes, whatever it may refer to.
void MetadataRootFactory::readProperties(const MetadataSetRecord::Items& items,
                                         const std::shared_ptr<MetadataRoot>& object,
                                         MetadataCreateResult::UnresolvedReferences&) const {
  util::require(object != nullptr, "metadata object is present");
  readRoot(items, *object, *localTags_, [this](const std::string& name, const util::assertion_failure* failure) {
    if (failure)
      reportInvalidValue(name, *failure);
    else
      reportMissingValue(name);
  });
}

void MetadataRootFactory::readRootProperties(const ItemViews& items, MetadataRoot& object, bool uidTaken) const {
  readRoot(items, object, uidTaken, [this](const std::string& name, const util::assertion_failure* failure) {
    if (failure)
      reportInvalidValue(name, *failure);
    else
      reportMissingValue(name);
  });
}

// The reverse of readProperties. The caller gets the referenced objects in `references`, in key
// order, because the items hold only their UIDs and the objects need sets of their own.
void MetadataRootFactory::writeProperties(const std::shared_ptr<MetadataRoot>& object, MetadataSetRecord::Items& items,
                                          std::vector<std::shared_ptr<MetadataRoot>>& references) const {
  util::require(object != nullptr, "metadata object is present");
  const auto& uid = object->instanceUID();
  items[instanceUIDKey].assign(uid.begin(), uid.end());
  for (const auto& [key, value] : object->darkProperties()) {
    if (object->isReferenceDarkProperty(key)) {
      // A null reference fails in darkReference, so no item is written without a target UID.
      const std::shared_ptr<MetadataRoot> target = object->darkReference(key);
      util::require(target != nullptr, "MetadataRoot.referenceDarkProperty is present");
      references.push_back(target);
      const auto& targetUid = target->instanceUID();
      items[key].assign(targetUid.begin(), targetUid.end());
    } else {
      const MetadataRoot::Bytes& bytes = object->darkProperty(key);
      items[key].assign(bytes.begin(), bytes.end());
    }
  }
}

// The first tag registered for a key stays; later ones are ignored. Each new key copies the whole
// map, and the map before it may be freed, so a reference taken earlier from localTagsFor must not
// be used after this call.
void MetadataRootFactory::registerLocalTag(const KLVKey& propertyKey, std::uint16_t localTag) {
  if (localTags_->count(propertyKey) != 0) return;
  auto grown = std::make_shared<LocalTagMap>(*localTags_);  // shared maps are never changed
  grown->emplace(propertyKey, localTag);
  // The pointer is taken before the move, which empties `grown`. grownTags_ then keeps the map
  // alive for localTags_, which owns nothing.
  localTags_ = grown.get();
  grownTags_ = std::move(grown);
}

void MetadataRootFactory::reportMissingValue(const std::string& name) const {
  if (const auto handler = errorHandler_.lock()) handler->error(missingPropertyId, "missing " + name);
}

void MetadataRootFactory::reportInvalidValue(const std::string& name, const util::assertion_failure& failure) const {
  if (const auto handler = errorHandler_.lock()) {
    handler->error(invalidValueId, "invalid " + name + " value - " + failure.what());
  }
}
