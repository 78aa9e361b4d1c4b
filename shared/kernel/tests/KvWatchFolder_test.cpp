#include "kv/KvWatchFolder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "kv/KvVolume.h"

using namespace KvFileSystem;

namespace {

_KvString<wchar_t> wide(const std::filesystem::path& p) { return utf8ToWstring(p.string()); }

template <class F>
bool eventually(F condition) {
  for (int i = 0; i < 10000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// What the observers heard, in order.
struct Journal {
  std::mutex lock;
  std::vector<ChangeList> lists;  // one per change notification
  int ends = 0;                   // (watcher, null)
  int destroyed = 0;              // (null, null)
  std::vector<std::string> order;

  ChangeCallback callback() {
    return [this](std::shared_ptr<IWatchFolder> sender, ChangeList changes) {
      std::lock_guard<std::mutex> hold(lock);
      if (changes) {
        lists.push_back(changes);
        order.push_back("change");
      } else if (sender) {
        ++ends;
        order.push_back("end");
      } else {
        ++destroyed;
        order.push_back("destroyed");
      }
    };
  }
  std::size_t changeCount() {
    std::lock_guard<std::mutex> hold(lock);
    return lists.size();
  }
  int endCount() {
    std::lock_guard<std::mutex> hold(lock);
    return ends;
  }
};

void run(const std::vector<std::string>& argv) { ASSERT_EQ(kvtest::runProgram(argv).exitCode, 0) << argv[0]; }

}  // namespace

TEST(KvWatchFolder, SetUpErrors) {
  kvtest::ScratchFolder scratch;
  std::ofstream(scratch.path() / "file") << "x";
  auto watcher = std::make_shared<WatchFolder>();
  _KvString<wchar_t> text;
  int interval = 0;

  EXPECT_EQ(watcher->startWatch(), KV_E_NOT_INITIALIZED);
  EXPECT_EQ(watcher->getMountPoint(text), KV_E_NOT_INITIALIZED);
  EXPECT_EQ(watcher->initWatch(wide(scratch.path() / "file"), 500), KV_E_WATCH_SETUP);
  EXPECT_EQ(watcher->initWatch(wide(scratch.path() / "missing"), 500), KV_E_WATCH_SETUP);
  EXPECT_EQ(watcher->initWatch(L"", 500), KV_E_WATCH_SETUP);
  EXPECT_EQ(watcher->startWatch(), KV_E_NOT_INITIALIZED);

  // Zero and negative intervals keep the default.
  EXPECT_EQ(watcher->initWatch(wide(scratch.path()), 0), KV_OK);
  watcher->getWatchInfo(text, interval);
  EXPECT_EQ(text, wide(scratch.path()));
  EXPECT_EQ(interval, kDefaultWatchIntervalMs);
  EXPECT_EQ(watcher->initWatch(wide(scratch.path()), 500), KV_E_BUSY);

  auto other = std::make_shared<WatchFolder>();
  EXPECT_EQ(other->initWatch(wide(scratch.path()), -5), KV_OK);
  other->getWatchInfo(text, interval);
  EXPECT_EQ(interval, kDefaultWatchIntervalMs);
  EXPECT_EQ(other->setInterval(-1), KV_E_WATCH_SETUP);
  EXPECT_EQ(other->setInterval(0), KV_OK);
  other->getWatchInfo(text, interval);
  EXPECT_EQ(interval, 0);
  EXPECT_EQ(other->setInterval(500), KV_OK);
  other->getWatchInfo(text, interval);
  EXPECT_EQ(interval, 500);

  _KvString<wchar_t> expected;
  getVolumeMountPoint(wide(scratch.path()), expected);
  EXPECT_EQ(other->getMountPoint(text), KV_OK);
  EXPECT_EQ(text, expected);

  // Never started: a stop with wait closes the descriptors, and the watcher cannot start.
  EXPECT_TRUE(other->isStopped());
  EXPECT_EQ(other->stopWatch(true), KV_OK);
  EXPECT_EQ(other->startWatch(), KV_E_NOT_INITIALIZED);

  // A watcher that no shared pointer owns cannot run a worker.
  WatchFolder loose;
  ASSERT_EQ(loose.initWatch(wide(scratch.path()), 500), KV_OK);
  EXPECT_EQ(loose.startWatch(), KV_E_THREAD_START);
}

TEST(KvWatchFolder, ObserversAndStopping) {
  kvtest::ScratchFolder scratch;
  auto watcher = std::make_shared<WatchFolder>();
  ASSERT_EQ(watcher->initWatch(wide(scratch.path()), 50), KV_OK);
  Journal journal;
  ConnectionHandle first, second;
  // Not running yet: an observer that asks for a running watcher is refused.
  EXPECT_EQ(watcher->addObserver(journal.callback(), first, true), KV_E_FAIL);
  EXPECT_FALSE(first);
  ASSERT_EQ(watcher->startWatch(), KV_OK);
  EXPECT_EQ(watcher->startWatch(), KV_E_BUSY);
  // Running, but nobody observes it yet.
  EXPECT_EQ(watcher->addObserver(journal.callback(), first, true), KV_E_FAIL);
  EXPECT_TRUE(watcher->isStopped());
  ASSERT_EQ(watcher->addObserver(journal.callback(), first, false), KV_OK);
  EXPECT_FALSE(watcher->isStopped());
  ASSERT_EQ(watcher->addObserver(journal.callback(), second, true), KV_OK);

  watcher->removeObserver(first);
  EXPECT_FALSE(watcher->isStopped());
  // The last observer going ends the worker; its final notification reaches nobody.
  watcher->removeObserver(second);
  EXPECT_TRUE(watcher->isStopped());
  EXPECT_EQ(watcher->stopWatch(true), KV_OK);
  EXPECT_EQ(journal.endCount(), 0);
  EXPECT_EQ(watcher->startWatch(), KV_E_NOT_INITIALIZED);  // stopped for good
}

// A change is told at once, whatever the interval; changes that queue up meanwhile (here while
// an observer is still busy with the first) are told together as one record, empty path, kind 0.
TEST(KvWatchFolder, FirstChangeAtOnceQueuedChangesAsOne) {
  kvtest::ScratchFolder scratch;
  const auto folder = scratch.path() / "watched";
  std::filesystem::create_directory(folder);
  auto watcher = std::make_shared<WatchFolder>();
  ASSERT_EQ(watcher->initWatch(wide(folder), 10000), KV_OK);
  Journal journal;
  std::atomic<bool> release{false};
  ConnectionHandle handle, holding;
  ASSERT_EQ(watcher->addObserver(journal.callback(), handle, false), KV_OK);
  // Holds the worker inside the first notification until released.
  ASSERT_EQ(watcher->addObserver(
                [&](std::shared_ptr<IWatchFolder>, ChangeList changes) {
                  while (changes && !release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                },
                holding, false),
            KV_OK);
  ASSERT_EQ(watcher->startWatch(), KV_OK);

  const auto start = std::chrono::steady_clock::now();
  run({"touch", (folder / "a").string()});
  ASSERT_TRUE(eventually([&] { return journal.changeCount() >= 1; }));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

  run({"mv", (folder / "a").string(), (folder / "b").string()});
  run({"touch", (folder / "c").string()});
  run({"rm", (folder / "b").string()});
  release = true;
  ASSERT_TRUE(eventually([&] { return journal.changeCount() >= 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // nothing more comes
  {
    std::lock_guard<std::mutex> hold(journal.lock);
    ASSERT_EQ(journal.lists.size(), 2u);
    for (const auto& list : journal.lists) {
      ASSERT_EQ(list->size(), 1u);
      EXPECT_EQ(list->front().first, L"");
      EXPECT_EQ(list->front().second, IWatchFolder::kChanged);
    }
  }

  // A later change is a new record, again at once.
  const auto later = std::chrono::steady_clock::now();
  run({"rm", (folder / "c").string()});
  EXPECT_TRUE(eventually([&] { return journal.changeCount() == 3; }));
  EXPECT_LT(std::chrono::steady_clock::now() - later, std::chrono::seconds(2));
  EXPECT_EQ(watcher->stopWatch(true), KV_OK);
  EXPECT_EQ(journal.endCount(), 1);
}

// Stopping while changes keep arriving ends the worker cleanly and promptly: the worker is woken
// at once, even in the middle of a long wait.
TEST(KvWatchFolder, StopsCleanlyWhileChangesArrive) {
  kvtest::ScratchFolder scratch;
  const auto folder = scratch.path();
  for (int round = 0; round < 3; ++round) {
    auto watcher = std::make_shared<WatchFolder>();
    ASSERT_EQ(watcher->initWatch(wide(folder), 60000), KV_OK);
    ASSERT_EQ(watcher->setInterval(round == 0 ? 60000 : round == 1 ? 5 : 0), KV_OK);
    Journal journal;
    ConnectionHandle handle;
    ASSERT_EQ(watcher->addObserver(journal.callback(), handle, false), KV_OK);
    ASSERT_EQ(watcher->startWatch(), KV_OK);

    std::atomic<bool> writing{true};
    std::thread writer([&] {
      for (int i = 0; writing; ++i) {
        const auto file = folder / ("f" + std::to_string(i % 8));
        std::ofstream(file) << i;
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
      }
    });
    if (round != 0) {
      ASSERT_TRUE(eventually([&] { return journal.changeCount() >= 3; }));
    }
    std::thread stopper([&] { watcher->stopWatch(true); });
    watcher->stopWatch(true);
    stopper.join();
    writing = false;
    writer.join();
    EXPECT_EQ(journal.endCount(), 1) << round;
    EXPECT_TRUE(watcher->isStopped());
    const std::size_t heard = journal.changeCount();
    std::ofstream(folder / "after") << 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(journal.changeCount(), heard);  // nothing after the end
  }
}

// The worker keeps its watcher alive; when it ends, the watcher is destroyed after its final
// notification.
TEST(KvWatchFolder, WorkerKeepsItsWatcherAlive) {
  kvtest::ScratchFolder scratch;
  Journal journal;
  ConnectionHandle handle;
  std::weak_ptr<WatchFolder> weak;
  {
    auto watcher = std::make_shared<WatchFolder>();
    weak = watcher;
    ASSERT_EQ(watcher->initWatch(wide(scratch.path()), 20), KV_OK);
    ASSERT_EQ(watcher->addObserver(journal.callback(), handle, false), KV_OK);
    ASSERT_EQ(watcher->startWatch(), KV_OK);
  }
  std::ofstream(scratch.path() / "x") << 1;
  ASSERT_TRUE(eventually([&] { return journal.changeCount() == 1; }));
  ASSERT_FALSE(weak.expired());
  if (auto watcher = weak.lock()) watcher->stopWatch(false);
  ASSERT_TRUE(eventually([&] { return weak.expired(); }));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> hold(journal.lock);
    return journal.destroyed == 1;
  }));
  std::lock_guard<std::mutex> hold(journal.lock);
  EXPECT_EQ(journal.order, (std::vector<std::string>{"change", "end", "destroyed"}));
}

// Descriptor 0 is a descriptor like any other.
TEST(KvWatchFolder, DescriptorZeroCountsAsOpen) {
  kvtest::ScratchFolder scratch;
  const int savedInput = dup(0);
  ASSERT_GE(savedInput, 0);
  close(0);
  auto watcher = std::make_shared<WatchFolder>();
  const KvResult init = watcher->initWatch(wide(scratch.path()), 10);
  const int probe = open("/dev/null", O_RDONLY);  // 0 is taken when the watcher holds it
  Journal journal;
  ConnectionHandle handle;
  watcher->addObserver(journal.callback(), handle, false);
  const KvResult again = watcher->initWatch(wide(scratch.path()), 10);
  const KvResult start = watcher->startWatch();
  if (start == KV_OK) {
    std::ofstream(scratch.path() / "x") << 1;
    eventually([&] { return journal.changeCount() == 1; });
  }
  watcher->stopWatch(true);
  if (probe >= 0) close(probe);
  dup2(savedInput, 0);
  close(savedInput);
  EXPECT_EQ(init, KV_OK);
  EXPECT_NE(probe, 0);
  EXPECT_EQ(again, KV_E_BUSY);
  EXPECT_EQ(start, KV_OK);
  EXPECT_EQ(journal.changeCount(), 1u);
}
