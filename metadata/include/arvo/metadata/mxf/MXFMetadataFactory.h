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

// One item of a set as a parser collected it: the full key (local tag translated) and its bytes,
// which the parser holds.
struct ItemView {
  KLVKey key{};
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

// The items of one collected set, ordered like MetadataSetRecord::Items (byte 7 of the keys
// ignored), each key once. The views are the caller's and must outlive this.
class ItemViews {
 public:
  using const_iterator = const ItemView*;
  // Orders the views in place; they must have distinct keys.
  ItemViews(ItemView* begin, ItemView* end);
  const_iterator begin() const { return begin_; }
  const_iterator end() const { return end_; }
  std::size_t size() const { return static_cast<std::size_t>(end_ - begin_); }
  // The item with the key (byte 7 ignored), or end().
  const_iterator find(const KLVKey& key) const;
  std::size_t count(const KLVKey& key) const { return find(key) != end_ ? 1 : 0; }

 private:
  ItemView* begin_;
  ItemView* end_;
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
