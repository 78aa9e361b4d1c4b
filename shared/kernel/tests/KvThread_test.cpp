/*
 * Runs the lock types and the two thread classes against real threads and checks what one side may
 * see while the other holds or waits. In the lock tests one thread keeps a lock while another
 * probes it or queues for it; promises, atomics and joins fix the order, and short sleeps or
 * polling stand in where a blocked thread cannot report itself. The thread tests signal event bits
 * from outside and check what the thread's function left behind. Plain variables written there are
 * read after the wait for its end, because that wait orders the two accesses.
 */
#include "kv/KvThread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <boost/thread/exceptions.hpp>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "kv/KvMutex.h"
#include "kv/KvSystem.h"

namespace {

// Waits (briefly) until the condition holds; false when it never does.
template <class F>
bool eventually(F condition) {
  // Up to 2000 polls with at least 1 ms between them, so a condition that stays false costs two
  // seconds or more. It is called repeatedly and must have no side effects.
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

std::string threadName() {
  // Zero-filled, so a failed call yields an empty string. Linux limits a thread name to 16 bytes
  // with its terminator, so 64 is ample.
  char name[64] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

}  // namespace

TEST(KvLocks, MutexIsAStandardLockable) {
  KvMutex mutex("test");
  EXPECT_STREQ(mutex.Name(), "test");
  {
    std::lock_guard<KvMutex> hold(mutex);
    bool taken = true;
    // The probe runs in another thread because the lock already belongs to this one. Since taken
    // starts as true, only a refused try can make it false, and join() makes it readable here.
    std::thread([&] { taken = mutex.TryLock(); }).join();
    EXPECT_FALSE(taken);
  }
  EXPECT_TRUE(mutex.try_lock());
  mutex.Unlock();
}

TEST(KvLocks, CriticalSectionIsRecursiveAndKnowsItsOwner) {
  KvCriticalSection section("KvObservable");
  section.Enter();
  section.Enter();
  // Both spellings work on the same count: two Enter and one lock make 3, and Leave, unlock, Leave
  // bring it back to 0.
  section.lock();
  EXPECT_EQ(section.RecursionCount(), 3);
  EXPECT_EQ(section.LockingId(), KvSystem::GetCurrentThreadId());

  std::atomic<bool> entered{false};
  void* otherId = nullptr;
  std::thread other([&] {
    section.Enter();
    entered = true;
    otherId = KvSystem::GetCurrentThreadId();
    // Ownership starts afresh for the new owner: the count is 1, not a continuation of the first
    // thread's 3.
    EXPECT_EQ(section.RecursionCount(), 1);
    EXPECT_EQ(section.LockingId(), otherId);
    section.Leave();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(entered);  // held three times: two leaves are not enough
  section.Leave();
  section.unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(entered);
  section.Leave();
  other.join();
  EXPECT_TRUE(entered);
  EXPECT_EQ(section.RecursionCount(), 0);
  EXPECT_EQ(section.LockingId(), otherId);  // not cleared on release
}

TEST(KvLocks, SharedMutexReadersAndWriters) {
  KvSharedMutex mutex("shared");
  mutex.SharedLock();
  // The count is of locks, not of threads: this thread holds two. Its own shares also keep it from
  // taking the lock exclusively.
  EXPECT_TRUE(mutex.TrySharedLock());
  EXPECT_EQ(mutex.sharedCount(), 2u);
  EXPECT_FALSE(mutex.TryUniqueLock());

  // A waiting writer keeps new readers out.
  std::atomic<bool> writing{false};
  std::thread writer([&] {
    mutex.UniqueLock();
    writing = true;
    mutex.UniqueUnlock();
  });
  // The writer must be queued before the next checks, since until then a further shared lock would
  // be granted and the count would no longer be 2.
  ASSERT_TRUE(eventually([&] { return mutex.exclusive_waiting_blocked(); }));
  EXPECT_FALSE(mutex.TrySharedLock());
  EXPECT_FALSE(mutex.TryUpgradeLock());
  mutex.SharedUnlock();
  // One of the two shares is still held here (2 - 1 = 1), so the writer cannot have got in yet.
  EXPECT_FALSE(writing);
  mutex.SharedUnlock();
  writer.join();
  EXPECT_TRUE(writing);
  EXPECT_FALSE(mutex.exclusive());
  EXPECT_FALSE(mutex.exclusive_waiting_blocked());
  EXPECT_EQ(mutex.sharedCount(), 0u);

  ASSERT_TRUE(mutex.TryUniqueLock());
  EXPECT_TRUE(mutex.exclusive());
  EXPECT_FALSE(mutex.TrySharedLock());
  mutex.UniqueUnlock();
}

TEST(KvLocks, SharedMutexUpgrade) {
  KvSharedMutex mutex("upgrade");
  // readerIn tells the main thread that the share is held; checked keeps the reader from releasing
  // it until the main thread has finished its probes.
  std::promise<void> readerIn, checked;
  std::atomic<bool> readerOut{false};
  std::thread reader([&] {
    mutex.SharedLock();
    readerIn.set_value();
    checked.get_future().wait();
    // The upgrade owner waits for this reader; new readers must wait meanwhile.
    EXPECT_TRUE(eventually([&] { return mutex.exclusive_waiting_blocked(); }));
    EXPECT_FALSE(mutex.TrySharedLock());
    // Set before the share is released: once UniqueLock returns in the main thread, this must
    // already be visible as true.
    readerOut = true;
    mutex.SharedUnlock();
  });
  readerIn.get_future().wait();

  mutex.UpgradeLock();
  EXPECT_TRUE(mutex.upgrade());
  // The upgrade owner counts as a reader too: its own share plus that of the reader thread.
  EXPECT_EQ(mutex.sharedCount(), 2u);
  // Another upgrader must wait.
  bool secondUpgrade = true;
  std::thread([&] { secondUpgrade = mutex.TryUpgradeLock(); }).join();
  EXPECT_FALSE(secondUpgrade);
  // The upgrade owner gets no exclusive ownership without waiting, and nothing changes.
  EXPECT_FALSE(mutex.TryUniqueLock());
  EXPECT_TRUE(mutex.upgrade());
  EXPECT_EQ(mutex.sharedCount(), 2u);
  EXPECT_FALSE(mutex.exclusive());

  checked.set_value();
  mutex.UniqueLock();  // returns once the reader is gone
  EXPECT_TRUE(readerOut);
  EXPECT_TRUE(mutex.exclusive());
  // Going exclusive gives up the upgrade owner's share, so the count is 0; UniqueUnlock below
  // restores it to 1.
  EXPECT_EQ(mutex.sharedCount(), 0u);
  reader.join();

  mutex.UniqueUnlock();  // back to upgrade ownership
  EXPECT_FALSE(mutex.exclusive());
  EXPECT_TRUE(mutex.upgrade());
  EXPECT_EQ(mutex.sharedCount(), 1u);
  EXPECT_TRUE(mutex.TrySharedLock());  // readers may join an upgrade owner
  mutex.SharedUnlock();
  mutex.UpgradeUnlock();
  EXPECT_FALSE(mutex.upgrade());
  EXPECT_EQ(mutex.sharedCount(), 0u);
  EXPECT_TRUE(mutex.TryUniqueLock());
  mutex.UniqueUnlock();
}

TEST(KvThreadEvents, AllAndAnyBits) {
  std::promise<void> firstDone;
  std::atomic<unsigned int> anyWord{0};
  std::atomic<int> stage{0};
  KvThread thread(
      [&](KvThread* self, void*) {
        self->WaitOnEvent(3);
        stage = 1;
        firstDone.set_value();
        // Waits for any bit of the mask but returns the whole word, and clears only the masked
        // bits. With the word at 3 and the mask 6, bit 2 matches, 3 is returned and 3 & ~6 = 1
        // stays set for the next wait.
        anyWord = self->WaitOnAnyEvent(6);
        stage = 2;
        self->WaitOnEvent(1);  // bit value 1 was left set
        stage = 3;
      },
      nullptr, 1, "events");
  thread.SignalEvent(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(stage, 0);  // one of the two bits is not enough
  thread.SignalEvent(2);
  firstDone.get_future().wait();

  // Both bits were cleared: bit value 1 alone does not satisfy the mask 6.
  thread.SignalEvent(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(stage, 1);
  thread.SignalEvent(2);  // the word is now 3
  thread.WaitUntilTerminated();
  EXPECT_EQ(anyWord, 3u);
  EXPECT_EQ(stage, 3);
}

TEST(KvThreadEvents, ResetAndEventsOff) {
  std::promise<void> reset;
  std::atomic<unsigned int> word{0};
  KvThread thread(
      [&](KvThread* self, void*) {
        // Holds the thread back until the signals and the reset are done; otherwise it could wake
        // with 4 before that bit is taken away.
        reset.get_future().wait();
        word = self->WaitOnAnyEvent(0xFF);
      },
      nullptr, 1, "reset");
  thread.SignalEvent(4);
  thread.ResetEvent(4);
  thread.SignalEvent(8);
  reset.set_value();
  thread.WaitUntilTerminated();
  EXPECT_EQ(word, 8u);

  unsigned int silent = 99;
  KvThread off(
      [&](KvThread* self, void*) {
        // With 0 as the third constructor argument events are off: the waits return at once and
        // the word reads 0. The preset 99 shows that this 0 was really returned.
        self->SignalEvent(1);
        self->WaitOnEvent(1);
        silent = self->WaitOnAnyEvent(1);
      },
      nullptr, 0, "off");
  off.WaitUntilTerminated();
  EXPECT_EQ(silent, 0u);
}

TEST(KvThreadLife, CountNameArgumentAndTimedWait) {
  // Compared with a starting count, so threads that live outside this test do not matter.
  const std::int32_t live = KvSystem::GetLiveThreadCount();
  std::string name, shortName, cutName;
  int argument = 7;
  void* seen = nullptr;
  {
    KvThread thread(
        [&](KvThread*, void* arg) {
          name = threadName();
          seen = arg;
        },
        &argument, 0, "a rather long thread name");
    EXPECT_EQ(KvSystem::GetLiveThreadCount(), live + 1);
    thread.WaitUntilTerminated();
    // Still counted after its function returned: the object lives.
    EXPECT_EQ(KvSystem::GetLiveThreadCount(), live + 1);
  }
  EXPECT_EQ(KvSystem::GetLiveThreadCount(), live);
  EXPECT_EQ(name, "a rather long t");  // 15 bytes
  EXPECT_EQ(seen, &argument);

  {
    // Fourteen bytes of two-byte characters, and one more that does not fit whole.
    KvThread thread([&](KvThread*, void*) { cutName = threadName(); }, nullptr, 0,
                    "\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84");
    thread.WaitUntilTerminated();
    KvThread plain([&](KvThread*, void*) { shortName = threadName(); }, nullptr, 0, "short");
    plain.WaitUntilTerminated();
  }
  // Eight characters of two bytes make 16 bytes, one over the limit of 15. A cut at byte 15 would
  // leave half a character, so the name ends after the seventh, at 14.
  EXPECT_EQ(cutName, "\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84");
  EXPECT_EQ(shortName, "short");

  // A timed wait on a thread that does not end in time.
  KvThread slow([](KvThread* self, void*) { self->WaitOnEvent(1); }, nullptr, 1, "slow");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(slow.WaitUntilTerminated(50));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(50));
  // The timed-out wait left the thread running and still waitable, so it can be released now; 5000
  // ms is just an upper limit.
  slow.SignalEvent(1);
  EXPECT_TRUE(slow.WaitUntilTerminated(5000));
}

TEST(KvThreadLife, WaitingOnItselfRaises) {
  bool raised = false;
  KvThread thread(
      [&](KvThread* self, void*) {
        try {
          // Such a wait could never end, so it must raise instead of blocking.
          self->WaitUntilTerminated();
        } catch (const boost::thread_resource_error&) {
          raised = true;
        }
      },
      nullptr, 0, "self");
  thread.WaitUntilTerminated();
  EXPECT_TRUE(raised);
}

TEST(ArvoThread, EventsAndJoin) {
  std::atomic<std::uint32_t> any{0};
  std::atomic<bool> selfJoinable{true};
  arvo::thread worker([&](arvo::thread& self) {
    self.wait(3);
    // 0x14 is 0x10 + 0x04 and the mask 0xC covers 8 and 4, so bit 4 ends the wait; the result also
    // carries 0x10 from outside the mask. If the signal comes before wait(3) has returned, its
    // bits simply stay set.
    any = self.wait_any(0xC);
    selfJoinable = self.joinable();
    self.join();  // on itself: does nothing
    arvo::thread::set_name("arvo-worker");
  });
  EXPECT_TRUE(worker.joinable());
  worker.signal(1);
  worker.signal_all(2);
  worker.signal(0x14);
  worker.join();
  EXPECT_FALSE(worker.joinable());
  EXPECT_EQ(any, 0x14u);
  EXPECT_FALSE(selfJoinable);

  // An object without a thread: join() must return at once.
  arvo::thread none;
  EXPECT_FALSE(none.joinable());
  none.join();
}
