/*
 * Turns a property list into a dictionary of plain C++ values. readPropertyListFile loads the
 * bytes and passes them to parsePropertyList, which walks the top-level dictionary and has valueOf
 * convert each value; textValue then picks a string out of the result. Failures give nullopt, with
 * a reason when the caller passed an error string. The values are copies, so no library node
 * outlives a call.
 */
#include "vop/platform/PropertyList.h"

#include <plist/plist.h>

#include <memory>

#include "kv/KvCommon.h"
#include "kv/KvFileSystem.h"
#include "kv/KvString.h"

namespace vop::platform {

namespace {

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};

// Arrays, nested dictionaries, dates and data become PropertyOther: their key is still found in
// the result, but the content is not kept.
PropertyValue valueOf(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
      uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      return text ? std::string(text, static_cast<std::size_t>(length)) : std::string();
    }
    case PLIST_UINT: {
      uint64_t value = 0;
      plist_get_uint_val(node, &value);
      // A stored -1 arrives as 2^64 - 1, and the cast gives -1 again.
      return static_cast<std::int64_t>(value);  // libplist keeps signed integers in this form
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      return value;
    }
    case PLIST_BOOLEAN: {
      uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return value != 0;
    }
    default: return PropertyOther{};
  }
}

}  // namespace

std::optional<PropertyDictionary> parsePropertyList(const std::string& bytes, std::string* error) {
  const auto fail = [&](const char* text) -> std::optional<PropertyDictionary> {
    if (error) *error = text;
    return std::nullopt;
  };
  if (bytes.empty()) return fail("empty property list");
  if (bytes.size() > kMaxPropertyListBytes) return fail("property list too large");
  plist_t raw = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
  std::unique_ptr<void, PlistFree> parsed(raw);
  if (!parsed) return fail("not a property list");
  // The library asserts when it hands out a key holding a NUL byte (possible in a damaged binary
  // list): the tree goes through its XML form first, which ends every key at its first NUL.
  char* xml = nullptr;
  uint32_t xmlLength = 0;
  plist_to_xml(parsed.get(), &xml, &xmlLength);
  // The first tree already belongs to its holder, so the pointer can be used again. It stays null
  // when there is no XML to read, and the check below reports that.
  raw = nullptr;
  if (xml != nullptr) plist_from_xml(xml, xmlLength, &raw);
  free(xml);
  std::unique_ptr<void, PlistFree> root(raw);
  if (!root) return fail("not a property list");
  if (plist_get_node_type(root.get()) != PLIST_DICT) return fail("the top level is not a dictionary");
  PropertyDictionary out;
  plist_dict_iter iter = nullptr;
  plist_dict_new_iter(root.get(), &iter);
  for (;;) {
    // Values first: each key node is checked before its text is taken.
    plist_t value = nullptr;
    plist_dict_next_item(root.get(), iter, nullptr, &value);
    if (value == nullptr) break;
    plist_t keyNode = plist_dict_item_get_key(value);
    if (keyNode == nullptr || plist_get_node_type(keyNode) != PLIST_KEY) {
      // The iterator is a separate allocation outside the tree, so each way out of the loop has to
      // free it.
      free(iter);
      return fail("a dictionary key is not a text");
    }
    char* key = nullptr;
    // This getter hands over its own copy of the key, freed after use, while the value node stays
    // the tree's.
    plist_get_key_val(keyNode, &key);
    if (key != nullptr) out.emplace(key, valueOf(value));
    free(key);
  }
  free(iter);
  return out;
}

std::optional<PropertyDictionary> readPropertyListFile(const std::string& path, std::string* error) {
  std::string bytes;
  if (KvFileSystem::readWholeFile(utf8ToWstring(path), bytes, kMaxPropertyListBytes) != 0) {
    if (error) *error = "cannot read " + path;
    return std::nullopt;
  }
  return parsePropertyList(bytes, error);
}

// A missing key and a value of another type both give nullopt; a number 5 is not turned into "5".
// An empty string is returned as a text.
std::optional<std::string> textValue(const PropertyDictionary& dictionary, const std::string& key) {
  const auto found = dictionary.find(key);
  if (found == dictionary.end()) return std::nullopt;
  if (const auto* text = std::get_if<std::string>(&found->second)) return *text;
  return std::nullopt;
}

}  // namespace vop::platform
