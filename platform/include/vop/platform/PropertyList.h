// Property lists (XML and binary) as the applications read them: the top-level dictionary, each
// value kept as its kind and, for texts, integers, reals and truth values, its value. Reading goes
// through libplist.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "vop/platform/Limits.h"

namespace vop::platform {

// Other: a dictionary, array, date or data value (not taken apart here).
struct PropertyOther {
  bool operator==(const PropertyOther&) const = default;
};
using PropertyValue = std::variant<PropertyOther, std::string, std::int64_t, double, bool>;
using PropertyDictionary = std::map<std::string, PropertyValue>;

// A property list larger than kMaxPropertyListBytes (Limits.h) is not read.

// The top-level dictionary of a property list's bytes; nullopt when they are no property list
// or its top level is no dictionary (the error's text in *error when given).
std::optional<PropertyDictionary> parsePropertyList(const std::string& bytes, std::string* error = nullptr);
// The same for a file (nullopt, with the error, when it cannot be read).
std::optional<PropertyDictionary> readPropertyListFile(const std::string& path, std::string* error = nullptr);

// The text value of a key; nullopt when missing or not a text.
std::optional<std::string> textValue(const PropertyDictionary& dictionary, const std::string& key);

}  // namespace vop::platform
