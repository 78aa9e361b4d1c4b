// Common base of the acquisition metadata sets and the pieces their typed properties share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "arvo/metadata/mxf/MetadataRoot.h"

class AcquisitionMetadataObject : public MetadataRoot {
 public:
  AcquisitionMetadataObject();
  explicit AcquisitionMetadataObject(const UUID& instanceUID);
  ~AcquisitionMetadataObject() override;
};

// The set as the set class T (one of the final set classes), or null: what dynamic_cast answers,
// found by comparing the set's type with T.
template <class T>
const T* acquisitionSetAs(const AcquisitionMetadataObject* set) {
  static_assert(std::is_final_v<T> && std::is_base_of_v<AcquisitionMetadataObject, T>, "a set class");
  return set != nullptr && typeid(*set) == typeid(T) ? static_cast<const T*>(set) : nullptr;
}

// Two signed 32-bit numbers, numerator first; never reduced, a zero denominator kept as is.
struct Rational {
  std::int32_t numerator = 0;
  std::int32_t denominator = 0;
  friend bool operator==(const Rational&, const Rational&) = default;
};

// One IEEE 754 half-precision number kept in its three parts: sign (0 or 1), fraction (low 10
// bits used) and the still biased exponent (low 5 bits used).
struct HalfValue {
  std::uint8_t sign = 0;
  std::uint16_t fraction = 0;
  std::uint8_t exponent = 0;
  friend bool operator==(const HalfValue&, const HalfValue&) = default;
};

// Throws util::assertion_failure "<qualifiedName> is present"; for getters of absent properties.
[[noreturn]] void acquisitionPropertyAbsent(const char* qualifiedName);

// Declares an optional property with set<Name>, get<Name> (throws when absent) and has<Name>.
#define ARVO_ACQUISITION_PROPERTY(Class, Type, name, Name)     \
 public:                                                       \
  void set##Name(const Type& value) {                          \
    if (!name##_ || &*name##_ != &value) name##_ = value;      \
  }                                                            \
  void set##Name(Type&& value) { name##_ = std::move(value); } \
  const Type& get##Name() const {                              \
    if (!name##_) acquisitionPropertyAbsent(#Class "." #name); \
    return *name##_;                                           \
  }                                                            \
  bool has##Name() const { return name##_.has_value(); }       \
                                                               \
 private:                                                      \
  std::optional<Type> name##_;
