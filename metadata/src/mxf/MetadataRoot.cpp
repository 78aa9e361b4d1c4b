// Metadata objects: instance UIDs, dark properties and the ownership their references imply.
#include "arvo/metadata/mxf/MetadataRoot.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <tuple>
#include <utility>

#include "ModelDetail.h"
#include "arvo/metadata/klv/KLVUtil.h"
#include "arvo/metadata/util/vector_istream.h"

namespace mxfdetail {

MetadataRoot::UUID readExactUUID(const std::vector<std::uint8_t>& value) {
  return readExactUUID(value.data(), value.size());
}

// Takes exactly 16 bytes: 15 fail the first check and 17 the second, each with its own message,
// which callers put into their error reports. Both checks come before the copy, so a null pointer
// with size 0 fails without being read.
MetadataRoot::UUID readExactUUID(const std::uint8_t* value, std::size_t size) {
  MetadataRoot::UUID uid{};
  util::require(size >= uid.size(), "successful read()");
  util::require(size == uid.size(), "valid external length");
  std::memcpy(uid.data(), value, uid.size());
  return uid;
}

namespace {

// xoshiro256** (Blackman and Vigna): a fast generator of 64-bit words with 256 bits of state, for
// instance ids that must differ, not be secret. Each thread seeds its own once from the system.
class IdGenerator {
 public:
  IdGenerator() {
    std::size_t done = 0;
    auto* bytes = reinterpret_cast<std::uint8_t*>(state_.data());
    // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
    // goes on until all 32 bytes of state are filled. On another failure the constructor throws,
    // and the thread's next call for an id tries to build the generator again.
    while (done < sizeof state_) {
      const ssize_t got = ::getrandom(bytes + done, sizeof state_ - done, 0);
      if (got < 0 && errno == EINTR) continue;
      util::require(got > 0, "CFUUIDCreate() succeeded");
      done += static_cast<std::size_t>(got);
    }
    if ((state_[0] | state_[1] | state_[2] | state_[3]) == 0) state_[0] = 1;  // the one state it cannot leave
  }
  std::uint64_t next() {
    const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
    // Taken before state_[1] changes. The lines after it work on words already updated (state_[1]
    // takes in the new state_[2], state_[0] the new state_[3]), so moving them would give another
    // sequence.
    const std::uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = rotl(state_[3], 45);
    return result;
  }

 private:
  // k must lie in 1 to 63, as the 7 and 45 used here do: with 0 the right shift would be by 64,
  // which is undefined for a 64-bit word.
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::array<std::uint64_t, 4> state_{};
};

}  // namespace

MetadataRoot::UUID newRandomUUID() {
  thread_local IdGenerator generator;  // an object's id costs no system call
  MetadataRoot::UUID uid{};
  const std::uint64_t high = generator.next();
  const std::uint64_t low = generator.next();
  std::memcpy(uid.data(), &high, 8);
  std::memcpy(uid.data() + 8, &low, 8);
  // The masks overwrite only the fixed bits: 0xFF becomes 0x4F here and 0xBF in byte 8, which
  // leaves 122 of the 128 bits random.
  uid[6] = static_cast<std::uint8_t>((uid[6] & 0x0F) | 0x40);  // version 4 (random)
  uid[8] = static_cast<std::uint8_t>((uid[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return uid;
}

}  // namespace mxfdetail

// Every object starts with an id of its own, so one whose set has a missing or invalid instance
// UID still has a usable id.
MetadataRoot::MetadataRoot() : instanceUID_(mxfdetail::newRandomUUID()) {}

MetadataRoot::MetadataRoot(const UUID& instanceUID) : instanceUID_(instanceUID) {}

MetadataRoot::~MetadataRoot() = default;

dangling_ref_base::~dangling_ref_base() = default;

namespace {

// The first entry whose key is not before `key`.
template <class Entries>
auto darkLowerBound(Entries& entries, const KLVKey& key) {
  // A binary search, right only while the entries are sorted by key without regard to the version
  // byte. Every insertion in this file keeps that order.
  return std::lower_bound(entries.begin(), entries.end(), key,
                          [](const auto& entry, const KLVKey& k) { return KLVKeyVersionlessLess{}(entry.first, k); });
}

}  // namespace

MetadataRoot::DarkProperties::const_iterator MetadataRoot::DarkProperties::find(const KLVKey& key) const {
  const auto at = darkLowerBound(entries_, key);
  // The lower bound of an absent key is its next greater neighbour, so the key found must still be
  // compared.
  return at != entries_.end() && klvKeysEqualIgnoringVersion(at->first, key) ? at : entries_.end();
}

const MetadataRoot::DarkValue& MetadataRoot::darkValue(const KLVKey& key) const {
  const auto it = darkProperties_.find(key);
  util::require(it != darkProperties_.end(), "dark property is present");
  return it->second;
}

// Moves ownership from oldObject to newObject; either may be null, and with both null nothing
// happens. An object has at most one owner, held weakly, while the owner's property holds the
// object itself. The callers change the property only after this returns, so a failed check leaves
// both sides as they were.
void MetadataRoot::changeOwnedReference(const std::shared_ptr<MetadataRoot>& oldObject,
                                        const std::shared_ptr<MetadataRoot>& newObject) {
  // Every check comes before any change.
  if (oldObject) {
    const auto current = oldObject->owner_.lock();
    util::require(current && current.get() == this, "current owner is this");
  }
  std::shared_ptr<MetadataRoot> self;
  if (newObject) {
    util::require(newObject->owner_.expired(), "object is not owned");
    const MetadataRoot* top = this;
    std::shared_ptr<MetadataRoot> hold;
    // Climbs to the topmost owner, where `hold` keeps the current one alive while its own owner is
    // looked up. Comparing the top alone finds any cycle, because newObject has no owner and so
    // can only be at the top: if A owns B and B owns C, giving A to C climbs from C to A and
    // fails.
    while (auto up = top->owner_.lock()) {
      hold = std::move(up);
      top = hold.get();
    }
    util::require(top != newObject.get(), "object does not own this");
    self = shared_from_this();  // std::bad_weak_ptr when this object is not shared
  }
  if (oldObject) oldObject->owner_.reset();
  if (newObject) newObject->owner_ = self;
}

// The copy is complete before any entry changes, so `bytes` may even be this object's own stored
// value.
void MetadataRoot::setDarkProperty(const KLVKey& key, const Bytes& bytes) { setDarkProperty(key, Bytes(bytes)); }

void MetadataRoot::setDarkProperty(const KLVKey& key, Bytes&& bytes) {
  auto& entries = darkProperties_.entries_;
  // Properties set in key order (as a parsed set's are) go on the end.
  if (entries.empty() || KLVKeyVersionlessLess{}(entries.back().first, key)) {
    entries.emplace_back(key, std::move(bytes));
    return;
  }
  const auto it = darkLowerBound(entries, key);
  if (it != entries.end() && klvKeysEqualIgnoringVersion(it->first, key)) {
    // A reference about to be overwritten first gives up its ownership, while the entry still
    // holds the object; otherwise the old target would go on naming this object as its owner and
    // could not be given to another.
    if (const auto* ref = std::get_if<std::shared_ptr<MetadataRoot>>(&it->second)) {
      changeOwnedReference(*ref, nullptr);
    }
    it->second = std::move(bytes);
    return;
  }
  entries.emplace(it, key, std::move(bytes));
}

void MetadataRoot::setDarkProperty(const KLVKey& key, const std::uint8_t* data, std::size_t size) {
  auto& entries = darkProperties_.entries_;
  if (entries.empty() || KLVKeyVersionlessLess{}(entries.back().first, key)) {
    // Builds the byte vector inside the new entry, with no temporary to move. Index 0 must stay
    // the bytes alternative of DarkValue. Only a key greater than the last takes this path; others
    // go through the overload above.
    entries.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                         std::forward_as_tuple(std::in_place_index<0>, data, data + size));
    return;
  }
  setDarkProperty(key, Bytes(data, data + size));
}

const MetadataRoot::Bytes& MetadataRoot::darkProperty(const KLVKey& key) const {
  const DarkValue& value = darkValue(key);
  const auto* bytes = std::get_if<Bytes>(&value);
  util::require(bytes != nullptr, "property is a non-reference value");
  return *bytes;
}

bool MetadataRoot::isReferenceDarkProperty(const KLVKey& key) const {
  return std::holds_alternative<std::shared_ptr<MetadataRoot>>(darkValue(key));
}

// Sets or replaces a reference and takes ownership of the target. A null target is stored as a
// null reference: isReferenceDarkProperty then says true, but darkReference fails.
void MetadataRoot::referenceDarkProperty(const KLVKey& key, const std::shared_ptr<MetadataRoot>& target) {
  auto& entries = darkProperties_.entries_;
  const auto it = darkLowerBound(entries, key);
  const bool present = it != entries.end() && klvKeysEqualIgnoringVersion(it->first, key);
  // Stays null for a new property or one that holds bytes; there is then no ownership to give up.
  std::shared_ptr<MetadataRoot> old;
  if (present) {
    if (const auto* ref = std::get_if<std::shared_ptr<MetadataRoot>>(&it->second)) old = *ref;
  }
  changeOwnedReference(old, target);
  if (present)
    it->second = target;
  else
    entries.emplace(it, key, target);
}

std::shared_ptr<MetadataRoot> MetadataRoot::darkReference(const KLVKey& key) const {
  const DarkValue& value = darkValue(key);
  const auto* ref = std::get_if<std::shared_ptr<MetadataRoot>>(&value);
  util::require(ref != nullptr, "property is a reference value");
  util::require(*ref != nullptr, "property is a T reference value");
  return *ref;
}
