// Reference-counted process-wide singleton: one use per effect instance; the held object lives
// from the first use to the release that brings the count back to 0. Plain counter, no lock: the
// callers serialise uses.
#pragma once

#include <cstdint>
#include <memory>

namespace arvo::vulkan {

template <class T>
class Shared {
 public:
  // Takes one use; the first use makes the object with the factory.
  template <class Factory>
  static std::shared_ptr<T> get(Factory&& factory) {
    if (count_++ == 0) {
      instance_ = factory();
    }
    return instance_;
  }

  // Gives one use back and empties the caller's pointer; an empty pointer gives nothing back.
  static void release(std::shared_ptr<T>& held) {
    if (!held) {
      return;
    }
    if (count_ > 0 && --count_ == 0) {
      instance_.reset();
    }
    held.reset();
  }

  static inline std::int64_t count_ = 0;
  static inline std::shared_ptr<T> instance_;
};

}  // namespace arvo::vulkan
