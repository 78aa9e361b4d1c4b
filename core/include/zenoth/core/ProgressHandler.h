// The core's view of a modal progress window.
#pragma once

#include <cstdint>

namespace zenoth::core {

class ProgressHandler {
 public:
  // States of getState.
  static constexpr std::int32_t kOpen = 0;
  static constexpr std::int32_t kCancelledOrFailed = 1;
  static constexpr std::int32_t kSucceeded = 2;
  static constexpr std::int32_t kClosed = 3;

  // Runs the window modally on the calling (UI) thread and returns when it has closed; the text is
  // not shown (the window's title is "Progress").
  virtual bool openProgress(const char* text) = 0;
  // From any thread: 1 or more closes the window as succeeded, below 0 as failed, else moves the bar.
  virtual void updateProgress(double fraction) = 0;
  virtual std::int32_t getState() = 0;
  virtual void closeProgress() = 0;
  virtual bool getCloseState() = 0;
  virtual ~ProgressHandler() = default;
};

}  // namespace zenoth::core
