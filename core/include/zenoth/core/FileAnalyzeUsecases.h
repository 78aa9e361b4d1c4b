// The analysis of a whole clip when the user presses Analyze: pre-checks on the calling thread,
// the analysis object's work on a worker thread, a monitor thread that feeds the progress window
// and passes a cancel on, and the modal progress window on the calling (host) thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "zenoth/core/IParamSettingHandler.h"
#include "zenoth/core/ProgressHandler.h"

namespace zenoth::core {

class FileAnalyzeUsecases {
 public:
  static constexpr std::uint32_t kDefaultPollLimit = 100000;
  static constexpr std::chrono::milliseconds kPollInterval{10};

  // True only when the analysis completed and was not cancelled. Both threads are joined before
  // it returns, on every path; an exception of an accessor (on any of the three threads) reaches
  // the caller after the joins. The window closes as failed when the analysis fails, whenever the
  // failure comes. The monitor's time-out cancels the analysis and closes the window as failed;
  // nothing is written then. An analysis that ended in an error (a frame that
  // cannot be read, an engine failure: `endedInError`) writes no result either: it says nothing
  // about the clip's metadata.
  static bool analyzeFile(const std::shared_ptr<IParamSettingHandler>& params,
                          const std::shared_ptr<ProgressHandler>& progress);

  // True when the last analyzeFile of this thread ended with the instance on another clip than the
  // one it analysed (the host moved the instance while the analysis ran): nothing of the analysis
  // was written into the instance; the analysis stays with its clip's object and data file.
  static bool clipChangedDuringAnalysis();

  // True when the clip's analysis object failed with a cause (its last error).
  static bool endedInError(IParamSettingHandler& params);
  // True when that error was the engine's own (no usable engine library, or an engine that could
  // not check the clip's support): a fault of the installation, not of the clip.
  static bool endedInEngineFault(IParamSettingHandler& params);
  // Why the instance's last analysis did not complete, for the log: the instance given another clip
  // during it, no clip, no analysis object, the analysis object's last error, or that the clip
  // lacks the metadata; empty when it completed.
  static std::string failureCause(const std::shared_ptr<IParamSettingHandler>& params);

  // Polls after which the monitor cancels by itself (kDefaultPollLimit unless set; 0 restores
  // it). Answers the previous limit.
  static std::uint32_t setPollLimit(std::uint32_t limit);
  static std::uint32_t pollLimit();
};

}  // namespace zenoth::core
