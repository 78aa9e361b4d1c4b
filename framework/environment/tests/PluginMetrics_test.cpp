/*
 * Exercises the settings store through objects built directly on a scratch folder, checking both
 * what the calls answer and what reaches the XML file. A test usually makes a store, opens an
 * access, changes or reads metrics, closes, and then parses the file afresh. Changes stay in the
 * open access until the outermost close writes them, so the order of open, close and disk check
 * matters. Tests about notifications attach a recorder to the store and compare the origins and
 * names it collected.
 */
#include "zenoth/module/PluginMetrics.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "EnvTestSupport.h"
#include "MetricsTestSupport.h"

namespace fs = std::filesystem;
using namespace metricstest;
using zenoth::module::IPluginMetrics;
using zenoth::module::PluginMetrics;

namespace {

class PluginMetricsTest : public ::testing::Test {
 protected:
  fs::path folder() const { return scratch.path() / "settings"; }
  fs::path file() const { return folder() / "metrics.xml"; }
  // Builds a store with no parent and runs Init on the scratch file. The Init check is an EXPECT,
  // so the store is returned even when Init fails. Calling it again in one test reopens the same
  // path, which is how existing files are tested.
  std::shared_ptr<PluginMetrics> make(bool openExisting = true, bool rewriteVersion = false, int major = 3,
                                      int minor = 0) {
    auto store = std::make_shared<PluginMetrics>(nullptr);
    EXPECT_EQ(store->Init(L"nle_plugin", wide(folder()), L"metrics.xml", L"nle_plugin", major, minor, openExisting,
                          rewriteVersion),
              KV_OK);
    return store;
  }
  // Parses the file on each call, so it shows what has been saved and not what an open access
  // still holds in memory.
  pt::wptree onDisk() const { return readXml(file()); }

  envtest::ScratchFolder scratch;
};

// Records every notification as (key name of the origin, metric name).
struct Recorder {
  std::vector<std::pair<std::wstring, std::wstring>> seen;
  // The callback captures this, so the recorder must stay alive and in place while notifications
  // can arrive. Name is copied into the list, and the origin is kept as its key name instead of as
  // a pointer.
  IPluginMetrics::Observer observer() {
    return [this](std::shared_ptr<IPluginMetrics> origin, _KvString<wchar_t>& name) {
      seen.emplace_back(origin->keyname(), name);
    };
  }
};

}  // namespace

TEST_F(PluginMetricsTest, InitCreatesOrOpens) {
  auto store = make();
  EXPECT_EQ(store->handle(), nullptr);
  EXPECT_EQ(store->openCount(), 0);
  pt::wptree tree = onDisk();
  EXPECT_EQ(attr(tree, L"nle_plugin", L"kvmetrics"), L"1");
  EXPECT_EQ(attr(tree, L"nle_plugin", L"majorver"), L"3");
  EXPECT_EQ(attr(tree, L"nle_plugin", L"minorver"), L"0");

  // An existing file of 2.9 is opened as it is, or rewritten to the new version when asked.
  put(file(), "<nle_plugin kvmetrics=\"1\" majorver=\"2\" minorver=\"9\"><a key=\"1\"/></nle_plugin>");
  const std::string before = slurp(file());
  // The returned store is dropped at the end of the statement; what counts is what Init did to the
  // file. Comparing the whole text also catches a rewrite that would keep the same values.
  make(true, false);
  EXPECT_EQ(slurp(file()), before);
  make(true, true);
  tree = onDisk();
  EXPECT_EQ(attr(tree, L"nle_plugin", L"majorver"), L"3");
  EXPECT_EQ(attr(tree, L"nle_plugin", L"minorver"), L"0");
  // The version rewrite must change the version attributes without losing the metrics already
  // there.
  EXPECT_TRUE(has(tree, L"nle_plugin.a"));
  // Without openExisting the file starts anew.
  make(false);
  EXPECT_FALSE(has(onDisk(), L"nle_plugin.a"));

  // Each refused argument is an empty or null string. The setters are called on the same object
  // after its Init has failed, and a valid product name is still accepted.
  auto bad = std::make_shared<PluginMetrics>(nullptr);
  EXPECT_EQ(bad->Init(L"", wide(folder()), L"m.xml", L"p", 3, 0, true, false), KV_E_INVALIDARG);
  EXPECT_EQ(bad->SetPath(L""), KV_E_INVALIDARG);
  EXPECT_EQ(bad->SetFileName(nullptr), KV_E_INVALIDARG);
  EXPECT_EQ(bad->SetProductName(L"x"), KV_OK);
}

TEST_F(PluginMetricsTest, AccessesNestAndSaveOnTheLastClose) {
  auto store = make();
  EXPECT_EQ(store->close(), KV_E_UNEXPECTED);  // no access
  ASSERT_EQ(store->open(), KV_OK);
  ASSERT_EQ(store->open(), KV_OK);
  EXPECT_EQ(store->setMetric<int>(L"n", 7), KV_OK);
  // Takes the count from two accesses to one, so the handle stays and nothing is written. The
  // second close takes it to zero, saves and drops the handle.
  EXPECT_EQ(store->close(), KV_OK);
  EXPECT_NE(store->handle(), nullptr);
  EXPECT_EQ(attr(onDisk(), L"nle_plugin.n", L"value"), kAbsent);  // not yet written
  EXPECT_EQ(store->close(), KV_OK);
  EXPECT_EQ(store->handle(), nullptr);
  EXPECT_EQ(attr(onDisk(), L"nle_plugin.n", L"value"), L"7");
  EXPECT_EQ(store->setMetric<int>(L"n", 8), KV_E_UNEXPECTED);  // outside an access

  // A read-only access writes nothing.
  const std::string before = slurp(file());
  ASSERT_EQ(store->open(), KV_OK);
  int value = 0;
  EXPECT_EQ(store->metric<int>(L"n", value, -1), KV_OK);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(store->close(), KV_OK);
  EXPECT_EQ(slurp(file()), before);
}

TEST_F(PluginMetricsTest, KeyedMetrics) {
  auto store = make();
  ASSERT_EQ(store->open(), KV_OK);
  // The last argument is stored as the metric's default beside its value: here the value is false
  // and the default true.
  EXPECT_EQ(store->setMetricKey<bool>(L"configuration", L"hideNote", false, true), KV_OK);
  long long epoch = 0;
  // The metric is missing and create is true, so 42 is handed back and also stored as both value
  // and default.
  EXPECT_EQ(store->metricKey<long long>(L"FirstRun", L"Epoch", epoch, 42, true), KV_OK);
  EXPECT_EQ(epoch, 42);
  EXPECT_EQ(store->close(), KV_OK);
  pt::wptree tree = onDisk();
  EXPECT_EQ(attr(tree, L"nle_plugin.configuration", L"key"), L"1");
  EXPECT_EQ(attr(tree, L"nle_plugin.configuration.hideNote", L"type"), L"5");
  EXPECT_EQ(attr(tree, L"nle_plugin.configuration.hideNote", L"value"), L"false");
  EXPECT_EQ(attr(tree, L"nle_plugin.configuration.hideNote", L"default"), L"true");
  EXPECT_EQ(attr(tree, L"nle_plugin.FirstRun.Epoch", L"value"), L"42");
  EXPECT_EQ(attr(tree, L"nle_plugin.FirstRun.Epoch", L"default"), L"42");

  // Without create: the default, and the key made on the way is not saved.
  const std::string before = slurp(file());
  ASSERT_EQ(store->open(), KV_OK);
  long long other = 0;
  EXPECT_EQ(store->metricKey<long long>(L"Elsewhere", L"Epoch", other, 5, false), KV_OK);
  EXPECT_EQ(other, 5);
  // A stored value wins over the default passed in: 42 comes back, not 5.
  EXPECT_EQ(store->metricKey<long long>(L"FirstRun", L"Epoch", other, 5, false), KV_OK);
  EXPECT_EQ(other, 42);
  EXPECT_EQ(store->close(), KV_OK);
  EXPECT_EQ(slurp(file()), before);

  // Strings.
  ASSERT_EQ(store->open(), KV_OK);
  EXPECT_EQ(store->setMetricKey(L"notification", L"version", L"3.1.0", L"3.1.0"), KV_OK);
  _KvString<wchar_t> version;
  EXPECT_EQ(store->metricKey(L"notification", L"version", version, L"", false), KV_OK);
  EXPECT_EQ(version, L"3.1.0");
  wchar_t small[4];
  unsigned capacity = 4;
  // "3.1.0" needs five characters plus the terminator. With room for 4 the call fails, raises
  // capacity to the 6 required and leaves an empty string in the buffer.
  EXPECT_EQ(store->metricKey(L"notification", L"version", small, capacity, L"", false), KV_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(capacity, 6u);
  EXPECT_STREQ(small, L"");
  wchar_t buffer[16];
  // Capacity is both input and output, so it is set to the buffer's real size again before each
  // call.
  capacity = 16;
  EXPECT_EQ(store->metricKey(L"notification", L"fresh", buffer, capacity, L"dflt", true), KV_OK);
  EXPECT_STREQ(buffer, L"dflt");
  EXPECT_EQ(store->setMetricKey(L"notification", L"empty", L"", L"x"), KV_OK);
  capacity = 16;
  EXPECT_EQ(store->metricKey(L"notification", L"empty", buffer, capacity, L"used", false), KV_OK);
  EXPECT_STREQ(buffer, L"used");  // an empty stored string gives the default
  EXPECT_EQ(store->close(), KV_OK);
  tree = onDisk();
  EXPECT_EQ(attr(tree, L"nle_plugin.notification.version", L"type"), L"11");
  // A string's text is read from a child node named value, whereas the numbers and booleans above
  // are read from a value attribute.
  EXPECT_EQ(tree.get<std::wstring>(L"nle_plugin.notification.version.value"), L"3.1.0");
  EXPECT_EQ(attr(tree, L"nle_plugin.notification.fresh", L"default"), L"dflt");
}

TEST_F(PluginMetricsTest, AttributesOfMetricsAndKeys) {
  auto store = make();
  ASSERT_EQ(store->open(), KV_OK);
  EXPECT_EQ(store->setMetricAttrib<int>(L"m", L"level", 4), KV_OK);
  int level = 9;
  EXPECT_EQ(store->metricAttrib<int>(L"m", L"level", level), KV_OK);
  EXPECT_EQ(level, 4);
  int absent = 9;
  // A missing attribute still answers KV_OK and leaves the variable alone, so the 9 set beforehand
  // survives. The string form below answers KV_S_FALSE instead.
  EXPECT_EQ(store->metricAttrib<int>(L"m", L"absent", absent), KV_OK);
  EXPECT_EQ(absent, 9);
  EXPECT_EQ(store->metricAttrib<int>(L"m", nullptr, absent), KV_E_INVALIDARG);
  EXPECT_EQ(store->setMetricAttribStr(L"m", L"desc", L"about m"), KV_OK);
  wchar_t buffer[8];
  // "about m" is seven characters, so with its terminator it exactly fills the eight places.
  unsigned capacity = 8;
  EXPECT_EQ(store->metricAttribStr(L"m", L"desc", buffer, capacity), KV_OK);
  EXPECT_STREQ(buffer, L"about m");
  EXPECT_EQ(store->metricAttribStr(L"m", L"nothing", buffer, capacity), KV_S_FALSE);
  EXPECT_EQ(store->setKeyAttrib(L"flag", 2), KV_OK);
  int flag = 0;
  EXPECT_EQ(store->keyAttrib(L"flag", flag), KV_OK);
  EXPECT_EQ(flag, 2);
  // This attribute is the one Init writes on the root, and callers may not overwrite it.
  EXPECT_EQ(store->setKeyAttrib(L"kvmetrics", 2), KV_E_INVALIDARG);
  EXPECT_EQ(store->setMetricDefault<double>(L"m", 1.5), KV_OK);
  double defaultValue = 0;
  EXPECT_EQ(store->metricDefault<double>(L"m", defaultValue), KV_OK);
  EXPECT_EQ(defaultValue, 1.5);
  EXPECT_EQ(store->close(), KV_OK);
  EXPECT_EQ(attr(onDisk(), L"nle_plugin", L"flag"), L"2");
}

TEST_F(PluginMetricsTest, DeletingInsideAndOutsideAnAccess) {
  auto store = make();
  Recorder recorder;
  auto connection = store->addObserver(recorder.observer());
  ASSERT_EQ(store->open(), KV_OK);
  store->setMetric<int>(L"a", 1);
  store->setMetric<int>(L"b", 2);
  // Finding nothing to delete is not an error, and it must not keep a and b from being saved at
  // the close.
  EXPECT_EQ(store->deleteMetric(L"absent"), KV_S_FALSE);
  EXPECT_EQ(store->close(), KV_OK);
  pt::wptree tree = onDisk();
  EXPECT_TRUE(has(tree, L"nle_plugin.a"));  // the earlier writes were still saved

  // Without an outer access the delete saves at once and tells no one.
  recorder.seen.clear();
  // No access is open here, so the call does its own opening and saving.
  EXPECT_EQ(store->deleteMetric(L"a"), KV_OK);
  EXPECT_FALSE(has(onDisk(), L"nle_plugin.a"));
  EXPECT_TRUE(recorder.seen.empty());
  // Inside an outer access it notifies, and the outer close saves.
  ASSERT_EQ(store->open(), KV_OK);
  EXPECT_EQ(store->deleteMetric(L"b"), KV_OK);
  EXPECT_TRUE(has(onDisk(), L"nle_plugin.b"));
  EXPECT_EQ(store->close(), KV_OK);
  EXPECT_FALSE(has(onDisk(), L"nle_plugin.b"));
  // Only b is listed: the recorder was cleared before a was deleted, and that delete added
  // nothing.
  EXPECT_EQ(recorder.seen, (std::vector<std::pair<std::wstring, std::wstring>>{{L"nle_plugin", L"b"}}));

  ASSERT_EQ(store->open(), KV_OK);
  store->setMetricKey<int>(L"group", L"x", 1, 1);
  // The group is made and removed within one access, so it never reaches the file. The second
  // delete finds it gone and answers KV_S_FALSE.
  EXPECT_EQ(store->deleteMetricKey(L"group"), KV_OK);
  EXPECT_EQ(store->deleteMetricKey(L"group"), KV_S_FALSE);
  EXPECT_EQ(store->DeleteMetric(L"none"), KV_S_FALSE);
  EXPECT_EQ(store->close(), KV_OK);
  EXPECT_FALSE(has(onDisk(), L"nle_plugin.group"));
}

TEST_F(PluginMetricsTest, ObserversHearOnlyOfSuccessfulChanges) {
  auto store = make();
  Recorder recorder;
  auto connection = store->addObserver(recorder.observer());
  ASSERT_EQ(store->open(), KV_OK);
  // The observer sits on the root store, yet changes made through the sub-key reach it, with the
  // sub-key's own name as origin.
  auto sub = store->openMetricKey(L"configuration");
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->setMetric<bool>(L"hideNote", true), KV_OK);
  EXPECT_EQ(sub->setMetric(L"text", L"t"), KV_OK);
  // Failed writes: a reserved attribute, a delete of nothing.
  EXPECT_EQ(sub->setMetricAttrib<int>(L"hideNote", L"type", 3), KV_E_INVALIDARG);
  EXPECT_EQ(sub->setMetricAttribStr(L"hideNote", L"value", L"x"), KV_E_INVALIDARG);
  EXPECT_EQ(static_cast<PluginMetrics*>(sub.get())->DeleteMetric(L"absent"), KV_S_FALSE);
  EXPECT_EQ(store->setKeyAttrib(L"key", 1), KV_E_INVALIDARG);
  // Closing also resets the caller's pointer, so sub cannot be used afterwards.
  EXPECT_EQ(store->closeMetricKey(sub), KV_OK);
  EXPECT_FALSE(sub);
  EXPECT_EQ(recorder.seen, (std::vector<std::pair<std::wstring, std::wstring>>{{L"configuration", L"hideNote"},
                                                                               {L"configuration", L"text"}}));
  // Once removed, the observer misses the next write and the count stays at 2.
  store->removeObserver(connection);
  store->setMetric<int>(L"later", 1);
  EXPECT_EQ(recorder.seen.size(), 2u);
  EXPECT_EQ(store->close(), KV_OK);
  EXPECT_EQ(attr(onDisk(), L"nle_plugin.configuration.hideNote", L"value"), L"true");
}

TEST_F(PluginMetricsTest, AFailedSaveDoesNotBlockLaterSaves) {
  auto store = make();
  ASSERT_EQ(store->open(), KV_OK);
  store->setMetric<int>(L"lost", 1);
  // Something that is no file now stands at the path: the save cannot be put in place.
  fs::remove(file());
  // A folder with something inside cannot be replaced by a file, which makes the save at close
  // fail.
  fs::create_directories(file() / "in the way");
  EXPECT_EQ(store->close(), KV_E_UNEXPECTED);
  // The failed close must still end the access; a leftover count or handle would make the next
  // open join the old one.
  EXPECT_EQ(store->handle(), nullptr);
  EXPECT_EQ(store->openCount(), 0);
  fs::remove_all(file());
  put(file(), "<nle_plugin kvmetrics=\"1\" majorver=\"3\" minorver=\"0\"/>");
  ASSERT_EQ(store->open(), KV_OK);
  store->setMetric<int>(L"kept", 2);
  EXPECT_EQ(store->close(), KV_OK);
  const pt::wptree tree = onDisk();
  EXPECT_EQ(attr(tree, L"nle_plugin.kept", L"value"), L"2");
  // The unsaved change goes with the failed access: the next open starts from the file and does
  // not bring it back.
  EXPECT_FALSE(has(tree, L"nle_plugin.lost"));
  // No temporary file was left next to the settings.
  for (const auto& entry : fs::directory_iterator(folder()))
    EXPECT_TRUE(entry.path().filename() == "metrics.xml" || entry.path().filename() == "metrics.xml.lock")
        << entry.path();
}

TEST_F(PluginMetricsTest, DestructorEndsAnOpenAccessWithASave) {
  {
    auto store = make();
    ASSERT_EQ(store->open(), KV_OK);
    // Two accesses are left open on purpose. Leaving the block releases the last pointer, and the
    // destructor must save however deep the nesting is.
    ASSERT_EQ(store->open(), KV_OK);
    store->setMetric<double>(L"d", 0.25);
  }
  EXPECT_EQ(attr(onDisk(), L"nle_plugin.d", L"value"), L"0.25");
}
