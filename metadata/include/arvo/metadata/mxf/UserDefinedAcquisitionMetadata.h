// A user-defined acquisition metadata set: the maker's own items under a 16-byte set identifier.
// Only the identifier and the layout version are decoded; the other items stay on the object as
// dark properties under their dark keys.
#pragma once

#include <memory>

#include "arvo/metadata/mxf/AcquisitionMetadataObject.h"

class UserDefinedAcquisitionMetadata final : public AcquisitionMetadataObject {
 public:
  // A new set: identifier 16 zero bytes, version absent.
  static std::shared_ptr<UserDefinedAcquisitionMetadata> create();
  // The same with this instance UID (none drawn).
  static std::shared_ptr<UserDefinedAcquisitionMetadata> create(const UUID& instanceUID);
  UserDefinedAcquisitionMetadata();
  explicit UserDefinedAcquisitionMetadata(const UUID& instanceUID);
  ~UserDefinedAcquisitionMetadata() override;

  // Always present.
  void setUdamSetIdentifier(const KLVKey& identifier) { udamSetIdentifier_ = identifier; }
  const KLVKey& getUdamSetIdentifier() const { return udamSetIdentifier_; }

 private:
  KLVKey udamSetIdentifier_{};

  // Optional: get throws util::assertion_failure
  // "UserDefinedAcquisitionMetadata.udamSetVersion is present" when absent.
  ARVO_ACQUISITION_PROPERTY(UserDefinedAcquisitionMetadata, std::uint16_t, udamSetVersion, UdamSetVersion)
};
