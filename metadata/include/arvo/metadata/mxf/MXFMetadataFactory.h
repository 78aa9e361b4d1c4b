// The interface shared by set factories and the model factory, with the records they exchange.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ios>
#include <map>
#include <memory>
#include <typeinfo>
#include <vector>

#include "arvo/metadata/klv/KLVHandler.h"
#include "arvo/metadata/mxf/MetadataRoot.h"

// One collected set: items by their full 16-byte keys (local tags already translated).
struct MetadataSetRecord {
  using Items = std::map<KLVKey, std::vector<std::uint8_t>, KLVKeyVersionlessLess>;

  KLVKey key{};
  Items items;
  std::streampos firstPosition{std::streamoff(-1)};       // -1: none
  std::streampos secondPosition{std::streamoff(-1)};      // -1: none
  std::vector<std::shared_ptr<MetadataRoot>> references;  // filled by write
};

// The bytes of one item of a set as a parser collected them, which the parser holds. No
// initialisers: a parser keeps rows of them that it sets as it meets items.
struct ItemValue {
  const std::uint8_t* data;
  std::size_t size;
};

// One item of a set with its full 16-byte key (local tag translated).
struct ItemView : ItemValue {
  KLVKey key;
};

// The items of one set as a parser collected them, found without searching: the set's own items
// (those its factory's tag map names) by their row in the set's declaration table, whose keys are
// the rows' keys, the instance UID item, and every other item (kept dark) with its key, each key
// once. The views and the items are the caller's and must outlive this.
class ItemViews {
 public:
  // own[n] is the item of declaration row n when bit n of `present` is set.
  ItemViews(const ItemValue* own, std::uint64_t present, const ItemValue* instanceUID, const ItemView* darkBegin,
            const ItemView* darkEnd)
      : own_(own), present_(present), instanceUID_(instanceUID), darkBegin_(darkBegin), darkEnd_(darkEnd) {}
  // The item of the property in declaration row `row`; null when the set has none.
  const ItemValue* own(std::size_t row) const {
    return row < 64 && ((present_ >> row) & 1) != 0 ? own_ + row : nullptr;
  }
  const ItemValue* instanceUID() const { return instanceUID_; }
  const ItemView* darkBegin() const { return darkBegin_; }
  const ItemView* darkEnd() const { return darkEnd_; }

 private:
  const ItemValue* own_;
  std::uint64_t present_;
  const ItemValue* instanceUID_;
  const ItemView* darkBegin_;
  const ItemView* darkEnd_;
};

struct MetadataCreateResult {
  // By the instance UID of the referenced set, ordered byte by byte.
  using UnresolvedReferences = std::multimap<MetadataRoot::UUID, std::shared_ptr<dangling_ref_base>>;

  std::shared_ptr<MetadataRoot> object;
  UnresolvedReferences unresolved;
};

// Property key -> 2-byte local tag; byte 7 of the keys ignored.
using LocalTagMap = std::map<KLVKey, std::uint16_t, KLVKeyVersionlessLess>;

class MXFMetadataFactory {
 public:
  virtual ~MXFMetadataFactory();
  // Keeps a weak reference.
  virtual void setErrorHandler(const std::shared_ptr<KLVErrorHandler>& errorHandler) = 0;
  virtual bool canHandle(const KLVKey& setKey) = 0;
  virtual MetadataCreateResult create(const MetadataSetRecord& set) = 0;
  virtual const std::type_info& typeFor(const KLVKey& setKey) = 0;
  virtual bool canHandleType(const std::type_info& type) = 0;
  virtual MetadataSetRecord write(const std::shared_ptr<MetadataRoot>& object) = 0;
  virtual const LocalTagMap& localTagsFor(const std::type_info& type) = 0;
  virtual KLVKey setKeyFor(const std::type_info& type) = 0;
};
