// Reads a user-defined set's identifier and version into a UserDefinedAcquisitionMetadata (its
// other items become dark properties) and writes one back, listing the items that the set of a
// known identifier carries.
#pragma once

#include <cstdint>
#include <vector>

#include "arvo/metadata/mxf/AcquisitionMetadataObjectFactory.h"

// One row of the table of known set identifiers: the local tags a set with that identifier
// carries, in the order written.
struct UserDefinedItemListRow {
  enum class Match {
    IgnoringVersion,  // equal on every byte but byte 7
    Pattern,          // equal on every byte but bytes 10 and 11 (byte 7 compared)
  };
  struct TagRange {
    std::uint16_t first;
    std::uint16_t last;  // included
  };

  KLVKey identifier;
  Match match;
  std::vector<TagRange> tags;

  bool matches(const KLVKey& identifier) const;
  // The row's tags, ranges spelt out.
  std::vector<std::uint16_t> localTags() const;
};

class UserDefinedAcquisitionMetadataFactory : public AcquisitionMetadataObjectFactory {
 public:
  // Registers udamSetIdentifier (E000h) and udamSetVersion (E010h).
  UserDefinedAcquisitionMetadataFactory();
  ~UserDefinedAcquisitionMetadataFactory() override;

  std::shared_ptr<MetadataRoot> newObject() const override;
  const std::type_info& objectType() const override;
  KLVKey setKey() const override;
  // A missing identifier is reported ("missing UserDefinedAcquisitionMetadata.udamSetIdentifier");
  // util::assertion_failure "object is a UserDefinedAcquisitionMetadata" for any other object.
  void readProperties(const MetadataSetRecord::Items& items, const std::shared_ptr<MetadataRoot>& object,
                      MetadataCreateResult::UnresolvedReferences& unresolved) const override;
  void writeProperties(const std::shared_ptr<MetadataRoot>& object, MetadataSetRecord::Items& items,
                       std::vector<std::shared_ptr<MetadataRoot>>& references) const override;
  std::shared_ptr<AcquisitionMetadataObject> createSet(const ItemViews& items) const override;

  // The known set identifiers, in the order they are tried.
  static const std::vector<UserDefinedItemListRow>& itemListRows();
  // The item list written for a set with this identifier: instance UID, identifier and version
  // keys, then the dark keys of the tags of every matching row.
  static std::vector<KLVKey> itemListFor(const KLVKey& identifier);
};
