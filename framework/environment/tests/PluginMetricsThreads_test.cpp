// The settings store shared by several threads, and settings files that are symbolic links or
// read-only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "EnvTestSupport.h"
#include "MetricsTestSupport.h"
#include "zenoth/module/PluginMetrics.h"
#include "zenoth/module/PluginMetricsStore.h"

namespace fs = std::filesystem;
using namespace metricstest;
using namespace zenoth::module;

namespace {

using String = _KvString<wchar_t>;

class MetricsThreadsTest : public ::testing::Test {
 protected:
  void TearDown() override { cleanUpPluginMetrics(); }
  fs::path folder() const {
    return scratch.path() / "home" / "Library" / "Application Support" / "Arvo" / "nle_plugin" / "3.0";
  }
  fs::path file() const { return folder() / "metrics.xml"; }
  static KvResult init() { return initPluginMetrics(L"nle_plugin", 3, 0, L"metrics.xml", false, false); }
  envtest::ScratchFolder scratch;
};

std::wstring key(const char* group, int i) { return utf8ToWstring(std::string(group) + ".v" + std::to_string(i)); }

TEST_F(MetricsThreadsTest, TwoThreadsWritingWhileOneHoldsAnAccessOpenLoseNothing) {
  ASSERT_EQ(init(), KV_OK);
  constexpr int kValues = 40;
  std::atomic<bool> holding{false};
  std::thread holder([&] {
    const auto store = pluginMetrics().lock();
    ASSERT_EQ(store->open(), KV_OK);
    holding = true;
    for (int i = 0; i < kValues; ++i) {
      EXPECT_EQ(setPluginMetric<int>(key("held", i).c_str(), i), KV_OK);  // joins the access held
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_EQ(store->close(), KV_OK);
  });
  std::thread writer([&] {
    while (!holding) std::this_thread::yield();
    for (int i = 0; i < kValues; ++i) {
      EXPECT_EQ(setPluginMetric<int>(key("other", i).c_str(), 1000 + i), KV_OK);
      EXPECT_GE(getPluginMetric<int>(key("other", i).c_str(), -1, false), 1000 + i);
    }
  });
  std::thread reader([&] {
    for (int i = 0; i < kValues; ++i) {
      const int value = getPluginMetric<int>(key("held", i).c_str(), -1, false);
      EXPECT_TRUE(value == -1 || value == i);
    }
  });
  holder.join();
  writer.join();
  reader.join();
  const pt::wptree disk = readXml(file());
  for (int i = 0; i < kValues; ++i) {
    EXPECT_EQ(attr(disk, L"nle_plugin.held.v" + std::to_wstring(i), L"value"), std::to_wstring(i));
    EXPECT_EQ(attr(disk, L"nle_plugin.other.v" + std::to_wstring(i), L"value"), std::to_wstring(1000 + i));
  }
}

// Another process's access: the flock on "<file>.lock" through a descriptor of its own, and the
// holder's read-modify-write, which saves what it read before the other write.
class ForeignAccess {
 public:
  explicit ForeignAccess(const fs::path& file) : m_file(file) {
    m_fd = ::open((file.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(m_fd, 0);
    // Taken within a bounded wait, or the test fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool locked = false;
    while (!(locked = ::flock(m_fd, LOCK_EX | LOCK_NB) == 0) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(locked) << "the lock was still held elsewhere after 10 s";
    m_read = slurp(file);
  }
  ~ForeignAccess() { release(); }
  // Saves the copy it read (the whole file replaced) and lets the lock go.
  void saveAndRelease() {
    put(m_file.string() + ".holder", m_read);
    fs::rename(m_file.string() + ".holder", m_file);
    release();
  }
  void release() {
    if (m_fd < 0) return;
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
  }
  const std::string& read() const { return m_read; }

 private:
  fs::path m_file;
  int m_fd = -1;
  std::string m_read;
};

struct LockedWrite {
  const char* name;
  std::function<KvResult(PluginMetrics&, int)> write;  // writes the value of late.value
};

const LockedWrite kLockedWrites[] = {
    {"path function", [](PluginMetrics&, int v) { return setPluginMetric<int>(L"late.value", v); }},
    {"sub-key call", [](PluginMetrics& s, int v) { return s.setMetricKey<int>(L"late", L"value", v, 0); }},
    {"explicit access",
     [](PluginMetrics& s, int v) {
       if (const KvResult opened = s.open(); KvFailed(opened)) return opened;
       const KvResult set = setPluginMetric<int>(L"late.value", v);  // joins the access
       const KvResult closed = s.close();
       return KvFailed(set) ? set : closed;
     }},
};

// A write that cannot have the lock in time answers a failure and changes nothing; nothing
// answered 0 is lost to the holder's save.
TEST_F(MetricsThreadsTest, AWriteWhileAnotherAccessHoldsTheLockPastTheWaitFailsAndChangesNothing) {
  ASSERT_EQ(init(), KV_OK);
  ASSERT_EQ(setPluginMetric<int>(L"kept.value", 1), KV_OK);
  auto& store = static_cast<PluginMetrics&>(*pluginMetrics().lock());
  store.setLockWait(100);
  for (const LockedWrite& row : kLockedWrites) {
    SCOPED_TRACE(row.name);
    {
      ForeignAccess holder(file());
      EXPECT_EQ(row.write(store, 5), KV_E_BUSY);
      EXPECT_EQ(slurp(file()), holder.read());
      holder.saveAndRelease();
    }
    EXPECT_EQ(getPluginMetric<int>(L"late.value", -1, false), -1);
    EXPECT_EQ(attr(readXml(file()), L"nle_plugin.late.value", L"value"), kAbsent);
    EXPECT_EQ(getPluginMetric<int>(L"kept.value", -1, false), 1);
  }
  // Once the lock is free again the same writes land.
  for (const LockedWrite& row : kLockedWrites) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(row.write(store, 6), KV_OK);
    EXPECT_EQ(attr(readXml(file()), L"nle_plugin.late.value", L"value"), L"6");
    ASSERT_EQ(setPluginMetric<int>(L"late.value", -1), KV_OK);
  }
}

// A file that went away is taken from the older version under the lock only: while another access
// holds it nothing is copied, and once it is free the older settings come back.
TEST_F(MetricsThreadsTest, AFileSetUpAgainFromAnOlderVersionWaitsForTheLock) {
  ASSERT_EQ(init(), KV_OK);
  const fs::path older = folder().parent_path() / "2.0";
  fs::create_directories(older);
  put(older / "metrics.xml", "<nle_plugin kvmetrics=\"1\"><old value=\"4\"/></nle_plugin>");
  auto& store = static_cast<PluginMetrics&>(*pluginMetrics().lock());
  store.setLockWait(100);
  fs::remove(file());
  {
    ForeignAccess holder(file());
    EXPECT_EQ(getPluginMetric<int>(L"old", -1, false), -1);
    EXPECT_FALSE(fs::exists(file()));
  }
  EXPECT_EQ(getPluginMetric<int>(L"old", -1, false), 4);
  EXPECT_EQ(attr(readXml(file()), L"nle_plugin.old", L"value"), L"4");
}

// A write that gets the lock within the wait waits for the holder's save and lands after it.
TEST_F(MetricsThreadsTest, AWriteWaitingForTheLockLandsAfterTheHoldersSave) {
  ASSERT_EQ(init(), KV_OK);
  auto& store = static_cast<PluginMetrics&>(*pluginMetrics().lock());
  for (const LockedWrite& row : kLockedWrites) {
    SCOPED_TRACE(row.name);
    ForeignAccess holder(file());
    std::atomic<bool> started{false};
    KvResult answer = KV_E_UNEXPECTED;
    std::thread writer([&] {
      started = true;
      answer = row.write(store, 7);
    });
    while (!started) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    holder.saveAndRelease();
    writer.join();
    EXPECT_EQ(answer, KV_OK);
    EXPECT_EQ(attr(readXml(file()), L"nle_plugin.late.value", L"value"), L"7");
    ASSERT_EQ(setPluginMetric<int>(L"late.value", -1), KV_OK);
  }
}

TEST_F(MetricsThreadsTest, OnlyTheThreadHoldingTheAccessMayCloseIt) {
  ASSERT_EQ(init(), KV_OK);
  const auto store = pluginMetrics().lock();
  ASSERT_EQ(store->open(), KV_OK);
  KvResult closedElsewhere = KV_OK;
  std::thread([&] { closedElsewhere = store->close(); }).join();
  EXPECT_EQ(closedElsewhere, KV_E_UNEXPECTED);
  EXPECT_EQ(store->close(), KV_OK);
  EXPECT_EQ(store->close(), KV_E_UNEXPECTED);  // nothing open any more
}

TEST_F(MetricsThreadsTest, TheProcessWideStoreIsReplacedWhileOthersReadIt) {
  ASSERT_EQ(init(), KV_OK);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      if (const auto store = pluginMetrics().lock()) {
        EXPECT_NE(store->keyname(), nullptr);
      }
      getPluginMetric<int>(L"a.b", 0, false);
    }
  });
  for (int i = 0; i < 20; ++i) {
    cleanUpPluginMetrics();
    EXPECT_EQ(init(), KV_OK);
    EXPECT_EQ(setPluginMetric<int>(L"a.b", i), KV_OK);
  }
  done = true;
  reader.join();
  EXPECT_EQ(getPluginMetric<int>(L"a.b", -1, false), 19);
}

// No writer follows a link at the settings file's name: the link and the file it leads to stay as
// they are, and the settings live in memory for the session.
TEST_F(MetricsThreadsTest, ASymbolicLinkAtTheSettingsFilesNameIsNotWrittenThrough) {
  const fs::path real = scratch.path() / "elsewhere" / "settings.xml";
  ASSERT_EQ(init(), KV_OK);
  cleanUpPluginMetrics();
  fs::create_directories(real.parent_path());
  fs::rename(file(), real);
  const std::string before = slurp(real);
  fs::create_symlink(fs::relative(real, folder()), file());
  ASSERT_EQ(init(), KV_OK);
  EXPECT_EQ(setPluginMetric<int>(L"linked.value", 7), KV_OK);
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(slurp(real), before);
  EXPECT_EQ(getPluginMetric<int>(L"linked.value", 0, false), 7);
}

TEST_F(MetricsThreadsTest, AReadOnlySettingsFileIsReportedNotReplaced) {
  ASSERT_EQ(init(), KV_OK);
  EXPECT_EQ(setPluginMetric<int>(L"kept.value", 1), KV_OK);
  const std::string before = slurp(file());
  struct stat old {};
  ASSERT_EQ(::stat(file().c_str(), &old), 0);
  fs::permissions(file(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(setPluginMetric<int>(L"kept.value", 2), KV_E_READ_ONLY);
  struct stat now {};
  ASSERT_EQ(::stat(file().c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, old.st_ino);
  EXPECT_EQ(now.st_mode & 07777, 0444u);
  EXPECT_EQ(slurp(file()), before);
  EXPECT_EQ(getPluginMetric<int>(L"kept.value", 0, false), 1);
  fs::permissions(file(), fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(setPluginMetric<int>(L"kept.value", 3), KV_OK);
}

}  // namespace
