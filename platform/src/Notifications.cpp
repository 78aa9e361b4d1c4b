/*
 * Delivers named notifications to registered observers, synchronously on the posting thread. The
 * observer table is shared file-wide and guarded by g_mutex; addObserver() returns the token that
 * removeObserver() needs.
 */
#include "vop/platform/Notifications.h"

#include <map>
#include <mutex>
#include <vector>

#include "vop/platform/Ui.h"

namespace vop::platform {

namespace {
struct Entry {
  std::string name;
  NotificationCenter::Observer observer;
};
std::mutex g_mutex;
std::map<std::uint64_t, Entry> g_observers;
std::uint64_t g_next = 1;
}  // namespace

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter center;
  return center;
}

std::uint64_t NotificationCenter::addObserver(const std::string& name, Observer observer) {
  std::lock_guard lock(g_mutex);
  g_observers.emplace(g_next, Entry{name, std::move(observer)});
  return g_next++;
}

void NotificationCenter::removeObserver(std::uint64_t token) {
  std::lock_guard lock(g_mutex);
  g_observers.erase(token);
}

void NotificationCenter::post(const std::string& name, const NotificationObject& object) {
  ui()->showChange("notification", name, object ? (*object ? "true" : "false") : "");
  std::vector<Observer> observers;
  {
    std::lock_guard lock(g_mutex);
    for (const auto& [token, entry] : g_observers) {
      if (entry.name == name) observers.push_back(entry.observer);
    }
  }
  // Copies are called with the lock released, in registration order, so an observer may add,
  // remove or post without deadlock. One removed meanwhile can still get this notification.
  for (const Observer& observer : observers) observer(name, object);
}

}  // namespace vop::platform
