// The Analyze button over the stand-in engine and the headless progress window: results written
// after a completed analysis, nothing after a cancel or the monitor's time-out, the failure
// written after a failed one (also when it lands while the monitor reports progress), threads
// joined when the window fails, and the analytics rows of a press. Every press has a bound of its
// own: one that hangs is a failure, and its window is closed so that the test goes on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "FakeParams.h"
#include "TestSupport.h"
#include "Watchdog.h"
#include "fixtures/ClipFixtures.h"
#include "tamsa_ofx/KvTamsaPlugin.h"
#include "tamsa_ofx/KvTamsaPluginFactory.h"
#include "tamsa_ofx/TamsaDataFileManager.h"
#include "velm_manager/SharedLibManager.h"
#include "vop/platform/HeadlessUi.h"
#include "zenoth/core/AnalyticsSink.h"
#include "zenoth/core/CorrectionApplyChangeUsecases.h"
#include "zenoth/core/EffectParamUiLabel.h"
#include "zenoth/core/FileAnalyzeUsecases.h"
#include "zenoth/core/PluginCoreMain.h"
#include "zenoth/module/EffectCommonProgressHandler.h"

namespace {

namespace fs = std::filesystem;
using fakeparams::FakeParams;
using zenoth::core::AnalyticsEventRecord;
using zenoth::core::FileAnalyzeUsecases;
using zenoth::core::PluginCoreMain;

// Sets VOP_ENGINE_TEST while alive (engine objects read it when they are made).
struct EngineSettings : kvtest::ScopedEnv {
  explicit EngineSettings(const char* value) : kvtest::ScopedEnv("VOP_ENGINE_TEST", value) {}
};

class RecordingSink : public zenoth::core::IAnalyticsSink {
 public:
  void start() override { ++starts; }
  void queue(const AnalyticsEventRecord& event) override {
    std::lock_guard lock(mutex);
    events.push_back(event);
  }
  bool hasPermission() override { return permission; }
  std::string countryCode() override { return "JP"; }
  void release() override {}
  std::mutex mutex;
  std::vector<AnalyticsEventRecord> events;
  bool permission = false;
  int starts = 0;
};

std::string textOf(const AnalyticsEventRecord& e, const std::string& key) {
  for (const auto& [k, v] : e.values) {
    if (k == key) return std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : std::string("?");
  }
  return {};
}

// A bundle holding the stand-in engine, a clip with motion metadata, the headless UI and an
// instance set up on the clip (pre-check done, never analysed).
class AnalyzeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The status texts as global set-up fills them, so that two messages never compare equal empty.
    zenoth::core::EFFECT_PARAM_UI_LABEL::init();
    fs::path libraries = scratch.path() / "X.plugin" / "Contents" / "Libraries";
    fs::create_directories(libraries);
    fs::copy_file(VOP_ENGINE_LIBRARY, libraries / "libVELMLib2.dylib");
    s_folder = libraries.string();
    velm_manager::setLibraryFolderSource([] { return s_folder; });
    clip = (scratch.path() / "clip.mxf").string();
    vop::fixtures::makeClip(clip, {"--variant", "mxf-basic", "--frames", "12"});
    previousUi = vop::platform::setUi(ui);
    zenoth::core::setAnalyticsSink(sink);
    previousLimit = FileAnalyzeUsecases::setPollLimit(0);
  }
  void TearDown() override {
    FileAnalyzeUsecases::setPollLimit(previousLimit);
    zenoth::core::setAnalyticsSink(nullptr);
    vop::platform::setUi(previousUi);
    params.reset();
    velm_manager::setLibraryFolderSource(nullptr);
    tamsa_ofx::KvTamsaPluginFactory::clear();
  }
  // The instance on the clip, as sequence set-up leaves it.
  void setUpInstance() {
    params->plugin = tamsa_ofx::CreateKvTamsaPlugin(clip, {true, {L"nle_plugin", 3, 0}});
    params->clipPath()->set(clip);
    ASSERT_EQ(PluginCoreMain::initializeInstance(params), zenoth::core::PLUGIN_STATUS_SUCCESS);
    ASSERT_TRUE(params->hasStabilizeMetadata()->get());
    ASSERT_TRUE(params->stabilizeApply()->get());
    ASSERT_TRUE(params->analyzeButtonEnable()->get());
  }
  // The Analyze button, or the analysis use case alone, with a bound: a press still running after
  // it is a hang, reported as a failure, and its window is closed as failed so that the test goes on.
  using Window = std::shared_ptr<zenoth::module::EffectCommonProgressHandler>;
  bool press(std::chrono::seconds bound = kPressBound) {
    return bounded(bound, [this](const Window& w) { return PluginCoreMain::onAnalyzeButtonClicked(w, params); });
  }
  bool analyzeFile() {
    return bounded(kPressBound, [this](const Window& w) { return FileAnalyzeUsecases::analyzeFile(params, w); });
  }
  template <class Run>
  bool bounded(std::chrono::seconds bound, Run run) {
    const Window window = std::make_shared<zenoth::module::EffectCommonProgressHandler>();
    kvtest::Watchdog watchdog(bound, "Analyze on " + clip + " (its progress window left open)",
                              [window] { window->updateProgress(-1.0); });
    return run(window);
  }
  bool hasRecord(const std::string& text) {
    for (const std::string& r : ui->recordTexts()) {
      if (r == text) return true;
    }
    return false;
  }
  // What a completed analysis writes, as it stands.
  struct Written {
    bool analyzed;
    std::string analyzedPath;
    double autoCropping, minCropping;
    std::string graph;
    bool operator==(const Written&) const = default;
  };
  Written written() {
    return {params->isAnalyzed()->get(), params->analyzedClipPath()->get(), params->stabilizeAutoCropping()->getVal(),
            params->stabilizeMinCropping()->get(), params->stabilizeGraphData()->get()};
  }

  static constexpr std::chrono::seconds kPressBound{30};
  static inline std::string s_folder;
  kvtest::ScratchFolder scratch;
  std::string clip;
  std::shared_ptr<vop::platform::HeadlessUi> ui = std::make_shared<vop::platform::HeadlessUi>();
  std::shared_ptr<vop::platform::IUi> previousUi;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<FakeParams> params = std::make_shared<FakeParams>();
  std::uint32_t previousLimit = 0;
};

TEST_F(AnalyzeFixture, ACompletedAnalysisWritesResultsPathAndCroppingAmounts) {
  setUpInstance();
  const Written before = written();
  EXPECT_TRUE(press());
  EXPECT_TRUE(hasRecord("progress open Progress"));
  EXPECT_TRUE(hasRecord("progress close succeeded"));
  const Written after = written();
  EXPECT_TRUE(after.analyzed);
  EXPECT_EQ(after.analyzedPath, clip);
  EXPECT_GT(after.autoCropping, 0.0);  // the engine's recommended magnification, as a cropping amount
  EXPECT_NE(after.graph, before.graph);
  EXPECT_EQ(std::count(after.graph.begin(), after.graph.end(), ','), 11);  // one value per frame
  EXPECT_FALSE(params->isCanceled()->get());
  EXPECT_FALSE(params->isNeverAnalyzed()->get());
  EXPECT_FALSE(params->analyzeButtonEnable()->get());  // nothing left to do for these settings
  EXPECT_EQ(params->stabilizeMetaStatus()->get(), 1);
  EXPECT_GT(params->lastResolution, 1.0);
}

TEST_F(AnalyzeFixture, AScriptedCancelLeavesTheResultsUntouched) {
  EngineSettings slow("slow=40@analyze");
  setUpInstance();
  ui->addAnswer("progress cancel 0.72");  // once reading and parsing are done
  const Written before = written();
  EXPECT_TRUE(press());  // a cancelled press reports success
  EXPECT_TRUE(hasRecord("progress press Cancel"));
  EXPECT_TRUE(hasRecord("progress close cancelled"));
  EXPECT_TRUE(params->isCanceled()->get());
  EXPECT_EQ(written(), before);
  EXPECT_TRUE(params->isNeverAnalyzed()->get());
  EXPECT_TRUE(params->analyzeButtonEnable()->get());
  EXPECT_FALSE(params->plugin->isWorking());
}

// Analyze again for other settings, the window's Cancel pressed at the last progress report: what
// the window shows is the outcome. Closed as cancelled, nothing of the new analysis is used, not
// even later, though it may have completed while the Cancel was under way: the earlier results
// and data file stay, the settings still need an analysis and the analysis object gives no frame
// (nor does a later session, from the data file). Closed as
// succeeded, the new results are written. A slow window carries out its Cancel only once the
// analysis has completed and the monitor has reported the success (as on a loaded machine).
TEST_F(AnalyzeFixture, ACancelAtTheLastReportThatTheWindowShowsLeavesNothingOfTheAnalysis) {
  EngineSettings slow("slow=10");
  setUpInstance();
  ASSERT_TRUE(press());
  const auto slowWindow = std::make_shared<std::atomic<bool>>(false);
  const std::shared_ptr<tamsa_ofx::KvTamsaPlugin> plugin = params->plugin;
  ui->addSink([slowWindow, plugin](const vop::platform::UiRecord& r) {
    if (!slowWindow->load() || r.element != "progress" || r.event != "press") return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (plugin->outcome() != tamsa_ofx::KvTamsaPlugin::Outcome::Completed &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the monitor's next looks
  });
  int cancelled = 0;
  // Each press for other settings than the press before (strength items), in turn with a slow window.
  for (const int strength : {4, 0, 3, 1, 4, 0, 3, 1}) {
    const bool slowCancel = strength == 0 || strength == 1;
    SCOPED_TRACE(std::to_string(strength) + (slowCancel ? ", slow window" : ""));
    slowWindow->store(slowCancel);
    params->stabStrength()->set(strength);
    bool needsWork = false;
    zenoth::core::CorrectionApplyChangeUsecases::applyChange(params, needsWork);
    params->analyzeButtonEnable()->set(needsWork);
    ASSERT_TRUE(needsWork);
    const Written before = written();
    const std::string dataFile = tamsa_ofx::TamsaDataFileManager(clip, {L"nle_plugin", 3, 0}).dataFilePath();
    const std::string savedBefore = kvtest::readFile(dataFile);
    ASSERT_FALSE(savedBefore.empty());
    ui->clearRecords();
    ui->addAnswer("progress cancel 0.99");
    const bool pressed = press();  // true also for a cancelled press
    const bool shownCancelled = hasRecord("progress close cancelled");
    ASSERT_TRUE(shownCancelled || hasRecord("progress close succeeded"));
    needsWork = false;
    zenoth::core::CorrectionApplyChangeUsecases::applyChange(params, needsWork);
    if (slowCancel) {
      EXPECT_TRUE(shownCancelled);  // the Cancel was taken before the success came
    }
    EXPECT_TRUE(pressed);
    if (shownCancelled) {
      ++cancelled;
      EXPECT_TRUE(params->isCanceled()->get());
      EXPECT_EQ(written(), before);
      EXPECT_TRUE(needsWork);
      EXPECT_NE(params->plugin->phase(), tamsa_ofx::status::COMPLETED);  // no frame from it
      EXPECT_EQ(kvtest::readFile(dataFile), savedBefore);                // nor a data file
    } else {
      EXPECT_NE(written().graph, before.graph);
      EXPECT_FALSE(needsWork);
    }
  }
  EXPECT_GT(cancelled, 0);
}

TEST_F(AnalyzeFixture, ThePollLimitCancelsByItselfAndClosesTheWindowAsFailed) {
  EngineSettings slow("slow=100@analyze");
  setUpInstance();
  FileAnalyzeUsecases::setPollLimit(20);  // 200 ms; the analysis alone takes more than a second
  const Written before = written();
  EXPECT_FALSE(analyzeFile());
  EXPECT_TRUE(hasRecord("progress close failed"));
  EXPECT_TRUE(params->isCanceled()->get());
  EXPECT_EQ(written(), before);
  EXPECT_FALSE(params->plugin->isWorking());
}

// An analysis that ends in an error (an engine task, a clip cut short) is no result about the
// clip: nothing is written, the status row says the analysis failed, the instance stays not
// analysed, and the cause is there for the log.
TEST_F(AnalyzeFixture, AnAnalysisEndingInAnErrorWritesNothingAndShowsTheFailure) {
  namespace L = zenoth::core::EFFECT_PARAM_UI_LABEL;
  struct Case {
    const char* engine;         // VOP_ENGINE_TEST
    const char* variant;        // the clip
    const char* cause;          // in the failure's cause
    const std::string* status;  // the row: the engine's failure names the engine, the clip's the clip
  };
  for (const Case& c :
       {Case{"fail=analyze", "mxf-basic", "the engine's stabilisation analysis failed", &L::MESSAGE_ENGINE_UNAVAILABLE},
        Case{"", "mxf-truncated", "frame", &L::MESSAGE_ANALYSIS_FAILED}}) {
    SCOPED_TRACE(c.variant);
    EngineSettings engine(c.engine);
    vop::fixtures::makeClip(clip, {"--variant", c.variant, "--frames", "12"});
    params = std::make_shared<FakeParams>();
    tamsa_ofx::KvTamsaPluginFactory::clear();
    setUpInstance();
    const Written before = written();
    EXPECT_FALSE(press());
    EXPECT_TRUE(hasRecord("progress close failed"));
    EXPECT_FALSE(params->isCanceled()->get());
    EXPECT_EQ(written(), before);
    EXPECT_FALSE(params->isAnalyzed()->get());
    EXPECT_TRUE(params->isNeverAnalyzed()->get());
    EXPECT_FALSE(params->analyzeResult()->get());
    EXPECT_EQ(params->analyzeStatusMessage()->get(), *c.status);
    EXPECT_TRUE(params->analyzeStatusMessage()->getVisible());
    EXPECT_TRUE(params->analyzeButtonEnable()->get());  // another try
    EXPECT_TRUE(FileAnalyzeUsecases::endedInError(*params));
    EXPECT_NE(FileAnalyzeUsecases::failureCause(params).find(c.cause), std::string::npos)
        << FileAnalyzeUsecases::failureCause(params);
    // Another try runs again and fails with the same cause, not as a finding about the clip.
    ui->clearRecords();
    EXPECT_FALSE(press());
    EXPECT_TRUE(hasRecord("progress close failed"));
    EXPECT_EQ(written(), before);
    EXPECT_TRUE(params->isNeverAnalyzed()->get());
    EXPECT_NE(FileAnalyzeUsecases::failureCause(params).find(c.cause), std::string::npos)
        << FileAnalyzeUsecases::failureCause(params);
  }
}

// A failure that lands while the monitor reports progress (after its look at the failure, before
// its look at the end) still closes the window as failed. The window's progress line stalls, as a
// slow drawing would, until the engine has failed, so that the failure lands there on every run.
TEST_F(AnalyzeFixture, AFailureDuringAProgressReportClosesTheWindowAsFailed) {
  struct Stall {
    std::shared_ptr<tamsa_ofx::KvTamsaPlugin> plugin;
    std::atomic<int> reports{0};  // progress reports that waited for the failure
  };
  const auto stall = std::make_shared<Stall>();
  ui->addSink([stall](const vop::platform::UiRecord& r) {
    if (r.element != "progress" || r.event != "update" || !stall->plugin || stall->plugin->isFailed()) return;
    ++stall->reports;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!stall->plugin->isFailed() && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (const char* engine :
       {"fail=parse,slow=100@parse", "fail=analyze,slow=100@analyze", "fail=calculate,slow=100@calculate"}) {
    SCOPED_TRACE(engine);
    EngineSettings settings(engine);
    params = std::make_shared<FakeParams>();
    tamsa_ofx::KvTamsaPluginFactory::clear();
    setUpInstance();
    stall->plugin = params->plugin;
    stall->reports = 0;
    ui->clearRecords();
    const Written before = written();
    EXPECT_FALSE(press(std::chrono::seconds(10)));
    EXPECT_GT(stall->reports.load(), 0) << "no progress report came before the failure";
    EXPECT_TRUE(hasRecord("progress close failed"));
    EXPECT_FALSE(params->isCanceled()->get());
    EXPECT_EQ(written(), before);
    EXPECT_TRUE(FileAnalyzeUsecases::endedInError(*params));
  }
  stall->plugin.reset();
}

// A second Analyze of an analysed clip keeps its window open until its own analysis ends: the
// calculation the first one completed does not close it early.
TEST_F(AnalyzeFixture, AnAnalysisAgainKeepsItsWindowUntilItsOwnEnd) {
  EngineSettings settings("slow=25@analyze");
  setUpInstance();
  ASSERT_TRUE(press());
  struct Times {
    std::mutex mutex;
    std::chrono::steady_clock::time_point opened, closed;
    bool workingAtClose = false;
    std::shared_ptr<tamsa_ofx::KvTamsaPlugin> plugin;
  };
  const auto times = std::make_shared<Times>();
  times->plugin = params->plugin;
  ui->addSink([times](const vop::platform::UiRecord& r) {
    if (r.element != "progress") return;
    std::lock_guard lock(times->mutex);
    if (r.event == "open") times->opened = std::chrono::steady_clock::now();
    if (r.event == "close" && times->plugin) {
      times->closed = std::chrono::steady_clock::now();
      times->workingAtClose = times->plugin->isWorking();
    }
  });
  params->analyzeButtonEnable()->set(true);
  ui->clearRecords();
  ASSERT_TRUE(press());
  EXPECT_TRUE(hasRecord("progress close succeeded"));
  std::lock_guard lock(times->mutex);
  // Twelve frames at 25 ms each in the analysis alone.
  EXPECT_GE(times->closed - times->opened, std::chrono::milliseconds(250));
  EXPECT_FALSE(times->workingAtClose);
  times->plugin.reset();
}

// A clip whose metadata the support check finds insufficient is a finding, written as before.
TEST_F(AnalyzeFixture, InsufficientMetadataIsTheAnalysisResult) {
  vop::fixtures::makeClip(clip, {"--variant", "mxf-basic", "--frames", "12", "--sets", "camera,gps,rotation"});
  params->plugin = tamsa_ofx::CreateKvTamsaPlugin(clip, {true, {L"nle_plugin", 3, 0}});
  params->clipPath()->set(clip);
  ASSERT_EQ(PluginCoreMain::initializeInstance(params), zenoth::core::PLUGIN_STATUS_SUCCESS);
  EXPECT_FALSE(press());
  EXPECT_FALSE(FileAnalyzeUsecases::endedInError(*params));
  EXPECT_TRUE(params->isAnalyzed()->get());
  EXPECT_FALSE(params->hasStabilizeMetadata()->get());
  EXPECT_EQ(params->analyzeStatusMessage()->get(), zenoth::core::EFFECT_PARAM_UI_LABEL::MESSAGE_ANALYSIS_FAILED);
  EXPECT_EQ(FileAnalyzeUsecases::failureCause(params), "the clip does not carry the metadata the corrections need");
}

// An analysed instance whose analysis object no longer holds its analysis (the project opened where
// the clip's data file is not) needs a new one; the object that holds it leaves the instance alone.
TEST_F(AnalyzeFixture, AnAnalysisThatIsGoneAsksForANewOne) {
  namespace L = zenoth::core::EFFECT_PARAM_UI_LABEL;
  setUpInstance();
  ASSERT_TRUE(press());
  EXPECT_FALSE(PluginCoreMain::checkAnalysisUsable(params));
  EXPECT_FALSE(params->analyzeButtonEnable()->get());
  EXPECT_EQ(params->analyzeStatusMessage()->get(), L::MESSAGE_ANALYZED_CLIP);

  fs::remove(tamsa_ofx::TamsaDataFileManager(clip, {L"nle_plugin", 3, 0}).dataFilePath());
  params->plugin = tamsa_ofx::CreateKvTamsaPlugin(clip, {true, {L"nle_plugin", 3, 0}});
  EXPECT_TRUE(PluginCoreMain::checkAnalysisUsable(params));
  EXPECT_TRUE(params->isAnalyzed()->get());  // what the project stored stays
  EXPECT_TRUE(params->analyzeButtonEnable()->get());
  EXPECT_EQ(params->analyzeStatusMessage()->get(), L::MESSAGE_NOT_ANALYZED_CLIP);
  EXPECT_FALSE(PluginCoreMain::checkAnalysisUsable(params));  // marked once
  ASSERT_TRUE(press());
  EXPECT_FALSE(params->analyzeButtonEnable()->get());
  EXPECT_EQ(params->analyzeStatusMessage()->get(), L::MESSAGE_ANALYZED_CLIP);
}

// Without the engine library the analysis fails at once, and the row and the cause name the
// engine, not the clip's metadata.
TEST_F(AnalyzeFixture, WithoutTheEngineTheFailureNamesTheEngine) {
  namespace L = zenoth::core::EFFECT_PARAM_UI_LABEL;
  s_folder = (scratch.path() / "empty").string();
  fs::create_directories(s_folder);
  params->plugin = tamsa_ofx::CreateKvTamsaPlugin(clip, {true, {L"nle_plugin", 3, 0}});
  params->clipPath()->set(clip);
  ASSERT_EQ(PluginCoreMain::initializeInstance(params), zenoth::core::PLUGIN_STATUS_SUCCESS);
  EXPECT_EQ(params->analyzeStatusMessage()->get(), L::MESSAGE_ENGINE_UNAVAILABLE);
  EXPECT_FALSE(press());
  EXPECT_FALSE(hasRecord("progress open Progress"));  // no window: nothing runs
  EXPECT_TRUE(FileAnalyzeUsecases::endedInEngineFault(*params));
  EXPECT_EQ(params->analyzeStatusMessage()->get(), L::MESSAGE_ENGINE_UNAVAILABLE);
  EXPECT_FALSE(params->analyzeResult()->get());
  EXPECT_EQ(FileAnalyzeUsecases::failureCause(params).rfind("the stabilisation engine library could not be loaded", 0),
            0u);
}

// Pressed before the instance has its clip: nothing runs and nothing of the instance changes, so
// that the instance's later Analyze works as if the press never happened.
TEST_F(AnalyzeFixture, APressBeforeTheClipChangesNothing) {
  params->plugin = tamsa_ofx::CreateKvTamsaPlugin(clip, {true, {L"nle_plugin", 3, 0}});
  ASSERT_EQ(PluginCoreMain::initializeInstance(params), zenoth::core::PLUGIN_STATUS_SUCCESS);
  const bool neverAnalysed = params->isNeverAnalyzed()->get();
  const bool enabled = params->analyzeButtonEnable()->get();
  EXPECT_FALSE(press());
  EXPECT_FALSE(hasRecord("progress open Progress"));
  EXPECT_EQ(params->isNeverAnalyzed()->get(), neverAnalysed);
  EXPECT_EQ(params->analyzeButtonEnable()->get(), enabled);
  EXPECT_EQ(FileAnalyzeUsecases::failureCause(params), "no clip file");
  params->clipPath()->set(clip);
  ASSERT_TRUE(PluginCoreMain::onClipPathChanged(params));
  ASSERT_TRUE(params->stabilizeApply()->get());
  EXPECT_TRUE(press());
  EXPECT_TRUE(params->isAnalyzed()->get());
  EXPECT_TRUE(params->stabilizeApply()->get());
}

// The window itself fails: the analysis is stopped and both threads joined before the exception
// reaches the caller.
TEST_F(AnalyzeFixture, AnExceptionOnTheHostThreadStopsAndJoinsBothThreads) {
  EngineSettings slow("slow=100@analyze");
  setUpInstance();
  struct ThrowingWindow : zenoth::module::EffectCommonProgressHandler {
    bool openProgress(const char*) override { throw std::runtime_error("no window"); }
  };
  const Written before = written();
  EXPECT_THROW(FileAnalyzeUsecases::analyzeFile(params, std::make_shared<ThrowingWindow>()), std::runtime_error);
  EXPECT_FALSE(params->plugin->isWorking());
  EXPECT_EQ(written(), before);
}

// An accessor that fails on the monitor thread: the analysis is cancelled, the window closes as
// failed, and the exception reaches the caller once both threads are joined.
TEST_F(AnalyzeFixture, AnExceptionOnTheMonitorThreadReachesTheCallerAfterTheJoins) {
  EngineSettings slow("slow=100@analyze");
  struct FailingOffThread : FakeParams {
    std::thread::id host = std::this_thread::get_id();
    Bool isCanceled() override {
      if (std::this_thread::get_id() != host) throw std::runtime_error("accessor failed");
      return FakeParams::isCanceled();
    }
  };
  params = std::make_shared<FailingOffThread>();
  setUpInstance();
  FileAnalyzeUsecases::setPollLimit(5);  // the time-out writes isCanceled on the monitor thread
  EXPECT_THROW(analyzeFile(), std::runtime_error);
  EXPECT_TRUE(hasRecord("progress close failed"));
  EXPECT_FALSE(params->plugin->isWorking());
  EXPECT_FALSE(params->isAnalyzed()->get());
}

TEST_F(AnalyzeFixture, WithoutAClipNothingRunsAndIsCanceledStays) {
  params->isCanceled()->set(true);
  params->clipPath()->set((scratch.path() / "missing.mxf").string());
  EXPECT_FALSE(analyzeFile());
  EXPECT_TRUE(params->isCanceled()->get());
  EXPECT_FALSE(hasRecord("progress open Progress"));
}

TEST_F(AnalyzeFixture, ElevenAnalysisRowsOfOnePressShareOneAnalysisId) {
  setUpInstance();
  press();
  press();
  std::vector<AnalyticsEventRecord> events;
  {
    std::lock_guard lock(sink->mutex);
    events = sink->events;
  }
  std::vector<std::vector<AnalyticsEventRecord>> presses;
  for (const AnalyticsEventRecord& e : events) {
    if (e.kind == AnalyticsEventRecord::Kind::AdjustClip && textOf(e, "adjust_clip_button_type") == "ClickAnalyze") {
      presses.emplace_back();
      EXPECT_EQ(textOf(e, "content_id"), clip);
    } else if (e.kind == AnalyticsEventRecord::Kind::AdjustClipAnalysis) {
      ASSERT_FALSE(presses.empty());
      presses.back().push_back(e);
    }
  }
  ASSERT_EQ(presses.size(), 2u);
  const std::vector<std::string> buttons = {"BreathingApply",
                                            "BreathingModeAuto",
                                            "BreathingManualCroppingAmount",
                                            "BreathingAutoCroppingAmount",
                                            "RollingShutterApply",
                                            "StabilizeApply",
                                            "StabilizeModeAuto",
                                            "StabilizeManualCroppingAmount",
                                            "StabilizeAutoCroppingAmount",
                                            "StabilizeAllowBlackArea",
                                            "StabilizeHorizonLock"};
  std::set<std::string> ids;
  for (const auto& rows : presses) {
    ASSERT_EQ(rows.size(), 11u);
    std::set<std::string> idsOfPress;
    for (std::size_t k = 0; k < rows.size(); ++k) {
      EXPECT_EQ(textOf(rows[k], "adjust_clip_button_type"), buttons[k]);
      EXPECT_EQ(textOf(rows[k], "content_id"), clip);
      idsOfPress.insert(textOf(rows[k], "analysis_id"));
    }
    ASSERT_EQ(idsOfPress.size(), 1u);
    EXPECT_EQ(idsOfPress.begin()->size(), 36u);
    ids.insert(*idsOfPress.begin());
  }
  EXPECT_EQ(ids.size(), 2u);  // each press draws its own
  // StabilizeApply carries the value before the analysis ran: true.
  EXPECT_TRUE(std::get<bool>(presses[0][5].values[1].second));
}

TEST_F(AnalyzeFixture, OpenContentIsQueuedOnlyWithConsent) {
  setUpInstance();
  press();
  auto openContents = [&] {
    std::lock_guard lock(sink->mutex);
    return std::count_if(sink->events.begin(), sink->events.end(), [](const AnalyticsEventRecord& e) {
      return e.kind == AnalyticsEventRecord::Kind::AdjustClipOpenContent;
    });
  };
  EXPECT_EQ(openContents(), 0);
  sink->permission = true;
  press();
  EXPECT_EQ(openContents(), 1);
}

}  // namespace

namespace {

using zenoth::core::CorrectionApplyChangeUsecases;

// A never-analysed instance with an object needs work and does not take the settings; after the
// analysis nothing is left to do, unless an analysis after an upgrade is pending.
TEST_F(AnalyzeFixture, ApplyChangeBeforeAndAfterTheAnalysis) {
  setUpInstance();
  bool needsWork = false;
  EXPECT_FALSE(CorrectionApplyChangeUsecases::applyChange(params, needsWork));
  EXPECT_TRUE(needsWork);
  ASSERT_TRUE(press());
  needsWork = true;
  EXPECT_TRUE(CorrectionApplyChangeUsecases::applyChange(params, needsWork));
  EXPECT_FALSE(needsWork);
  params->isPostUpgradeAnalysisPending()->set(true);
  EXPECT_TRUE(CorrectionApplyChangeUsecases::applyChange(params, needsWork));
  EXPECT_TRUE(needsWork);
  params->isPostUpgradeAnalysisPending()->set(false);
  // A new strength needs a new calculation: the Analyze button comes back.
  params->stabStrength()->set(4);
  EXPECT_TRUE(PluginCoreMain::onApplyChanged(zenoth::core::STABILIZE_STRENGTH, params));
  EXPECT_TRUE(params->analyzeButtonEnable()->get());
  EXPECT_TRUE(CorrectionApplyChangeUsecases::setStabilizeGraph(params));
}

}  // namespace
