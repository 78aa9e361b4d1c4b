#include "zenoth/module/PluginMetricsStore.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <boost/optional.hpp>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "DestinationKinds.h"
#include "EnvTestSupport.h"
#include "MetricsTestSupport.h"
#include "kv/KvFileSystem.h"
#include "me_plugin/ResourceLimits.h"
#include "zenoth/module/PluginMetrics.h"

namespace fs = std::filesystem;
using namespace metricstest;
using namespace zenoth::module;

namespace {

using String = _KvString<wchar_t>;

class MetricsStoreTest : public ::testing::Test {
 protected:
  void TearDown() override { cleanUpPluginMetrics(); }
  fs::path versionFolder(const char* version) const {
    return scratch.path() / "home" / "Library" / "Application Support" / "Arvo" / "nle_plugin" / version;
  }
  fs::path file() const { return versionFolder("3.0") / "metrics.xml"; }
  KvResult init(bool migrate = false, bool reset = false) {
    return initPluginMetrics(L"nle_plugin", 3, 0, L"metrics.xml", reset, migrate);
  }
  pt::wptree onDisk() const { return readXml(file()); }
  // The file as Python's ElementTree reads it, one fact a line.
  std::vector<std::string> oracle() const {
    const auto run = envtest::runProgram({VOP_PYTHON3, VOP_METRICS_ORACLE, file().string()});
    EXPECT_EQ(run.exitCode, 0);
    return envtest::lines(run.out);
  }

  envtest::ScratchFolder scratch;
};

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

int waitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST_F(MetricsStoreTest, FirstStartWritesAFileThatOtherToolsRead) {
  ASSERT_EQ(init(), KV_OK);
  ASSERT_TRUE(fs::is_regular_file(file()));
  EXPECT_EQ(setPluginMetric<float>(L"values.f", 0.1f), KV_OK);
  EXPECT_EQ(setPluginMetric<double>(L"values.d", 0.1, boost::optional<double>(0.2)), KV_OK);
  EXPECT_EQ(setPluginMetric<String>(L"notification.version", L"3.0 <&> \u00e9"), KV_OK);

  EXPECT_EQ(envtest::runProgram({"xmllint", "--noout", file().string()}).exitCode, 0);
  const auto facts = oracle();
  for (const char* expected :
       {"root nle_plugin", "nle_plugin @kvmetrics 1", "nle_plugin @majorver 3", "nle_plugin @minorver 0",
        "nle_plugin/values @key 1", "nle_plugin/values/f @type 8", "nle_plugin/values/f @value 0.100000001",
        "nle_plugin/values/d @value 0.10000000000000001", "nle_plugin/values/d @default 0.20000000000000001",
        "nle_plugin/notification/version @type 11", "nle_plugin/notification/version/value = 3.0 <&> \xc3\xa9",
        "nle_plugin/notification/version @default 3.0 <&> \xc3\xa9"})
    EXPECT_TRUE(contains(facts, expected)) << expected;
  EXPECT_EQ(getPluginMetric<float>(L"values.f", 0.f, false), 0.1f);
  EXPECT_EQ(getPluginMetric<String>(L"notification.version", L"", false), L"3.0 <&> \u00e9");

  EXPECT_EQ(init(), KV_S_FALSE);  // already set up
  cleanUpPluginMetrics();
  EXPECT_TRUE(pluginMetrics().expired());
  EXPECT_EQ(init(), KV_OK);
  EXPECT_EQ(getPluginMetric<float>(L"values.f", 0.f, false), 0.1f);  // the file was kept
  EXPECT_EQ(initPluginMetrics(L"", 3, 0, nullptr, false, false), KV_S_FALSE);
  cleanUpPluginMetrics();
  EXPECT_EQ(initPluginMetrics(L"", 3, 0, nullptr, false, false), KV_E_INVALIDARG);
}

TEST_F(MetricsStoreTest, MigratesTheNewestOlderVersion) {
  const fs::path fixture = fs::path(VOP_TEST_DATA_DIR) / "metrics_2.1.xml";
  fs::create_directories(versionFolder("2.1"));
  fs::create_directories(versionFolder("1.5"));
  fs::copy_file(fixture, versionFolder("2.1") / "metrics.xml");
  put(versionFolder("1.5") / "metrics.xml", "<nle_plugin kvmetrics=\"1\"><old key=\"1\"/></nle_plugin>");

  // Without migration: a new empty file.
  ASSERT_EQ(init(false), KV_OK);
  EXPECT_FALSE(has(onDisk(), L"nle_plugin.configuration"));
  cleanUpPluginMetrics();
  fs::remove(file());

  ASSERT_EQ(init(true), KV_OK);
  const pt::wptree tree = onDisk();
  EXPECT_EQ(attr(tree, L"nle_plugin", L"majorver"), L"3");
  EXPECT_EQ(attr(tree, L"nle_plugin", L"minorver"), L"0");
  EXPECT_FALSE(has(tree, L"nle_plugin.old"));
  EXPECT_EQ(getPluginMetric<bool>(L"configuration.hideNote", false, false), true);
  EXPECT_EQ(getPluginMetric<long long>(L"FirstRun.Epoch", 0, false), 1600000000);
  EXPECT_EQ(getPluginMetric<String>(L"notification.version", L"", false), L"2.1.0");
  EXPECT_EQ(slurp(versionFolder("2.1") / "metrics.xml"), slurp(fixture));  // the older file stays
}

TEST_F(MetricsStoreTest, AnUnreadableFileIsMovedAsideAndReplaced) {
  put(file(), "this is not XML <");
  ASSERT_EQ(init(), KV_OK);
  EXPECT_EQ(slurp(versionFolder("3.0") / "metrics.xml.bad"), "this is not XML <");
  EXPECT_EQ(attr(onDisk(), L"nle_plugin", L"majorver"), L"3");
  cleanUpPluginMetrics();
  // Another one goes beside the first instead of over it.
  put(file(), "<other/>");
  ASSERT_EQ(init(), KV_OK);
  EXPECT_EQ(slurp(versionFolder("3.0") / "metrics.xml.bad"), "this is not XML <");
  EXPECT_EQ(slurp(versionFolder("3.0") / "metrics.xml.bad2"), "<other/>");
  cleanUpPluginMetrics();
  // With reset a new file is made without asking.
  setPluginMetric<int>(L"x", 1);
  ASSERT_EQ(init(false, true), KV_OK);
  EXPECT_EQ(getPluginMetric<int>(L"x", -1, false), -1);
}

// A settings file whose keys nest `depth` elements deep (the root included): laid out as the store
// writes it (two blanks a level), or on one line.
std::string nestedSettings(std::size_t depth, bool indented) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<nle_plugin kvmetrics=\"1\" majorver=\"3\" minorver=\"0\">";
  const auto line = [&](std::size_t level, const char* tag) {
    if (indented) text += "\n" + std::string(2 * level, ' ');
    text += tag;
  };
  for (std::size_t level = 1; level + 1 < depth; ++level) line(level, "<k>");
  line(depth - 1, "<k/>");
  for (std::size_t level = depth - 1; level-- > 1;) line(level, "</k>");
  line(0, "</nle_plugin>");
  return text + "\n";
}

// The readers recurse once per level: a file nested too deep is unreadable (moved aside, the
// settings made anew) instead of crashing the plug-in, and no file is written back larger.
TEST_F(MetricsStoreTest, DeeplyNestedFilesAreMovedAsideWithoutCrashingOrGrowing) {
  struct Case {
    std::size_t depth;
    bool indented;
    bool kept;
  };
  for (const Case c : {Case{100, true, true}, Case{10000, false, false}, Case{100000, false, false}}) {
    SCOPED_TRACE(c.depth);
    fs::remove_all(versionFolder("3.0"));
    const std::string original = nestedSettings(c.depth, c.indented);
    put(file(), original);
    ASSERT_EQ(init(), KV_OK);
    EXPECT_EQ(setPluginMetric<int>(L"x", 1), KV_OK);
    EXPECT_EQ(getPluginMetric<int>(L"x", -1, false), 1);
    EXPECT_LE(fs::file_size(file()), original.size() + 64);
    EXPECT_EQ(has(onDisk(), L"nle_plugin.k"), c.kept);
    EXPECT_EQ(fs::exists(versionFolder("3.0") / "metrics.xml.bad"), !c.kept);
    if (!c.kept) {
      EXPECT_EQ(slurp(versionFolder("3.0") / "metrics.xml.bad"), original);
    }
    cleanUpPluginMetrics();
  }
}

// A settings file of the store's shape: n metrics of a key, each value text of valueBytes.
std::string settingsOf(std::size_t metrics, std::size_t valueBytes) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<nle_plugin kvmetrics=\"1\" majorver=\"3\" "
      "minorver=\"0\">\n  <k key=\"1\">\n";
  for (std::size_t i = 0; i < metrics; ++i)
    text += "    <m" + std::to_string(i) + " type=\"11\" default=\"\"><value>" + std::string(valueBytes, 'v') +
            "</value></m" + std::to_string(i) + ">\n";
  return text + "  </k>\n</nle_plugin>\n";
}

// Files beyond what the store holds are not its own: moved aside at once (a 50 MB file is not
// read), the settings made anew. Files within both limits are read as they are.
TEST_F(MetricsStoreTest, FilesBeyondTheSettingsLimitsAreMovedAside) {
  std::string fifty;
  fifty.reserve(50u << 20);
  fifty += "<nle_plugin kvmetrics=\"1\">";
  while (fifty.size() < (50u << 20)) fifty += "<a b=\"1\"/>";
  fifty += "</nle_plugin>";
  struct Case {
    const char* what;
    std::string text;
    bool kept;
  };
  const std::size_t bigValue = kMaxMetricsFileBytes / 64;
  const Case cases[] = {
      {"50 MB of small elements", fifty, false},
      {"just above the size limit", settingsOf(70, bigValue), false},
      {"just under the size limit", settingsOf(60, bigValue), true},
      {"too many items in a small file", settingsOf(kMaxMetricsItems / 3, 1), false},
      {"many items within the limit", settingsOf(kMaxMetricsItems / 8, 1), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(versionFolder("3.0"));
    put(file(), c.text);
    ASSERT_EQ(init(), KV_OK);
    EXPECT_EQ(fs::exists(versionFolder("3.0") / "metrics.xml.bad"), !c.kept);
    if (!c.kept) {
      EXPECT_EQ(fs::file_size(versionFolder("3.0") / "metrics.xml.bad"), c.text.size());
    }
    EXPECT_EQ(has(onDisk(), L"nle_plugin.k.m1"), c.kept);
    cleanUpPluginMetrics();
  }
}

std::vector<std::string> g_storeLines;
void captureStoreLine(int level, const char* category, const char* message) {
  g_storeLines.push_back(std::to_string(level) + " " + category + " " + message);
}

// A settings file the user may not replace (read-only, a link to one, another user's) is left
// exactly as it is, malformed, oversized or well-formed: not moved aside, not written. The store
// runs on its settings (or the defaults when they do not read) in memory and says so once.
TEST_F(MetricsStoreTest, AFileTheUserMayNotReplaceIsLeftAsItIsAndTheSettingsKeptInMemory) {
  const PluginMetricsLogSink previous = setPluginMetricsLogSink(captureStoreLine);
  struct Content {
    const char* what;
    std::string text;
    bool reads;
  };
  const Content contents[] = {
      {"malformed", "this is not XML <", false},
      {"oversized", settingsOf(70, kMaxMetricsFileBytes / 64), false},
      {"well-formed",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<nle_plugin kvmetrics=\"1\" majorver=\"2\" minorver=\"1\">"
       "<k key=\"1\"><n type=\"1\" value=\"5\"/></k></nle_plugin>\n",
       true},
  };
  for (const kvtest::Destination kind : kvtest::writeProtectedDestinations()) {
    for (const Content& c : contents) {
      SCOPED_TRACE(std::string(kvtest::destinationName(kind)) + ", " + c.what);
      fs::remove_all(versionFolder("3.0"));
      const kvtest::DestinationItem item(kind, file(), c.text);
      ASSERT_TRUE(item.made());
      g_storeLines.clear();
      ASSERT_EQ(init(), KV_OK);
      EXPECT_EQ(getPluginMetric<int>(L"k.n", -1, false), c.reads ? 5 : -1);
      EXPECT_EQ(setPluginMetric<int>(L"k.m", 7), KV_OK);
      EXPECT_EQ(getPluginMetric<int>(L"k.m", -1, false), 7);
      EXPECT_EQ(item.checkUnchanged(), "");
      EXPECT_FALSE(fs::exists(versionFolder("3.0") / "metrics.xml.bad"));
      ASSERT_EQ(g_storeLines.size(), 1u);
      EXPECT_NE(g_storeLines[0].find("2 CORE settings file " + file().string() + " may not be replaced (0x8004E01B)"),
                std::string::npos)
          << g_storeLines[0];
      cleanUpPluginMetrics();
    }
  }
  // A file that turns malformed and read-only while the plug-in runs: the next access is set up
  // in memory the same way (the settings start from the defaults).
  fs::remove_all(versionFolder("3.0"));
  ASSERT_EQ(init(), KV_OK);
  ASSERT_EQ(setPluginMetric<int>(L"a", 1), KV_OK);
  put(file(), "broken <");
  fs::permissions(file(), fs::perms(0444));
  g_storeLines.clear();
  EXPECT_EQ(setPluginMetric<int>(L"b", 2), KV_OK);
  EXPECT_EQ(getPluginMetric<int>(L"b", -1, false), 2);
  EXPECT_EQ(getPluginMetric<int>(L"a", -1, false), -1);
  EXPECT_EQ(slurp(file()), "broken <");
  EXPECT_EQ(fs::status(file()).permissions(), fs::perms(0444));
  EXPECT_FALSE(fs::exists(versionFolder("3.0") / "metrics.xml.bad"));
  EXPECT_EQ(g_storeLines.size(), 1u);
  setPluginMetricsLogSink(previous);
}

TEST_F(MetricsStoreTest, AFileThatGoesAwayIsSetUpAgainOnTheNextAccess) {
  ASSERT_EQ(init(), KV_OK);
  EXPECT_EQ(setPluginMetric<int>(L"a", 1), KV_OK);
  const std::weak_ptr<IPluginMetrics> first = pluginMetrics();
  put(file(), "broken <");
  EXPECT_EQ(setPluginMetric<int>(L"b", 2), KV_OK);  // the same store sets its file up again
  EXPECT_FALSE(pluginMetrics().expired());
  EXPECT_EQ(pluginMetrics().lock(), first.lock());
  EXPECT_EQ(slurp(versionFolder("3.0") / "metrics.xml.bad"), "broken <");
  EXPECT_EQ(getPluginMetric<int>(L"b", -1, false), 2);
  EXPECT_EQ(getPluginMetric<int>(L"a", -1, false), -1);
}

TEST_F(MetricsStoreTest, AReadThatFailsLeavesTheStoreAndItsFileForTheNextAccess) {
  ASSERT_EQ(init(), KV_OK);
  ASSERT_EQ(setPluginMetric<int>(L"a.n", 1), KV_OK);
  ASSERT_EQ(setPluginMetric<String>(L"notification.version", L"2.1"), KV_OK);
  const std::shared_ptr<IPluginMetrics> store = pluginMetrics().lock();
  const std::string before = slurp(file());
  // The file cannot be opened for a while (as for another owner's mode 000; tests run as root).
  KvFileSystem::testing::failFileReads(1000);
  EXPECT_EQ(getPluginMetric<int>(L"a.n", -1, false), -1);
  EXPECT_NE(setPluginMetric<int>(L"a.m", 2), KV_OK);
  EXPECT_FALSE(setPluginMetricAttribute<int>(L"a.n", L"level", 1));
  KvFileSystem::testing::failFileReads(0);
  EXPECT_EQ(pluginMetrics().lock(), store);
  EXPECT_EQ(slurp(file()), before);
  EXPECT_FALSE(fs::exists(versionFolder("3.0") / "metrics.xml.bad"));
  // Readable again: the next accesses read and write as before.
  EXPECT_EQ(setPluginMetric<int>(L"a.m", 2), KV_OK);
  EXPECT_EQ(getPluginMetric<int>(L"a.n", -1, false), 1);
  EXPECT_EQ(getPluginMetric<int>(L"a.m", -1, false), 2);
  EXPECT_EQ(getPluginMetric<String>(L"notification.version", L"", false), L"2.1");
  // One failing read inside an access: the set-up's own read finds the file again.
  KvFileSystem::testing::failFileReads(1);
  EXPECT_EQ(setPluginMetric<int>(L"a.o", 3), KV_OK);
  EXPECT_EQ(getPluginMetric<int>(L"a.n", -1, false), 1);
  EXPECT_EQ(getPluginMetric<int>(L"a.o", -1, false), 3);
  EXPECT_FALSE(fs::exists(versionFolder("3.0") / "metrics.xml.bad"));
}

TEST_F(MetricsStoreTest, APrivateStoreSetsUpItsOwnFileAgain) {
  ASSERT_EQ(init(), KV_OK);
  ASSERT_EQ(setPluginMetric<int>(L"mine", 5), KV_OK);
  const std::shared_ptr<IPluginMetrics> processStore = pluginMetrics().lock();
  std::shared_ptr<IPluginMetrics> own;
  const fs::path ownFolder = scratch.path() / "own";
  ASSERT_EQ(openPrivatePluginMetrics(L"own", wide(ownFolder), L"own.xml", L"own", 1, 2, true, own), KV_OK);
  put(ownFolder / "own.xml", "broken <");
  ASSERT_EQ(own->open(), KV_OK);
  EXPECT_EQ(own->setMetric<int>(L"n", 3), KV_OK);
  EXPECT_EQ(own->close(), KV_OK);
  EXPECT_EQ(slurp(ownFolder / "own.xml.bad"), "broken <");
  EXPECT_EQ(attr(readXml(ownFolder / "own.xml"), L"own.n", L"value"), L"3");
  // The process-wide store and its file are untouched.
  EXPECT_EQ(pluginMetrics().lock(), processStore);
  EXPECT_EQ(getPluginMetric<int>(L"mine", -1, false), 5);
  EXPECT_FALSE(fs::exists(versionFolder("3.0") / "metrics.xml.bad"));
}

TEST_F(MetricsStoreTest, WritesTheFileCouldNotHoldAreRefusedAndTheFileStillLoads) {
  ASSERT_EQ(init(), KV_OK);
  ASSERT_EQ(setPluginMetric<bool>(L"configuration.hideNote", true, boost::optional<bool>(true)), KV_OK);
  ASSERT_EQ(setPluginMetric<long long>(L"FirstRun.Epoch", 1700000000LL), KV_OK);
  ASSERT_EQ(setPluginMetric<String>(L"notification.version", L"2.1"), KV_OK);
  std::wstring deep;
  for (int i = 0; i < 131; ++i) deep += L"k.";
  deep += L"m";
  std::wstring equals(kMaxMetricsItems, L'=');
  struct Case {
    const char* what;
    std::function<KvResult()> write;
    KvResult expected;
  };
  const auto text = [](const wchar_t* path, const std::wstring& value) {
    return [=] { return setPluginMetric<String>(path, value); };
  };
  const Case cases[] = {
      {"a 1.1 M-character version", text(L"notification.version", std::wstring(1100000, L'9')), KV_E_FILE_TOO_LARGE},
      {"items in a text", text(L"notification.other", equals), KV_E_FILE_TOO_LARGE},
      {"U+0001", text(L"notification.version", L"1\u00012"), KV_E_INVALIDARG},
      {"U+FFFE", text(L"notification.version", L"1\uFFFE"), KV_E_INVALIDARG},
      {"a lone surrogate", text(L"notification.version", std::wstring(1, wchar_t(0xDC00))), KV_E_INVALIDARG},
      {"a blank in a name", [] { return setPluginMetric<int>(L"my setting", 1); }, KV_E_INVALIDARG},
      {"a slash in a name", [] { return setPluginMetric<int>(L"a/b", 1); }, KV_E_INVALIDARG},
      {"a question mark", [] { return setPluginMetric<int>(L"a?b", 1); }, KV_E_INVALIDARG},
      {"a name starting with a digit", [] { return setPluginMetric<int>(L"k.1x", 1); }, KV_E_INVALIDARG},
      {"131 levels", [&] { return setPluginMetric<int>(deep.c_str(), 1); }, KV_E_INVALIDARG},
      {"an attribute name with a blank",
       [] { return setPluginMetricAttribute<int>(L"FirstRun.Epoch", L"a b", 1) ? KV_OK : KV_E_FAIL; }, KV_E_FAIL},
      {"an attribute value with U+0000",
       [] {
         return setPluginMetricAttribute<String>(L"FirstRun.Epoch", L"note", String(L"a\u0001")) ? KV_OK : KV_E_FAIL;
       },
       KV_E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = slurp(file());
    EXPECT_EQ(c.write(), c.expected);
    EXPECT_EQ(slurp(file()), before);
    EXPECT_FALSE(fs::exists(versionFolder("3.0") / "metrics.xml.bad"));
    EXPECT_TRUE(getPluginMetric<bool>(L"configuration.hideNote", false, false));
    EXPECT_EQ(getPluginMetric<long long>(L"FirstRun.Epoch", 0, false), 1700000000LL);
    EXPECT_EQ(getPluginMetric<String>(L"notification.version", L"", false), L"2.1");
  }

  // Up to the limits everything is taken, and beyond them each write is refused: every value
  // that was accepted is in a file another program reads.
  int accepted = 0;
  KvResult refused = KV_OK;
  const std::shared_ptr<IPluginMetrics> store = pluginMetrics().lock();
  ASSERT_EQ(store->open(), KV_OK);  // one access around them all
  for (int i = 0; i < 3000 && refused == KV_OK; ++i) {
    const KvResult result = setPluginMetric<int>((L"many.m" + std::to_wstring(i)).c_str(), i);
    if (result == KV_OK)
      ++accepted;
    else
      refused = result;
  }
  EXPECT_EQ(store->close(), KV_OK);
  EXPECT_EQ(refused, KV_E_FILE_TOO_LARGE);
  EXPECT_GT(accepted, 2000);
  EXPECT_EQ(getPluginMetric<int>((L"many.m" + std::to_wstring(accepted - 1)).c_str(), -1, false), accepted - 1);
  EXPECT_FALSE(fs::exists(versionFolder("3.0") / "metrics.xml.bad"));
  const std::vector<std::string> facts = oracle();
  EXPECT_TRUE(
      contains(facts, "nle_plugin/many/m" + std::to_string(accepted - 1) + " @value " + std::to_string(accepted - 1)));
  EXPECT_TRUE(contains(facts, "nle_plugin/notification/version/value = 2.1"));
  EXPECT_TRUE(contains(facts, "nle_plugin/configuration/hideNote @value true"));
  // A new start (a fresh store on the same file) reads the same values.
  cleanUpPluginMetrics();
  ASSERT_EQ(init(), KV_OK);
  EXPECT_EQ(getPluginMetric<int>(L"many.m0", -1, false), 0);
  EXPECT_EQ(getPluginMetric<long long>(L"FirstRun.Epoch", 0, false), 1700000000LL);
  EXPECT_FALSE(fs::exists(versionFolder("3.0") / "metrics.xml.bad"));
}

// Near the size limit, through the process-wide store: a write that would take the file past the
// limit answers 0x8004E01A, and every earlier write of the same access is saved. The long key is
// made (a key made on the way stays), but its metric, which would give it its first child and so
// a closing tag of 700,000 more characters, is refused.
TEST_F(MetricsStoreTest, AWriteBeyondTheLimitKeepsTheAccessesEarlierWrites) {
  ASSERT_EQ(init(), KV_OK);
  const std::shared_ptr<IPluginMetrics> store = pluginMetrics().lock();
  ASSERT_EQ(store->open(), KV_OK);
  EXPECT_EQ(setPluginMetric<int>(L"configuration.other", 5), KV_OK);
  const std::wstring longKey = std::wstring(700000, L'k') + L".v";
  EXPECT_EQ(setPluginMetric<int>(longKey.c_str(), 1), KV_E_FILE_TOO_LARGE);
  EXPECT_EQ(store->close(), KV_OK);
  EXPECT_LE(fs::file_size(file()), kMaxMetricsFileBytes);
  EXPECT_EQ(getPluginMetric<int>(L"configuration.other", -1, false), 5);
  EXPECT_EQ(getPluginMetric<int>(longKey.c_str(), -1, false), -1);
  EXPECT_FALSE(fs::exists(versionFolder("3.0") / "metrics.xml.bad"));
  EXPECT_TRUE(contains(oracle(), "nle_plugin/configuration/other @value 5"));
}

// A root name that Load cannot find again ('.' makes it a path) is refused before any file or
// folder is touched, so that a valid file of that name is never moved aside.
TEST_F(MetricsStoreTest, ARootNameThatCannotBeLoadedIsRefusedAtCreation) {
  const fs::path folder = scratch.path() / "home" / "Library" / "Application Support" / "Arvo" / "my.product" / "3.0";
  const std::string valid =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<my.product kvmetrics=\"1\" majorver=\"3\" minorver=\"0\"/>\n";
  put(folder / "metrics.xml", valid);
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_EQ(initPluginMetrics(L"my.product", 3, 0, L"metrics.xml", false, true), KV_E_INVALIDARG);
    EXPECT_EQ(initPluginMetrics(L"my:product", 3, 0, L"metrics.xml", false, true), KV_E_INVALIDARG);
    EXPECT_TRUE(pluginMetrics().expired());
    EXPECT_EQ(setPluginMetric<int>(L"a", 1), KV_E_NOT_INITIALIZED);
  }
  EXPECT_EQ(slurp(folder / "metrics.xml"), valid);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(folder.parent_path().parent_path() / "my:product"));
  std::shared_ptr<IPluginMetrics> own;
  EXPECT_EQ(openPrivatePluginMetrics(L"my.product", wide(folder), L"own.xml", L"my", 1, 0, true, own), KV_E_INVALIDARG);
  EXPECT_FALSE(own);
  EXPECT_FALSE(fs::exists(folder / "own.xml"));
  const auto object = std::make_shared<PluginMetrics>(nullptr);
  EXPECT_EQ(object->Init(L"my.product", wide(folder), L"metrics.xml", L"my", 3, 0, true, false), KV_E_INVALIDARG);
  EXPECT_EQ(slurp(folder / "metrics.xml"), valid);
  // Blanks are removed from the product name for the root name, as before.
  ASSERT_EQ(initPluginMetrics(L"my product", 3, 0, L"metrics.xml", false, false), KV_OK);
  EXPECT_EQ(setPluginMetric<int>(L"a", 1), KV_OK);
}

TEST_F(MetricsStoreTest, ReadsAndWritesByPath) {
  ASSERT_EQ(init(), KV_OK);
  std::string before = slurp(file());
  EXPECT_TRUE(getPluginMetric<bool>(L"configuration.hideNote", true, false));
  EXPECT_EQ(slurp(file()), before);  // nothing saved
  EXPECT_TRUE(getPluginMetric<bool>(L"configuration.hideNote", true, true));
  pt::wptree tree = onDisk();
  EXPECT_EQ(attr(tree, L"nle_plugin.configuration", L"key"), L"1");
  EXPECT_EQ(attr(tree, L"nle_plugin.configuration.hideNote", L"type"), L"5");
  EXPECT_EQ(attr(tree, L"nle_plugin.configuration.hideNote", L"value"), L"true");
  EXPECT_EQ(attr(tree, L"nle_plugin.configuration.hideNote", L"default"), L"true");

  EXPECT_EQ(setPluginMetric<int>(L"a.b", 7), KV_OK);
  tree = onDisk();
  EXPECT_EQ(attr(tree, L"nle_plugin.a", L"key"), L"1");
  EXPECT_EQ(attr(tree, L"nle_plugin.a.b", L"type"), L"1");
  EXPECT_EQ(attr(tree, L"nle_plugin.a.b", L"value"), L"7");
  EXPECT_EQ(attr(tree, L"nle_plugin.a.b", L"default"), kAbsent);
  EXPECT_EQ(setPluginMetric<int>(L"a.c", 7, boost::optional<int>(3)), KV_OK);
  EXPECT_EQ(setPluginMetric<int>(L"a.c", 8, boost::optional<int>(4)), KV_OK);  // default only the first time
  tree = onDisk();
  EXPECT_EQ(attr(tree, L"nle_plugin.a.c", L"value"), L"8");
  EXPECT_EQ(attr(tree, L"nle_plugin.a.c", L"default"), L"3");
  EXPECT_EQ(setPluginMetric<String>(L"top", L"v"), KV_OK);  // a metric of the root element
  EXPECT_EQ(attr(onDisk(), L"nle_plugin.top", L"default"), L"v");
  EXPECT_EQ(getPluginMetric<long long>(L"x.y.z", 5, true), 5);
  EXPECT_EQ(attr(onDisk(), L"nle_plugin.x.y.z", L"type"), L"6");

  // Attributes.
  EXPECT_EQ(getPluginMetricAttribute<String>(L"a.b", L"absent", L"dflt"), L"");
  EXPECT_TRUE(setPluginMetricAttribute<String>(L"a.b", L"desc", L"about b"));
  EXPECT_EQ(getPluginMetricAttribute<String>(L"a.b", L"desc", L""), L"about b");
  EXPECT_TRUE(setPluginMetricAttribute<int>(L"a.b", L"level", 4));
  EXPECT_EQ(getPluginMetricAttribute<int>(L"a.b", L"level", 0), 4);
  EXPECT_TRUE(setPluginMetricAttribute<bool>(L"a.b", L"on", true));
  EXPECT_TRUE(getPluginMetricAttribute<bool>(L"a.b", L"on", false));
  EXPECT_FALSE(setPluginMetricAttribute<int>(L"", L"level", 1));
  EXPECT_FALSE(setPluginMetricAttribute<int>(L"a.b", L"type", 1));
  EXPECT_EQ(getPluginMetricAttribute<int>(L"a.b", L"type", 0), 1);

  // Deleting.
  deletePluginMetric(L"a.b");
  EXPECT_FALSE(has(onDisk(), L"nle_plugin.a.b"));
  EXPECT_TRUE(has(onDisk(), L"nle_plugin.a.c"));
  before = slurp(file());
  deletePluginMetric(L"nothing.here");
  EXPECT_EQ(slurp(file()), before);
  deletePluginMetric(L"a");  // no metric of that name: the key goes
  EXPECT_FALSE(has(onDisk(), L"nle_plugin.a"));

  // Strings longer than the read buffer are not cut: they read as the default.
  const String longText(1500, L'x');
  EXPECT_EQ(setPluginMetric<String>(L"long", longText), KV_OK);
  EXPECT_EQ(getPluginMetric<String>(L"long", L"dflt", false), L"dflt");
}

TEST_F(MetricsStoreTest, EverythingAnswersItsDefaultWithoutAStore) {
  EXPECT_EQ(getPluginMetric<int>(L"a.b", 4, true), 4);
  EXPECT_EQ(getPluginMetric<String>(L"a", L"d", true), L"d");
  EXPECT_EQ(setPluginMetric<int>(L"a", 1), KV_E_NOT_INITIALIZED);
  EXPECT_EQ(getPluginMetricAttribute<bool>(L"a", L"x", true), true);
  EXPECT_FALSE(setPluginMetricAttribute<int>(L"a", L"x", 1));
  deletePluginMetric(L"a");
  EXPECT_FALSE(fs::exists(scratch.path() / "home" / "Library"));

  // A folder that cannot be made: no store.
  put(scratch.path() / "home" / "Library" / "Application Support" / "Arvo", "a file in the way");
  EXPECT_EQ(init(), KV_E_CANT_CREATE);
  EXPECT_TRUE(pluginMetrics().expired());
}

TEST_F(MetricsStoreTest, AFailedSaveIsReportedAndLaterSavesWork) {
  ASSERT_EQ(init(), KV_OK);
  // An observer runs inside the access: it puts a non-empty folder where the file should go.
  bool block = false;
  auto connection = pluginMetrics().lock()->addObserver([&](std::shared_ptr<IPluginMetrics>, String&) {
    if (!block) return;
    std::error_code ignored;
    fs::remove(file(), ignored);
    fs::create_directories(file() / "in the way", ignored);
  });
  block = true;
  EXPECT_EQ(setPluginMetric<int>(L"lost", 1), KV_E_UNEXPECTED);
  block = false;
  fs::remove_all(file());
  put(file(), "<nle_plugin kvmetrics=\"1\" majorver=\"3\" minorver=\"0\"/>");
  EXPECT_EQ(setPluginMetric<int>(L"kept", 2), KV_OK);
  EXPECT_EQ(getPluginMetric<int>(L"kept", 0, false), 2);
  EXPECT_EQ(getPluginMetric<int>(L"lost", 0, false), 0);
  block = true;
  EXPECT_FALSE(setPluginMetricAttribute<int>(L"kept", L"level", 1));
  block = false;
  fs::remove_all(file());
  put(file(), "<nle_plugin kvmetrics=\"1\" majorver=\"3\" minorver=\"0\"/>");
  EXPECT_TRUE(setPluginMetricAttribute<int>(L"kept", L"level", 1));
}

TEST_F(MetricsStoreTest, PrivateStoresUseOtherFiles) {
  std::shared_ptr<IPluginMetrics> own;
  const String folder = wide(scratch.path() / "own");
  EXPECT_EQ(openPrivatePluginMetrics(L"own", folder, L"metrics.xml", L"own", 1, 2, true, own), KV_E_INVALIDARG);
  ASSERT_EQ(openPrivatePluginMetrics(L"own", folder, L"own.xml", L"own", 1, 2, true, own), KV_OK);
  ASSERT_TRUE(own);
  ASSERT_EQ(own->open(), KV_OK);
  own->setMetric<int>(L"n", 3);
  EXPECT_EQ(own->close(), KV_OK);
  const pt::wptree tree = readXml(scratch.path() / "own" / "own.xml");
  EXPECT_EQ(attr(tree, L"own", L"minorver"), L"2");
  EXPECT_EQ(attr(tree, L"own.n", L"value"), L"3");
  EXPECT_TRUE(pluginMetrics().expired());
}

TEST_F(MetricsStoreTest, TwoProcessesWritingAtOnceLoseNothing) {
  ASSERT_EQ(init(), KV_OK);
  cleanUpPluginMetrics();
  // A thousand settings each, 25 to an access: eighty reads, changes and writes of one file racing
  // each other.
  constexpr int kCount = 1000;
  const pid_t first = spawn({VOP_METRICS_WRITER, "first", std::to_string(kCount), "25"});
  const pid_t second = spawn({VOP_METRICS_WRITER, "second", std::to_string(kCount), "25"});
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  EXPECT_EQ(waitFor(first), 0);
  EXPECT_EQ(waitFor(second), 0);

  EXPECT_EQ(envtest::runProgram({"xmllint", "--noout", file().string()}).exitCode, 0);
  const pt::wptree tree = onDisk();
  for (const wchar_t* key : {L"first", L"second"}) {
    const std::wstring base = std::wstring(L"nle_plugin.") + key;
    EXPECT_EQ(attr(tree, base + L".last", L"value"), std::to_wstring(kCount - 1)) << key;
    int wrong = 0;
    for (int i = 0; i < kCount; ++i)
      if (attr(tree, base + L".k" + std::to_wstring(i), L"value") != std::to_wstring(3 * i + 1)) ++wrong;
    EXPECT_EQ(wrong, 0) << key;
  }
  for (const auto& entry : fs::directory_iterator(versionFolder("3.0")))
    EXPECT_TRUE(entry.path().filename() == "metrics.xml" || entry.path().filename() == "metrics.xml.lock")
        << entry.path();
}
