#include "zenoth/core/FileAnalyzeUsecases.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

#include "kv/KvCommon.h"
#include "tamsa_ofx/KvTamsaPlugin.h"
#include "tamsa_ofx/status/Status.h"
#include "zenoth/core/CorrectionState.h"
#include "zenoth/core/RenderingUsecases.h"

namespace zenoth::core {

namespace {

std::atomic<std::uint32_t> g_pollLimit{FileAnalyzeUsecases::kDefaultPollLimit};

// The first exception of the analysis threads, for the host thread to pass on after the joins.
class ThreadFailure {
 public:
  void keep(std::exception_ptr e) {
    std::lock_guard lock(m_mutex);
    if (!m_first) m_first = std::move(e);
  }
  void rethrow() {
    std::lock_guard lock(m_mutex);
    if (m_first) std::rethrow_exception(m_first);
  }

 private:
  std::mutex m_mutex;
  std::exception_ptr m_first;
};

// Cancels until the worker has ended: a cancel made before the analysis object starts its road
// would otherwise be forgotten when the road begins.
void cancelUntilDone(tamsa_ofx::KvTamsaPlugin& plugin, const std::atomic<bool>& workerDone) {
  plugin.cancel();
  while (!workerDone.load()) {
    std::this_thread::sleep_for(FileAnalyzeUsecases::kPollInterval);
    if (!workerDone.load()) plugin.cancel();
  }
}

struct Monitor {
  std::atomic<bool>& run;
  const std::atomic<bool>& workerDone;
  tamsa_ofx::KvTamsaPlugin& plugin;
  IParamSettingHandler& params;
  const bool& exporting;
  ProgressHandler& progress;
  ThreadFailure& failure;
  std::uint32_t limit;

  void operator()() {
    try {
      poll();
    } catch (...) {
      failure.keep(std::current_exception());
      // The analysis stops and the window closes, so that the host thread can go on.
      try {
        progress.updateProgress(-1.0);
        cancelUntilDone(plugin, workerDone);
      } catch (...) {}
    }
  }

  void poll() {
    using Outcome = tamsa_ofx::KvTamsaPlugin::Outcome;
    std::uint32_t polls = 0;
    Outcome outcome = Outcome::Running;
    while (run.load() && outcome == Outcome::Running) {
      std::this_thread::sleep_for(FileAnalyzeUsecases::kPollInterval);
      if (++polls > limit) {
        // Time-out: the analysis is cancelled and the window closes as failed.
        plugin.cancel();
        params.isCanceled()->set(true);
        if (!exporting) progress.updateProgress(-1.0);
        cancelUntilDone(plugin, workerDone);
        if (run.load() && plugin.isCompleted()) reportSuccess();
        return;
      }
      if (!exporting && progress.getState() == ProgressHandler::kCancelledOrFailed) {
        plugin.cancel();
        params.isCanceled()->set(true);
        cancelUntilDone(plugin, workerDone);
        return;
      }
      // One look at the analysis decides whether it has ended and how, so that an end that comes
      // while the progress is reported is acted on at the next look, never half seen.
      const bool workerEnded = workerDone.load();
      outcome = plugin.outcome();
      // A road that has stopped without an end of its own would keep the window open for good.
      if (outcome == Outcome::Running && workerEnded) outcome = Outcome::Failed;
      if (outcome == Outcome::Failed) break;
      const float percent = plugin.progress();
      if (!exporting) progress.updateProgress(static_cast<double>(percent) / 100.0);
    }
    if (!run.load()) return;
    switch (outcome) {
      case Outcome::Completed: reportSuccess(); break;
      case Outcome::Failed:
        if (!exporting) progress.updateProgress(-1.0);
        break;
      case Outcome::Canceled:
        // Only this thread cancels, when the window's Cancel was pressed (the window then closes
        // by itself); a cancel from anywhere else ends the analysis as cancelled and its window.
        params.isCanceled()->set(true);
        if (!exporting && progress.getState() == ProgressHandler::kOpen) progress.updateProgress(-1.0);
        break;
      case Outcome::Running: break;
    }
  }

  // The window closes as succeeded; reported again until it has finished closing.
  void reportSuccess() {
    progress.updateProgress(1.0);
    while (run.load() && !progress.getCloseState()) {
      std::this_thread::sleep_for(FileAnalyzeUsecases::kPollInterval);
      progress.updateProgress(1.0);
    }
  }
};

// Both threads of one analysis: stopped (when still running) and joined on every way out.
class AnalysisThreads {
 public:
  AnalysisThreads(std::atomic<bool>& run, tamsa_ofx::KvTamsaPlugin& plugin) : m_run(run), m_plugin(plugin) {}
  ~AnalysisThreads() {
    if (m_worker.joinable() || m_monitor.joinable()) {
      // Left early (an exception): the analysis is stopped before the joins.
      m_run = false;
      try {
        if (m_worker.joinable()) cancelUntilDone(m_plugin, m_workerDone);
      } catch (...) {}
    }
    joinAll();
  }
  const std::atomic<bool>& workerDone() const { return m_workerDone; }
  void startMonitor(Monitor monitor) { m_monitor = std::thread(std::move(monitor)); }
  void startWorker(ThreadFailure& failure) {
    try {
      m_worker = std::thread([this, &failure] {
        try {
          m_plugin.work();
        } catch (...) {
          failure.keep(std::current_exception());
        }
        m_workerDone = true;
      });
    } catch (...) {
      m_workerDone = true;  // no worker: nothing to wait for
      throw;
    }
  }
  // The worker first, then the monitor.
  void joinAll() {
    if (m_worker.joinable()) m_worker.join();
    if (m_monitor.joinable()) m_monitor.join();
  }

 private:
  std::atomic<bool>& m_run;
  tamsa_ofx::KvTamsaPlugin& m_plugin;
  std::atomic<bool> m_workerDone{false};
  std::thread m_worker;
  std::thread m_monitor;
};

// Whether the instance still has the clip an analysis started on, served by the same object.
bool stillAnalysedClip(IParamSettingHandler& params, const std::string& analysedPath,
                       const std::shared_ptr<tamsa_ofx::KvTamsaPlugin>& plugin) {
  return params.clipPath()->get() == analysedPath && params.getKvTamsaPlugin() == plugin;
}

// The last analysis of this thread ended with the instance on another clip than the one analysed.
thread_local bool g_clipChangedDuringAnalysis = false;

// The road stopped at an error, not at a finding about the clip's metadata.
bool failedWithCause(tamsa_ofx::KvTamsaPlugin& plugin) { return plugin.isFailed() && !plugin.lastError().empty(); }

}  // namespace

bool FileAnalyzeUsecases::endedInError(IParamSettingHandler& params) {
  const std::shared_ptr<tamsa_ofx::KvTamsaPlugin> plugin = params.getKvTamsaPlugin();
  return plugin && failedWithCause(*plugin);
}

bool FileAnalyzeUsecases::endedInEngineFault(IParamSettingHandler& params) {
  const std::shared_ptr<tamsa_ofx::KvTamsaPlugin> plugin = params.getKvTamsaPlugin();
  return plugin && failedWithCause(*plugin) && plugin->isEngineFault();
}

bool FileAnalyzeUsecases::clipChangedDuringAnalysis() { return g_clipChangedDuringAnalysis; }

std::string FileAnalyzeUsecases::failureCause(const std::shared_ptr<IParamSettingHandler>& params) {
  if (g_clipChangedDuringAnalysis && params && params->hasExistingClipPath()) {
    return "the instance was given another clip during the analysis: the analysis stays with the clip it analysed";
  }
  if (!params || !params->hasExistingClipPath()) return "no clip file";
  const std::shared_ptr<tamsa_ofx::KvTamsaPlugin> plugin = params->getKvTamsaPlugin();
  if (!plugin) return "no analysis object for the clip";
  std::string error = plugin->lastError();
  if (!error.empty()) return error;
  // Without corrections to run the object counts as completed: the failure is asked first.
  if (plugin->isFailed()) return "the clip does not carry the metadata the corrections need";
  if (plugin->isCompleted()) return {};
  return "the analysis did not complete";
}

std::uint32_t FileAnalyzeUsecases::setPollLimit(std::uint32_t limit) {
  return g_pollLimit.exchange(limit == 0 ? kDefaultPollLimit : limit);
}

std::uint32_t FileAnalyzeUsecases::pollLimit() { return g_pollLimit.load(); }

bool FileAnalyzeUsecases::analyzeFile(const std::shared_ptr<IParamSettingHandler>& params,
                                      const std::shared_ptr<ProgressHandler>& progress) {
  g_clipChangedDuringAnalysis = false;
  const bool exporting = params->isExportingProcess()->get();
  if (!exporting) progress->updateProgress(0.01);
  if (!params->hasExistingClipPath()) return false;
  // The clip the instance has now is the one analysed: its object, its path.
  const std::string analysedPath = params->clipPath()->get();
  const std::shared_ptr<tamsa_ofx::KvTamsaPlugin> plugin = params->getKvTamsaPlugin();
  if (!plugin) return false;
  params->isCanceled()->set(false);
  const bool analyzed = params->isAnalyzed()->get();
  const bool neverAnalyzed = params->isNeverAnalyzed()->get();

  const CorrectionState state = parseInternalStatus(params, parseUiSettings(params, nullptr));
  plugin->setParamState(state, analyzed);

  // A read that fails (a clip cut short) is an error, not a finding: nothing is written.
  if (KvFailed(plugin->readMetadata(true))) {
    if (!failedWithCause(*plugin)) setAnalyzeResult(plugin, params, neverAnalyzed);
    return false;
  }
  // Without a usable engine (none, or one that cannot use the compute device the frames are
  // rendered on) the support check would find nothing supported and blame the clip, or the
  // analysis would end in frames that cannot be corrected: it fails at once, naming the engine.
  if (!plugin->hasEngine() || !RenderingUsecases::offerDevice(*params, *plugin)) {
    plugin->failWithoutEngine();
    return false;
  }
  if (KvFailed(plugin->checkSupport(true)) || plugin->isFailed()) {
    if (!failedWithCause(*plugin)) setAnalyzeResult(plugin, params, neverAnalyzed);
    return false;
  }

  std::atomic<bool> run{true};
  ThreadFailure failure;
  bool opened = false;
  plugin->beginAnalysis();
  {
    AnalysisThreads threads(run, *plugin);
    threads.startMonitor(
        Monitor{run, threads.workerDone(), *plugin, *params, exporting, *progress, failure, pollLimit()});
    threads.startWorker(failure);
    opened = progress->openProgress("Analyzing ...");
    threads.joinAll();
  }
  failure.rethrow();
  if (!opened) return false;

  bool result = false;
  // The window's end is the one decision, read once after the joins (nothing changes the analysis
  // any more): a Cancel it honoured (it closed as cancelled) leaves nothing of this analysis
  // applied, also when the analysis completed while the Cancel was under way; the monitor closes
  // the window as succeeded only on a completion it saw first.
  if (!exporting && !params->isCanceled()->get() && progress->getState() == ProgressHandler::kCancelledOrFailed &&
      plugin->outcome() == tamsa_ofx::KvTamsaPlugin::Outcome::Completed) {
    params->isCanceled()->set(true);
  }
  // Nor later: the analysis object gives no frame and asks for work until the next analysis.
  if (params->isCanceled()->get()) plugin->withdrawResults();
  if (!stillAnalysedClip(*params, analysedPath, plugin)) {
    // The host gave the instance another clip while the analysis ran: the analysis stays with the
    // clip it analysed (its object and data file), and nothing of it reaches this instance, which
    // shows its new clip as that clip is.
    g_clipChangedDuringAnalysis = true;
  } else if (!params->isCanceled()->get()) {
    // Decided as the monitor decided how to close the window: a failure is never a completion.
    const tamsa_ofx::KvTamsaPlugin::Outcome outcome = plugin->outcome();
    const bool completed = outcome == tamsa_ofx::KvTamsaPlugin::Outcome::Completed;
    if (completed) {
      params->analyzedClipPath()->set(analysedPath);
      result = true;
    }
    if (completed || (outcome == tamsa_ofx::KvTamsaPlugin::Outcome::Failed && !failedWithCause(*plugin))) {
      setAnalyzeResult(plugin, params, neverAnalyzed);
    }
  }
  if (!exporting) progress->closeProgress();
  return result;
}

}  // namespace zenoth::core
