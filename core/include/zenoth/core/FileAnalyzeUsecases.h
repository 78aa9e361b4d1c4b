// The analysis of a whole clip when the user presses Analyze: pre-checks on the calling thread,
// the analysis object's work on a worker thread, a monitor thread that feeds the progress window
// and passes a cancel on, and the modal progress window on the calling (host) thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "zenoth/core/IParamSettingHandler.h"
#include "zenoth/core/ProgressHandler.h"

namespace zenoth::core {

class FileAnalyzeUsecases {
 public:
  static constexpr std::uint32_t kDefaultPollLimit = 100000;
  static constexpr std::chrono::milliseconds kPollInterval{10};

  // True only when the analysis completed and was not cancelled. Both threads are joined before
  // it returns, on every path; an exception of an accessor (on any of the three threads) reaches
  // the caller after the joins. The monitor's time-out cancels the analysis and closes the
  // window as failed; nothing is written then.
  static bool analyzeFile(const std::shared_ptr<IParamSettingHandler>& params,
                          const std::shared_ptr<ProgressHandler>& progress);

  // Polls after which the monitor cancels by itself (kDefaultPollLimit unless set; 0 restores
  // it). Answers the previous limit.
  static std::uint32_t setPollLimit(std::uint32_t limit);
  static std::uint32_t pollLimit();
};

}  // namespace zenoth::core
