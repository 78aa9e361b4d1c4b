// The object store: pending changes, saving the whole store atomically and reading it back, a
// damaged store that stays as it is, and the failures of test-hook builds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "DestinationKinds.h"
#include "TestSupport.h"
#include "vop/platform/ObjectStore.h"

using namespace vop::platform;

namespace {

namespace fs = std::filesystem;

std::shared_ptr<const ObjectModel> model() {
  // One entity with one attribute of each type, so a single object can carry every kind of value
  // the tests store.
  return std::make_shared<const ObjectModel>(ObjectModel{{{"Item",
                                                           {{"text", AttributeType::Text},
                                                            {"flag", AttributeType::Boolean},
                                                            {"date", AttributeType::Date},
                                                            {"bytes", AttributeType::Bytes}}}}});
}

class ObjectStore : public ::testing::Test {
 protected:
  // Each call builds a new container on the same file, as a restarted application would. loadError
  // is overwritten each time, so it speaks for the latest open() only and is empty when loading
  // succeeded.
  std::shared_ptr<PersistentContainer> open() {
    auto container = std::make_shared<PersistentContainer>("Model", model(), file.string());
    loadError = container->loadPersistentStores();
    return container;
  }
  kvtest::ScratchFolder scratch;
  // Must stay declared after scratch, because its initializer calls scratch.path() and members are
  // initialized in declaration order. The "support" folder is not made here; the first save has to
  // create it.
  const fs::path file = scratch.path() / "support" / "Model.storedata";
  std::optional<std::string> loadError;
};

TEST_F(ObjectStore, ChangesArePendingUntilSavedAndReadBack) {
  // The 250 microseconds are there for the equality check after reading back: a store that rounded
  // dates to milliseconds would not give the same value.
  const ObjectDate when = std::chrono::system_clock::from_time_t(1700000000) + std::chrono::microseconds(250);
  {
    // The container is a temporary that is gone after this statement, so the context has to be
    // able to save without its caller holding the container.
    const auto context = open()->viewContext();
    EXPECT_FALSE(loadError);
    EXPECT_FALSE(context->hasChanges());
    EXPECT_TRUE(context->save());
    EXPECT_FALSE(fs::exists(file)) << "nothing to write";
    EXPECT_EQ(context->insertNewObject("Unknown"), nullptr);
    const auto a = context->insertNewObject("Item");
    const auto b = context->insertNewObject("Item");
    EXPECT_TRUE(context->hasChanges());
    // The text holds characters that XML reserves, and the bytes below include 0 and 255, so both
    // need a proper encoding to come back unchanged.
    EXPECT_TRUE(a->setValue("text", std::string("a & <b>")));
    EXPECT_TRUE(a->setValue("flag", false));
    EXPECT_TRUE(a->setValue("date", when));
    EXPECT_TRUE(a->setValue("bytes", ObjectBytes{0, 1, 255}));
    EXPECT_FALSE(a->setValue("text", true)) << "a value of another type";
    EXPECT_FALSE(a->setValue("missing", std::string("x")));
    EXPECT_TRUE(b->setValue("text", std::string("gone")));
    // b was inserted but never saved, so deleting it means it does not reach the file; after
    // reopening, only a is fetched.
    context->deleteObject(b);
    EXPECT_TRUE(context->save());
    EXPECT_FALSE(context->hasChanges());
    EXPECT_TRUE(fs::exists(file));
  }
  const auto context = open()->viewContext();
  EXPECT_FALSE(loadError);
  const auto items = context->fetch({"Item"});
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(std::get<std::string>(items[0]->value("text")), "a & <b>");
  EXPECT_EQ(std::get<bool>(items[0]->value("flag")), false);
  EXPECT_EQ(std::get<ObjectDate>(items[0]->value("date")), when);
  EXPECT_EQ(std::get<ObjectBytes>(items[0]->value("bytes")), (ObjectBytes{0, 1, 255}));
  EXPECT_FALSE(context->hasChanges());
  // A new object never takes a stored one's identifier.
  EXPECT_GT(context->insertNewObject("Item")->objectID(), items[0]->objectID());
}

TEST_F(ObjectStore, ValuesTheModelDoesNotTakeAreDroppedOnReading) {
  fs::create_directories(file.parent_path());
  // A store written by hand. Of the Item's four attributes only "text" fits: the flag is a string,
  // the date is 2.9e12 and "other" is not in the model. The second object's entity is not in the
  // model either.
  std::ofstream(file) << "<plist><dict><key>objects</key><array>"
                         "<dict><key>entity</key><string>Item</string><key>id</key><integer>7</integer>"
                         "<key>attributes</key><dict><key>text</key><string>kept</string><key>flag</key>"
                         "<string>no</string><key>date</key><real>2.9e12</real><key>other</key><true/></dict></dict>"
                         "<dict><key>entity</key><string>Gone</string><key>id</key><integer>8</integer></dict>"
                         "</array></dict></plist>";
  const auto items = open()->viewContext()->fetch({"Item"});
  // Leaving out single values is not a load failure; the object itself is kept with its
  // identifier, 7.
  EXPECT_FALSE(loadError);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]->objectID(), 7u);
  EXPECT_EQ(items[0]->values().size(), 1u);
  EXPECT_EQ(std::get<std::string>(items[0]->value("text")), "kept");
}

TEST_F(ObjectStore, ADamagedStoreIsKeptAndNeverOverwritten) {
  // Two depths of damage: text that is no property list at all, and a well-formed list whose
  // "objects" is a string where an array belongs.
  for (const std::string damaged :
       {"not a store", "<plist><dict><key>objects</key><string>x</string></dict></plist>"}) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::trunc) << damaged;
    const auto container = open();
    ASSERT_TRUE(loadError) << damaged;
    const auto context = container->viewContext();
    // After a failed load the context still accepts new objects, but saving must refuse: it would
    // replace the file's content with this one object. The change stays pending.
    context->insertNewObject("Item")->setValue("text", std::string("new"));
    std::string error;
    EXPECT_FALSE(context->save(&error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(context->hasChanges());
    EXPECT_EQ(kvtest::readFile(file), damaged);
  }
}

TEST_F(ObjectStore, EveryKindOfItemInTheStoresPlaceIsWrittenThroughOrLeftAsItIs) {
  // A stored store to start from.
  {
    const auto context = open()->viewContext();
    context->insertNewObject("Item")->setValue("text", std::string("first"));
    ASSERT_TRUE(context->save());
  }
  // These exact bytes, a store with one object, are handed to each destination below as its
  // content.
  const std::string stored = kvtest::readFile(file);
  // A store file the user could not write (read-only, another user's, a link at its name) loads
  // but is not saved over.
  for (const kvtest::Destination kind : kvtest::everyDestination()) {
    SCOPED_TRACE(kvtest::destinationName(kind));
    // Clears away the previous round. remove_all deletes a link itself and not what it points to,
    // so the link's target needs a removal of its own.
    fs::remove_all(file);
    fs::remove_all(kvtest::linkTargetOf(file));
    const kvtest::DestinationItem item(kind, file, stored);
    ASSERT_TRUE(item.made());
    // A FIFO is a load error at once, never waited on, and nothing is written over it.
    const auto container = open();
    // A link is read through (a dangling one reads as no store) but never written through.
    const bool loads = kind == kvtest::Destination::Missing || kind == kvtest::Destination::DanglingLink ||
                       kvtest::readsContent(kind) || kvtest::isWriteProtected(kind);
    // Loading and saving are judged apart: a write-protected store must load without error and
    // still refuse the save further down.
    EXPECT_EQ(loadError.has_value(), !loads);
    const auto context = container->viewContext();
    context->insertNewObject("Item")->setValue("text", std::string("second"));
    std::string error;
    EXPECT_EQ(context->save(&error), kvtest::takesContent(kind)) << error;
    if (kvtest::takesContent(kind)) {
      // The item's checks return a text, and an empty one means that nothing is wrong.
      EXPECT_EQ(item.checkAfterWrite(kvtest::readFile(file)), "");
      // Where no file stood, only "second" is there after the save, so 1. Any other kind that
      // takes content already held "first", so 2.
      EXPECT_EQ(open()->viewContext()->fetch({"Item"}).size(), kind == kvtest::Destination::Missing ? 1u : 2u);
    } else {
      EXPECT_FALSE(error.empty());
      EXPECT_EQ(item.checkUnchanged(), "");
    }
  }
}

TEST_F(ObjectStore, TestHooksMakeCommitLoadAndSaveFail) {
  // Opened before the variable is set, so the hooks must be looked up when commitEditing and save
  // are called, not when the store is loaded.
  const auto context = open()->viewContext();
  context->insertNewObject("Item");
  {
    // One value switches on two hooks, separated by a space. The scope ends before the retry
    // below, which then succeeds with the change that was still pending.
    kvtest::ScopedEnv fail("VOP_TEST_OBJECT_STORE", std::string("commit-fails save-fails"));
    EXPECT_FALSE(context->commitEditing());
    std::string error;
    EXPECT_FALSE(context->save(&error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(context->hasChanges());
    EXPECT_FALSE(fs::exists(file));
  }
  EXPECT_TRUE(context->commitEditing());
  EXPECT_TRUE(context->save());
  // The save just above stored one Item, so the empty fetch comes from the failed load and not
  // from an empty store.
  kvtest::ScopedEnv fail("VOP_TEST_OBJECT_STORE", std::string("load-fails"));
  EXPECT_TRUE(open()->viewContext()->fetch({"Item"}).empty());
  EXPECT_TRUE(loadError);
}

}  // namespace
