// The applications' object store: a named container over a data model of entities with typed
// attributes, whose store is one file in the application's support folder, and a context (the
// main thread's "view context") that holds inserted, changed and deleted objects until they are
// saved. Saving writes the whole store anew, atomically; a failed save keeps the changes pending.
// Main thread only.
//
// The store file: an XML property list, a dictionary with "model" (the container's name) and
// "objects", an array of dictionaries with "entity" (text), "id" (integer) and "attributes" (a
// dictionary: texts, truth values, data, and dates as seconds since 1970). Values that the model
// does not know, or of another type than the model's, are dropped on reading.
//
// Builds with test hooks read VOP_TEST_OBJECT_STORE, words among "load-fails", "commit-fails" and
// "save-fails", at each such step.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vop/platform/Limits.h"

namespace vop::platform {

enum class AttributeType { Text, Boolean, Date, Bytes };
using ObjectDate = std::chrono::system_clock::time_point;
using ObjectBytes = std::vector<std::uint8_t>;
// An attribute's value; monostate when it has none.
using ObjectValue = std::variant<std::monostate, std::string, bool, ObjectDate, ObjectBytes>;

struct AttributeDescription {
  std::string name;
  AttributeType type = AttributeType::Text;
};
struct EntityDescription {
  std::string name;
  std::vector<AttributeDescription> attributes;  // in the model's order
  const AttributeDescription* attribute(const std::string& name) const;
};
struct ObjectModel {
  std::vector<EntityDescription> entities;
  const EntityDescription* entity(const std::string& name) const;
};

// A store larger than kMaxObjectStoreBytes (Limits.h) is not read.

class ManagedObjectContext;

class ManagedObject {
 public:
  ManagedObject(const EntityDescription& entity, std::uint64_t id, ManagedObjectContext* context);
  const std::string& entityName() const { return m_entity->name; }
  const EntityDescription& entity() const { return *m_entity; }
  std::uint64_t objectID() const { return m_id; }
  // monostate when unset or unknown.
  const ObjectValue& value(const std::string& attribute) const;
  // False (nothing changes) for an attribute the entity does not have or a value of another type.
  bool setValue(const std::string& attribute, ObjectValue value);
  const std::map<std::string, ObjectValue>& values() const { return m_values; }

 private:
  friend class ManagedObjectContext;
  const EntityDescription* m_entity;
  std::uint64_t m_id;
  ManagedObjectContext* m_context;
  std::map<std::string, ObjectValue> m_values;
};

// Which objects a fetch gives: those of the entity, in the order of their identifiers.
struct FetchRequest {
  std::string entityName;
};

class ManagedObjectContext {
 public:
  ManagedObjectContext(std::shared_ptr<const ObjectModel> model, std::string storeFile, bool usable);
  ManagedObjectContext(const ManagedObjectContext&) = delete;
  ManagedObjectContext& operator=(const ManagedObjectContext&) = delete;

  // A new object of the entity, pending until saved; null for an entity the model does not have.
  std::shared_ptr<ManagedObject> insertNewObject(const std::string& entityName);
  void deleteObject(const std::shared_ptr<ManagedObject>& object);
  std::vector<std::shared_ptr<ManagedObject>> fetch(const FetchRequest& request) const;

  bool hasChanges() const;
  // Ends the editing in progress; false when it could not be ended.
  bool commitEditing();
  // Writes the whole store (atomically). False, with the error's text and the changes still
  // pending, when it could not be written or the store did not load.
  bool save(std::string* error = nullptr);

  // Objects of the store file read at loading (friend of the container).
  void adoptLoaded(std::vector<std::shared_ptr<ManagedObject>> objects);
  void objectChanged(const ManagedObject& object);

 private:
  std::shared_ptr<const ObjectModel> m_model;
  std::string m_storeFile;
  bool m_usable;
  std::vector<std::shared_ptr<ManagedObject>> m_objects;  // saved and inserted, not deleted
  std::vector<std::shared_ptr<ManagedObject>> m_deleted;  // deleted since the last save
  bool m_changed = false;
  std::uint64_t m_nextId = 1;
};

class PersistentContainer {
 public:
  // The store "<Application Support>/<main bundle identifier>/<name>.storedata".
  PersistentContainer(std::string name, std::shared_ptr<const ObjectModel> model);
  PersistentContainer(std::string name, std::shared_ptr<const ObjectModel> model, std::string storeFile);

  const std::string& name() const { return m_name; }
  const std::string& storeFile() const { return m_storeFile; }
  // Reads the store file (a missing one is an empty store). The error's text when it could not be
  // read; the store is then unusable (saves fail) and the file is left as it is.
  std::optional<std::string> loadPersistentStores();
  // The main thread's context (made on first use; empty and unusable before a load).
  std::shared_ptr<ManagedObjectContext> viewContext();

 private:
  std::string m_name;
  std::shared_ptr<const ObjectModel> m_model;
  std::string m_storeFile;
  std::shared_ptr<ManagedObjectContext> m_context;
};

// One object of a store file.
struct StoredObject {
  std::string entity;
  std::uint64_t id = 0;
  std::map<std::string, ObjectValue> values;
};
// The objects of a store file's bytes, checked against the model; nullopt (with the error's text)
// when the bytes are no store.
std::optional<std::vector<StoredObject>> parseObjectStore(const std::string& bytes, const ObjectModel& model,
                                                          std::string* error = nullptr);

}  // namespace vop::platform
