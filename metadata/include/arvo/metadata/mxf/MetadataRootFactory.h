// Base of the set factories: one set key, one object class, the instance UID property and the
// dark properties. Subclasses supply the key, the class, a new object and their own properties.
#pragma once

#include <string>

#include "arvo/metadata/mxf/MXFMetadataFactory.h"

class MetadataRootFactory : public MXFMetadataFactory {
 public:
  // Instance UID property: 06 0E 2B 34 01 01 01 01 01 01 15 02 00 00 00 00, local tag 3C0Ah.
  static const KLVKey instanceUIDKey;
  static constexpr std::uint16_t instanceUIDLocalTag = 0x3C0A;
  // Report identifiers: a property that is missing, a property whose value is invalid.
  static constexpr klvutil::error_id missingPropertyId{0x4C, 0x4F, 0x00, 0x02, 0x95, 0xD8, 0x11, 0xE1,
                                                       0xBB, 0xB2, 0x10, 0x9A, 0xDD, 0x4A, 0xC6, 0x8C};

  static constexpr klvutil::error_id invalidValueId{0x4C, 0x4F, 0x00, 0x03, 0x95, 0xD8, 0x11, 0xE1,
                                                    0xBB, 0xB2, 0x10, 0x9A, 0xDD, 0x4A, 0xC6, 0x8C};

  MetadataRootFactory();
  ~MetadataRootFactory() override;

  void setErrorHandler(const std::shared_ptr<KLVErrorHandler>& errorHandler) override;
  // True for setKey() in every byte but 7; with allowsLongItems() also for the same local set
  // coded with BER item lengths (byte 5 13h where setKey() has 53h).
  bool canHandle(const KLVKey& setKey) override;
  MetadataCreateResult create(const MetadataSetRecord& set) override;
  const std::type_info& typeFor(const KLVKey& setKey) override;
  bool canHandleType(const std::type_info& type) override;
  MetadataSetRecord write(const std::shared_ptr<MetadataRoot>& object) override;
  const LocalTagMap& localTagsFor(const std::type_info& type) override;
  KLVKey setKeyFor(const std::type_info& type) override;

  virtual std::shared_ptr<MetadataRoot> newObject() const = 0;
  virtual const std::type_info& objectType() const = 0;
  virtual KLVKey setKey() const = 0;
  // Subclasses read their own properties, then call this: the instance UID (a missing or
  // invalid one is reported, not raised) and every item not in the local tag map as a dark
  // property.
  virtual void readProperties(const MetadataSetRecord::Items& items, const std::shared_ptr<MetadataRoot>& object,
                              MetadataCreateResult::UnresolvedReferences& unresolved) const;
  // Subclasses write their own properties, then call this: the instance UID and the dark
  // properties (a reference is written as its target's instance UID and the target appended
  // to references).
  virtual void writeProperties(const std::shared_ptr<MetadataRoot>& object, MetadataSetRecord::Items& items,
                               std::vector<std::shared_ptr<MetadataRoot>>& references) const;
  virtual bool allowsLongItems() const { return false; }
  // The instance UID and the dark properties from a parser's collected items, as readProperties
  // reads them from a record's. With `uidTaken` the object was made with the UID of the items'
  // instance UID item when that item is valid, so only an invalid one is still read (and reported).
  void readRootProperties(const ItemViews& items, MetadataRoot& object, bool uidTaken = false) const;

 protected:
  // Adds a property read by the factory itself; the first tag registered for a key stays.
  void registerLocalTag(const KLVKey& propertyKey, std::uint16_t localTag);
  // The instance UID's tag and each row's (key, localTag), the first tag for a key staying: built
  // once by a subclass (into a function-local static) and shared by all its factories.
  template <class Rows>
  static LocalTagMap localTagsWith(const Rows& rows);
  // Uses a tag map that lives as long as the process (a function-local static) in place of this
  // factory's own; it is never changed.
  void useLocalTags(const LocalTagMap& tags) {
    localTags_ = &tags;
    grownTags_.reset();
  }
  // "missing " + name, to the error handler when it is set and alive.
  void reportMissingValue(const std::string& name) const;
  // "invalid " + name + " value - " + the failure's text, likewise.
  void reportInvalidValue(const std::string& name, const util::assertion_failure& failure) const;

 private:
  // The tag map: a shared one, or this factory's grown copy (held by grownTags_).
  const LocalTagMap* localTags_;
  std::shared_ptr<const LocalTagMap> grownTags_;
  std::weak_ptr<KLVErrorHandler> errorHandler_;
};

template <class Rows>
LocalTagMap MetadataRootFactory::localTagsWith(const Rows& rows) {
  LocalTagMap tags{{instanceUIDKey, instanceUIDLocalTag}};
  for (const auto& row : rows) tags.emplace(row.key, row.localTag);
  return tags;
}
