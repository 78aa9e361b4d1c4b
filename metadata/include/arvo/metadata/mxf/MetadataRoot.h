// Base of every MXF metadata object: owner, instance UID and dark properties.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <ios>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "arvo/metadata/klv/KLVErrors.h"
#include "arvo/metadata/klv/KLVKey.h"
#include "arvo/metadata/util/RecyclingAllocator.h"

namespace util {
// Dark item bytes equal a plain byte vector that holds the same bytes.
inline bool operator==(const std::vector<std::uint8_t, RecyclingAllocator<std::uint8_t>>& bytes,
                       const std::vector<std::uint8_t>& other) {
  return std::equal(bytes.begin(), bytes.end(), other.begin(), other.end());
}
}  // namespace util

// Always held by shared pointers. Dark properties are set items that no factory declared, kept
// as raw bytes or as owned references to other objects; an object owns the objects its
// reference dark properties hold (owners are weak, so no cycle can keep objects alive).
class MetadataRoot : public std::enable_shared_from_this<MetadataRoot> {
 public:
  using UUID = std::array<std::uint8_t, 16>;
  // Dark item bytes: their memory is used again by the next object a thread makes.
  using Bytes = std::vector<std::uint8_t, util::RecyclingAllocator<std::uint8_t>>;
  using DarkValue = std::variant<Bytes, std::shared_ptr<MetadataRoot>>;
  // Key -> value, ordered by bytes 0-6 and 8-15 of the key, byte 7 ignored, each key once. Kept as
  // a sorted vector: an object holds few (no node to allocate per property), and its memory is used
  // again by the next object a thread makes once this one is dropped.
  class DarkProperties {
   public:
    using value_type = std::pair<KLVKey, DarkValue>;
    using Entries = std::vector<value_type, util::RecyclingAllocator<value_type>>;
    using iterator = Entries::const_iterator;
    using const_iterator = iterator;
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // The entry of the key (byte 7 ignored), or end().
    const_iterator find(const KLVKey& key) const;
    std::size_t count(const KLVKey& key) const { return find(key) != end() ? 1 : 0; }
    // Removes the entry of the key from this copy; the number removed (0 or 1).
    std::size_t erase(const KLVKey& key) {
      const auto at = find(key);
      if (at == end()) return 0;
      entries_.erase(at);
      return 1;
    }
    friend bool operator==(const DarkProperties&, const DarkProperties&) = default;

   private:
    friend class MetadataRoot;
    Entries entries_;
  };

  // A new random instance UID; util::assertion_failure "CFUUIDCreate() succeeded" when the
  // system cannot make one.
  MetadataRoot();
  // With this instance UID: none is drawn.
  explicit MetadataRoot(const UUID& instanceUID);
  virtual ~MetadataRoot();
  MetadataRoot(const MetadataRoot&) = delete;
  MetadataRoot& operator=(const MetadataRoot&) = delete;

  const UUID& instanceUID() const { return instanceUID_; }
  void setInstanceUID(const UUID& uid) { instanceUID_ = uid; }

  // Room for n more dark properties.
  void reserveDarkProperties(std::size_t n) { darkProperties_.entries_.reserve(darkProperties_.size() + n); }
  // Stores bytes, releasing the ownership of an object the property referenced.
  void setDarkProperty(const KLVKey& key, const Bytes& bytes);
  void setDarkProperty(const KLVKey& key, Bytes&& bytes);
  void setDarkProperty(const KLVKey& key, const std::vector<std::uint8_t>& bytes) {
    setDarkProperty(key, bytes.data(), bytes.size());
  }
  void setDarkProperty(const KLVKey& key, std::initializer_list<std::uint8_t> bytes) {
    setDarkProperty(key, bytes.begin(), bytes.size());
  }
  // The same with a copy of `size` bytes at `data`, made in place.
  void setDarkProperty(const KLVKey& key, const std::uint8_t* data, std::size_t size);
  // The stored bytes; "dark property is present" / "property is a non-reference value".
  const Bytes& darkProperty(const KLVKey& key) const;
  // "dark property is present" when absent.
  bool isReferenceDarkProperty(const KLVKey& key) const;
  // Makes this object the target's owner and stores the reference. Fails, changing nothing,
  // with "current owner is this", "object is not owned" or "object does not own this".
  void referenceDarkProperty(const KLVKey& key, const std::shared_ptr<MetadataRoot>& target);
  // "dark property is present", "property is a reference value" (bytes) or
  // "property is a T reference value" (empty reference).
  std::shared_ptr<MetadataRoot> darkReference(const KLVKey& key) const;
  const DarkProperties& darkProperties() const { return darkProperties_; }

  std::shared_ptr<MetadataRoot> owner() const { return owner_.lock(); }

  void setFirstPosition(std::streampos position) { firstPosition_ = position; }
  void setSecondPosition(std::streampos position) { secondPosition_ = position; }
  const std::optional<std::streampos>& firstPosition() const { return firstPosition_; }
  const std::optional<std::streampos>& secondPosition() const { return secondPosition_; }

 private:
  void changeOwnedReference(const std::shared_ptr<MetadataRoot>& oldObject,
                            const std::shared_ptr<MetadataRoot>& newObject);
  const DarkValue& darkValue(const KLVKey& key) const;

  std::weak_ptr<MetadataRoot> owner_;
  UUID instanceUID_;
  DarkProperties darkProperties_;
  std::optional<std::streampos> firstPosition_;
  std::optional<std::streampos> secondPosition_;
};

// A reference whose target is not known yet.
class dangling_ref_base {
 public:
  virtual ~dangling_ref_base();
  virtual bool isDark() const = 0;
  virtual void resolve(const std::shared_ptr<MetadataRoot>& target) = 0;
};

// A dark property of `object` that refers to another set; resolving it makes the property a
// reference to the target.
template <class T>
class dangling_dark_ref_t : public dangling_ref_base {
 public:
  dangling_dark_ref_t(std::shared_ptr<T> object, const KLVKey& property)
      : object_(std::move(object)), property_(property) {}

  bool isDark() const override { return true; }
  void resolve(const std::shared_ptr<MetadataRoot>& target) override {
    util::require(target != nullptr, "object is value type");
    object_->referenceDarkProperty(property_, target);
  }
  const std::shared_ptr<T>& object() const { return object_; }
  const KLVKey& property() const { return property_; }

 private:
  std::shared_ptr<T> object_;
  KLVKey property_;
};
