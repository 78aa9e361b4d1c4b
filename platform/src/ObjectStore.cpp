/*
 * Keeps typed objects in memory and stores them all in one XML property list. loadPersistentStores
 * reads the file, has parseObjectStore check it against the model and turn it into plain records,
 * builds ManagedObjects from these and hands them to a ManagedObjectContext. After that, inserts,
 * deletes and accepted setValue calls raise one changed flag, and save writes the whole store anew
 * when that flag is set. A context made after a failed load, or by viewContext before a load,
 * takes edits but refuses to save, so a file that did not read is not overwritten.
 */
#include "vop/platform/ObjectStore.h"

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include "kv/KvCommon.h"
#include "kv/KvFileSystem.h"
#include "kv/KvPlatform.h"
#include "kv/KvString.h"
#include "vop/platform/UserDefaults.h"

namespace vop::platform {

namespace {

// The steps a test-hook build is told to fail (VOP_TEST_OBJECT_STORE).
bool testFailure([[maybe_unused]] const char* step) {
#ifdef VOP_TEST_HOOKS
  const char* words = std::getenv("VOP_TEST_OBJECT_STORE");
  if (words == nullptr) return false;
  // The variable is a list parted by white space: "load-fails save-fails" makes both steps fail. A
  // step has to match a whole word.
  std::istringstream list(words);
  for (std::string word; list >> word;) {
    if (word == step) return true;
  }
#endif
  return false;
}

// plist_t is a void pointer, hence the holder of void. Freeing a node frees the tree below it, so
// a holder may take a root but not a node that belongs to a dictionary or array.
struct PlistDeleter {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistHolder = std::unique_ptr<void, PlistDeleter>;

// A monostate matches no type, so setValue has to deal with it before it asks here.
bool typeMatches(AttributeType type, const ObjectValue& value) {
  switch (type) {
    case AttributeType::Text: return std::holds_alternative<std::string>(value);
    case AttributeType::Boolean: return std::holds_alternative<bool>(value);
    case AttributeType::Date: return std::holds_alternative<ObjectDate>(value);
    case AttributeType::Bytes: return std::holds_alternative<ObjectBytes>(value);
  }
  return false;
}

// The counterpart of fromPlist: a node kind changed here must change there too, or stored values
// no longer load. The caller owns the new node until it puts it into a parent. A monostate gives
// null.
plist_t toPlist(const ObjectValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return plist_new_string(text->c_str());
  if (const auto* flag = std::get_if<bool>(&value)) return plist_new_bool(*flag ? 1 : 0);
  if (const auto* date = std::get_if<ObjectDate>(&value)) {
    // A date becomes a real number of seconds, cut to whole microseconds: 1500000 microseconds are
    // stored as 1.5.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(date->time_since_epoch()).count();
    return plist_new_real(static_cast<double>(micros) / 1e6);
  }
  if (const auto* bytes = std::get_if<ObjectBytes>(&value)) {
    return plist_new_data(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  }
  return nullptr;
}

// The whole text of a string node. The library's copying getter asserts on a text holding a NUL
// byte (a damaged or crafted file can have one); its length-giving pointer does not.
std::string textOf(plist_t node) {
  uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  return text ? std::string(text, static_cast<std::size_t>(length)) : std::string();
}

// The value of a node as the attribute's type has it; monostate when it is of another kind.
ObjectValue fromPlist(plist_t node, AttributeType type) {
  // The node's kind must fit exactly and nothing is converted: an integer 1 for a Boolean
  // attribute gives a monostate, which the parser then leaves out.
  const plist_type kind = plist_get_node_type(node);
  switch (type) {
    case AttributeType::Text:
      if (kind == PLIST_STRING) return textOf(node);
      break;
    case AttributeType::Boolean:
      if (kind == PLIST_BOOLEAN) {
        uint8_t flag = 0;
        plist_get_bool_val(node, &flag);
        return flag != 0;
      }
      break;
    case AttributeType::Date:
      if (kind == PLIST_REAL) {
        double seconds = 0;
        plist_get_real_val(node, &seconds);
        // Dates within ±285 years of 1970 (the clock's nanoseconds fit in 64 bits).
        if (std::isfinite(seconds) && std::fabs(seconds) < 9.0e9) {
          // Rounding takes back the small error of the double, so a stored 1.1 gives 1100000
          // microseconds and not one less. The bound above keeps the product under 9.0e15, which
          // fits a long long and where a double still holds each whole number.
          return ObjectDate(std::chrono::duration_cast<ObjectDate::duration>(
              std::chrono::microseconds(static_cast<long long>(std::llround(seconds * 1e6)))));
        }
      }
      break;
    case AttributeType::Bytes:
      if (kind == PLIST_DATA) {
        char* data = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &data, &length);
        // The getter hands over an allocated copy, freed once the value has its own. For a null
        // pointer the range is empty, so the result is empty bytes, which still count as a value,
        // and not a monostate.
        ObjectBytes value(reinterpret_cast<const std::uint8_t*>(data),
                          reinterpret_cast<const std::uint8_t*>(data) + (data ? length : 0));
        free(data);
        return value;
      }
      break;
  }
  return std::monostate{};
}

// value() returns a reference, so the "nothing" it refers to has to outlive the call.
const ObjectValue& noValue() {
  static const ObjectValue none;
  return none;
}

}  // namespace

// The first attribute of that name wins. The pointer goes into the attributes list and holds only
// as long as that list is not changed.
const AttributeDescription* EntityDescription::attribute(const std::string& wanted) const {
  for (const AttributeDescription& a : attributes) {
    if (a.name == wanted) return &a;
  }
  return nullptr;
}

// A ManagedObject keeps the address found here and no share in the model, so the model has to
// outlive its objects and its entities must not move.
const EntityDescription* ObjectModel::entity(const std::string& wanted) const {
  for (const EntityDescription& e : entities) {
    if (e.name == wanted) return &e;
  }
  return nullptr;
}

// ---- objects ----

ManagedObject::ManagedObject(const EntityDescription& entity, std::uint64_t id, ManagedObjectContext* context)
    : m_entity(&entity), m_id(id), m_context(context) {}

// An unset attribute and a name the entity does not have look alike here: both give the monostate.
// The reference goes into m_values, so a later setValue on the same attribute changes or ends what
// it refers to.
const ObjectValue& ManagedObject::value(const std::string& attribute) const {
  const auto found = m_values.find(attribute);
  return found == m_values.end() ? noValue() : found->second;
}

// An unknown attribute or a value of the wrong type is refused with false and changes nothing. A
// monostate clears the attribute. Any accepted call counts as a change, even when the value is the
// one already there.
bool ManagedObject::setValue(const std::string& attribute, ObjectValue value) {
  const AttributeDescription* description = m_entity->attribute(attribute);
  if (description == nullptr) return false;
  if (std::holds_alternative<std::monostate>(value)) {
    m_values.erase(attribute);
  } else if (typeMatches(description->type, value)) {
    m_values[attribute] = std::move(value);
  } else {
    return false;
  }
  // The context is null while loadPersistentStores fills an object and again after deleteObject,
  // so neither case marks the store as changed.
  if (m_context != nullptr) m_context->objectChanged(*this);
  return true;
}

// ---- the context ----

ManagedObjectContext::ManagedObjectContext(std::shared_ptr<const ObjectModel> model, std::string storeFile, bool usable)
    : m_model(std::move(model)), m_storeFile(std::move(storeFile)), m_usable(usable) {}

// Gives null when the model is absent or has no such entity. The counter only goes up, so a
// context does not give a deleted object's identifier to a new one.
std::shared_ptr<ManagedObject> ManagedObjectContext::insertNewObject(const std::string& entityName) {
  const EntityDescription* entity = m_model ? m_model->entity(entityName) : nullptr;
  if (entity == nullptr) return nullptr;
  auto object = std::make_shared<ManagedObject>(*entity, m_nextId++, this);
  m_objects.push_back(object);
  m_changed = true;
  return object;
}

// The search compares pointers, not identifiers: an object already deleted, or one of another
// context, is left alone. A deleted object stays in m_deleted until a save has written the store.
void ManagedObjectContext::deleteObject(const std::shared_ptr<ManagedObject>& object) {
  const auto found = std::find(m_objects.begin(), m_objects.end(), object);
  if (found == m_objects.end()) return;
  m_deleted.push_back(object);
  m_objects.erase(found);
  object->m_context = nullptr;
  m_changed = true;
}

// Results come in store order, loaded objects first and then inserted ones, with unsaved inserts
// included. They are the context's own objects, so setting a value on one edits the store.
std::vector<std::shared_ptr<ManagedObject>> ManagedObjectContext::fetch(const FetchRequest& request) const {
  std::vector<std::shared_ptr<ManagedObject>> found;
  for (const auto& object : m_objects) {
    if (object->entityName() == request.entityName) found.push_back(object);
  }
  return found;
}

bool ManagedObjectContext::hasChanges() const { return m_changed; }

// setValue writes straight into the object, so there is no pending edit to carry over and only the
// test hook can make this fail.
bool ManagedObjectContext::commitEditing() { return !testFailure("commit-fails"); }

// On each failure the changed flag and m_deleted stay as they were, so a later call tries the
// whole store again. The error text is set on failure only.
bool ManagedObjectContext::save(std::string* error) {
  auto fail = [&](const std::string& text) {
    if (error) *error = text;
    return false;
  };
  if (!m_usable) return fail("The store could not be loaded.");
  if (testFailure("save-fails")) return fail("The store could not be written (test).");
  // This comes after the usable check, so an unusable context reports failure even when there is
  // nothing to write.
  if (!m_changed) return true;

  // Each set or append gives the child node to its parent. Once the list is in the root, the
  // holder frees the whole tree on every way out.
  PlistHolder root(plist_new_dict());
  plist_t objects = plist_new_array();
  for (const auto& object : m_objects) {
    plist_t entry = plist_new_dict();
    plist_dict_set_item(entry, "entity", plist_new_string(object->entityName().c_str()));
    plist_dict_set_item(entry, "id", plist_new_uint(object->objectID()));
    plist_t attributes = plist_new_dict();
    for (const auto& [name, value] : object->values()) {
      // An attribute without a value gets no key in the file, which the parser reads back as
      // unset.
      if (plist_t node = toPlist(value)) plist_dict_set_item(attributes, name.c_str(), node);
    }
    plist_dict_set_item(entry, "attributes", attributes);
    plist_array_append_item(objects, entry);
  }
  plist_dict_set_item(root.get(), "objects", objects);
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root.get(), &xml, &length);
  if (xml == nullptr) return fail("The store could not be written.");
  const std::string bytes(xml, length);
  free(xml);

  // A bare file name, or a file directly below "/", has no folder to make. The result of making
  // the folder is not looked at, as the write below decides.
  const std::size_t slash = m_storeFile.rfind('/');
  if (slash != std::string::npos && slash > 0)
    KvFileSystem::createPrivateFolder(utf8ToWstring(m_storeFile.substr(0, slash)));
  if (const KvResult written = KvFileSystem::writeFileAtomically(utf8ToWstring(m_storeFile), bytes, 0600);
      written != 0) {
    // "0x", eight digits and the closing NUL take 11 of the 16 bytes.
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(written));
    return fail("The store could not be written to " + m_storeFile + " (" + code + ").");
  }
  // Cleared only now that the file is written; sooner, a failed write would leave changes that no
  // later save picks up.
  m_deleted.clear();
  m_changed = false;
  return true;
}

void ManagedObjectContext::adoptLoaded(std::vector<std::shared_ptr<ManagedObject>> objects) {
  for (auto& object : objects) {
    object->m_context = this;
    // New identifiers start above the highest loaded one: after 3 and 7 the next is at least 8.
    // The parser refuses UINT64_MAX, so the + 1 cannot wrap to 0. The object is read here before
    // the next line moves it away.
    m_nextId = std::max(m_nextId, object->objectID() + 1);
    m_objects.push_back(std::move(object));
  }
}

// Which object changed does not matter, since save writes all of them.
void ManagedObjectContext::objectChanged(const ManagedObject&) { m_changed = true; }

// ---- the container ----

PersistentContainer::PersistentContainer(std::string name, std::shared_ptr<const ObjectModel> model)
    : m_name(std::move(name)), m_model(std::move(model)) {
  // Only the path is put together here; nothing is read or created until the store is loaded or
  // saved. Two containers of one name in the same program share a file.
  const std::string support = KvWideToUtf8(KvPlatform::applicationSupportFolder());
  m_storeFile = support + "/" + mainBundleIdentifier() + "/" + m_name + ".storedata";
}

PersistentContainer::PersistentContainer(std::string name, std::shared_ptr<const ObjectModel> model,
                                         std::string storeFile)
    : m_name(std::move(name)), m_model(std::move(model)), m_storeFile(std::move(storeFile)) {}

// Returns nothing on success and the error text on failure, and makes a context either way. A file
// that does not exist is no error: it gives an empty store that can be saved. A second call makes
// a new context, while holders of the earlier one keep the old objects.
std::optional<std::string> PersistentContainer::loadPersistentStores() {
  std::string error;
  std::vector<StoredObject> stored;
  bool usable = m_model != nullptr;
  if (!usable) error = "The container has no data model.";
  if (usable && testFailure("load-fails")) {
    usable = false;
    error = "The store could not be loaded (test).";
  }
  std::error_code missing;
  if (usable && std::filesystem::exists(m_storeFile, missing)) {
    std::string bytes;
    if (KvFileSystem::readWholeFile(utf8ToWstring(m_storeFile), bytes, kMaxObjectStoreBytes) != 0) {
      usable = false;
      error = "The store " + m_storeFile + " could not be read.";
    } else if (auto parsed = parseObjectStore(bytes, *m_model, &error)) {
      stored = std::move(*parsed);
    } else {
      usable = false;
      // The right side still reads the parser's reason before error is replaced, as in "... is
      // damaged: no list of objects".
      error = "The store " + m_storeFile + " is damaged: " + error;
    }
  }
  m_context = std::make_shared<ManagedObjectContext>(m_model, m_storeFile, usable);
  std::vector<std::shared_ptr<ManagedObject>> objects;
  for (StoredObject& s : stored) {
    // The entity is there to dereference because the parser drops records whose entity this same
    // model lacks. The null context keeps the setValue calls below from marking a freshly loaded
    // store as changed.
    auto object = std::make_shared<ManagedObject>(*m_model->entity(s.entity), s.id, nullptr);
    for (auto& [attribute, value] : s.values) object->setValue(attribute, std::move(value));
    objects.push_back(std::move(object));
  }
  m_context->adoptLoaded(std::move(objects));
  if (usable) return std::nullopt;
  return error;
}

// Before a load this gives an unusable context, and the load later replaces it. A caller that kept
// the early one can still not save through it, so load first.
std::shared_ptr<ManagedObjectContext> PersistentContainer::viewContext() {
  if (!m_context) m_context = std::make_shared<ManagedObjectContext>(m_model, m_storeFile, false);
  return m_context;
}

// ---- the store file ----

std::optional<std::vector<StoredObject>> parseObjectStore(const std::string& bytes, const ObjectModel& model,
                                                          std::string* error) {
  // Damage to the structure refuses the whole file, so no partly read list gets out. Unknown
  // entities and attributes of the wrong kind are only left out, and are gone from the file after
  // the next save that writes.
  auto fail = [&](const char* text) -> std::optional<std::vector<StoredObject>> {
    if (error) *error = text;
    return std::nullopt;
  };
  if (bytes.size() > kMaxObjectStoreBytes) return fail("too large");
  plist_t parsed = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &parsed);
  // The holder owns the tree. Nodes got from its dictionaries and arrays belong to it and are not
  // freed one by one.
  PlistHolder root(parsed);
  if (!parsed || plist_get_node_type(parsed) != PLIST_DICT) return fail("no dictionary at the top level");
  plist_t objects = plist_dict_get_item(parsed, "objects");
  if (!objects || plist_get_node_type(objects) != PLIST_ARRAY) return fail("no list of objects");
  std::vector<StoredObject> out;
  std::set<std::uint64_t> ids;
  const uint32_t count = plist_array_get_size(objects);
  for (uint32_t i = 0; i < count; ++i) {
    plist_t entry = plist_array_get_item(objects, i);
    if (!entry || plist_get_node_type(entry) != PLIST_DICT) return fail("an object is no dictionary");
    plist_t entity = plist_dict_get_item(entry, "entity");
    plist_t id = plist_dict_get_item(entry, "id");
    if (!entity || plist_get_node_type(entity) != PLIST_STRING || !id || plist_get_node_type(id) != PLIST_UINT) {
      return fail("an object without entity or identifier");
    }
    StoredObject object;
    object.entity = textOf(entity);
    plist_get_uint_val(id, &object.id);
    // UINT64_MAX would make the next identifier in adoptLoaded wrap round to 0.
    if (object.id == 0 || object.id == UINT64_MAX) return fail("an object with a bad identifier");
    // Tested before the entity is looked up, so a record that would be skipped also counts: two
    // records with 5 refuse the file even when the model knows only one of their entities.
    if (!ids.insert(object.id).second) return fail("two objects with one identifier");
    const EntityDescription* description = model.entity(object.entity);
    if (description == nullptr) continue;  // an entity this model no longer has
    if (plist_t attributes = plist_dict_get_item(entry, "attributes");
        attributes && plist_get_node_type(attributes) == PLIST_DICT) {
      // The loop goes by the model's attributes, not by the file's keys, so extra keys are ignored
      // and a missing one stays unset.
      for (const AttributeDescription& a : description->attributes) {
        plist_t node = plist_dict_get_item(attributes, a.name.c_str());
        if (!node) continue;
        ObjectValue value = fromPlist(node, a.type);
        if (!std::holds_alternative<std::monostate>(value)) object.values.emplace(a.name, std::move(value));
      }
    }
    out.push_back(std::move(object));
  }
  return out;
}

}  // namespace vop::platform
