// A bound of its own for a step of a test that could hang (an Analyze with its modal progress
// window, a wait for another thread): a step still running when its bound has passed is a test
// failure that names it, found in seconds instead of at the test runner's time limit.
//
// `unstick`, when given, is then called every 100 ms to free the step (closing the window it waits
// for, say), so that the test goes on and reports the rest; a step that cannot be freed, or stays
// stuck 10 s after its hang was reported, ends the program with the message.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace kvtest {

class Watchdog {
 public:
  Watchdog(std::chrono::milliseconds bound, std::string step, std::function<void()> unstick = nullptr)
      : m_step(std::move(step)), m_thread([this, bound, unstick = std::move(unstick)] { watch(bound, unstick); }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(m_mutex);
      m_done = true;
    }
    m_changed.notify_all();
    m_thread.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  void watch(std::chrono::milliseconds bound, const std::function<void()>& unstick) {
    std::unique_lock lock(m_mutex);
    if (m_changed.wait_for(lock, bound, [this] { return m_done; })) return;
    lock.unlock();
    const std::string message =
        m_step + " hung: still running " + std::to_string(bound.count()) + " ms after it started";
    ADD_FAILURE() << message;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    lock.lock();
    while (!m_done) {
      if (!unstick || std::chrono::steady_clock::now() >= deadline) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s; it cannot be freed, so the test program ends here\n", message.c_str());
        std::abort();
      }
      lock.unlock();
      unstick();
      lock.lock();
      m_changed.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_done; });
    }
  }

  std::string m_step;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_done = false;
  std::thread m_thread;  // last: starts once the members above are there
};

}  // namespace kvtest
