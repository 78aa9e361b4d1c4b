/*
 * Runs functions on named threads and lets threads wake each other through a word of event bits.
 * In both KvThread and arvo::thread a mutex guards the word, signalling sets bits and notifies a
 * condition, and a satisfied waiter clears its mask's bits, so a signal sent before the wait is
 * remembered and then used up. They differ at the end: destroying a KvThread detaches its thread,
 * while arvo::thread joins it unless destroyed on that very thread.
 */
#include "kv/KvCommon.h"
#include "kv/KvThread.h"

#include <pthread.h>

#include <boost/chrono/duration.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <cstring>
#include <memory>

#include "kv/KvSystem.h"

namespace {

// Linux keeps at most 15 bytes of a thread's name.
constexpr std::size_t kMaxThreadNameBytes = 15;

void setCurrentThreadName(const char* name) {
  if (name == nullptr) return;
  std::size_t length = std::strlen(name);
  if (length > kMaxThreadNameBytes) {
    // With 14 ASCII bytes and then a two-byte letter, name[15] is the letter's second byte, so
    // length drops to 14 and the letter goes as a whole.
    length = kMaxThreadNameBytes;
    // Do not cut a UTF-8 sequence: step back over continuation bytes to the lead byte.
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
  }
  char cut[kMaxThreadNameBytes + 1];
  std::memcpy(cut, name, length);
  cut[length] = '\0';
  pthread_setname_np(pthread_self(), cut);  // a refusal leaves the old name
}

}  // namespace

// ---- KvThread ----

KvThread::KvThread(ThreadFunction function, void* argument, unsigned int events, const char* name)
    : m_eventsOn(events), m_function(std::move(function)), m_name(name) {
  // The destructor does not run for a constructor that throws, so the catch block below has to
  // take back this count and the allocations.
  KvSystem::IncrementThreadCount();
  try {
    // The condition and mutex exist only when events are on, so the event methods test m_eventsOn
    // before touching them.
    if (m_eventsOn != 0) {
      m_eventCondition = new boost::condition_variable;
      m_eventMutex = new boost::mutex;
    }
    // The body starts once m_thread is set (its function may wait on itself at once) and takes
    // its own copies of name and function, so that it does not depend on this object unless
    // the function does.
    auto gate = std::make_shared<std::atomic<bool>>(false);
    m_thread = new boost::thread([this, gate, argument, function = m_function, name = m_name] {
      gate->wait(false);
      SetName(name);
      if (function) function(this, argument);
    });
    gate->store(true);
    gate->notify_all();
  } catch (...) {
    delete m_eventCondition;
    delete m_eventMutex;
    KvSystem::DecrementThreadCount();
    throw;
  }
}

// Neither stops the thread nor waits for it. If its function still uses this object, the owner
// must call WaitUntilTerminated first. The count follows the object, not the running function.
KvThread::~KvThread() {
  if (m_thread != nullptr) {
    m_thread->detach();
    delete m_thread;
  }
  delete m_eventCondition;
  delete m_eventMutex;
  KvSystem::DecrementThreadCount();
}

void KvThread::WaitUntilTerminated() { m_thread->join(); }

bool KvThread::WaitUntilTerminated(unsigned int milliseconds) {
  return m_thread->try_join_for(boost::chrono::milliseconds(milliseconds));
}

void KvThread::SignalEvent(unsigned int bits) {
  if (m_eventsOn == 0) return;
  {
    boost::lock_guard<boost::mutex> lock(*m_eventMutex);
    m_events |= bits;
  }
  m_eventCondition->notify_one();
}

void KvThread::ResetEvent(unsigned int bits) {
  if (m_eventsOn == 0) return;
  {
    boost::lock_guard<boost::mutex> lock(*m_eventMutex);
    m_events &= ~bits;
  }
  m_eventCondition->notify_one();
}

void KvThread::WaitOnEvent(unsigned int mask) {
  if (m_eventsOn == 0) return;
  boost::unique_lock<boost::mutex> lock(*m_eventMutex);
  while ((m_events & mask) != mask) m_eventCondition->wait(lock);
  m_events &= ~mask;
}

unsigned int KvThread::WaitOnAnyEvent(unsigned int mask) {
  if (m_eventsOn == 0) return 0;
  boost::unique_lock<boost::mutex> lock(*m_eventMutex);
  while ((m_events & mask) == 0) m_eventCondition->wait(lock);
  // The whole word is returned, bits outside mask included, but only mask's bits are cleared:
  // events 6 with mask 2 return 6 and leave 4.
  const unsigned int word = m_events;
  m_events &= ~mask;
  return word;
}

void KvThread::SetName(const char* name) { setCurrentThreadName(name); }

void KvThread::begin(KvThread* thread, void* argument) {
  SetName(thread->m_name);
  if (thread->m_function) thread->m_function(thread, argument);
}

// ---- arvo::thread ----

namespace arvo {

thread::thread(std::function<void(thread&)> body) {
  m_thread = std::thread([this, body = std::move(body)] {
    if (body) body(*this);
  });
}

thread::~thread() {
  if (!m_thread.joinable()) return;
  // A thread cannot join itself, so it is detached when its own body destroys the object.
  if (m_thread.get_id() == std::this_thread::get_id())
    m_thread.detach();
  else
    m_thread.join();
}

void thread::signal(std::uint32_t bits) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events |= bits;
  }
  m_condition.notify_one();
}

// Meant for several waiters: notify_one in signal may wake one whose mask is not met, while this
// lets each test its own.
void thread::signal_all(std::uint32_t bits) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events |= bits;
  }
  m_condition.notify_all();
}

void thread::wait(std::uint32_t mask) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_condition.wait(lock, [&] { return (m_events & mask) == mask; });
  m_events &= ~mask;
}

std::uint32_t thread::wait_any(std::uint32_t mask) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_condition.wait(lock, [&] { return (m_events & mask) != 0; });
  const std::uint32_t word = m_events;
  m_events &= ~mask;
  return word;
}

// False on the thread itself, so join called from the body does nothing instead of waiting for
// itself.
bool thread::joinable() const { return m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id(); }

void thread::join() {
  if (joinable()) m_thread.join();
}

void thread::set_name(const char* name) { setCurrentThreadName(name); }

}  // namespace arvo
