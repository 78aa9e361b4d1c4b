// An observer list: observers subscribe functions and the observable calls them all when
// something happens. Built on Boost.Signals2 (kept out of this header) with one recursive lock,
// "KvObservable", held while a notification runs.
#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace boost::signals2 {
class scoped_connection;
}

namespace kv_detail {

// The type-free part of every observer list: one signal whose slots take a pointer to the
// notification's arguments.
class KvObservableCore {
 public:
  using Connection = std::shared_ptr<boost::signals2::scoped_connection>;

  KvObservableCore();
  ~KvObservableCore();
  KvObservableCore(const KvObservableCore&) = delete;
  KvObservableCore& operator=(const KvObservableCore&) = delete;

  Connection connect(std::function<void(void*)> slot, int group);
  void disconnect(Connection& connection);
  void disconnectAll();
  void notify(void* arguments);
  bool connected() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace kv_detail

// S is the sender type (a shared pointer to the observable itself in every use), P the payload.
template <class S, class P>
class KvObservable {
 public:
  using Observer = std::function<void(S, P)>;
  // The subscription: the observer stays subscribed while a copy of the handle lives.
  using Connection = kv_detail::KvObservableCore::Connection;

  KvObservable() = default;
  // Disconnects every observer; no notification may run on the object any more.
  virtual ~KvObservable() = default;
  KvObservable(const KvObservable&) = delete;
  KvObservable& operator=(const KvObservable&) = delete;

  // Groups are called in ascending order; within a group, in the order of adding.
  virtual Connection addObserver(Observer observer, int group) {
    return m_core.connect(
        [observer = std::move(observer)](void* arguments) {
          auto* args = static_cast<std::pair<S, P>*>(arguments);
          observer(args->first, args->second);
        },
        group);
  }
  // Disconnects the handle's observer and empties the handle; an empty handle changes nothing.
  virtual void removeObserver(Connection& connection) { m_core.disconnect(connection); }
  // Handles that callers still hold become inert.
  virtual void removeAllObservers() { m_core.disconnectAll(); }
  // Calls every observer on this thread with copies of sender and payload, one notification at
  // a time (an observer may notify again on the same thread). An exception from an observer
  // ends the notification and reaches the caller.
  virtual void notifyObservers(S sender, P payload) {
    std::pair<S, P> arguments(std::move(sender), std::move(payload));
    m_core.notify(&arguments);
  }
  virtual bool hasObservers() { return m_core.connected(); }

 private:
  kv_detail::KvObservableCore m_core;
};
