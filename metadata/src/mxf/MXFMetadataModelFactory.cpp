// The model factory: registries of set factories by key and by object type.
#include "arvo/metadata/mxf/MXFMetadataModelFactory.h"

#include "ModelDetail.h"

MXFMetadataModelFactory::MXFMetadataModelFactory() = default;
MXFMetadataModelFactory::~MXFMetadataModelFactory() = default;

// Only a weak hold on the handler is kept here (create locks it before use), so the caller must
// keep it alive. It is passed on at once to the factories that factories() returns now.
void MXFMetadataModelFactory::setErrorHandler(const std::shared_ptr<KLVErrorHandler>& errorHandler) {
  errorHandler_ = errorHandler;
  for (const auto& factory : factories()) {
    util::require(factory != nullptr, "metadata factory is present");
    factory->setErrorHandler(errorHandler);
  }
}

// Asks the factories in order and stores the first that accepts the key in both registries. The
// lookups behind create and typeFor read only the registries, so this or canHandleType must have
// succeeded first. A refusal is not stored: the next call asks again.
bool MXFMetadataModelFactory::canHandle(const KLVKey& setKey) {
  if (keyRegistry_.count(setKey)) return true;
  for (const auto& factory : factories()) {
    util::require(factory != nullptr, "metadata factory is present");
    if (!factory->canHandle(setKey)) continue;
    keyRegistry_[setKey] = factory;
    // The type is registered too, so that an object read under this key can be written later
    // without a canHandleType call. An entry already there for the type is replaced.
    typeRegistry_[factory->typeFor(setKey).name()] = factory;
    return true;
  }
  return false;
}

// The mirror of canHandle, starting from a type: one success here also makes create work for the
// factory's own set key.
bool MXFMetadataModelFactory::canHandleType(const std::type_info& type) {
  if (typeRegistry_.count(type.name())) return true;
  for (const auto& factory : factories()) {
    util::require(factory != nullptr, "metadata factory is present");
    if (!factory->canHandleType(type)) continue;
    typeRegistry_[type.name()] = factory;
    keyRegistry_[factory->setKeyFor(type)] = factory;
    return true;
  }
  return false;
}

// Never searches the factories: a key that was not registered before fails here, even when one of
// them would accept it.
MXFMetadataFactory& MXFMetadataModelFactory::forKey(const KLVKey& setKey) const {
  const auto it = keyRegistry_.find(setKey);
  util::require(it != keyRegistry_.end(), "can handle metadata set key");
  return *it->second;
}

MXFMetadataFactory& MXFMetadataModelFactory::forType(const std::string& typeName) const {
  const auto it = typeRegistry_.find(typeName);
  util::require(it != typeRegistry_.end(), "can handle metadata type");
  return *it->second;
}

const std::type_info& MXFMetadataModelFactory::typeFor(const KLVKey& setKey) { return forKey(setKey).typeFor(setKey); }

MetadataSetRecord MXFMetadataModelFactory::write(const std::shared_ptr<MetadataRoot>& object) {
  util::require(object != nullptr, "metadata object is present");
  // typeid of a dereferenced object gives its dynamic type, so the set goes to the factory of the
  // real class and not to one for MetadataRoot.
  const MetadataRoot& dynamic = *object;
  return forType(typeid(dynamic).name()).write(object);
}

const LocalTagMap& MXFMetadataModelFactory::localTagsFor(const std::type_info& type) {
  return forType(type.name()).localTagsFor(type);
}

KLVKey MXFMetadataModelFactory::setKeyFor(const std::type_info& type) { return forType(type.name()).setKeyFor(type); }

// With this answer create passes over every dark property, and the unresolved references stay as
// the set's factory left them.
bool MXFMetadataModelFactory::isDarkReference(const MetadataSetRecord&, const KLVKey&) const { return false; }

MetadataCreateResult MXFMetadataModelFactory::create(const MetadataSetRecord& set) {
  MXFMetadataFactory& factory = forKey(set.key);
  MetadataCreateResult result = factory.create(set);
  util::require(result.object != nullptr, "metadata factory has created object");
  for (const auto& [key, value] : result.object->darkProperties()) {
    // A value that already is a reference is skipped first, which also keeps the std::get below
    // from meeting the wrong alternative.
    if (std::holds_alternative<std::shared_ptr<MetadataRoot>>(value) || !isDarkReference(set, key)) continue;
    try {
      const auto& bytes = std::get<MetadataRoot::Bytes>(value);
      const MetadataRoot::UUID target = mxfdetail::readExactUUID(bytes.data(), bytes.size());
      // The property itself is not changed: the entry under the target's UID keeps the object and
      // the key, so the reference can be set once the target is known.
      result.unresolved.emplace(target, std::make_shared<dangling_dark_ref_t<MetadataRoot>>(result.object, key));
    } catch (const util::assertion_failure& failure) {
      // The property keeps its bytes; the rest of the set is still created.
      if (const auto handler = errorHandler_.lock()) {
        handler->error(invalidReferenceId,
                       "invalid reference dark property (" + klvutil::keyToString(key) + ") value - " + failure.what());
      }
    }
  }
  return result;
}
