// Named worker threads with a word of 32 event bits: KvThread over Boost.Thread, and the smaller
// arvo::thread over a standard thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace boost {
class thread;
class mutex;
class condition_variable;
}  // namespace boost

// A thread that starts when it is made. The destructor detaches it (it does not wait): an owner
// whose thread function still uses the KvThread (its events or its pointer) waits for it with
// WaitUntilTerminated first. Live KvThread objects are counted process-wide (KvSystem).
class KvThread {
 public:
  using ThreadFunction = std::function<void(KvThread*, void*)>;

  // events: nonzero makes the event word available. name: not copied (must outlive the thread);
  // the thread takes it as its system name, cut to what the system allows.
  KvThread(ThreadFunction function, void* argument, unsigned int events, const char* name);
  ~KvThread();
  KvThread(const KvThread&) = delete;
  KvThread& operator=(const KvThread&) = delete;

  // Waits until the thread has ended. Called on the thread itself it raises
  // boost::thread_resource_error instead of waiting for ever.
  void WaitUntilTerminated();
  // True when the thread ended within the time; false on time-out.
  bool WaitUntilTerminated(unsigned int milliseconds);

  // Event bits are meant for one waiting thread (normally the worker itself): each change wakes
  // one waiter. With events off these do nothing and WaitOnAnyEvent answers 0.
  void SignalEvent(unsigned int bits);
  void ResetEvent(unsigned int bits);
  // Waits until every bit of the mask is set, then clears them.
  void WaitOnEvent(unsigned int mask);
  // Waits until a bit of the mask is set, clears the mask's bits and returns the whole word as
  // it was when the wait ended.
  unsigned int WaitOnAnyEvent(unsigned int mask);

  // Names the calling thread; the name is cut to the system's 15 bytes (never inside a UTF-8
  // sequence) and a null name is ignored.
  static void SetName(const char* name);
  // What every KvThread runs: names the thread and calls its function.
  static void begin(KvThread* thread, void* argument);

  const char* Name() const { return m_name; }

 private:
  boost::thread* m_thread = nullptr;
  boost::condition_variable* m_eventCondition = nullptr;
  boost::mutex* m_eventMutex = nullptr;
  unsigned int m_eventsOn;
  unsigned int m_events = 0;
  ThreadFunction m_function;
  const char* m_name;
};

namespace arvo {

// An event word beside a standard thread. The body receives the object, so that it can wait on
// its events. The destructor joins a thread that is still joinable (or detaches it when it runs
// on that thread).
class thread {
 public:
  thread() = default;
  explicit thread(std::function<void(thread&)> body);
  ~thread();
  thread(const thread&) = delete;
  thread& operator=(const thread&) = delete;

  // Sets the bits and wakes one waiter / every waiter.
  void signal(std::uint32_t bits);
  void signal_all(std::uint32_t bits);
  // Waits until every bit of the mask is set, then clears them.
  void wait(std::uint32_t mask);
  // Waits until a bit of the mask is set, clears the mask's bits, returns the word as it was.
  std::uint32_t wait_any(std::uint32_t mask);
  // True when there is a thread and it is not the calling one.
  bool joinable() const;
  // Waits for the thread unless it is the calling thread or there is none.
  void join();
  static void set_name(const char* name);

 private:
  std::condition_variable m_condition;
  std::mutex m_mutex;
  std::thread m_thread;
  std::uint32_t m_events = 0;
};

}  // namespace arvo
