// The default notification centre: observers by notification name, called on the posting thread
// before post returns. Each post is also shown to the UI in force as "notification <name>
// [<object>]" (the headless UI records it).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vop::platform {

// The object a notification carries: none, or a truth value.
using NotificationObject = std::optional<bool>;

class NotificationCenter {
 public:
  using Observer = std::function<void(const std::string& name, const NotificationObject& object)>;
  static NotificationCenter& defaultCenter();

  // An observer of one name; the token removes it.
  std::uint64_t addObserver(const std::string& name, Observer observer);
  void removeObserver(std::uint64_t token);
  void post(const std::string& name, const NotificationObject& object = std::nullopt);
};

}  // namespace vop::platform
