// The engine task workers over the stand-in engine: starting tasks, the status table, and
// waitEndTask against a task that ends at once and one that never ends.
#include "BridgeTestSupport.h"

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "fixtures/ClipFixtures.h"
#include "tamsa_ofx/DataManager.h"
#include "tamsa_ofx/TamsaDataFileManager.h"
#include "tamsa_ofx/Worker.h"
#include "velm_manager/VelmManager.h"

using namespace bridge_test;
using tamsa_ofx::AnalyzeWorker;
using tamsa_ofx::CalculateWorker;
using tamsa_ofx::DataManager;
using tamsa_ofx::ParseWorker;
using tamsa_ofx::Worker;
using velm_manager::VelmManager;

namespace {

// The metadata records over a test clip (the clip keeps the bytes).
DataManager::Metadata metadataOf(Clip& clip) {
  // The pointers in the record refer to the clip's own storage, so the clip must outlive any
  // worker that runs on this metadata. Taking it by non-const reference keeps a caller from
  // passing a temporary.
  DataManager::Metadata m;
  m.nrtXml = clip.xmlData();
  m.rtMeta = clip.rtMeta();
  m.frameCount = clip.frames.size();
  return m;
}

// Waits (bounded) until the worker's task has ended.
bool waitForEnd(Worker& worker) {
  // Allows 10,000 sleeps of 1 ms, so at least ten seconds. The status is read once more after the
  // loop, so a task that ends during the last sleep still counts as ended.
  for (int i = 0; i < 10000 && !worker.isEndTask(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return worker.isEndTask();
}

// Ended, failed and cancelled are separate questions, not exclusive states: 5 is both ended and
// cancelled, 6 both ended and failed, while 4 is cancelled but not yet ended. Code that waits for
// a cancelled task therefore has to test for the end as well.
TEST(Worker, StatusTable) {
  struct Row {
    velm::Status status;
    bool ended, failed, canceled;
  };
  // The last two rows lie outside the range of known statuses. All three predicates answer false
  // for them, so an unknown value reads as a task that has not ended.
  const Row rows[] = {{0, false, false, false}, {1, false, false, false}, {2, false, false, false},
                      {3, true, false, false},  {4, false, false, true},  {5, true, false, true},
                      {6, true, true, false},   {7, false, false, false}, {0xFFFFFFFF, false, false, false}};
  for (const Row& r : rows) {
    EXPECT_EQ(Worker::isEndStatus(r.status), r.ended) << r.status;
    EXPECT_EQ(Worker::isFailedStatus(r.status), r.failed) << r.status;
    EXPECT_EQ(Worker::isCanceledStatus(r.status), r.canceled) << r.status;
  }
}

// Covers two ways of having no engine: a manager whose folder holds no library, and a null
// manager. The status has to be an ended one here, or a caller looping until the end would wait on
// a task that cannot start.
TEST(Worker, WithoutEngineEveryAnswerIsAFailure) {
  TempBundle empty;  // no engine library in the bundle
  auto noEngine = std::make_shared<VelmManager>(empty.libraryFolder());
  Clip clip = shakyClip(4);
  const velm::Info info{velm::kFlagStabilize, 50};
  std::vector<std::shared_ptr<Worker>> workers = {
      std::make_shared<AnalyzeWorker>(noEngine, false, velm::kCorrectionStabilize, velm::kTaskAnalyzeStabilize,
                                      velm::kFlagStabilize),
      std::make_shared<CalculateWorker>(noEngine, false, velm::kCorrectionStabilize, velm::kTaskCalculateStabilize,
                                        info),
      std::make_shared<ParseWorker>(noEngine, false, config(), metadataOf(clip)),
      std::make_shared<AnalyzeWorker>(nullptr, false, velm::kCorrectionStabilize, velm::kTaskAnalyzeStabilize,
                                      velm::kFlagStabilize)};
  for (const auto& worker : workers) {
    // The callbacks capture this counter by reference while the worker lives on in the vector, so
    // each worker may be polled only within its own iteration.
    int callbacks = 0;
    worker->setPollingSetting({[&](float) { ++callbacks; }, [&](velm::Status) { ++callbacks; }, 10, 10});
    EXPECT_EQ(worker->run(), KV_E_FAIL);
    EXPECT_EQ(worker->cancel(), KV_E_FAIL);
    EXPECT_EQ(worker->getStatus(), velm::kStatusFailed);
    EXPECT_TRUE(worker->isFailedTask());
    EXPECT_TRUE(worker->isEndTask());
    EXPECT_FALSE(worker->isCanceledTask());
    // A negative progress sets "no answer" apart from 0, which a task that has just started could
    // report.
    EXPECT_EQ(worker->progress(), -1.0f);
    // The failure is returned without a single poll, so neither callback fires. With an engine
    // present, a task that has already ended still gets one call of each.
    EXPECT_EQ(worker->waitEndTask(), velm::kStatusFailed);
    EXPECT_EQ(callbacks, 0);
    EXPECT_EQ(worker->reserved(), 0);
  }
  // The base worker starts nothing.
  EXPECT_EQ(Worker(noEngine, false, 7).run(), KV_OK);
}

// The workers hold no results for each other; what one stage leaves for the next lives in the
// shared manager. With false as the second argument, run() returns after the task has ended, so
// the status can be checked at once without waiting.
TEST(Worker, ParseAnalyzeAndCalculateRunTheEngineTasks) {
  TempBundle bundle(VOP_ENGINE_LIBRARY);
  auto manager = std::make_shared<VelmManager>(bundle.libraryFolder());
  ASSERT_TRUE(manager->hasEngine());
  Clip clip = shakyClip(24);

  ParseWorker parse(manager, false, config(), metadataOf(clip));
  EXPECT_EQ(parse.task(), velm::kTaskParse);
  ASSERT_EQ(parse.run(), KV_OK);
  EXPECT_EQ(parse.getStatus(), velm::kStatusCompleted);
  EXPECT_TRUE(parse.isEndTask());
  EXPECT_FALSE(parse.isFailedTask());
  EXPECT_EQ(parse.progress(), 100.0f);

  AnalyzeWorker analyze(manager, false, velm::kCorrectionStabilize, velm::kTaskAnalyzeStabilize, velm::kFlagStabilize);
  ASSERT_EQ(analyze.run(), KV_OK);
  EXPECT_EQ(analyze.getStatus(), velm::kStatusCompleted);

  CalculateWorker calculate(manager, false, velm::kCorrectionStabilize, velm::kTaskCalculateStabilize,
                            velm::Info{velm::kFlagStabilize, 50});
  ASSERT_EQ(calculate.run(), KV_OK);
  EXPECT_EQ(calculate.getStatus(), velm::kStatusCompleted);
  EXPECT_EQ(calculate.progress(), 100.0f);
}

TEST(Worker, WaitEndTaskOnATaskThatHasEnded) {
  TempBundle bundle(VOP_ENGINE_LIBRARY);
  auto manager = std::make_shared<VelmManager>(bundle.libraryFolder());
  Clip clip = shakyClip(8);
  ParseWorker parse(manager, false, config(), metadataOf(clip));
  ASSERT_EQ(parse.run(), KV_OK);
  std::vector<float> progress;
  std::vector<velm::Status> statuses;
  // Set after the run, so the parse itself reports nothing here; both calls come from waitEndTask,
  // which polls before it decides whether to stop.
  parse.setPollingSetting(
      {[&](float p) { progress.push_back(p); }, [&](velm::Status s) { statuses.push_back(s); }, 10, 10});
  EXPECT_EQ(parse.waitEndTask(), velm::kStatusCompleted);
  EXPECT_EQ(progress, std::vector<float>{100.0f});  // one poll
  EXPECT_EQ(statuses, std::vector<velm::Status>{velm::kStatusCompleted});
}

TEST(Worker, WaitEndTaskGivesUpAfterItsPollLimit) {
  // At 60,000 ms a frame the 8 frames would take eight minutes, far beyond the one-second limit
  // below. Naming only the analysis leaves the parse at normal speed.
  EngineSettings settings("slow=60000@analyze");  // every frame of an analysis takes a minute
  TempBundle bundle(VOP_ENGINE_LIBRARY);
  auto manager = std::make_shared<VelmManager>(bundle.libraryFolder());
  Clip clip = shakyClip(8);
  // A temporary worker is enough, since the parsed clip stays in the manager.
  ASSERT_EQ(ParseWorker(manager, false, config(), metadataOf(clip)).run(), KV_OK);

  // With an asynchronous-task record the engine answers at once and runs the task meanwhile.
  AnalyzeWorker analyze(manager, true, velm::kCorrectionStabilize, velm::kTaskAnalyzeStabilize, velm::kFlagStabilize);
  ASSERT_EQ(analyze.run(), KV_OK);
  EXPECT_FALSE(analyze.isEndTask());

  // A limit of 1 s at 1 ms per poll: 1,000 polls, then failed; the status callback is not called.
  int polls = 0;
  int statusCalls = 0;
  analyze.setPollingSetting({[&](float) { ++polls; }, [&](velm::Status) { ++statusCalls; }, 1, 1});
  // Failed is the verdict of the wait, not of the task: the engine's own status is unchanged and
  // the task goes on, so a caller that gives up has to cancel it separately.
  EXPECT_EQ(analyze.waitEndTask(), velm::kStatusFailed);
  // An exact count holds because the limit is turned into a number of polls, 1 s / 1 ms = 1,000. A
  // wall-clock deadline would give fewer, as sleeps overrun.
  EXPECT_EQ(polls, 1000);
  EXPECT_EQ(statusCalls, 0);

  // The task still runs; a cancel ends it as cancelled.
  EXPECT_FALSE(analyze.isEndTask());
  EXPECT_EQ(analyze.cancel(), KV_OK);
  // True straight after the cancel, whether the task is still stopping (4) or has stopped (5).
  EXPECT_TRUE(analyze.isCanceledTask());
  // Needed before the exact status is compared, which could otherwise still be the stopping one.
  ASSERT_TRUE(waitForEnd(analyze));
  EXPECT_EQ(analyze.getStatus(), velm::kStatusCancelled);
  EXPECT_TRUE(analyze.isCanceledTask());
  EXPECT_FALSE(analyze.isFailedTask());
}

// A clip made by the clip tool through the whole road: collection, parse, analysis, calculation,
// the data file, and a fresh engine that loads the saved analysis.
TEST(Worker, AClipRunsThroughTheEngineIntoItsDataFile) {
  TempBundle bundle(VOP_ENGINE_LIBRARY);
  for (const char* variant : {"mxf-basic", "mp4-basic"}) {
    SCOPED_TRACE(variant);
    // The first three letters of the variant serve as the extension: "mxf-basic" becomes
    // "mxf-basic.mxf".
    const std::string path =
        (bundle.root() / (std::string(variant) + "." + std::string(variant).substr(0, 3))).string();
    vop::fixtures::makeClip(path, {"--variant", variant, "--frames", "16", "--roll", "sin:2"});
    DataManager data;
    ASSERT_EQ(data.read(path, false), KV_OK) << data.getError();
    const DataManager::Metadata metadata = data.getMetadata();
    // A new manager for each variant keeps the second clip from passing on results left by the
    // first.
    auto manager = std::make_shared<VelmManager>(bundle.libraryFolder());
    const velm::Config parseConfig{DataManager::getFormat(path), 0, metadata.rotation, false, true, {0, 0}};
    ASSERT_EQ(ParseWorker(manager, false, parseConfig, metadata).run(), KV_OK);
    velm::Flag flag = 0;
    velm::Capability capability = 0;
    // Asks the engine what the parsed metadata allows, filling both arguments. The flag is a bit
    // set, so the check below tests one bit and tolerates others.
    ASSERT_EQ(manager->getValid(velm::kCorrectionBoth, flag, capability), KV_OK);
    EXPECT_TRUE(flag & velm::kFlagStabilize);
    AnalyzeWorker analyze(manager, false, velm::kCorrectionStabilize, velm::kTaskAnalyzeStabilize,
                          velm::kFlagStabilize);
    ASSERT_EQ(analyze.run(), KV_OK);
    CalculateWorker calculate(manager, false, velm::kCorrectionStabilize, velm::kTaskCalculateStabilize,
                              velm::Info{velm::kFlagStabilize, 50});
    ASSERT_EQ(calculate.run(), KV_OK);
    EXPECT_TRUE(calculate.isEndTask());
    EXPECT_FALSE(calculate.isFailedTask());

    tamsa_ofx::TamsaDataFileManager file(path, {L"nle_plugin", 3, 0});
    ASSERT_EQ(file.save(manager->getAnalyzedData(), manager->getVersion()), KV_OK);
    // This engine has parsed nothing, so a successful load rests on the stored bytes alone. Its
    // version is handed to the read, and it matches the saved one because both managers load the
    // same library.
    VelmManager fresh(bundle.libraryFolder());
    const auto stored = file.getBinaryAnalyzeData(fresh.getVersion());
    // Stops here on an empty result, so that load() is not judged on missing data.
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(fresh.load(stored), KV_OK);
  }
}

TEST(Worker, DefaultPollingSetting) {
  Worker worker(nullptr, false, 3);
  // The defaults also come to 1,000 polls: 10 s / 10 ms. They can be read without an engine, as
  // the null manager shows.
  EXPECT_EQ(worker.pollingSetting().pollIntervalMilliseconds, 10);
  EXPECT_EQ(worker.pollingSetting().pollLimitSeconds, 10);
  EXPECT_EQ(worker.task(), 3u);
  EXPECT_EQ(worker.setTask(4), KV_OK);
  EXPECT_EQ(worker.task(), 4u);
}

}  // namespace
