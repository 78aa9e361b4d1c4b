/*
 * Checks an observer list that calls its observers by ascending group number and, within a group,
 * in the order of adding. Adding an observer returns a shared handle, and the subscription ends
 * when the last copy goes, when it is removed, or when the subject is destroyed. Callbacks run
 * while a lock is held that the same thread may take again but that keeps other threads out.
 */
#include "kv/KvObservable.h"

#include <gtest/gtest.h>

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// The class can name itself in its own base because shared_ptr accepts a type that is still
// incomplete.
class Subject : public KvObservable<std::shared_ptr<Subject>, int> {};

}  // namespace

TEST(KvObservable, GroupsThenOrderOfAdding) {
  auto subject = std::make_shared<Subject>();
  std::vector<std::string> calls;
  auto record = [&](const char* name) {
    return [&calls, name](std::shared_ptr<Subject>, int value) { calls.push_back(name + std::to_string(value)); };
  };
  // The handles must be kept although nothing reads them: dropping one would end its subscription
  // before the notification.
  auto c0 = subject->addObserver(record("zero-a:"), 0);
  auto c1 = subject->addObserver(record("one:"), 1);
  auto cm = subject->addObserver(record("minus:"), -1);
  auto c0b = subject->addObserver(record("zero-b:"), 0);
  EXPECT_TRUE(subject->hasObservers());
  subject->notifyObservers(subject, 5);
  EXPECT_EQ(calls, (std::vector<std::string>{"minus:5", "zero-a:5", "zero-b:5", "one:5"}));
}

TEST(KvObservable, HandlesOwnTheSubscription) {
  Subject subject;
  int calls = 0;
  auto handle = subject.addObserver([&](std::shared_ptr<Subject>, int) { ++calls; }, 0);
  auto copy = handle;
  handle.reset();
  subject.notifyObservers(nullptr, 1);
  EXPECT_EQ(calls, 1);  // a copy still lives
  copy.reset();
  subject.notifyObservers(nullptr, 1);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(subject.hasObservers());

  auto a = subject.addObserver([&](std::shared_ptr<Subject>, int) { ++calls; }, 0);
  auto b = subject.addObserver([&](std::shared_ptr<Subject>, int) { ++calls; }, 0);
  // The handle is taken by reference and emptied, which is why it tests false afterwards.
  subject.removeObserver(a);
  EXPECT_FALSE(a);
  EXPECT_TRUE(subject.hasObservers());
  // This disconnects the observers but cannot empty handles held outside, so b stays non-null and
  // reports that it is no longer connected.
  subject.removeAllObservers();
  EXPECT_FALSE(subject.hasObservers());
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->connected());
  // Old handles are inert afterwards; an empty handle changes nothing.
  subject.removeObserver(b);
  subject.removeObserver(a);
  auto c = subject.addObserver([&](std::shared_ptr<Subject>, int) { ++calls; }, 0);
  subject.notifyObservers(nullptr, 0);
  EXPECT_EQ(calls, 2);
}

TEST(KvObservable, HandlesOutliveTheObservable) {
  Subject::Connection handle;
  {
    Subject subject;
    handle = subject.addObserver([](std::shared_ptr<Subject>, int) {}, 0);
  }
  EXPECT_FALSE(handle->connected());
  handle.reset();
}

TEST(KvObservable, ObserverFailureStopsTheNotification) {
  Subject subject;
  int after = 0;
  auto a = subject.addObserver([](std::shared_ptr<Subject>, int) { throw std::runtime_error("observer"); }, 0);
  auto b = subject.addObserver([&](std::shared_ptr<Subject>, int) { ++after; }, 1);
  EXPECT_THROW(subject.notifyObservers(nullptr, 0), std::runtime_error);
  EXPECT_EQ(after, 0);
  // The lock was released: another thread can notify.
  subject.removeObserver(a);
  // A second thread is needed for this check: with a recursive lock, the thread that left it held
  // could still enter.
  std::thread([&] { subject.notifyObservers(nullptr, 0); }).join();
  EXPECT_EQ(after, 1);
}

TEST(KvObservable, ObserversMayNotifyAgainAndChangeTheList) {
  Subject subject;
  int depth = 0, calls = 0;
  Subject::Connection added, self;
  self = subject.addObserver(
      [&](std::shared_ptr<Subject>, int value) {
        ++calls;
        if (value > 0) {
          ++depth;
          subject.notifyObservers(nullptr, value - 1);  // same thread: the lock is recursive
        }
        // Notifying with 2 nests through 1 to 0, and the innermost call gets here first and adds
        // the observer. The outer calls then find it set and add no second one.
        if (!added) added = subject.addObserver([&](std::shared_ptr<Subject>, int) { ++calls; }, 0);
      },
      0);
  subject.notifyObservers(nullptr, 2);
  EXPECT_EQ(depth, 2);
  // Three calls come from the values 2, 1 and 0. Whether the new observer already runs in the
  // outer notifications is left open.
  EXPECT_GE(calls, 3);
  subject.removeObserver(self);
  calls = 0;
  subject.notifyObservers(nullptr, 0);
  EXPECT_EQ(calls, 1);  // only the observer added during the notification
}

TEST(KvObservable, NotificationsAreSerialised) {
  Subject subject;
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  auto handle = subject.addObserver(
      [&](std::shared_ptr<Subject>, int) {
        const int now = ++inside;
        if (now > most) most = now;
        // Yielding while the counter is raised invites another thread in, so overlapping callbacks
        // would show as 2 or more.
        std::this_thread::yield();
        --inside;
      },
      0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) subject.notifyObservers(nullptr, i);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(most, 1);
}
