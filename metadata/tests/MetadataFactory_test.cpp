// Set factories and the model factory: reading sets into objects, writing them back, registries.
#include <gtest/gtest.h>

#include "KlvTestSupport.h"
#include "arvo/metadata/mxf/AcquisitionMetadataObject.h"
#include "arvo/metadata/mxf/MXFMetadataModelFactory.h"
#include "arvo/metadata/mxf/MetadataRootFactory.h"

using klvtest::RecordingErrorHandler;
using Events = std::vector<std::string>;

namespace {

// A record item's bytes.
using Bytes = std::vector<std::uint8_t>;

// The key comes in by value, so the caller's key stays unchanged and calls can be nested to alter
// two bytes, as the long-item check does with bytes 5 and 7.
KLVKey withByte(KLVKey key, std::size_t index, std::uint8_t value) {
  key[index] = value;
  return key;
}

const KLVKey kSetA{0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0C, 0x02, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00};
// Built from kSetA at start-up, so it must stay below it: constants in one source file are
// initialized in the order they are written. The two keys differ in byte 13 only.
const KLVKey kSetB = withByte(kSetA, 13, 0x02);
const KLVKey kValueKey{0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x0D, 0x04, 0x20, 0x01, 0x02, 0x01, 0x00, 0x00, 0x00};
// Byte 12 differs from kValueKey, not byte 7. A comparison that leaves out the version byte
// therefore still tells the dark keys apart from the value key and from each other.
const KLVKey kDarkKey = withByte(kValueKey, 12, 0x7E);
const KLVKey kOtherDark = withByte(kValueKey, 12, 0x7F);

class SampleA : public AcquisitionMetadataObject {
 public:
  ARVO_ACQUISITION_PROPERTY(SampleA, std::uint16_t, value, Value)
};
// Adds nothing to its base, but is a type of its own, so typeid() tells it from SampleA in the
// type checks.
class SampleB : public AcquisitionMetadataObject {};

// A set factory of the kind later set factories are: one own property, then the base.
template <class Object>
class SampleFactory : public MetadataRootFactory {
 public:
  explicit SampleFactory(const KLVKey& key, bool longItems = false) : key_(key), longItems_(longItems) {
    // Both calls use one key, so the tag map gains one entry from them. With the instance UID tag,
    // which this class does not register itself, the tests expect two entries.
    registerLocalTag(kValueKey, 0x8100);
    registerLocalTag(kValueKey, 0x8101);  // the first tag stays
  }
  std::shared_ptr<MetadataRoot> newObject() const override { return std::make_shared<Object>(); }
  const std::type_info& objectType() const override { return typeid(Object); }
  KLVKey setKey() const override { return key_; }
  bool allowsLongItems() const override { return longItems_; }
  // Counts each question, also those answered with false, before the base decides. The registry
  // test reads the count to see whether the model asked a factory again or answered from what it
  // had already registered.
  bool canHandle(const KLVKey& key) override {
    ++asked;
    return MetadataRootFactory::canHandle(key);
  }
  void readProperties(const MetadataSetRecord::Items& items, const std::shared_ptr<MetadataRoot>& object,
                      MetadataCreateResult::UnresolvedReferences& unresolved) const override {
    // This branch exists only in the SampleA instantiation. The cast below is unchecked and relies
    // on the object being the kind that newObject() makes.
    if constexpr (std::is_same_v<Object, SampleA>) {
      // The lookup also finds an item stored under another version byte: a test files the value
      // with byte 7 set to 0x01 instead of 0x0D and expects it to be read.
      const auto it = items.find(kValueKey);
      if (it != items.end()) {
        // The length is checked before the two bytes are touched. They are big-endian: 0x01, 0x02
        // gives 0x0102, which is 258. With another length the object's value is not set and the
        // problem is reported.
        if (it->second.size() == 2)
          std::static_pointer_cast<SampleA>(object)->setValue((it->second[0] << 8) | it->second[1]);
        else
          reportInvalidValue("SampleA.value", util::assertion_failure("valid external length"));
      }
    }
    // Runs whatever became of the value above, so one bad item does not keep the base from reading
    // the rest of the set.
    MetadataRootFactory::readProperties(items, object, unresolved);
  }
  const LocalTagMap& tags() { return localTagsFor(typeid(Object)); }

  int asked = 0;

 private:
  KLVKey key_;
  bool longItems_;
};

// The members are public so that tests can read the factories' counters, switch the reference
// answer on and change the factory list.
class SampleModel : public MXFMetadataModelFactory {
 public:
  SampleModel()
      : a(std::make_shared<SampleFactory<SampleA>>(kSetA)), b(std::make_shared<SampleFactory<SampleB>>(kSetB)) {
    // The list shares the same objects as the two members, so the counts seen through them are
    // those of the model's own lookups. The order matters: the registry test expects the first
    // factory to be asked before the second.
    list = {a, b};
  }
  // Hands out the member itself, not a copy, so an entry appended by a test is seen by the next
  // lookup.
  const Factories& factories() const override { return list; }
  // Once switched on, kDarkKey alone counts as a reference, under any version byte. kOtherDark
  // stays plain bytes, which gives the tests one property of each kind.
  bool isDarkReference(const MetadataSetRecord& set, const KLVKey& property) const override {
    return references ? klvKeysEqualIgnoringVersion(property, kDarkKey)
                      : MXFMetadataModelFactory::isDarkReference(set, property);
  }

  std::shared_ptr<SampleFactory<SampleA>> a;
  std::shared_ptr<SampleFactory<SampleB>> b;
  Factories list;
  bool references = false;
};

// Returns empty text when nothing was thrown, so comparing with a message also fails if the
// expected assertion never came. Exceptions of other types pass through and fail the test.
std::string assertionText(const std::function<void()>& f) {
  try {
    f();
  } catch (const util::assertion_failure& e) {
    return e.what();
  }
  return "";
}

// Sets only the key and the items. The other fields keep their defaults, so a test that needs a
// file position adds it afterwards.
MetadataSetRecord record(const KLVKey& key, MetadataSetRecord::Items items) {
  MetadataSetRecord set;
  set.key = key;
  set.items = std::move(items);
  return set;
}

// Sixteen different values, so bytes read in the wrong order would show.
const Bytes kUid{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

TEST(MetadataRootFactory, ReadsInstanceUIDOwnPropertiesAndDarkProperties) {
  SampleFactory<SampleA> factory(kSetA);
  auto errors = std::make_shared<RecordingErrorHandler>();
  factory.setErrorHandler(errors);
  auto set = record(kSetA, {{MetadataRootFactory::instanceUIDKey, kUid},
                            {withByte(kValueKey, 7, 0x01), {0x01, 0x02}},  // own property under another version
                            {kDarkKey, {0xAA}}});
  // Only the first position is given, so the check that the second stays empty shows that neither
  // is filled from the other.
  set.firstPosition = std::streamoff(40);
  const auto result = factory.create(set);
  const auto object = std::dynamic_pointer_cast<SampleA>(result.object);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(Bytes(object->instanceUID().begin(), object->instanceUID().end()), kUid);
  EXPECT_EQ(object->getValue(), 0x0102);
  // One entry, not three: items read as the instance UID or as an own property must not turn up
  // again as dark ones.
  EXPECT_EQ(object->darkProperties().size(), 1u);
  EXPECT_EQ(object->darkProperty(kDarkKey), MetadataRoot::Bytes{0xAA});
  EXPECT_EQ(std::streamoff(*object->firstPosition()), 40);
  EXPECT_FALSE(object->secondPosition().has_value());
  EXPECT_TRUE(result.unresolved.empty());
  EXPECT_TRUE(errors->events.empty());
}

TEST(MetadataRootFactory, ReportsAMissingOrInvalidInstanceUIDAndStillCreates) {
  struct Case {
    MetadataSetRecord::Items items;
    std::string report;
  };
  // A UID takes 16 bytes. With 15 the read itself fails, with 17 it succeeds but a byte is left
  // over, and without an item the report has another code.
  const Case cases[] = {
      {{{MetadataRootFactory::instanceUIDKey, Bytes(15, 1)}},
       "error 4F0003 invalid MetadataRoot.instanceUID value - assertion failure: successful read()"},
      {{{MetadataRootFactory::instanceUIDKey, Bytes(17, 1)}},
       "error 4F0003 invalid MetadataRoot.instanceUID value - assertion failure: valid external length"},
      {{}, "error 4F0002 missing MetadataRoot.instanceUID"},
  };
  for (const auto& c : cases) {
    SampleFactory<SampleA> factory(kSetA);
    auto errors = std::make_shared<RecordingErrorHandler>();
    factory.setErrorHandler(errors);
    const auto result = factory.create(record(kSetA, c.items));
    ASSERT_NE(result.object, nullptr);
    // Sixteen ones would mean that the 17-byte value had been cut short and used after all.
    EXPECT_NE(Bytes(result.object->instanceUID().begin(), result.object->instanceUID().end()), Bytes(16, 1));
    EXPECT_EQ(errors->events, Events{c.report});
  }
  // Without a living error handler the report is dropped.
  SampleFactory<SampleA> factory(kSetA);
  // The test's only pointer to this handler is a temporary that ends with the statement, so
  // nothing here keeps the handler alive until create() runs.
  factory.setErrorHandler(std::make_shared<RecordingErrorHandler>());
  EXPECT_NE(factory.create(record(kSetA, {})).object, nullptr);
}

TEST(MetadataRootFactory, WritesInstanceUIDAndDarkProperties) {
  SampleFactory<SampleA> factory(kSetA);
  auto object = std::make_shared<SampleA>();
  object->setDarkProperty(kOtherDark, {7, 7});
  auto target = std::make_shared<MetadataRoot>();
  object->referenceDarkProperty(kDarkKey, target);
  const auto set = factory.write(object);
  EXPECT_EQ(set.key, kSetA);
  // The instance UID and the two dark properties.
  ASSERT_EQ(set.items.size(), 3u);
  EXPECT_EQ(set.items.at(MetadataRootFactory::instanceUIDKey),
            Bytes(object->instanceUID().begin(), object->instanceUID().end()));
  EXPECT_EQ(set.items.at(kOtherDark), (Bytes{7, 7}));
  // A reference is written as the 16 bytes of its target's instance UID. The target object itself
  // is handed over in the references list, checked next.
  EXPECT_EQ(set.items.at(kDarkKey), Bytes(target->instanceUID().begin(), target->instanceUID().end()));
  EXPECT_EQ(set.references, std::vector<std::shared_ptr<MetadataRoot>>{target});

  // An empty reference has no UID that could be written, so write() has to assert instead of
  // producing an item.
  object->referenceDarkProperty(kDarkKey, nullptr);
  EXPECT_EQ(assertionText([&] { factory.write(object); }), "assertion failure: property is a T reference value");
}

TEST(MetadataRootFactory, HandlesItsOwnKeyAndType) {
  SampleFactory<SampleA> factory(kSetA);
  EXPECT_TRUE(factory.canHandle(withByte(kSetA, 7, 0x09)));
  EXPECT_FALSE(factory.canHandle(withByte(kSetA, 5, 0x13)));
  EXPECT_FALSE(factory.canHandle(kSetB));
  EXPECT_EQ(factory.typeFor(kSetA), typeid(SampleA));
  // Where canHandle() answers false, the lookups by key or type assert, so callers have to ask
  // first.
  EXPECT_EQ(assertionText([&] { factory.typeFor(kSetB); }), "assertion failure: expected metadata set key");
  EXPECT_TRUE(factory.canHandleType(typeid(SampleA)));
  EXPECT_FALSE(factory.canHandleType(typeid(SampleB)));
  EXPECT_EQ(assertionText([&] { factory.localTagsFor(typeid(SampleB)); }),
            "assertion failure: expected metadata set type");
  EXPECT_EQ(assertionText([&] { factory.setKeyFor(typeid(SampleB)); }),
            "assertion failure: expected metadata set type");
  EXPECT_EQ(factory.tags().size(), 2u);
  EXPECT_EQ(factory.tags().at(kValueKey), 0x8100);
  EXPECT_EQ(factory.tags().at(MetadataRootFactory::instanceUIDKey), 0x3C0A);

  // A factory that allows long items also takes the BER-length coding and writes it when needed.
  SampleFactory<SampleA> longItems(kSetA, true);
  // Byte 5 selects the coding and byte 7 is the version. Changing both shows that the version is
  // ignored for the long coding too.
  EXPECT_TRUE(longItems.canHandle(withByte(withByte(kSetA, 5, 0x13), 7, 0x02)));
  auto object = std::make_shared<SampleA>();
  EXPECT_EQ(longItems.write(object).key[5], 0x53);
  // 0x10000 is 65536 bytes, one more than the 65535 that a two-byte length can state, so byte 5 of
  // the written key changes from 0x53 to 0x13.
  object->setDarkProperty(kDarkKey, Bytes(0x10000));
  EXPECT_EQ(longItems.write(object).key[5], 0x13);
  EXPECT_EQ(factory.write(object).key[5], 0x53);
}

TEST(MXFMetadataModelFactory, RegistersTheFirstFactoryThatHandlesAKey) {
  SampleModel model;
  // typeFor() and create() look only at what is registered. They assert here although the first
  // factory could take the key, because canHandle() has not been asked yet.
  EXPECT_EQ(assertionText([&] { model.typeFor(kSetA); }), "assertion failure: can handle metadata set key");
  EXPECT_EQ(assertionText([&] { model.create(record(kSetA, {})); }), "assertion failure: can handle metadata set key");
  EXPECT_TRUE(model.canHandle(kSetB));
  EXPECT_EQ(model.a->asked, 1);
  // The second factory may be asked more than once while it is being registered, so its count is
  // saved here and only compared for change later.
  const int askedB = model.b->asked;
  EXPECT_GE(askedB, 1);
  EXPECT_TRUE(model.canHandle(withByte(kSetB, 7, 0x42)));  // byte 7 ignored, no factory asked
  EXPECT_EQ(model.a->asked, 1);
  EXPECT_EQ(model.b->asked, askedB);
  EXPECT_EQ(model.typeFor(kSetB), typeid(SampleB));
  // With byte 14 changed neither factory takes the key. A refusal registers nothing, so typeFor()
  // still asserts afterwards.
  EXPECT_FALSE(model.canHandle(withByte(kSetA, 14, 0x99)));
  EXPECT_EQ(assertionText([&] { model.typeFor(withByte(kSetA, 14, 0x99)); }),
            "assertion failure: can handle metadata set key");

  // A type registered through canHandleType also registers its key.
  EXPECT_EQ(assertionText([&] { model.write(std::make_shared<SampleA>()); }),
            "assertion failure: can handle metadata type");
  EXPECT_TRUE(model.canHandleType(typeid(SampleA)));
  EXPECT_EQ(model.write(std::make_shared<SampleA>()).key, kSetA);
  EXPECT_EQ(model.setKeyFor(typeid(SampleA)), kSetA);
  EXPECT_EQ(model.localTagsFor(typeid(SampleA)).size(), 2u);
  const auto created = model.create(record(kSetA, {{MetadataRootFactory::instanceUIDKey, kUid}}));
  EXPECT_NE(std::dynamic_pointer_cast<SampleA>(created.object), nullptr);
  EXPECT_FALSE(model.canHandleType(typeid(MetadataRoot)));

  // The null entry comes last and the key is one that both real factories refuse, so the search
  // has to run on to it. A registered key would be answered before that.
  model.list.push_back(nullptr);
  EXPECT_EQ(assertionText([&] { model.canHandle(withByte(kSetA, 14, 0x98)); }),
            "assertion failure: metadata factory is present");
}

TEST(MXFMetadataModelFactory, PassesTheErrorHandlerToItsFactories) {
  SampleModel model;
  auto errors = std::make_shared<RecordingErrorHandler>();
  model.setErrorHandler(errors);
  // Registers the factory for kSetA, without which create() would assert. The handler was given to
  // the model alone, so the report below shows that it reached the factory.
  ASSERT_TRUE(model.canHandle(kSetA));
  model.create(record(kSetA, {}));
  EXPECT_EQ(errors->events, Events{"error 4F0002 missing MetadataRoot.instanceUID"});
}

TEST(MXFMetadataModelFactory, TurnsDarkReferencesIntoUnresolvedReferences) {
  SampleModel model;
  auto errors = std::make_shared<RecordingErrorHandler>();
  model.setErrorHandler(errors);
  ASSERT_TRUE(model.canHandle(kSetA));
  // Differs from kUid, so the set's own UID cannot be mistaken for the one it refers to.
  const Bytes targetUid(16, 0x5A);
  const auto set =
      record(kSetA, {{MetadataRootFactory::instanceUIDKey, kUid}, {kDarkKey, targetUid}, {kOtherDark, {1}}});

  // The base answers false for every property: no unresolved reference.
  EXPECT_TRUE(model.create(set).unresolved.empty());

  model.references = true;
  auto result = model.create(set);
  ASSERT_EQ(result.unresolved.size(), 1u);
  // Both names refer into result.unresolved, so they are valid only until result is assigned again
  // further down.
  const auto& [uid, ref] = *result.unresolved.begin();
  EXPECT_EQ(Bytes(uid.begin(), uid.end()), targetUid);
  auto target = std::make_shared<MetadataRoot>();
  // Resolving stores the target in the object that create() returned, in place of the UID bytes.
  ref->resolve(target);
  EXPECT_EQ(result.object->darkReference(kDarkKey), target);

  // A reference value that is not 16 bytes is reported and kept as bytes.
  const auto bad = record(kSetA, {{MetadataRootFactory::instanceUIDKey, kUid}, {kDarkKey, Bytes(17, 1)}});
  result = model.create(bad);
  EXPECT_TRUE(result.unresolved.empty());
  EXPECT_EQ(result.object->darkProperty(kDarkKey).size(), 17u);
  // One event in all, so the two earlier create() calls reported nothing.
  ASSERT_EQ(errors->events.size(), 1u);
  EXPECT_EQ(errors->events[0], "error 4F0003 invalid reference dark property (" + klvutil::keyToString(kDarkKey) +
                                   ") value - assertion failure: valid external length");
}

}  // namespace
