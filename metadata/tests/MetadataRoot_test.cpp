// Metadata objects: instance UIDs, dark properties, owned references and dangling references.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "arvo/metadata/mxf/MetadataRoot.h"

namespace {

// Tests change byte 15 to get a different property and byte 7 to get the same property under
// another version.
const KLVKey kProp{0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02, 0x05, 0x20, 0x07, 0x01, 0x08, 0x00, 0x00, 0x00};

KLVKey withVersion(KLVKey key, std::uint8_t version) {
  key[7] = version;
  return key;
}

// Empty text means that no assertion was thrown; other exceptions are not caught here.
std::string assertionText(const std::function<void()>& f) {
  try {
    f();
  } catch (const util::assertion_failure& e) {
    return e.what();
  }
  return "";
}

TEST(MetadataRoot, NewObjectsHaveDistinctRandomInstanceUIDs) {
  std::set<MetadataRoot::UUID> seen;
  for (int i = 0; i < 100; ++i) {
    auto object = std::make_shared<MetadataRoot>();
    // The upper four bits of byte 6 hold the UUID version: 0x4A shifted right by 4 gives 4.
    EXPECT_EQ(object->instanceUID()[6] >> 4, 4);  // a random (version 4) UUID
    seen.insert(object->instanceUID());
  }
  // A set keeps equal values once, so a single repeated UID would leave 99.
  EXPECT_EQ(seen.size(), 100u);
}

TEST(MetadataRoot, DarkPropertiesIgnoreTheVersionByte) {
  auto object = std::make_shared<MetadataRoot>();
  object->setDarkProperty(withVersion(kProp, 0x05), {1, 2, 3});
  EXPECT_EQ(object->darkProperty(kProp), (MetadataRoot::Bytes{1, 2, 3}));
  EXPECT_FALSE(object->isReferenceDarkProperty(withVersion(kProp, 0x7F)));
  object->setDarkProperty(kProp, {4});
  // The first value went in under version 5 and the second under version 2. They count as one
  // property, so the second replaced the first.
  EXPECT_EQ(object->darkProperties().size(), 1u);
  EXPECT_EQ(object->darkProperty(kProp), MetadataRoot::Bytes{4});

  KLVKey absent = kProp;
  absent[15] = 1;
  EXPECT_EQ(assertionText([&] { object->darkProperty(absent); }), "assertion failure: dark property is present");
  EXPECT_EQ(assertionText([&] { object->isReferenceDarkProperty(absent); }),
            "assertion failure: dark property is present");
  // The reader has to match the kind of value: darkReference() asserts on bytes, just as
  // darkProperty() asserts on a reference.
  EXPECT_EQ(assertionText([&] { object->darkReference(kProp); }), "assertion failure: property is a reference value");
}

TEST(MetadataRoot, DarkPropertiesStayInKeyOrderEachKeyOnce) {
  const auto numbered = [](std::uint8_t n) {
    KLVKey key = kProp;
    key[15] = n;
    return key;
  };
  auto object = std::make_shared<MetadataRoot>();
  // Out of order, in order, again (replaced, whatever the version byte) and past the last.
  for (const std::uint8_t n : {3, 1, 2, 3, 4}) object->setDarkProperty(withVersion(numbered(n), n), {n});
  object->setDarkProperty(numbered(2), {20});
  std::vector<std::uint8_t> order;
  for (const auto& [key, value] : object->darkProperties()) order.push_back(key[15]);
  // Five calls in the loop and one after it leave four entries, because 3 and 2 were each set
  // twice. The later value wins and the place in the order stays.
  EXPECT_EQ(order, (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(object->darkProperty(numbered(2)), MetadataRoot::Bytes{20});
  EXPECT_EQ(object->darkProperty(numbered(3)), MetadataRoot::Bytes{3});
}

TEST(MetadataRoot, ReferencesOwnTheirTargets) {
  auto holder = std::make_shared<MetadataRoot>();
  auto target = std::make_shared<MetadataRoot>();
  holder->referenceDarkProperty(kProp, target);
  EXPECT_TRUE(holder->isReferenceDarkProperty(kProp));
  EXPECT_EQ(holder->darkReference(kProp), target);
  EXPECT_EQ(target->owner(), holder);
  EXPECT_EQ(assertionText([&] { holder->darkProperty(kProp); }),
            "assertion failure: property is a non-reference value");

  // A target that another living object owns is refused, and nothing changes.
  auto other = std::make_shared<MetadataRoot>();
  EXPECT_EQ(assertionText([&] { other->referenceDarkProperty(kProp, target); }),
            "assertion failure: object is not owned");
  EXPECT_EQ(target->owner(), holder);
  // The ownership check comes before the property is stored, so a refused call leaves no entry
  // behind.
  EXPECT_TRUE(other->darkProperties().empty());

  // No object may come to own itself, directly or through a chain of owners.
  EXPECT_EQ(assertionText([&] { other->referenceDarkProperty(kProp, other); }),
            "assertion failure: object does not own this");
  KLVKey second = kProp;
  second[15] = 2;
  // The holder already owns the target, so this would close a circle of two. The check has to
  // follow the chain of owners, not just compare the two objects.
  EXPECT_EQ(assertionText([&] { target->referenceDarkProperty(second, holder); }),
            "assertion failure: object does not own this");

  // Replacing the reference by bytes releases the target.
  holder->setDarkProperty(kProp, {9});
  EXPECT_EQ(target->owner(), nullptr);
  EXPECT_EQ(holder->darkProperty(kProp), MetadataRoot::Bytes{9});

  // Replacing a reference by another moves the ownership.
  holder->referenceDarkProperty(kProp, target);
  // The earlier refusals left this object without an owner, so it can be taken now, while the old
  // target is released by the same call.
  holder->referenceDarkProperty(kProp, other);
  EXPECT_EQ(target->owner(), nullptr);
  EXPECT_EQ(other->owner(), holder);

  // An empty reference reads as such.
  holder->referenceDarkProperty(second, nullptr);
  EXPECT_EQ(assertionText([&] { holder->darkReference(second); }),
            "assertion failure: property is a T reference value");
}

TEST(MetadataRoot, OwnersAreWeakAndObjectsMustBeShared) {
  auto target = std::make_shared<MetadataRoot>();
  {
    auto holder = std::make_shared<MetadataRoot>();
    holder->referenceDarkProperty(kProp, target);
  }
  // The holder ended with the block above. The target lives on through the test's own pointer, and
  // its weak link to the owner now reads as null.
  EXPECT_EQ(target->owner(), nullptr);
  auto again = std::make_shared<MetadataRoot>();
  again->referenceDarkProperty(kProp, target);  // ownerless again, so it may be owned anew

  // A plain local object has no shared pointer managing it, so it cannot hand out the weak link
  // that a target needs. The call must throw before it changes either object, which the two checks
  // after it confirm.
  MetadataRoot unshared;
  auto loose = std::make_shared<MetadataRoot>();
  EXPECT_THROW(unshared.referenceDarkProperty(kProp, loose), std::bad_weak_ptr);
  EXPECT_EQ(loose->owner(), nullptr);
  EXPECT_TRUE(unshared.darkProperties().empty());
}

TEST(DanglingDarkRef, ResolvesIntoAReference) {
  auto holder = std::make_shared<MetadataRoot>();
  // Sixteen bytes stand where the reference will go, as they do after reading a set whose target
  // has not been found yet.
  holder->setDarkProperty(kProp, MetadataRoot::Bytes(16, 0x11));
  dangling_dark_ref_t<MetadataRoot> ref(holder, kProp);
  EXPECT_TRUE(ref.isDark());
  // A refused null leaves the dangling reference usable: the same one is resolved with a real
  // target below.
  EXPECT_EQ(assertionText([&] { ref.resolve(nullptr); }), "assertion failure: object is value type");
  auto target = std::make_shared<MetadataRoot>();
  ref.resolve(target);
  EXPECT_EQ(holder->darkReference(kProp), target);
  EXPECT_EQ(target->owner(), holder);
}

}  // namespace
