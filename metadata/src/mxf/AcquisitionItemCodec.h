// The item codec of each property type of the acquisition sets, and the read and write steps
// that every acquisition set factory repeats per property.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ModelDetail.h"
#include "arvo/metadata/klv/KLVItemCodec.h"
#include "arvo/metadata/mxf/AcquisitionMetadataKeys.h"
#include "arvo/metadata/mxf/AcquisitionMetadataObject.h"
#include "arvo/metadata/mxf/CameraUnitMetadata.h"
#include "arvo/metadata/mxf/ExifGPSMetadata.h"
#include "arvo/metadata/mxf/LensUnitMetadata.h"
#include "arvo/metadata/mxf/MXFMetadataFactory.h"

namespace acqdetail {

using Bytes = klvutil::ItemBytes;
using Reader = klvutil::inplace::ItemReader;

// Readers take one value from the item's bytes; appenders add its bytes to the item.
inline void readRational(Reader& in, Rational& value) {
  value.numerator = static_cast<std::int32_t>(in.u32());
  value.denominator = static_cast<std::int32_t>(in.u32());
}
// Bit 15 the sign, bits 14-10 the exponent, bits 9-0 the fraction.
inline void readHalfValue(Reader& in, HalfValue& value) {
  const std::uint16_t bits = in.u16();
  value.sign = static_cast<std::uint8_t>(bits >> 15);
  value.exponent = static_cast<std::uint8_t>((bits >> 10) & 0x1F);
  value.fraction = static_cast<std::uint16_t>(bits & 0x3FF);
}
// Bits 15-12 the exponent (two's complement), bits 11-0 the mantissa.
inline void readDecimal16(Reader& in, Decimal16& value) { value = Decimal16::fromWord(in.u16()); }
inline void readExifRational(Reader& in, ExifRational& value) {
  value.numerator = in.u32();
  value.denominator = in.u32();
}
inline void readExifRationalTriple(Reader& in, ExifRationalTriple& value) {
  for (ExifRational& part : value.values) readExifRational(in, part);
}
void appendUInt8(Bytes& bytes, const std::uint8_t& value);
void appendBoolean(Bytes& bytes, const bool& value);
void appendUInt16(Bytes& bytes, const std::uint16_t& value);
void appendInt16(Bytes& bytes, const std::int16_t& value);
void appendUInt32(Bytes& bytes, const std::uint32_t& value);
void appendKey(Bytes& bytes, const KLVKey& value);
void appendRational(Bytes& bytes, const Rational& value);
void appendHalfValue(Bytes& bytes, const HalfValue& value);
void appendDecimal16(Bytes& bytes, const Decimal16& value);
void appendExifRational(Bytes& bytes, const ExifRational& value);
void appendExifRationalTriple(Bytes& bytes, const ExifRationalTriple& value);

// A value of one item of `Size` bytes: decode reads the whole item from its bytes in place
// (util::assertion_failure on a bad item), encode replaces the item's bytes. An item of the right
// size is read without the reader's bounds checks, which it passes.
template <class T, void (*Read)(Reader&, T&), void (*Append)(Bytes&, const T&), std::size_t Size>
struct FixedCodec {
  static T decode(const std::uint8_t* bytes, std::size_t size) {
    if (size == Size) [[likely]] {
      return klvutil::inplace::decodeItem<T>(bytes, Size, Read);
    }
    return klvutil::inplace::decodeItem<T>(bytes, size, Read);
  }
  static void encode(Bytes& bytes, const T& value) {
    bytes.clear();
    Append(bytes, value);
  }
};

// A batch of elements of `ElementLength` bytes each.
template <class Elements, void (*Read)(Reader&, typename Elements::value_type&),
          void (*Append)(Bytes&, const typename Elements::value_type&), std::uint32_t ElementLength>
struct BatchCodec {
  static Elements decode(const std::uint8_t* bytes, std::size_t size) {
    // The usual batch: elements of this codec's length that fill the item exactly. Read as the
    // general path below reads it (same room reserved, same elements), without its checks.
    if (size >= 8) {
      Reader head(bytes, 8);
      const std::uint32_t count = head.u32();
      const std::uint32_t elementLength = head.u32();
      const std::size_t body = size - 8;
      if (count != 0 && elementLength == ElementLength && body % ElementLength == 0 && body / ElementLength == count) {
        Elements elements;
        elements.reserve(count);
        for (const std::uint8_t* at = bytes + 8; at != bytes + size; at += ElementLength) {
          Reader in(at, ElementLength);
          typename Elements::value_type element{};
          Read(in, element);
          elements.push_back(element);
        }
        return elements;
      }
    }
    // Each element read inline (not through a pointer to the reader).
    return klvutil::inplace::decodeItem<Elements>(bytes, size, [](Reader& in, Elements& elements) {
      klvutil::inplace::readBatch(in, elements, [](Reader& r, typename Elements::value_type& e) { Read(r, e); });
    });
  }
  static void encode(Bytes& bytes, const Elements& elements) {
    klvutil::appendBatch(bytes, elements, ElementLength, Append, true);
  }
};

template <class T>
struct ItemCodec;
template <>
struct ItemCodec<std::uint8_t> : FixedCodec<std::uint8_t, klvutil::inplace::readUInt8, appendUInt8, 1> {};
template <>
struct ItemCodec<bool> : FixedCodec<bool, klvutil::inplace::readBoolean, appendBoolean, 1> {};
template <>
struct ItemCodec<std::uint16_t> : FixedCodec<std::uint16_t, klvutil::inplace::readUInt16BE, appendUInt16, 2> {};
template <>
struct ItemCodec<std::int16_t> : FixedCodec<std::int16_t, klvutil::inplace::readInt16BE, appendInt16, 2> {};
template <>
struct ItemCodec<std::uint32_t> : FixedCodec<std::uint32_t, klvutil::inplace::readUInt32BE, appendUInt32, 4> {};
template <>
struct ItemCodec<KLVKey> : FixedCodec<KLVKey, klvutil::inplace::readKey, appendKey, 16> {};
template <>
struct ItemCodec<Rational> : FixedCodec<Rational, readRational, appendRational, 8> {};
template <>
struct ItemCodec<Decimal16> : FixedCodec<Decimal16, readDecimal16, appendDecimal16, 2> {};
template <>
struct ItemCodec<ExifRational> : FixedCodec<ExifRational, readExifRational, appendExifRational, 8> {};
template <>
struct ItemCodec<ExifRationalTriple>
    : FixedCodec<ExifRationalTriple, readExifRationalTriple, appendExifRationalTriple, 24> {};
template <>
struct ItemCodec<RationalArray> : BatchCodec<RationalArray, readRational, appendRational, 8> {};
template <>
struct ItemCodec<HalfValueArray> : BatchCodec<HalfValueArray, readHalfValue, appendHalfValue, 2> {};

// Texts: every byte of the item, any length; never fails.
template <>
struct ItemCodec<std::string> {
  static std::string decode(const std::uint8_t* bytes, std::size_t size) { return klvutil::decodeText(bytes, size); }
  static void encode(Bytes& bytes, const std::string& value) { bytes.assign(value.begin(), value.end()); }
};

// The item of a set's own property: in a record's items by its key; in a parser's collection by
// its row in the set's declaration table. Null when the set has none.
inline const ItemValue* findItem(const ItemViews& items, std::size_t row, const KLVKey&) { return items.own(row); }
inline const MetadataSetRecord::Items::value_type* findItem(const MetadataSetRecord::Items& items, std::size_t,
                                                            const KLVKey& key) {
  const auto it = items.find(key);
  return it == items.end() ? nullptr : &*it;
}

// The bytes of an item of a record or of a parser's collection.
inline const std::uint8_t* itemData(const MetadataSetRecord::Items::value_type& item) { return item.second.data(); }
inline std::size_t itemSize(const MetadataSetRecord::Items::value_type& item) { return item.second.size(); }
inline const std::uint8_t* itemData(const ItemValue& item) { return item.data; }
inline std::size_t itemSize(const ItemValue& item) { return item.size; }

// A new set for a parser's collection: with the collection's instance UID when it is valid (the
// set then draws none), else with a drawn one, which the invalid item's report leaves in place.
template <class Set>
std::shared_ptr<Set> newSet(const ItemViews& items) {
  const ItemValue* uid = items.instanceUID();
  if (uid == nullptr || uid->size != MetadataRoot::UUID{}.size()) return Set::create();
  return Set::create(mxfdetail::readExactUUID(uid->data, uid->size));
}

// The setter of a property that takes its value over.
template <class T, class Set>
using MoveSetter = void (Set::*)(T&&);

// Reads the item of the property in declaration row `row` (key `key`), when the set has one,
// into the property through `setter`; a bad item goes to `report(name, failure)` and leaves the
// property as it was. Items: a record's items or a parser's ItemViews.
template <class T, class Items, class Set, class Setter, class Report>
[[gnu::always_inline]] inline void readItem(const Items& items, std::size_t row, const KLVKey& key, Set& set,
                                            Setter setter, const char* name, const Report& report) {
  const auto* item = findItem(items, row, key);
  if (item == nullptr) return;
  try {
    // Straight into the property: no temporary to move a text or an array through. A setter
    // only takes the value over; the failures caught are the decoder's.
    (set.*setter)(ItemCodec<T>::decode(itemData(*item), itemSize(*item)));
  } catch (const util::assertion_failure& failure) {
    report(name, failure);
  }
}

// Replaces the bytes of the item under `key` (made when absent) with the present property.
template <class T, class Set>
void writeItem(MetadataSetRecord::Items& items, const KLVKey& key, const Set& set, bool (Set::*has)() const,
               const T& (Set::*getter)() const) {
  if (!(set.*has)()) return;
  ItemCodec<T>::encode(items[key], (set.*getter)());
}

// Replaces the item-list entry with a batch of the keys (element length 16).
void writeItemList(MetadataSetRecord::Items& items, const std::vector<KLVKey>& keys);

// The item list of a set with a fixed table: the instance UID key, then the table's keys.
template <std::size_t N>
std::vector<KLVKey> itemListOf(const std::array<AcquisitionItemKey, N>& table) {
  std::vector<KLVKey> keys;
  keys.reserve(N + 1);
  keys.push_back(acquisitionkeys::instanceUIDKey);
  for (const AcquisitionItemKey& row : table) keys.push_back(row.key);
  return keys;
}

// True when the X-macro's property names follow the table's rows one to one.
template <std::size_t N, std::size_t M>
constexpr bool sameOrder(const std::array<AcquisitionItemKey, N>& table, const std::string_view (&names)[M]) {
  if (N != M) return false;
  for (std::size_t i = 0; i < N; ++i) {
    if (table[i].property != names[i]) return false;
  }
  return true;
}

}  // namespace acqdetail
