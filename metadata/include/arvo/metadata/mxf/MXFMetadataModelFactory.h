// Puts a list of set factories behind the factory interface: asks them in turn which one handles
// a set key or an object type, remembers the answer, and forwards each request.
#pragma once

#include <map>
#include <string>

#include "arvo/metadata/mxf/MXFMetadataFactory.h"

// Subclasses supply the set factories (in the order they are asked) and may tell which dark
// properties refer to other sets; those become unresolved references of create's result.
class MXFMetadataModelFactory : public MXFMetadataFactory {
 public:
  using Factories = std::vector<std::shared_ptr<MXFMetadataFactory>>;
  // Reported for a dark reference whose value is not a 16-byte instance UID.
  static constexpr klvutil::error_id invalidReferenceId{0x4C, 0x4F, 0x00, 0x03, 0x95, 0xD8, 0x11, 0xE1,
                                                        0xBB, 0xB2, 0x10, 0x9A, 0xDD, 0x4A, 0xC6, 0x8C};

  MXFMetadataModelFactory();
  ~MXFMetadataModelFactory() override;

  // Keeps a weak reference and passes the handler to every set factory, in list order.
  void setErrorHandler(const std::shared_ptr<KLVErrorHandler>& errorHandler) override;
  // Registered keys answer at once (byte 7 ignored); otherwise the first set factory that
  // handles the key is registered under it and under its object type.
  bool canHandle(const KLVKey& setKey) override;
  // Only for keys registered by canHandle ("can handle metadata set key").
  MetadataCreateResult create(const MetadataSetRecord& set) override;
  const std::type_info& typeFor(const KLVKey& setKey) override;
  bool canHandleType(const std::type_info& type) override;
  // Only for types registered before ("can handle metadata type").
  MetadataSetRecord write(const std::shared_ptr<MetadataRoot>& object) override;
  const LocalTagMap& localTagsFor(const std::type_info& type) override;
  KLVKey setKeyFor(const std::type_info& type) override;

  virtual const Factories& factories() const = 0;
  // Whether that dark property of that set refers to another set; the base answers false.
  virtual bool isDarkReference(const MetadataSetRecord& set, const KLVKey& propertyKey) const;

 private:
  MXFMetadataFactory& forKey(const KLVKey& setKey) const;
  MXFMetadataFactory& forType(const std::string& typeName) const;

  std::map<KLVKey, std::shared_ptr<MXFMetadataFactory>, KLVKeyVersionlessLess> keyRegistry_;
  std::map<std::string, std::shared_ptr<MXFMetadataFactory>> typeRegistry_;
  std::weak_ptr<KLVErrorHandler> errorHandler_;
};
