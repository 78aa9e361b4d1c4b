// The analysis object over the stand-in engine: the whole road into the data file and back, cancel,
// failures at each step, the support check, magnifications, progress, the device list, clips of
// every kind the clip tool makes, and the object cache.
#include "BridgeTestSupport.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "fixtures/ClipFixtures.h"
#include "tamsa_ofx/ClipIdentity.h"
#include "tamsa_ofx/DataManager.h"
#include "tamsa_ofx/KvTamsaPlugin.h"
#include "tamsa_ofx/KvTamsaPluginFactory.h"
#include "tamsa_ofx/Worker.h"
#include "tamsa_ofx/util/Logger.h"
#include "velm_manager/SharedLibManager.h"
#include "velm_manager/VelmManager.h"

using namespace bridge_test;
using tamsa_ofx::KvTamsaPlugin;
using tamsa_ofx::KvTamsaPluginInitializeInfo;
using tamsa_ofx::status::CorrectionParamState;
using tamsa_ofx::status::TaskPhase;
using tamsa_ofx::status::TaskStatus;
using velm_manager::VelmManager;
namespace status = tamsa_ofx::status;

namespace {

const KvTamsaPluginInitializeInfo kInfo{true, {L"nle_plugin", 3, 0}};

// A bundle with the engine, a clip made by the clip tool, and the library folder source pointed at
// the bundle (objects made without a manager load the engine from there).
class Fixture {
 public:
  explicit Fixture(const std::vector<std::string>& clipOptions = {"--variant", "mxf-basic", "--frames", "12"},
                   const char* name = "clip.mxf")
      : m_bundle(VOP_ENGINE_LIBRARY) {
    s_folder = m_bundle.libraryFolder();
    velm_manager::setLibraryFolderSource([] { return s_folder; });
    m_clip = (m_bundle.root() / name).string();
    if (!clipOptions.empty()) vop::fixtures::makeClip(m_clip, clipOptions);
  }
  ~Fixture() {
    velm_manager::setLibraryFolderSource(nullptr);
    tamsa_ofx::KvTamsaPluginFactory::clear();
  }
  const std::string& clip() const { return m_clip; }
  std::string folder() const { return m_bundle.libraryFolder(); }
  const fs::path& root() const { return m_bundle.root(); }
  std::string dataFile() const { return tamsa_ofx::TamsaDataFileManager(m_clip, kInfo.productInfo).dataFilePath(); }

 private:
  static inline std::string s_folder;
  TempBundle m_bundle;
  std::string m_clip;
};

// An object of the clip with the given corrections applied.
std::shared_ptr<KvTamsaPlugin> objectFor(const std::string& clip, bool stabilize = true, bool breathing = false) {
  auto object = tamsa_ofx::CreateKvTamsaPlugin(clip, kInfo);
  auto state = std::make_shared<CorrectionParamState>();
  state->stabilizeApply = stabilize;
  state->breathingApply = breathing;
  object->setParamState(state, false);
  return object;
}

// The lines the analysis library wrote while a test ran (the sink takes a plain function).
std::mutex g_linesMutex;
std::string g_lines;
void keepLine(int, const char* text) {
  std::lock_guard<std::mutex> lock(g_linesMutex);
  g_lines += std::string(text) + "\n";
}

TEST(KvTamsaPlugin, TheRoadCompletesSavesAndANewObjectLoadsIt) {
  Fixture f;
  auto object = objectFor(f.clip());
  EXPECT_EQ(object->phase(), status::NONE);
  EXPECT_EQ(object->progress(), 0.0f);
  ASSERT_EQ(object->work(), KV_OK) << object->lastError();
  EXPECT_EQ(object->phase(), status::COMPLETED);
  EXPECT_EQ(object->taskStatus(), TaskStatus::COMPLETED);
  EXPECT_TRUE(object->isCompleted());
  EXPECT_TRUE(object->isCorrectionsEnd());
  EXPECT_FALSE(object->isFailed());
  EXPECT_EQ(object->outcome(), KvTamsaPlugin::Outcome::Completed);
  EXPECT_EQ(object->metadataStatus()->stabilizeMetaStatus, status::META_SUPPORTED);
  EXPECT_TRUE(object->metadataStatus()->stabilizeEnable);
  EXPECT_EQ(object->progress(), 100.0f);  // 50 read + 20 parse + 20 analysis + 10 calculation
  EXPECT_EQ(object->getClipDurationFrames(), 12);
  ASSERT_TRUE(fs::exists(f.dataFile()));

  // A new object loads the file: COMPLETED with status NONE, and its road skips the parse.
  auto loaded = tamsa_ofx::CreateKvTamsaPlugin(f.clip(), kInfo);
  EXPECT_EQ(loaded->phase(), status::COMPLETED);
  EXPECT_EQ(loaded->taskStatus(), TaskStatus::NONE);
  ASSERT_EQ(loaded->readMetadata(false), KV_OK);
  ASSERT_EQ(loaded->parseMetadata(false), KV_OK);
  EXPECT_EQ(loaded->phase(), status::PARSE);
  EXPECT_EQ(loaded->taskStatus(), TaskStatus::COMPLETED);
  EXPECT_FALSE(loaded->worker(KvTamsaPlugin::kSlotParse));  // no parse ran

  // The results of the analysis.
  std::vector<double> graph;
  EXPECT_EQ(object->getData(velm::kDataStabilizeGraph, 0, 12, graph), KV_OK);
  EXPECT_EQ(graph.size(), 12u);
  EXPECT_EQ(object->metadataStatus()->stabilizeGraphData, graph);
  float roll = 0;
  EXPECT_TRUE(object->setParamStabilize(true, 1.0f, 1.0f, 50, 5.0f, false, false, false, false, false, 0, 12));
  EXPECT_EQ(object->getManualRollMagnification(roll), KV_OK);
  EXPECT_GT(roll, 1.0f);
  EXPECT_TRUE(object->setParamBreathing(false, 1.0f));
  // The engine cannot give an unknown series: reported, the output untouched.
  std::vector<double> untouched{7.0};
  EXPECT_EQ(object->getData(99, 0, 0, untouched), KV_E_FAIL);
  EXPECT_EQ(untouched, std::vector<double>{7.0});
}

// An analysis belongs to the clip it was made from (camera clip names repeat from card to card): its
// data file names the clip's identity, and neither a new object nor a live one, nor the object
// cache, applies it to another clip copied over the same path; the same clip copied back is
// recognised. An older file naming no clip is taken only when the engine, having parsed the clip
// now at the path, accepts it as that clip's.
TEST(KvTamsaPlugin, AnAnalysisIsUsedOnlyForTheClipItWasMadeFrom) {
  Fixture f({"--variant", "mxf-basic", "--frames", "12", "--roll", "sin:3:5", "--shift-x", "sin:0.03:4"});
  const fs::path other = f.root() / "other.mxf", copy = f.root() / "copy.mxf";
  vop::fixtures::makeClip(other.string(),
                          {"--variant", "mxf-basic", "--frames", "12", "--roll", "sin:6:3", "--shift-x", "sin:0.02:6"});
  fs::copy_file(f.clip(), copy);
  auto analysed = objectFor(f.clip());
  ASSERT_EQ(analysed->work(), KV_OK) << analysed->lastError();
  const std::string identity = analysed->clipIdentity();
  EXPECT_EQ(identity.rfind("clip-identity 1; format mxf; frames 12; metadata xxh64 ", 0), 0u) << identity;
  EXPECT_EQ(tamsa_ofx::readClipIdentity(copy.string()), identity);  // a copy is the same clip
  EXPECT_NE(tamsa_ofx::readClipIdentity(other.string()), identity);
  // The file names the clip, readable in its header (layout 2).
  const std::string layout2 = kvtest::readFile(f.dataFile());
  tamsa_ofx::StoredAnalysis stored;
  const char* reason = nullptr;
  ASSERT_TRUE(tamsa_ofx::parseDataFile(layout2, stored, reason)) << reason;
  EXPECT_EQ(stored.identity, identity);
  EXPECT_EQ(layout2.compare(0, 8, std::string("\0\0\0\0\2\0\0\0", 8)), 0);
  EXPECT_EQ(layout2.find(identity), 12u);
  const std::string layout1 = tamsa_ofx::makeDataFile(stored.version, stored.bytes);

  struct Case {
    const char* what;
    fs::path clip;  // copied over the analysed clip's path
    const std::string* file;
    bool used;
    const char* said;  // why a new object did not take the file
  };
  const Case cases[] = {
      {"another clip at the path", other, &layout2, false,
       "[DEBUG] KvTamsaPlugin load() is failed: the analysis data file is another clip's"},
      {"the same clip copied back", copy, &layout2, true, nullptr},
      {"an older file, another clip at the path", other, &layout1, false,
       "[DEBUG] KvTamsaPlugin load() is failed: the analysis data file names no clip and the engine did not take it"},
      {"an older file, the same clip", copy, &layout1, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::copy_file(c.clip, f.clip(), fs::copy_options::overwrite_existing);
    std::ofstream(f.dataFile(), std::ios::binary | std::ios::trunc) << *c.file;
    std::shared_ptr<KvTamsaPlugin> object;
    {
      CapturingLogger log;
      object = objectFor(f.clip());
      EXPECT_EQ(log.has("load() is failed"), c.said != nullptr) << log.text();
      if (c.said) {
        EXPECT_TRUE(log.has(c.said)) << log.text();
      }
    }
    EXPECT_EQ(object->phase(), c.used ? status::COMPLETED : status::NONE);
    // As the core asks it for an analysed instance: stabilisation supported and applied.
    auto state = std::make_shared<CorrectionParamState>();
    state->stabilizeApply = state->stabilizeEnable = true;
    state->stabilizeMetaStatus = status::META_SUPPORTED;
    object->setParamState(state, true);
    EXPECT_EQ(object->needsWork(), !c.used);
    EXPECT_EQ(object->clipIdentity(), tamsa_ofx::readClipIdentity(c.clip.string()));  // the clip there now
    EXPECT_EQ(object->lastError(), "");
    EXPECT_EQ(kvtest::readFile(f.dataFile()), *c.file);  // the file stays until a new analysis
    if (!c.used) {
      // A new analysis is the clip's own, and its file names it.
      ASSERT_EQ(object->work(), KV_OK) << object->lastError();
      ASSERT_TRUE(tamsa_ofx::parseDataFile(kvtest::readFile(f.dataFile()), stored, reason)) << reason;
      EXPECT_EQ(stored.identity, tamsa_ofx::readClipIdentity(c.clip.string()));
    }
  }

  // A live object and the cache: a touched or copied-back clip is the same clip, another one is not.
  fs::copy_file(copy, f.clip(), fs::copy_options::overwrite_existing);
  std::ofstream(f.dataFile(), std::ios::binary | std::ios::trunc) << layout2;
  const auto live = tamsa_ofx::KvTamsaPluginFactory::getByPath(f.clip(), [&] { return objectFor(f.clip()); });
  ASSERT_EQ(live->phase(), status::COMPLETED);
  fs::last_write_time(f.clip(), fs::last_write_time(f.clip()) + std::chrono::seconds(5));
  EXPECT_FALSE(live->holdsAnotherClip());
  EXPECT_EQ(tamsa_ofx::KvTamsaPluginFactory::getByPath(f.clip(), [&] { return objectFor(f.clip()); }), live);
  fs::copy_file(other, f.clip(), fs::copy_options::overwrite_existing);
  {
    std::lock_guard<std::mutex> lock(g_linesMutex);
    g_lines.clear();
  }
  const tamsa_ofx::util::LineSink previous = tamsa_ofx::util::setLineSink(keepLine);
  EXPECT_TRUE(live->holdsAnotherClip());
  EXPECT_TRUE(live->holdsAnotherClip());  // the file as it was: answered without reading the clip again
  tamsa_ofx::util::setLineSink(previous);
  {
    std::lock_guard<std::mutex> lock(g_linesMutex);
    const std::size_t found = g_lines.find("is another clip now");
    EXPECT_NE(found, std::string::npos) << g_lines;
    EXPECT_EQ(g_lines.find("is another clip now", found + 1), std::string::npos) << g_lines;  // found once
  }
  const auto fresh = tamsa_ofx::KvTamsaPluginFactory::getByPath(f.clip(), [&] { return objectFor(f.clip()); });
  EXPECT_NE(fresh, live);
  EXPECT_EQ(fresh->phase(), status::NONE);
  EXPECT_NE(tamsa_ofx::KvTamsaPluginFactory::getPlugin(f.clip(), kInfo, 7), live);
}

// A new object that takes no analysis from the clip's data file says why: at DEBUG when there is
// none (or it is another clip's, above), at ERROR when it cannot be used or the engine refuses
// this clip's own analysis.
TEST(KvTamsaPlugin, ANewObjectSaysWhyItTakesNoAnalysis) {
  Fixture f;
  {
    auto first = objectFor(f.clip());
    ASSERT_EQ(first->work(), KV_OK) << first->lastError();
  }
  const std::string saved = kvtest::readFile(f.dataFile());
  struct Case {
    const char* what;
    const char* engine;
    std::optional<std::string> file;  // none: no data file
    const char* said;
  };
  const Case cases[] = {
      {"no data file", "", std::nullopt, "[DEBUG] KvTamsaPlugin load() is failed: no analysis data file"},
      {"a file that is no analysis", "", std::string("not an analysis"),
       "[ERROR] KvTamsaPlugin load() is failed: the analysis data file cannot be used"},
      {"this clip's analysis refused by the engine", "fail=load", saved,
       "[ERROR] KvTamsaPlugin load() is failed: the engine refused this clip's analysis data file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineSettings engine(c.engine);
    fs::remove(f.dataFile());
    if (c.file) std::ofstream(f.dataFile(), std::ios::binary) << *c.file;
    CapturingLogger log;
    EXPECT_EQ(objectFor(f.clip())->phase(), status::NONE);
    EXPECT_TRUE(log.has(c.said)) << log.text();
  }
}

// The core's pre-checks on the host thread: the quick read and support check, and the
// pre-enable flag of a clip path.
TEST(KvTamsaPlugin, QuickChecksBeforeAnyAnalysis) {
  Fixture f;
  auto object = tamsa_ofx::CreateKvTamsaPlugin(f.clip(), kInfo);
  ASSERT_EQ(object->readMetadata(true), KV_OK);
  ASSERT_EQ(object->checkSupport(true), KV_OK);
  EXPECT_EQ(object->phase(), status::POST_PARSE_CHECK);
  EXPECT_EQ(object->taskStatus(), TaskStatus::COMPLETED);
  EXPECT_EQ(object->metadataStatus()->stabilizeMetaStatus, status::META_SUPPORTED);
  EXPECT_TRUE(object->getPreEnableMetaFlag(f.clip()) & velm::kFlagStabilize);
  EXPECT_EQ(object->getPreEnableMetaFlag((f.root() / "missing.mxf").string()), 0u);
  EXPECT_EQ(object->getPreEnableMetaFlag("clip\xff.mxf"), 0u);
}

// Both corrections run: the calculation term weighs 0.333333, so a finished road shows 99.99999.
TEST(KvTamsaPlugin, ProgressWeightsWithBothCorrections) {
  Fixture f({"--variant", "mxf-basic", "--frames", "12", "--focal-length", "24..70"});
  auto object = objectFor(f.clip(), true, true);
  ASSERT_EQ(object->work(), KV_OK) << object->lastError();
  ASSERT_EQ(object->metadataStatus()->breathingMetaStatus, status::META_SUPPORTED);
  EXPECT_EQ(object->progress(), 99.99999f);
  EXPECT_TRUE(object->worker(KvTamsaPlugin::kSlotCalculateBoth));
}

TEST(KvTamsaPlugin, ACancelFromAnotherThreadEndsTheRoad) {
  EngineSettings slow("slow=30@analyze");
  Fixture f;
  auto object = objectFor(f.clip());
  std::atomic<KvResult> result{1};
  std::thread road([&] { result = object->work(); });
  for (int i = 0; i < 20000 && object->phase() != status::ANALYZE; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(object->phase(), status::ANALYZE);
  EXPECT_TRUE(object->isWorking());
  EXPECT_GE(object->progress(), 70.0f);
  EXPECT_EQ(object->cancel(), KV_OK);
  road.join();
  EXPECT_EQ(result.load(), KV_E_FAIL);
  EXPECT_TRUE(object->isCanceled());
  EXPECT_TRUE(object->isCorrectionsEnd());
  EXPECT_EQ(object->outcome(), KvTamsaPlugin::Outcome::Canceled);
  EXPECT_FALSE(fs::exists(f.dataFile()));  // a cancelled analysis is not saved
}

// Where a cancel lands: it stays in force until the next pre-check starts an analysis, no engine
// task starts after it, and the object ends as cancel() leaves it. A fresh analysis then runs fully.
TEST(KvTamsaPlugin, ACancelStaysUntilTheNextAnalysisStarts) {
  enum class At { BeforeTheRoad, BetweenTheTwoAnalyses };
  struct Case {
    const char* name;
    At at;
  };
  const Case cases[] = {
      {"cancel after the pre-check, before the road starts", At::BeforeTheRoad},
      {"cancel during the stabilisation analysis", At::BetweenTheTwoAnalyses},
  };
  EngineSettings slow("slow=30@analyze");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f({"--variant", "mxf-basic", "--frames", "12", "--focal-length", "24..70"});
    auto object = objectFor(f.clip(), true, true);
    // The core's pre-check on the host thread.
    ASSERT_EQ(object->readMetadata(true), KV_OK);
    ASSERT_EQ(object->checkSupport(true), KV_OK);
    ASSERT_EQ(object->metadataStatus()->breathingMetaStatus, status::META_SUPPORTED);

    KvResult result = 1;
    if (c.at == At::BeforeTheRoad) {
      EXPECT_EQ(object->cancel(), KV_OK);
      result = object->work();
      EXPECT_FALSE(object->worker(KvTamsaPlugin::kSlotParse));  // nothing ran
    } else {
      std::thread road([&] { result = object->work(); });
      const auto stabilize = [&] { return object->worker(KvTamsaPlugin::kSlotAnalyzeStabilize); };
      const auto running = [&] { return stabilize() && stabilize()->progress() > 0.0f && !stabilize()->isEndTask(); };
      for (int i = 0; i < 20000 && !running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_TRUE(running());
      EXPECT_EQ(object->cancel(), KV_OK);
      road.join();
      EXPECT_TRUE(stabilize()->isCanceledTask());
    }
    EXPECT_EQ(result, KV_E_FAIL);
    EXPECT_TRUE(object->isCanceled());
    EXPECT_TRUE(object->isCorrectionsEnd());
    EXPECT_FALSE(object->isWorking());
    EXPECT_EQ(object->phase(), status::NONE);
    EXPECT_EQ(object->taskStatus(), TaskStatus::NONE);
    EXPECT_FALSE(object->worker(KvTamsaPlugin::kSlotAnalyzeBreathing));  // the lens-breathing analysis never started
    EXPECT_FALSE(object->worker(KvTamsaPlugin::kSlotCalculateStabilize));
    EXPECT_FALSE(fs::exists(f.dataFile()));
    // Still cancelled for a road started without a new pre-check.
    EXPECT_EQ(object->work(), KV_E_FAIL);
    EXPECT_FALSE(object->worker(KvTamsaPlugin::kSlotAnalyzeBreathing));

    // The next analysis, started by its pre-check, runs fully.
    ASSERT_EQ(object->readMetadata(true), KV_OK);
    EXPECT_FALSE(object->isCanceled());
    ASSERT_EQ(object->checkSupport(true), KV_OK);
    ASSERT_EQ(object->work(), KV_OK) << object->lastError();
    EXPECT_EQ(object->phase(), status::COMPLETED);
    EXPECT_EQ(object->taskStatus(), TaskStatus::COMPLETED);
    EXPECT_TRUE(object->isCompleted());
    EXPECT_FALSE(object->isCanceled());
    EXPECT_TRUE(object->worker(KvTamsaPlugin::kSlotAnalyzeBreathing));
    EXPECT_TRUE(object->worker(KvTamsaPlugin::kSlotCalculateBoth));
    EXPECT_EQ(object->progress(), 99.99999f);
    EXPECT_TRUE(fs::exists(f.dataFile()));
  }
}

// A completed analysis withdrawn (a cancel honoured late): the data file its save replaced is the
// clip's again, or none when there was none, written whole under the data file's rule with nothing
// left beside it. A file that could not be read is not kept (the saved one stays), and a file made
// read-only since the save is left as it is.
TEST(KvTamsaPlugin, AWithdrawnAnalysisPutsBackTheDataFileItReplaced) {
  Fixture f;
  std::string saved;
  {
    auto first = objectFor(f.clip());
    ASSERT_EQ(first->work(), KV_OK) << first->lastError();
    saved = kvtest::readFile(f.dataFile());
  }
  tamsa_ofx::StoredAnalysis stored;
  const char* reason = nullptr;
  ASSERT_TRUE(tamsa_ofx::parseDataFile(saved, stored, reason)) << reason;
  const std::string anotherClips = tamsa_ofx::makeDataFile(stored.version, stored.bytes, "clip-identity 1; another");
  struct Case {
    const char* what;
    std::optional<std::string> before;  // none: no data file
    bool readOnlyAfterSave;
    std::optional<std::string> after;  // none: no data file
  };
  const Case cases[] = {
      {"no data file before", std::nullopt, false, std::nullopt},
      {"another clip's analysis before", anotherClips, false, anotherClips},
      {"a file that is no analysis before", std::string("not an analysis"), false, saved},
      {"the saved file made read-only", anotherClips, true, saved},
  };
  const fs::path folder = fs::path(f.dataFile()).parent_path();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(f.dataFile());
    if (c.before) std::ofstream(f.dataFile(), std::ios::binary) << *c.before;
    auto object = objectFor(f.clip());
    object->beginAnalysis();
    ASSERT_EQ(object->work(), KV_OK) << object->lastError();
    ASSERT_EQ(kvtest::readFile(f.dataFile()), saved);
    if (c.readOnlyAfterSave) fs::permissions(f.dataFile(), fs::perms(0444));
    object->withdrawResults();
    EXPECT_EQ(fs::exists(f.dataFile()), c.after.has_value());
    if (c.after) {
      EXPECT_EQ(kvtest::readFile(f.dataFile()), *c.after);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), c.after ? 1 : 0);
    EXPECT_TRUE(object->needsWork());
    if (c.readOnlyAfterSave) fs::permissions(f.dataFile(), fs::perms(0600));
  }
}

// The stand-in told to fail at one step: the phase and status the road ends in.
TEST(KvTamsaPlugin, EngineFailuresAtEachStep) {
  struct Case {
    const char* setting;
    TaskPhase phase;
    TaskStatus status;
    bool failedTask;  // isFailed through a worker
  };
  const Case cases[] = {
      {"fail=parse", status::PARSE, TaskStatus::FAILED, true},
      {"fail=getValid", status::POST_PARSE_CHECK, TaskStatus::FAILED, true},
      {"fail=analyze", status::CALCULATE, TaskStatus::COMPLETED, true},
      {"fail=calculate", status::CALCULATE, TaskStatus::COMPLETED, true},
      {"fail=save", status::CALCULATE, TaskStatus::COMPLETED, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    EngineSettings settings(c.setting);
    Fixture f;
    // A data file from an earlier analysis stays as it was.
    tamsa_ofx::TamsaDataFileManager earlier(f.clip(), kInfo.productInfo);
    ASSERT_EQ(earlier.save({1, 2, 3}, "old"), KV_OK);
    const std::string earlierFile = kvtest::readFile(earlier.dataFilePath());
    auto object = objectFor(f.clip());
    {
      std::lock_guard<std::mutex> lock(g_linesMutex);
      g_lines.clear();
    }
    const tamsa_ofx::util::LineSink previous = tamsa_ofx::util::setLineSink(keepLine);
    EXPECT_EQ(object->work(), KV_E_FAIL);
    tamsa_ofx::util::setLineSink(previous);
    if (std::string(c.setting) == "fail=save") {
      // The analysis that could not be kept says so.
      std::lock_guard<std::mutex> lock(g_linesMutex);
      EXPECT_NE(g_lines.find("the engine gave no analysis to save: the analysis of " + f.clip() + " is not kept"),
                std::string::npos)
          << g_lines;
    }
    EXPECT_EQ(object->phase(), c.phase);
    EXPECT_EQ(object->taskStatus(), c.status);
    EXPECT_EQ(object->isFailed(), c.failedTask);
    if (c.failedTask) {
      EXPECT_TRUE(object->isCorrectionsEnd());
      EXPECT_EQ(object->outcome(), KvTamsaPlugin::Outcome::Failed);
    }
    // A step of the engine that failed for no fault of the clip's metadata is a fault of the engine,
    // with its cause; a save that failed leaves the analysis incomplete, with no cause of the engine's.
    const bool engineFault = std::string(c.setting) != "fail=save";
    EXPECT_EQ(object->isEngineFault(), engineFault);
    EXPECT_EQ(object->lastError().empty(), !engineFault) << object->lastError();
    if (std::string(c.setting) == "fail=getValid") {
      EXPECT_EQ(object->lastError(), "the stabilisation engine could not check which corrections the clip supports");
    }
    EXPECT_EQ(kvtest::readFile(earlier.dataFilePath()), earlierFile);
    // The pre-check of another try forgets the failure: the new analysis is not failed before it runs.
    ASSERT_EQ(object->readMetadata(true), KV_OK);
    EXPECT_FALSE(object->isFailed());
    EXPECT_NE(object->outcome(), KvTamsaPlugin::Outcome::Failed);
  }
}

TEST(KvTamsaPlugin, SupportCheckCases) {
  KvTamsaPlugin object(std::make_shared<VelmManager>(""));  // no engine: only the bookkeeping
  auto& s = *object.metadataStatus();
  const auto statuses = [&] {
    return std::vector<std::int32_t>{s.stabilizeMetaStatus,      s.horizonLockMetaStatus,
                                     s.breathingMetaStatus,      s.lensDistortionMetaStatus,
                                     s.rollingShutterMetaStatus, s.cameraworkOptimizationMetaStatus};
  };
  const auto enables = [&] {
    return std::vector<bool>{s.stabilizeEnable,      s.horizonLockEnable,    s.breathingEnable,
                             s.lensDistortionEnable, s.rollingShutterEnable, s.cameraworkOptimizationEnable};
  };
  // Quick check with only stabilisation: the others are excluded (3) and disabled.
  s.horizonLockApply = s.breathingApply = true;
  object.checkAbility(s, velm::kFlagStabilize, 0, true);
  EXPECT_EQ(statuses(), (std::vector<std::int32_t>{1, 3, 3, 3, 3, 3}));
  EXPECT_EQ(enables(), (std::vector<bool>{true, false, false, false, false, false}));
  EXPECT_FALSE(s.horizonLockApply || s.breathingApply);
  // A later full check with all six bits leaves the excluded five at 3, still disabled.
  object.checkAbility(s, 0x3F, 0, false);
  EXPECT_EQ(statuses(), (std::vector<std::int32_t>{1, 3, 3, 3, 3, 3}));
  EXPECT_EQ(enables(), (std::vector<bool>{true, false, false, false, false, false}));

  KvTamsaPlugin second(std::make_shared<VelmManager>(""));
  auto& t = *second.metadataStatus();
  // Capability bit 2: stabilisation and lens distortion without guarantee, the others supported.
  second.checkAbility(t, 0x3F, 2, false);
  EXPECT_EQ((std::vector<std::int32_t>{t.stabilizeMetaStatus, t.horizonLockMetaStatus, t.breathingMetaStatus,
                                       t.lensDistortionMetaStatus, t.rollingShutterMetaStatus,
                                       t.cameraworkOptimizationMetaStatus}),
            (std::vector<std::int32_t>{2, 1, 1, 2, 1, 1}));
  // A full check without bit 8: lens distortion unsupported (-2), its apply flag cleared.
  t.lensDistortionApply = true;
  second.checkAbility(t, 0x3F & ~velm::kFlagLensDistortion, 0, false);
  EXPECT_EQ(t.lensDistortionMetaStatus, status::META_UNSUPPORTED);
  EXPECT_FALSE(t.lensDistortionApply || t.lensDistortionEnable);
  EXPECT_EQ(t.stabilizeMetaStatus, status::META_SUPPORTED);

  // Nothing usable: POST_PARSE_CHECK, FAILED.
  KvTamsaPlugin none(std::make_shared<VelmManager>(""));
  EXPECT_EQ(none.checkSupport(true), KV_OK);  // quick: no reader, empty flag set
  EXPECT_EQ(none.phase(), status::POST_PARSE_CHECK);
  EXPECT_EQ(none.taskStatus(), TaskStatus::FAILED);
  EXPECT_FALSE(none.needsWork());
  EXPECT_EQ(none.phase(), status::POST_PARSE_CHECK);  // unchanged
  EXPECT_EQ(KvTamsaPlugin::getFilteredFlag(1, 0x3F), 0x3Du);
  EXPECT_EQ(KvTamsaPlugin::getFilteredFlag(2, 0x3F), 0x3Eu);
  EXPECT_EQ(KvTamsaPlugin::getFilteredFlag(3, 0x3F), 0u);
}

TEST(KvTamsaPlugin, WithoutEngineAndClip) {
  KvTamsaPlugin object(std::make_shared<VelmManager>(""));
  EXPECT_FALSE(object.hasEngine());
  EXPECT_FALSE(object.isEngineUsable());
  EXPECT_EQ(object.engineProblem().rfind("the stabilisation engine library could not be loaded", 0), 0u);
  // An analysis that cannot start without an engine ends failed, naming the engine.
  object.failWithoutEngine();
  EXPECT_TRUE(object.isFailed());
  EXPECT_TRUE(object.isEngineFault());
  EXPECT_EQ(object.lastError(), object.engineProblem());
  EXPECT_EQ(object.readMetadata(true), KV_E_FAIL);  // a new analysis: the old cause no longer holds
  EXPECT_FALSE(object.isEngineFault());
  EXPECT_EQ(object.progress(), 0.0f);
  EXPECT_TRUE(object.isCompleted());  // nothing applied: the engine is not asked
  // cancel without reader and workers: only the request and NONE/NONE; cancelled until the next read.
  EXPECT_EQ(object.cancel(), KV_OK);
  EXPECT_TRUE(object.isCanceled());
  EXPECT_EQ(object.phase(), status::NONE);
  EXPECT_EQ(object.readMetadata(true), KV_E_FAIL);  // clears the request, then no clip to read
  EXPECT_FALSE(object.isCanceled());
  EXPECT_EQ(object.phase(), status::READ_METADATA);
  EXPECT_EQ(object.taskStatus(), TaskStatus::FAILED);
  EXPECT_FALSE(object.setParamStabilize(true, 1, 1, 50, 0, false, false, false, false, false, 0, 1));
  float roll = 3.0f;
  EXPECT_EQ(object.getManualRollMagnification(roll), KV_E_FAIL);
  EXPECT_EQ(roll, 3.0f);
  velm::Image image{};
  EXPECT_EQ(object.getFrame(image, image, 0, 0), KV_E_FAIL);  // not completed
  // Parameters are taken only in phases NONE and COMPLETED.
  auto state = std::make_shared<CorrectionParamState>();
  state->stabStrength = 70;
  object.setParamState(state, false);  // phase READ_METADATA: dropped
  EXPECT_EQ(object.metadataStatus()->stabStrength, 50);
}

TEST(KvTamsaPlugin, StabilisationMagnificationIsClampedUnlessHorizonLock) {
  Fixture f({"--variant", "mp4-basic", "--frames", "24", "--roll", "sin:15:6", "--shift-x", "sin:0.2:5"}, "shaky.mp4");
  // What the engine itself recommends for this clip at strength 100.
  tamsa_ofx::DataManager data;
  ASSERT_EQ(data.read(f.clip(), false), KV_OK);
  VelmManager probe(f.folder());
  const auto metadata = data.getMetadata();
  ASSERT_EQ(probe.parse({velm::kFormatOther, 0, metadata.rotation, false, true, {0, 0}}, metadata, nullptr), KV_OK);
  ASSERT_EQ(probe.analyze(velm::kCorrectionStabilize, velm::kFlagStabilize, nullptr), KV_OK);
  ASSERT_EQ(probe.calculateRecommendation(velm::kCorrectionStabilize, {velm::kFlagStabilize, 100}, nullptr), KV_OK);
  const float raw = probe.getRecommendation(velm::kCorrectionStabilize, {velm::kFlagStabilize, 100}, 0, 0).first;
  ASSERT_GT(raw, 1.4285715f) << "the clip must shake enough";

  auto object = objectFor(f.clip());
  auto state = std::make_shared<CorrectionParamState>();
  state->stabilizeApply = true;
  state->stabStrength = 100;
  object->setParamState(state, false);
  ASSERT_EQ(object->work(), KV_OK) << object->lastError();
  EXPECT_EQ(object->metadataStatus()->stabilizeMagnification.val, 1.4285715f);
  // With horizon lock applied the engine's value is kept.
  const velm::Info locked{velm::kFlagStabilize | velm::kFlagHorizonLock, 100};
  ASSERT_EQ(probe.calculateRecommendation(velm::kCorrectionStabilize, locked, nullptr), KV_OK);
  const float rawLocked = probe.getRecommendation(velm::kCorrectionStabilize, locked, 0, 0).first;
  ASSERT_GT(rawLocked, 1.4285715f);
  object->metadataStatus()->horizonLockApply = true;
  ASSERT_EQ(object->calculate(), KV_OK);
  EXPECT_EQ(object->metadataStatus()->stabilizeMagnification.val, rawLocked);
}

// Clips of every kind the clip tool makes: good ones to a saved data file, damaged ones to FAILED
// with a message; none crashes.
TEST(KvTamsaPlugin, EveryKindOfClipGoesThroughTheRoad) {
  Fixture f(std::vector<std::string>{});
  const fs::path clips = f.root() / "clips";
  vop::fixtures::makeClipSet(clips.string());
  std::ifstream manifestFile(clips / "manifest.json");
  const auto manifest = nlohmann::json::parse(manifestFile);
  int good = 0, bad = 0;
  for (const auto& entry : fs::directory_iterator(clips)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".mxf" && ext != ".mp4") continue;
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    auto object = objectFor(entry.path().string());
    const KvResult r = object->work();
    const bool damaged = name.find("truncated") != std::string::npos || name.find("corrupt") != std::string::npos;
    std::printf("%s: %s %s\n", name.c_str(), r == KV_OK ? "saved" : "failed", object->lastError().c_str());
    if (r == KV_OK) {
      ++good;
      EXPECT_FALSE(damaged);
      EXPECT_EQ(object->phase(), status::COMPLETED);
      EXPECT_TRUE(fs::exists(tamsa_ofx::TamsaDataFileManager(entry.path().string(), kInfo.productInfo).dataFilePath()));
    } else {
      ++bad;
      EXPECT_EQ(object->taskStatus(), TaskStatus::FAILED);
      EXPECT_TRUE(object->isFailed());
      EXPECT_FALSE(object->isEngineFault());  // the clip's fault, not the engine's
      if (damaged) {
        EXPECT_EQ(object->phase(), status::READ_METADATA);
        EXPECT_NE(object->lastError().find("frame "), std::string::npos) << object->lastError();
      } else {
        EXPECT_EQ(name, "mp4-nometa.mp4");
        EXPECT_EQ(object->phase(), status::PARSE);
        EXPECT_EQ(object->lastError(), "the clip carries no per-frame metadata");
      }
    }
  }
  EXPECT_GT(good, 5);
  EXPECT_GE(bad, 4);
}

TEST(KvTamsaPlugin, DeviceListFollowsTheObjectsOnADevice) {
  KvTamsaPlugin a(std::make_shared<VelmManager>(""));
  const velm::DeviceRecord record{reinterpret_cast<void*>(1), reinterpret_cast<void*>(2), reinterpret_cast<void*>(3)};
  // Without an engine the device is not taken (initializeDevice fails): nothing changes.
  EXPECT_EQ(a.setDevice({velm::kDevicePluginVulkan, 0, &record}), KV_E_FAIL);
  EXPECT_EQ(tamsa_ofx::deviceManagerCount(), 0u);
}

TEST(KvTamsaPluginFactory, SharesObjectsByIdAndDataFile) {
  Fixture f(std::vector<std::string>{});
  const std::string clip = (f.root() / "noclip.mxf").string();
  auto a = tamsa_ofx::KvTamsaPluginFactory::getPlugin(clip, kInfo, 1);
  auto b = tamsa_ofx::KvTamsaPluginFactory::getPlugin(clip, kInfo, 2);
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b);  // no data file: keyed (path, 0, 0)
  EXPECT_EQ(tamsa_ofx::KvTamsaPluginFactory::getPlugin(clip, kInfo, 1), a);

  // The data file changes: a new id gets a new object; the known ids keep theirs.
  ASSERT_EQ(tamsa_ofx::TamsaDataFileManager(clip, kInfo.productInfo).save({1, 2, 3}, "v"), KV_OK);
  auto c = tamsa_ofx::KvTamsaPluginFactory::getPlugin(clip, kInfo, 3);
  EXPECT_NE(c, a);
  EXPECT_EQ(tamsa_ofx::KvTamsaPluginFactory::getPlugin(clip, kInfo, 2), a);

  // Everybody lets go: the dead entries are erased and a fresh object is made.
  KvTamsaPlugin* old = a.get();
  a.reset();
  b.reset();
  auto d = tamsa_ofx::KvTamsaPluginFactory::getPlugin(clip, kInfo, 1);
  EXPECT_TRUE(d);
  (void)old;
  EXPECT_EQ(d, c);  // the same data file state as c's
  EXPECT_EQ(tamsa_ofx::KvTamsaPluginFactory::entriesById(), 3u);

  // Many threads at once get one object per key.
  std::vector<std::thread> threads;
  std::vector<std::shared_ptr<KvTamsaPlugin>> got(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] { got[i] = tamsa_ofx::KvTamsaPluginFactory::getPlugin(clip, kInfo, 100); });
  }
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, got[0]);
}

}  // namespace
