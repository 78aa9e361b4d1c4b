/*
 * Checks the manager that shares one folder watcher among several registrations and files contexts
 * by volume. A registration returns a handle, which owns the subscription; changes then arrive on
 * a worker thread through the callback, and a call with a sender but no change list marks the end
 * of a watcher. Most tests build their own manager, so they can stop or destroy it freely. The
 * last two use the process-wide instance, whose termination cannot be undone, so that step runs in
 * a child process.
 */
#include "kv/KvFileSystemManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "TestSupport.h"
#include "kv/KvSystem.h"
#include "kv/KvVolume.h"

using namespace KvFileSystem;

namespace {

_KvString<wchar_t> wide(const std::filesystem::path& p) { return utf8ToWstring(p.string()); }

// Polls about once a millisecond and gives up after 5000 tries, so at least five seconds pass
// before it returns false. The condition is run again and again and should have no side effects.
template <class F>
bool eventually(F condition) {
  for (int i = 0; i < 5000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Counts the change records that reach a callback.
struct Counter {
  // Atomic because the callback runs on a watcher's thread while the test reads the counts.
  std::atomic<int> records{0};
  std::atomic<int> ends{0};
  // The callback keeps a bare pointer to this counter, so the counter must outlive every
  // subscription made with it. Tests declare the handles after the counter: they are destroyed
  // first and let go of their subscriptions. A call with neither sender nor changes is not
  // counted.
  ChangeCallback callback() {
    return [this](std::shared_ptr<IWatchFolder> sender, ChangeList changes) {
      if (changes)
        records += static_cast<int>(changes->size());
      else if (sender)
        ++ends;
    };
  }
};

}  // namespace

TEST(KvFileSystemManager, SharesOneWatcherPerFolder) {
  kvtest::ScratchFolder scratch;
  auto manager = std::make_shared<KvFileSystemManager>();
  Counter first, second;
  ConnectionHandle a, b;
  ASSERT_EQ(manager->addWatchFolder(wide(scratch.path()), first.callback(), a), KV_OK);
  // Taken after the first registration, so the first worker is already included and an equal count
  // later means that the second registration started none.
  const int threads = KvSystem::GetCurrentThreadCount();
  ASSERT_EQ(manager->addWatchFolder(wide(scratch.path()), second.callback(), b), KV_OK);
  EXPECT_EQ(manager->watcherCount(), 1u);
  EXPECT_EQ(KvSystem::GetCurrentThreadCount(), threads);  // no new worker
  EXPECT_NE(a, b);
  EXPECT_TRUE(manager->isWatchingFolder(a));
  EXPECT_TRUE(manager->isWatchingFolder(b));

  // Removing one registration keeps the watcher for the other.
  manager->removeWatchFolder(a);
  EXPECT_FALSE(a);
  EXPECT_EQ(manager->watcherCount(), 1u);
  EXPECT_TRUE(manager->isWatchingFolder(b));

  // Removing the last one stops it, and the registry forgets it.
  const ConnectionHandle old = b;
  manager->removeWatchFolder(b);
  EXPECT_EQ(manager->watcherCount(), 0u);
  EXPECT_FALSE(manager->isWatchingFolder(old));
  EXPECT_EQ(second.records, 0);
}

TEST(KvFileSystemManager, RefusesWhatIsNoFolder) {
  kvtest::ScratchFolder scratch;
  std::ofstream(scratch.path() / "file") << "x";
  auto manager = std::make_shared<KvFileSystemManager>();
  Counter counter;
  // Starts as a non-null pointer to something the manager never issued, so the checks below also
  // cover a handle unknown to it.
  ConnectionHandle handle = std::make_shared<int>(1);
  EXPECT_EQ(manager->addWatchFolder(wide(scratch.path() / "file"), counter.callback(), handle), KV_E_FAIL);
  EXPECT_EQ(manager->addWatchFolder(wide(scratch.path() / "missing"), counter.callback(), handle), KV_E_FAIL);
  EXPECT_EQ(manager->watcherCount(), 0u);
  EXPECT_FALSE(manager->isWatchingFolder(handle));
  EXPECT_FALSE(manager->isWatchingFolder(nullptr));
  manager->removeWatchFolder(handle);  // nothing registered: only empties the handle
  EXPECT_FALSE(handle);
}

TEST(KvFileSystemManager, StopWatchingFolderMatchesWholeElements) {
  kvtest::ScratchFolder scratch;
  const auto root = scratch.path() / "x";
  for (const char* folder : {"a/b/c", "a/bc"}) std::filesystem::create_directories(root / folder);
  auto manager = std::make_shared<KvFileSystemManager>();
  Counter counter;
  // One handle for each folder: stopping "a/b" has to end ab and abc, and leave the parent a and
  // the sibling abc2 running.
  ConnectionHandle a, ab, abc, abc2;
  ASSERT_EQ(manager->addWatchFolder(wide(root / "a"), counter.callback(), a), KV_OK);
  ASSERT_EQ(manager->addWatchFolder(wide(root / "a/b"), counter.callback(), ab), KV_OK);
  ASSERT_EQ(manager->addWatchFolder(wide(root / "a/b/c"), counter.callback(), abc), KV_OK);
  ASSERT_EQ(manager->addWatchFolder(wide(root / "a/bc"), counter.callback(), abc2), KV_OK);
  ASSERT_EQ(manager->watcherCount(), 4u);

  manager->stopWatchingFolder(wide(root / "a/b") + L"/");  // a trailing separator changes nothing
  EXPECT_TRUE(manager->isWatchingFolder(a));
  EXPECT_FALSE(manager->isWatchingFolder(ab));
  EXPECT_FALSE(manager->isWatchingFolder(abc));
  EXPECT_TRUE(manager->isWatchingFolder(abc2));  // /a/bc is not beneath /a/b
  EXPECT_EQ(manager->watcherCount(), 2u);
  // Read without waiting, so stopWatchingFolder has to deliver the end calls before it returns.
  EXPECT_EQ(counter.ends, 2);  // each stopped worker said so

  // By mount point: every watcher on the volume stops.
  _KvString<wchar_t> mountPoint;
  getVolumeMountPoint(wide(root), mountPoint);
  manager->stopWatchingMountPoint(L"/no/such/mount");
  EXPECT_EQ(manager->watcherCount(), 2u);
  manager->stopWatchingMountPoint(mountPoint);
  EXPECT_EQ(manager->watcherCount(), 0u);
  EXPECT_FALSE(manager->isWatchingFolder(a));

  // A stopped folder can be watched again: a new watcher replaces the stopped one.
  ConnectionHandle again;
  EXPECT_EQ(manager->addWatchFolder(wide(root / "a"), counter.callback(), again), KV_OK);
  EXPECT_TRUE(manager->isWatchingFolder(again));
  EXPECT_EQ(manager->watcherCount(), 1u);
}

TEST(KvFileSystemManager, ReportsChangesOfTheFolder) {
  kvtest::ScratchFolder scratch;
  auto manager = std::make_shared<KvFileSystemManager>();
  Counter counter;
  ConnectionHandle handle;
  ASSERT_EQ(manager->addWatchFolder(wide(scratch.path()), counter.callback(), handle), KV_OK);
  // Written right after registration with no pause, so watching must already be in effect when
  // addWatchFolder returns.
  std::ofstream(scratch.path() / "new") << "x";
  // Told at once, not after the manager's interval (the events of one write may come apart).
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(eventually([&] { return counter.records >= 1; }));
  // The wait above allows some five seconds, so a late report passes there and fails here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  manager->removeWatchFolder(handle);
}

TEST(KvFileSystemManager, MountPointContexts) {
  auto manager = std::make_shared<KvFileSystemManager>();
  auto first = std::make_shared<int>(1), second = std::make_shared<int>(2);
  EXPECT_EQ(manager->addMountPointContext(L"mem://server/a/b", first, 6, false), KV_OK);
  EXPECT_EQ(manager->addMountPointContext(L"mem://server/other", second, 6, false), KV_E_EXISTS);  // same volume

  std::shared_ptr<void> context;
  int kind = 0;
  EXPECT_EQ(manager->getMountPointContext(L"mem://server/", context, kind), KV_OK);
  EXPECT_EQ(context, first);
  EXPECT_EQ(kind, 6);
  // With true as the last argument an existing entry is replaced, context and kind together; with
  // false it is kept and KV_E_EXISTS comes back.
  EXPECT_EQ(manager->addMountPointContext(L"mem://server/", second, 7, true), KV_OK);
  EXPECT_EQ(manager->getMountPointContext(L"mem://server/x", context, kind), KV_OK);
  EXPECT_EQ(context, second);
  EXPECT_EQ(kind, 7);

  EXPECT_EQ(manager->getMountPointContext(L"mem://elsewhere/", context, kind), KV_E_NOT_FOUND);
  EXPECT_EQ(manager->removeMountPointContext(L"mem://elsewhere/"), KV_E_NOT_FOUND);
  EXPECT_EQ(manager->removeMountPointContext(L"mem://server/y"), KV_OK);
  EXPECT_EQ(manager->getMountPointContext(L"mem://server/", context, kind), KV_E_NOT_FOUND);

  // Local paths are filed under the mount point of their volume.
  EXPECT_EQ(manager->addMountPointContext(L"/", first, 1, false), KV_OK);
  _KvString<wchar_t> mountPoint;
  getVolumeMountPoint(L"/usr", mountPoint);
  // If /usr is a volume of its own, the entry for "/" does not cover it. The expected result
  // therefore depends on how the machine is mounted.
  EXPECT_EQ(manager->getMountPointContext(L"/usr", context, kind), mountPoint == L"/" ? KV_OK : KV_E_NOT_FOUND);
}

TEST(KvFileSystemManager, TerminationRefusesWork) {
  kvtest::ScratchFolder scratch;
  auto manager = std::make_shared<KvFileSystemManager>();
  std::vector<std::pair<bool, bool>> heard;  // (sender present, payload)
  auto observer = manager->addObserver(
      [&](std::shared_ptr<KvFileSystemManager> sender, bool value) { heard.emplace_back(sender != nullptr, value); },
      0);
  Counter counter;
  ConnectionHandle handle;
  ASSERT_EQ(manager->addWatchFolder(wide(scratch.path()), counter.callback(), handle), KV_OK);

  manager->setTerminate();
  // The second call must be silent: observers hear of termination once, hence a single entry in
  // heard.
  manager->setTerminate();
  EXPECT_TRUE(manager->getTerminate());
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0], std::make_pair(true, true));

  ConnectionHandle refused;
  EXPECT_EQ(manager->addWatchFolder(wide(scratch.path()), counter.callback(), refused), KV_E_FAIL);
  // The answer is false as soon as termination is set, although the watcher itself is still
  // running, as the count of ends further down shows.
  EXPECT_FALSE(manager->isWatchingFolder(handle));
  std::shared_ptr<void> context;
  int kind = 0;
  EXPECT_EQ(manager->addMountPointContext(L"mem://s/", context, 6, false), KV_E_FAIL);
  EXPECT_EQ(manager->getMountPointContext(L"mem://s/", context, kind), KV_E_FAIL);
  EXPECT_EQ(manager->removeMountPointContext(L"mem://s/"), KV_E_FAIL);
  // Keeps the subscription alive once removeWatchFolder has emptied handle. Without this copy the
  // callback would be gone before the manager is destroyed, and the final end call could not be
  // counted.
  const ConnectionHandle subscription = handle;  // the handle owns the subscription
  manager->removeWatchFolder(handle);
  EXPECT_FALSE(handle);

  // Running watchers stop when the manager goes.
  EXPECT_EQ(counter.ends, 0);
  // Destroying the manager stops the worker and delivers its end call before reset returns, so the
  // count is read at once. Observers are told again, this time with a null sender, since no shared
  // pointer to a dying object can be given out.
  manager.reset();
  EXPECT_EQ(counter.ends, 1);
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[1], std::make_pair(false, true));
}

TEST(KvFileSystemManagerDeathTest, ProcessWideInstanceEndsForGood) {
  // This style runs the test binary afresh for the child and does not merely fork, which matters
  // when other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child cannot report through EXPECT macros, so the results are folded into one flag and
  // passed back as the exit code. The empty pattern accepts whatever is printed.
  EXPECT_EXIT(
      {
        const bool working = getManagerInstance() != nullptr && !getTerminateFlag();
        setTerminateFlag();
        ConnectionHandle handle;
        const bool refused = addWatchFolder(
                                 L"/", [](std::shared_ptr<IWatchFolder>, ChangeList) {}, handle) == KV_E_FAIL;
        std::shared_ptr<void> context;
        int kind = 0;
        const bool ok = working && getManagerInstance() == nullptr && getTerminateFlag() && refused &&
                        !isWatchingFolder(handle) && getMountPointContext(L"/", context, kind) == KV_E_FAIL &&
                        addMountPointContext(L"/", context, 6, false) == KV_E_FAIL;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(KvFileSystemManager, ProcessWideFreeFunctions) {
  kvtest::ScratchFolder scratch;
  ASSERT_TRUE(getManagerInstance());
  EXPECT_EQ(getManagerInstance(), getManagerInstance());
  EXPECT_FALSE(getTerminateFlag());
  Counter counter;
  ConnectionHandle handle;
  ASSERT_EQ(addWatchFolder(wide(scratch.path()), counter.callback(), handle), KV_OK);
  EXPECT_TRUE(isWatchingFolder(handle));
  // Names the parent folder, so the watcher is stopped for lying beneath it, not for an exact
  // match. The handle stays set until removeWatchFolder empties it.
  stopWatchingFolder(wide(scratch.path().parent_path()));
  EXPECT_FALSE(isWatchingFolder(handle));
  removeWatchFolder(handle);
  EXPECT_FALSE(handle);
  stopWatchingMountPoint(L"/");
}
