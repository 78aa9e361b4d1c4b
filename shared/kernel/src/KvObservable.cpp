/*
 * Sends a notification to connected slots through a Boost signal: lower groups run first, and
 * slots within a group run in the order they were connected. A Connection is shared, and dropping
 * its last copy disconnects the slot.
 */
#include "kv/KvCommon.h"
#include "kv/KvObservable.h"

#include <boost/signals2/signal.hpp>

#include <mutex>

#include "kv/KvMutex.h"

namespace kv_detail {

struct KvObservableCore::Impl {
  boost::signals2::signal<void(void*)> signal;
  KvCriticalSection lock{"KvObservable"};
};

KvObservableCore::KvObservableCore() : m_impl(std::make_unique<Impl>()) {}

KvObservableCore::~KvObservableCore() { m_impl->signal.disconnect_all_slots(); }

KvObservableCore::Connection KvObservableCore::connect(std::function<void(void*)> slot, int group) {
  return std::make_shared<boost::signals2::scoped_connection>(
      m_impl->signal.connect(group, std::move(slot), boost::signals2::at_back));
}

void KvObservableCore::disconnect(Connection& connection) {
  if (connection) connection->disconnect();
  connection.reset();
}

void KvObservableCore::disconnectAll() { m_impl->signal.disconnect_all_slots(); }

void KvObservableCore::notify(void* arguments) {
  // Notifications from different threads run one after another. The lock is recursive, so a slot
  // may notify again from inside its own call.
  std::lock_guard<KvCriticalSection> hold(m_impl->lock);
  m_impl->signal(arguments);
}

bool KvObservableCore::connected() const { return !m_impl->signal.empty(); }

}  // namespace kv_detail
