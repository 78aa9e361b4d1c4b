// The engine bridge over the stand-in engine library: its exports, loading from a plug-in bundle's
// library folder, every wrapped operation, and the answers without a library or without an export.
#include "BridgeTestSupport.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "kv/KvProcess.h"
#include "kv/KvSharedLibrary.h"
#include "velm_manager/SharedLibManager.h"
#include "velm_manager/VelmManager.h"

using namespace bridge_test;
using velm_manager::SharedLibManager;
using velm_manager::VelmManager;

namespace {

// Expected from the wrapped operations that return a KvResult, both when the engine refuses a call
// and when there is no engine at all. An engine error from isSupported is the exception: it comes
// back with the engine's own code.
constexpr KvResult kFailure = KvCode(0x80000008);

// Names of the defined global functions in a library's dynamic symbol table, as readelf lists them.
std::set<std::string> exportedFunctions(const std::string& library) {
  // A failed run is recorded with EXPECT and the parsing still goes on, since GoogleTest's ASSERT
  // macros cannot be used in a function that returns a value. The caller then sees missing names
  // as well as this message.
  const KvProcess::RunResult run = KvProcess::run(VOP_READELF, {"readelf", "--dyn-syms", "-W", library}, 30000);
  EXPECT_TRUE(run.exited && run.exitCode == 0) << "readelf failed on " << library;
  std::set<std::string> names;
  std::istringstream lines(run.output);
  std::string line;
  // "   Num:    Value          Size Type    Bind   Vis      Ndx Name"
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string num, value, size, type, bind, vis, ndx, name;
    // Lines with fewer than eight fields are dropped here, such as blank lines and symbols without
    // a name. The column heading has eight fields and gets past this check, but its type field
    // reads "Type", so the next test drops it.
    if (!(fields >> num >> value >> size >> type >> bind >> vis >> ndx >> name)) continue;
    // An index of UND marks a symbol the library imports. Without that check, a function it merely
    // calls would count as one it exports.
    if (type == "FUNC" && bind == "GLOBAL" && vis == "DEFAULT" && ndx != "UND") names.insert(name);
  }
  return names;
}

// The file the given address was loaded from.
std::string loadedFrom(void* address) {
  // dladdr returns zero when no loaded object contains the address. The conditional covers the
  // whole && chain, so a null address, a failed lookup and a missing file name all give an empty
  // string.
  Dl_info info{};
  return address && dladdr(address, &info) && info.dli_fname ? info.dli_fname : "";
}

// Folder source for the process-wide seam; points at the bundle of the running test.
std::string g_libraryFolder;
// The seam is given a plain function pointer, which cannot carry a captured folder, so the folder
// has to sit in a namespace-scope variable that this function reads.
std::string testLibraryFolder() { return g_libraryFolder; }

// Installs the folder for one scope. The variable and the hook are shared by the whole process,
// and the destructor sets the hook to null instead of bringing back an earlier one, so two of
// these must not overlap. Declare it before the managers that should use it.
class FolderSource {
 public:
  explicit FolderSource(std::string folder) {
    // The folder is stored before the hook is set, so a call through the hook finds the new value.
    g_libraryFolder = std::move(folder);
    velm_manager::setLibraryFolderSource(&testLibraryFolder);
  }
  ~FolderSource() { velm_manager::setLibraryFolderSource(nullptr); }
};

// Callers pass a strength of 50, the same value as in the Info they ask a recommendation for. That
// is what lets the peak of the stabilize graph be compared with the recommended value.
velm::StabilizeParam stabilizeParam(std::int32_t strength) {
  velm::StabilizeParam p{};
  p.apply = true;
  p.magnification = 1.0f;
  p.croppingFactor = 1.0f;
  p.strength = strength;
  p.allowBlackArea = true;
  return p;
}

}  // namespace

// Checks the symbol tables of the two engine builds without loading either. The names come from
// the bridge's own kEntryPointNames, so an entry point added there is checked here with no change
// to the test.
TEST(VelmBridgeExports, ReadelfListsEveryEntryPointTheBridgeResolves) {
  const std::set<std::string> full = exportedFunctions(VOP_ENGINE_LIBRARY);
  for (const char* name : velm_manager::kEntryPointNames) EXPECT_EQ(full.count(name), 1u) << name;

  const std::set<std::string> variant = exportedFunctions(VOP_ENGINE_LIBRARY_WITHOUT_SET_DATA);
  for (const char* name : velm_manager::kEntryPointNames) {
    // The name is turned into a std::string because == between a const char* and a literal would
    // compare addresses. The variant must lack setData and nothing else, as a later test relies on
    // the other entry points still resolving.
    EXPECT_EQ(variant.count(name), std::string(name) == "setData" ? 0u : 1u) << name;
  }
}

TEST(VelmBridge, LoadsTheEngineFromThePluginsLibraryFolder) {
  TempBundle bundle(VOP_ENGINE_LIBRARY);
  FolderSource source(bundle.libraryFolder());
  // The logger has to exist before the manager is made, since the library is loaded during that
  // call and the empty log checked below is meant to cover it.
  CapturingLogger log;
  const std::shared_ptr<VelmManager> manager = velm_manager::createVelmManager();
  ASSERT_TRUE(manager);
  // ASSERT rather than EXPECT, as the checks that follow call through the loaded entry points.
  ASSERT_TRUE(manager->hasVelm());
  EXPECT_EQ(manager->getVersion(), "VELMLib2 stand-in 1.0.0");
  EXPECT_EQ(log.text(), "");

  // The library came from the bundle by its absolute path.
  const SharedLibManager& library = *manager->sharedLibManager();
  EXPECT_TRUE(library.isLoaded());
  // The address of a resolved entry point is traced back to its file. Comparing the whole path
  // tells the bundle's library apart from another one with the same file name.
  EXPECT_EQ(loadedFrom(reinterpret_cast<void*>(library.createVelmMgr())),
            (bundle.root() / "X.plugin/Contents/Libraries/libVELMLib2.dylib").string());
  // The entry points have different function types, so each is cast to void* to fit in one list.
  // setData is included: in this build it must resolve.
  for (void* entry :
       {reinterpret_cast<void*>(library.destroyVelmMgr()), reinterpret_cast<void*>(library.getVelmVersion()),
        reinterpret_cast<void*>(library.setData()), reinterpret_cast<void*>(library.isDeviceSupported()),
        reinterpret_cast<void*>(library.isSupported())}) {
    EXPECT_NE(entry, nullptr);
  }

  // The version text is read once, when the library is loaded; the engine's own texts of any length.
  {
    EngineSettings settings("version=Engine 9.1 (build 77)");
    // The older manager keeps the text it read at loading, although the engine would now report
    // another. The manager made on the next line loads under the new setting and so shows the new
    // text.
    EXPECT_EQ(manager->getVersion(), "VELMLib2 stand-in 1.0.0");
    EXPECT_EQ(VelmManager(bundle.libraryFolder()).getVersion(), "Engine 9.1 (build 77)");
  }
  {
    EngineSettings settings("version=");
    VelmManager empty(bundle.libraryFolder());
    // An empty version does not mean that there is no engine. Code that wants to know has to ask
    // hasVelm(), because a manager without a library answers with an empty version too.
    EXPECT_TRUE(empty.hasVelm());
    EXPECT_EQ(empty.getVersion(), "");
  }
  EXPECT_EQ(VelmManager::getVulkanLibraryFolder(), "");
  EXPECT_FALSE(VelmManager::useVulkanDynamicLoad());
}

// Takes one manager through the whole sequence: support, parse, analysis, calculation, parameters,
// output, save. The steps build on each other, so moving one changes what later checks see;
// needsAnalysis, for example, is expected to be true until analyze has run.
TEST(VelmBridge, EveryOperationReachesTheEngine) {
  TempBundle bundle(VOP_ENGINE_LIBRARY);
  EngineSettings settings("host-frames");
  VelmManager manager(bundle.libraryFolder());
  ASSERT_TRUE(manager.hasVelm());

  // Support from the first frame's record, before any parse.
  Clip clip = shakyClip(40, true);
  const velm::Data none{0, 0, nullptr};
  velm::Flag flag = 0;
  std::uint32_t capability = 0xdead;
  ASSERT_EQ(manager.isSupported(velm::kCorrectionBoth, config(true), clip.xmlData(), none, clip.frameData(0), &flag,
                                &capability),
            KV_OK);
  const velm::Flag stabilizeFlags = velm::kFlagStabilize | velm::kFlagHorizonLock | velm::kFlagCameraworkOptimization;
  EXPECT_EQ(flag, stabilizeFlags | velm::kFlagBreathing);
  // Asking for the breathing correction alone narrows the answer to its own flag, though the same
  // frame supports the stabilize flags as well. No XML data is passed this time, so the frame
  // record is enough.
  EXPECT_EQ(manager.getSupportFlag(velm::kCorrectionBreathing, config(true), none, none, clip.frameData(0)),
            velm::kFlagBreathing);
  Bytes junk{1, 2, 3};
  const velm::Data broken{3, 0, junk.data()};
  flag = 0x77;
  // The check is for a negative value and not for kFailure, because isSupported hands on the
  // engine's code. getSupportFlag below has no room for a code and answers 0 for the same record.
  EXPECT_LT(manager.isSupported(velm::kCorrectionBoth, config(), none, none, broken, &flag, &capability), 0)
      << "the engine's own code passes through";
  EXPECT_EQ(manager.getSupportFlag(velm::kCorrectionBoth, config(), none, none, broken), 0u);
  // A record the engine cannot read is the clip's; a check the engine itself fails is not.
  bool engineFault = true;
  // engineFault starts as true, so finding it false afterwards shows that the call wrote to it. It
  // is what lets a caller tell two answers of 0 apart.
  EXPECT_EQ(manager.getSupportFlag(velm::kCorrectionBoth, config(), none, none, broken, &engineFault), 0u);
  EXPECT_FALSE(engineFault);
  {
    EngineSettings failing("host-frames,fail=isSupported");  // read by each support check
    EXPECT_EQ(manager.getSupportFlag(velm::kCorrectionBoth, config(true), none, none, clip.frameData(0), &engineFault),
              0u);
    EXPECT_TRUE(engineFault);
  }
  // The last argument of 1 makes setenv replace a value that is already there; with 0 an existing
  // value would stay.
  setenv("VOP_ENGINE_TEST", "host-frames", 1);  // this test's settings again
  // engineFault is still true from the failing check above, so this also shows that a later
  // success clears it.
  EXPECT_NE(manager.getSupportFlag(velm::kCorrectionBoth, config(true), none, none, clip.frameData(0), &engineFault),
            0u);
  EXPECT_FALSE(engineFault);

  // Parse, support after parse, sections.
  ASSERT_EQ(manager.needsAnalysis(velm::kCorrectionStabilize, velm::kFlagStabilize), true);
  ASSERT_EQ(manager.parse(config(), clip.xmlData(), none, clip.rtMeta(), nullptr), KV_OK);
  EXPECT_EQ(manager.getTaskStatus(velm::kTaskParse, nullptr), velm::kStatusCompleted);
  velm::Capability valid = 0x55;
  flag = 0;
  // flag and valid were given other values first (0 and 0x55), so the expected results cannot be
  // left over from before the call.
  ASSERT_EQ(manager.getValid(velm::kCorrectionBoth, flag, valid), KV_OK);
  EXPECT_EQ(flag, stabilizeFlags | velm::kFlagBreathing);
  EXPECT_EQ(valid, 0u);
  velm::Sections sections{0, 0, nullptr};
  // With a null entry pointer the call still succeeds and reports how many sections there are.
  // That count is what a caller needs to provide storage for them.
  ASSERT_EQ(manager.fetchSections(sections, velm::kCorrectionBoth), KV_OK);
  EXPECT_EQ(sections.count, 1u);
  std::vector<velm::Section> entries;
  sections = {0, 0, nullptr};
  // Starts from an empty vector and ends with one entry, so the call sizes the vector itself.
  ASSERT_EQ(manager.fetchVectorSection(sections, entries, velm::kCorrectionBoth), KV_OK);
  ASSERT_EQ(entries.size(), 1u);
  // The record points into the vector's storage and owns nothing. It stops being valid once the
  // vector is resized beyond its capacity or destroyed.
  EXPECT_EQ(sections.entries, entries.data());
  EXPECT_EQ(entries[0].words[0], 0u);
  // The clip has 40 frames, so words 0 and 40 make a single section spanning all of it. The third
  // word carries the same flags that getValid reported.
  EXPECT_EQ(entries[0].words[1], 40u);
  EXPECT_EQ(entries[0].words[2], stabilizeFlags | velm::kFlagBreathing);

  // Analysis and calculation of both corrections.
  EXPECT_TRUE(manager.needsAnalysis(velm::kCorrectionStabilize, velm::kFlagStabilize));
  ASSERT_EQ(manager.analyze(velm::kCorrectionStabilize, velm::kFlagStabilize, nullptr), KV_OK);
  EXPECT_FALSE(manager.needsAnalysis(velm::kCorrectionStabilize, velm::kFlagStabilize));
  ASSERT_EQ(manager.analyze(velm::kCorrectionBreathing, velm::kFlagBreathing, nullptr), KV_OK);
  const velm::Info info{velm::kFlagStabilize, 50};
  // Calculation is tracked apart from analysis: analyze has already succeeded for this correction,
  // yet the recommendation still has to be calculated.
  EXPECT_TRUE(manager.needsCalculation(velm::kCorrectionStabilize, info));
  ASSERT_EQ(manager.calculateRecommendation(velm::kCorrectionStabilize, info, nullptr), KV_OK);
  EXPECT_FALSE(manager.needsCalculation(velm::kCorrectionStabilize, info));
  ASSERT_EQ(manager.calculateRecommendation(velm::kCorrectionBreathing, {velm::kFlagBreathing, 50}, nullptr), KV_OK);
  float progress = -1;
  EXPECT_EQ(manager.getTaskStatus(velm::kTaskCalculateStabilize, &progress), velm::kStatusCompleted);
  // progress started at -1, so 100 must have been written by the status call. Passing nullptr, as
  // other calls here do, asks for the status alone.
  EXPECT_EQ(progress, 100.0f);
  const auto [value, minimum] = manager.getRecommendation(velm::kCorrectionStabilize, info, 0, 0);
  EXPECT_GT(value, 1.0f);
  EXPECT_GE(value, minimum);
  const auto part = manager.getRecommendation(velm::kCorrectionStabilize, info, 10, 5);
  // The recommendation for a part of the clip may equal the one asked for with 0, 0 but must not
  // exceed it.
  EXPECT_LE(part.first, value);
  EXPECT_GT(manager.getRecommendation(velm::kCorrectionBreathing, {velm::kFlagBreathing, 50}, 0, 0).first, 1.0f);

  // Parameters and the data series: one 64-bit float per frame asked for.
  const velm::StabilizeParam param = stabilizeParam(50);
  // Correction and parameter struct go in pairs: StabilizeParam with the stabilize correction
  // here, BreathingParam with the breathing one below.
  ASSERT_EQ(manager.setParam(velm::kCorrectionStabilize, &param), KV_OK);
  const velm::BreathingParam breathing{false, {}, 1.0f};
  ASSERT_EQ(manager.setParam(velm::kCorrectionBreathing, &breathing), KV_OK);
  std::vector<std::uint8_t> series{9, 9, 9};
  // getData answers 0 for success and 1 for failure instead of a KvResult. The three bytes already
  // in the vector must be replaced, not added to: 40 frames of 8 bytes make 320 bytes, not 323.
  ASSERT_EQ(manager.getData(velm::kDataStabilizeGraph, 0, 40, series), 0);
  ASSERT_EQ(series.size(), 40u * sizeof(double));
  double largest = 0;
  for (std::size_t i = 0; i < 40; ++i) {
    double v;
    // The series is a plain byte buffer, so each value is copied out with memcpy. Reading it
    // through a double pointer would break the aliasing rules. Frame 2, for instance, starts at
    // byte 16.
    std::memcpy(&v, series.data() + i * sizeof v, sizeof v);
    largest = std::max(largest, v);
  }
  // The series holds doubles and the recommendation is a float, so the peak is narrowed first and
  // then compared within a few units in the last place.
  EXPECT_FLOAT_EQ(static_cast<float>(largest), value);
  // An empty range: the output ends empty and the call succeeds.
  ASSERT_EQ(manager.getData(velm::kDataStabilizeGraph, 5, 5, series), 0);
  EXPECT_TRUE(series.empty());

  // Frames (host memory in this engine mode): a corrected frame differs from its input.
  std::vector<std::uint8_t> input(32 * 18 * 4), output(input.size());
  // The cast keeps the low 8 bits, so the pattern wraps: byte 36 is 252 and byte 37 is 259 - 256 =
  // 3.
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>(i * 7);
  // Four bytes per pixel give rows of 32 * 4 = 128 bytes, and 18 rows fill the 2304 bytes of each
  // buffer. The image records only point at the vectors, which must outlive the getFrame call.
  const velm::Image in{32, 18, velm::kImageFormat8, 0, input.data(), 0, 32 * 4};
  const velm::Image out{32, 18, velm::kImageFormat8, 0, output.data(), 0, 32 * 4};
  // The output image comes first and the input second. Both have the same type, so the compiler
  // would not notice them being swapped.
  ASSERT_EQ(manager.getFrame(out, in, 3, 0), KV_OK);
  EXPECT_NE(output, input);
  EXPECT_EQ(manager.initializeDevice({velm::kDeviceNone, 0, nullptr}), KV_OK);
  EXPECT_EQ(manager.uninitializeDevice(), KV_OK);

  // Nothing running: a cancel changes nothing.
  EXPECT_EQ(manager.cancel(velm::kTaskAnalyzeStabilize), KV_OK);
  EXPECT_EQ(manager.getTaskStatus(velm::kTaskAnalyzeStabilize, nullptr), velm::kStatusCompleted);

  // The saved analysis loads into a second engine object, which then needs no work.
  const std::vector<std::uint8_t> saved = manager.getAnalyzedData();
  ASSERT_FALSE(saved.empty());
  VelmManager restored(bundle.libraryFolder());
  // Neither parse nor analyze is called on this manager. The saved block alone has to bring back
  // the finished calculation, the same recommendation pair and, when saved again, the same bytes.
  ASSERT_EQ(restored.load(saved), KV_OK);
  EXPECT_FALSE(restored.needsCalculation(velm::kCorrectionStabilize, info));
  EXPECT_EQ(restored.getRecommendation(velm::kCorrectionStabilize, info, 0, 0), std::make_pair(value, minimum));
  EXPECT_EQ(restored.getAnalyzedData(), saved);

  // A clip whose frames carry no motion or lens data has no sections: one call, then the failure code.
  Clip still;
  for (int i = 0; i < 4; ++i) {
    Bytes packet, items, w;
    // The comma operators run from left to right: the value is written to w, w is wrapped as an
    // item, and then w is emptied. Without the clear, the second item would also contain the first
    // value.
    putBe16(w, 3600), putItem(items, 0x8104, w), w.clear();
    putBe16(w, 2400), putItem(items, 0x8105, w);
    putSet(packet, 0x02, items);
    still.frames.push_back(packet);
  }
  VelmManager other(bundle.libraryFolder());
  // The parse itself succeeds for such a clip. The lack of sections shows up only when they are
  // fetched.
  ASSERT_EQ(other.parse(config(), none, none, still.rtMeta(), nullptr), KV_OK);
  // Two filled entries go in so that the size check below can tell an untouched vector from one
  // that was cleared or resized.
  entries.assign(2, velm::Section{{7, 7, 7}});
  sections = {0, 0, nullptr};
  EXPECT_EQ(other.fetchVectorSection(sections, entries, velm::kCorrectionBoth), kFailure);
  EXPECT_EQ(entries.size(), 2u);
}

// parse is not among the steps told to fail, so the first one succeeds and the later calls get as
// far as the engine. The test also fixes what a failure leaves behind: output arguments keep their
// values and queries return their fallback.
TEST(VelmBridge, EngineFailuresBecomeTheFailureCode) {
  TempBundle bundle(VOP_ENGINE_LIBRARY);
  Clip clip = shakyClip(20);
  const velm::Data none{0, 0, nullptr};
  // Every step that answers at once fails; the tasks fail part-way.
  EngineSettings settings(
      "host-frames,fail=getValid:recommendation:setParam:initializeDevice:getFrame:save:load:getData:cancel:"
      "analyze:calculate");
  VelmManager manager(bundle.libraryFolder());
  ASSERT_TRUE(manager.hasVelm());
  // Created after the manager, so the messages checked at the end come from the operations and not
  // from loading.
  CapturingLogger log;

  ASSERT_EQ(manager.parse(config(), clip.xmlData(), none, clip.rtMeta(), nullptr), KV_OK);
  velm::Flag flag = 0xabc;
  velm::Capability capability = 0xdef;
  // The two outputs hold marker values, which must still be there afterwards: a caller can rely on
  // its variables being unchanged when getValid fails.
  EXPECT_EQ(manager.getValid(velm::kCorrectionBoth, flag, capability), kFailure);
  EXPECT_EQ(flag, 0xabcu);
  EXPECT_EQ(capability, 0xdefu);
  EXPECT_EQ(manager.analyze(velm::kCorrectionStabilize, velm::kFlagStabilize, nullptr), kFailure);
  EXPECT_EQ(manager.getTaskStatus(velm::kTaskAnalyzeStabilize, nullptr), velm::kStatusFailed);
  // A failed analysis does not count as done, so a caller that asks again is told to repeat it.
  EXPECT_TRUE(manager.needsAnalysis(velm::kCorrectionStabilize, velm::kFlagStabilize));
  EXPECT_EQ(manager.calculateRecommendation(velm::kCorrectionStabilize, {1, 50}, nullptr), kFailure);
  // There is no error code here. The answer is the pair 1.0, 1.0, the same as without a library,
  // so a caller cannot recognise a failure from the numbers alone.
  EXPECT_EQ(manager.getRecommendation(velm::kCorrectionStabilize, {1, 50}, 0, 0), std::make_pair(1.0f, 1.0f));
  const velm::StabilizeParam param = stabilizeParam(50);
  EXPECT_EQ(manager.setParam(velm::kCorrectionStabilize, &param), kFailure);
  std::uint32_t record[3] = {1, 2, 3};
  EXPECT_EQ(manager.initializeDevice({velm::kDevicePluginVulkan, 0, reinterpret_cast<velm::DeviceRecord*>(record)}),
            kFailure);
  std::vector<std::uint8_t> pixels(16 * 4);
  // 4 by 4 pixels of 4 bytes: rows of 16 bytes, 64 bytes in all. One image serves as both output
  // and input, since the call is expected to fail.
  const velm::Image image{4, 4, velm::kImageFormat8, 0, pixels.data(), 0, 16};
  EXPECT_EQ(manager.getFrame(image, image, 0, 0), kFailure);
  EXPECT_EQ(manager.cancel(velm::kTaskParse), kFailure);
  EXPECT_EQ(manager.load({1, 2, 3}), kFailure);
  EXPECT_TRUE(manager.getAnalyzedData().empty());
  std::vector<std::uint8_t> output{4, 5};
  // The failure value is 1, not kFailure, and the bytes already in the vector stay.
  EXPECT_EQ(manager.getData(velm::kDataStabilizeGraph, 0, 20, output), 1);
  EXPECT_EQ(output, (std::vector<std::uint8_t>{4, 5}));

  // A parse refused by the engine logs its code.
  EXPECT_EQ(manager.parse(config(), none, none, {0, 0, nullptr}, nullptr), kFailure);
  // The wording, spacing and level of these messages are part of what is tested, so rewording one
  // in the bridge breaks this loop. The flag 1 and value 50 in the recommendation message are
  // those of the {1, 50} passed above.
  for (const char* line :
       {"[ERROR] parse : m_velm->parse() -9", "[ERROR] getFrame : m_velm->getFrame()",
        "[ERROR] load : m_velm->load() is failed",
        "[ERROR] getRecommendation : m_velm->getRecommendation() is failed < correction: 1, "
        "flag: 1, value: 50 >",
        "[DEBUG] initializeDevice : m_velm->initializeDevice() is failed",
        "[DEBUG] getAnalyzedData :  m_velm->save() is faile", "[DEBUG] getData :  m_velm->getData() is faile"}) {
    EXPECT_TRUE(log.has(line)) << line << "\nin:\n" << log.text();
  }
}

// A manager without an engine is still a usable object: each call returns a fixed answer, and
// outputs given to it keep their values. Callers may therefore skip a null check on the engine,
// but must not take every answer for a result.
TEST(VelmBridge, WithoutTheLibraryEveryOperationAnswersItsNoEngineValue) {
  TempBundle empty;  // X.plugin/Contents/Libraries/ with no engine in it
  CapturingLogger log;
  VelmManager manager(empty.libraryFolder());
  const SharedLibManager& library = *manager.sharedLibManager();
  EXPECT_FALSE(library.isLoaded());
  // The loader's own message is kept in loadError() and names the full path that was tried, which
  // shows that the lookup went to the given folder.
  EXPECT_NE(library.loadError().find("dlopen(" + empty.libraryFolder() + "/libVELMLib2.dylib,"), std::string::npos)
      << library.loadError();
  EXPECT_TRUE(log.has("VelmManager : m_velm is nullptr "));
  EXPECT_FALSE(log.has("tamsa lib load error"));  // a load that fails logs nothing of its own
  EXPECT_FALSE(manager.hasVelm());
  // This message comes from the hasVelm() call just above, so the two lines have to stay in this
  // order.
  EXPECT_TRUE(log.has("[ERROR] hasVelm: m_velm is nullptr"));

  Clip clip = shakyClip(3);
  const velm::Data none{0, 0, nullptr};
  EXPECT_EQ(manager.parse(config(), none, none, clip.rtMeta(), nullptr), kFailure);
  velm::Flag flag = 0x11;
  std::uint32_t capability = 0x22;
  EXPECT_EQ(manager.isSupported(velm::kCorrectionBoth, config(), none, none, clip.frameData(0), &flag, &capability),
            kFailure);
  EXPECT_EQ(flag, 0x11u);
  EXPECT_EQ(capability, 0x22u);
  EXPECT_EQ(manager.getSupportFlag(velm::kCorrectionBoth, config(), none, none, clip.frameData(0)), 0u);
  EXPECT_EQ(manager.getValid(velm::kCorrectionBoth, flag, capability), kFailure);
  EXPECT_EQ(flag, 0x11u);
  velm::Sections sections{0, 0, nullptr};
  std::vector<velm::Section> entries;
  EXPECT_EQ(manager.fetchSections(sections, velm::kCorrectionBoth), kFailure);
  EXPECT_EQ(manager.fetchVectorSection(sections, entries, velm::kCorrectionBoth), kFailure);
  // Both questions are answered with true: with no engine, no work can have been done. The calls
  // that would do the work then return the failure code.
  EXPECT_TRUE(manager.needsAnalysis(velm::kCorrectionStabilize, 1));
  EXPECT_TRUE(manager.needsCalculation(velm::kCorrectionStabilize, {1, 50}));
  EXPECT_EQ(manager.analyze(velm::kCorrectionStabilize, 1, nullptr), kFailure);
  EXPECT_EQ(manager.calculateRecommendation(velm::kCorrectionStabilize, {1, 50}, nullptr), kFailure);
  EXPECT_EQ(manager.getRecommendation(velm::kCorrectionStabilize, {1, 50}, 0, 0), std::make_pair(1.0f, 1.0f));
  EXPECT_EQ(manager.setParam(velm::kCorrectionStabilize, &flag), kFailure);
  EXPECT_EQ(manager.initializeDevice({velm::kDeviceNone, 0, nullptr}), kFailure);
  velm::Image image{};
  EXPECT_EQ(manager.getFrame(image, image, 0, 0), kFailure);
  EXPECT_EQ(manager.uninitializeDevice(), kFailure);
  // Without an engine the status is failed, even for a task that was never started.
  EXPECT_EQ(manager.getTaskStatus(velm::kTaskParse, nullptr), velm::kStatusFailed);
  EXPECT_EQ(manager.cancel(velm::kTaskParse), kFailure);
  EXPECT_EQ(manager.load({}), kFailure);
  EXPECT_TRUE(manager.getAnalyzedData().empty());
  std::vector<std::uint8_t> output{1};
  EXPECT_EQ(manager.getData(0, 0, 1, output), 1);
  EXPECT_EQ(output.size(), 1u);
  EXPECT_EQ(manager.getVersion(), "");
  // getSupportFlag reports a different cause from the other two operations, which stop at
  // hasVelm().
  EXPECT_TRUE(log.has("[ERROR] getSupportFlag : m_sharedLibManager is nullptr"));
  EXPECT_TRUE(log.has("[ERROR] load : hasVelm() is failed"));
  EXPECT_TRUE(log.has("[ERROR] getRecommendation : hasVelm() is failed"));
}

// Only an absolute path inside the bundle is ever opened: with no known bundle, or a folder that is
// not absolute, the engine lying in the current folder is not picked up.
TEST(VelmBridge, NeverLoadsFromTheCurrentFolderOrByBareName) {
  // Copies of the engine are placed at both spots a relative lookup could reach, the current
  // folder and its Libraries subfolder. A lookup that went wrong would thus find a real library
  // and fail the test, instead of passing because nothing was there.
  TempFolder work;
  std::filesystem::copy_file(VOP_ENGINE_LIBRARY, work.path() / "libVELMLib2.dylib");
  std::filesystem::create_directories(work.path() / "Libraries");
  std::filesystem::copy_file(VOP_ENGINE_LIBRARY, work.path() / "Libraries" / "libVELMLib2.dylib");
  // The current folder belongs to the whole process, so it is remembered here and put back at the
  // end.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(work.path());
  struct Case {
    const char* what;
    bool useSource;
    std::string folder;
    const char* error;
  };
  const Case cases[] = {
      {"no library folder source (unknown bundle)", false, "", "Library folder is empty: cannot load 'libVELMLib2'"},
      {"an empty library folder", true, "", "Library folder is empty: cannot load 'libVELMLib2'"},
      {"a relative library folder", true, "Libraries", "Library path is not absolute: 'Libraries/libVELMLib2.dylib'"},
      {"the current folder", true, ".", "Library path is not absolute: './libVELMLib2.dylib'"},
  };
  for (const Case& c : cases) {
    // Held by pointer so that the first case can run with no source installed. When there is one,
    // it is destroyed at the end of the pass, which resets the hook before the next case.
    std::unique_ptr<FolderSource> source;
    if (c.useSource) source = std::make_unique<FolderSource>(c.folder);
    const std::shared_ptr<VelmManager> manager = velm_manager::createVelmManager();
    // Even when nothing was loaded, the manager and its library object exist and can be asked for
    // the reason.
    EXPECT_FALSE(manager->sharedLibManager()->isLoaded()) << c.what;
    EXPECT_EQ(manager->sharedLibManager()->loadError(), c.error) << c.what;
    EXPECT_FALSE(manager->hasVelm()) << c.what;
  }
  // The loop uses EXPECT checks only, because a failed ASSERT would return before this line and
  // leave later tests in the temporary folder.
  std::filesystem::current_path(before);
}

// One unresolved entry point does not undo the load: isLoaded() stays true, the missing function
// is a null pointer and an error is logged. What is lost is the version text, so an empty version
// can go together with a working engine.
TEST(VelmBridge, AVariantWithoutSetDataKeepsTheOtherEntryPoints) {
  TempBundle bundle(VOP_ENGINE_LIBRARY_WITHOUT_SET_DATA);
  CapturingLogger log;
  VelmManager manager(bundle.libraryFolder());
  const SharedLibManager& library = *manager.sharedLibManager();
  ASSERT_TRUE(library.isLoaded());
  EXPECT_EQ(library.setData(), nullptr);
  EXPECT_TRUE(log.has("[ERROR] SharedLibManager :  tamsa lib load error"));
  EXPECT_EQ(manager.getVersion(), "");  // read only when all six resolved

  // The engine object is still made, and every operation works.
  ASSERT_TRUE(manager.hasVelm());
  Clip clip = shakyClip(12);
  const velm::Data none{0, 0, nullptr};
  EXPECT_EQ(manager.getSupportFlag(velm::kCorrectionStabilize, config(true), none, none, clip.frameData(0)),
            velm::kFlagStabilize | velm::kFlagHorizonLock | velm::kFlagCameraworkOptimization);
  ASSERT_EQ(manager.parse(config(), none, none, clip.rtMeta(), nullptr), KV_OK);
  ASSERT_EQ(manager.analyze(velm::kCorrectionStabilize, velm::kFlagStabilize, nullptr), KV_OK);
  ASSERT_EQ(manager.calculateRecommendation(velm::kCorrectionStabilize, {velm::kFlagStabilize, 50}, nullptr), KV_OK);
  EXPECT_EQ(manager.getTaskStatus(velm::kTaskCalculateStabilize, nullptr), velm::kStatusCompleted);
  EXPECT_FALSE(manager.getAnalyzedData().empty());
}

// The engine is loaded from the folder given to the manager; the loader's process-wide search
// setting, which the plug-in's set-up and other loaders change, is neither used nor changed.
TEST(VelmBridge, LoadingLeavesTheLoadersSearchSettingAlone) {
  TempBundle bundle(VOP_ENGINE_LIBRARY);
  TempBundle other;  // a bundle without the engine
  // The setting is process-wide, so its old method and path are saved to be restored at the end of
  // the test.
  const KvSharedLibrary::PathSearchMethod method = KvSharedLibrary::SearchMethod();
  const std::string path = KvSharedLibrary::SearchPath();
  // Points the search at a bundle that has no engine. If the manager relied on this setting, it
  // would find nothing and hasVelm() would be false.
  KvSharedLibrary::SetLibrarySearchMode(KvSharedLibrary::PathSearchFolder, other.libraryFolder());
  {
    VelmManager manager(bundle.libraryFolder());
    EXPECT_TRUE(manager.hasVelm());
    EXPECT_EQ(KvSharedLibrary::SearchMethod(), KvSharedLibrary::PathSearchFolder);
    EXPECT_EQ(KvSharedLibrary::SearchPath(), other.libraryFolder());
  }
  // Reached even when a check above fails, since those are EXPECT checks that let the test go on.
  KvSharedLibrary::SetLibrarySearchMode(method, path);
}

// The engine's byte-block record counts 32 bits: a larger block is refused before the engine is
// called, never handed over cut to its low 32 bits. (A size only: the bytes beyond the real
// analysis are never read.)
TEST(VelmBridge, LoadRefusesMoreBytesThanTheEngineRecordCounts) {
  TempBundle bundle(VOP_ENGINE_LIBRARY);
  Clip clip = shakyClip(20);
  const velm::Data none{0, 0, nullptr};
  const velm::Info info{velm::kFlagStabilize, 50};
  // This manager produces a genuine analysis block. The second one below starts empty, so whatever
  // it knows must have come through load.
  VelmManager analysed(bundle.libraryFolder());
  ASSERT_EQ(analysed.parse(config(), clip.xmlData(), none, clip.rtMeta(), nullptr), KV_OK);
  ASSERT_EQ(analysed.analyze(velm::kCorrectionStabilize, velm::kFlagStabilize, nullptr), KV_OK);
  ASSERT_EQ(analysed.calculateRecommendation(velm::kCorrectionStabilize, info, nullptr), KV_OK);
  const std::vector<std::uint8_t> saved = analysed.getAnalyzedData();
  ASSERT_FALSE(saved.empty());
  static_assert(velm_manager::kMaxEngineBlockBytes == 0xFFFFFFFFu);

  CapturingLogger log;
  VelmManager restored(bundle.libraryFolder());
  // Cut to 32 bits, this size would be exactly the saved analysis.
  const std::size_t tooLarge = saved.size() + (std::size_t{1} << 32);
  EXPECT_EQ(restored.load(saved.data(), tooLarge), kFailure);
  EXPECT_TRUE(log.has("[ERROR] load : data of " + std::to_string(tooLarge) + " bytes is too large for the engine"))
      << log.text();
  // Calculation is still needed, so the refused call left the engine object as it was. The same
  // manager then accepts the block with its true size, so a refusal does not spoil it for later
  // use.
  EXPECT_TRUE(restored.needsCalculation(velm::kCorrectionStabilize, info)) << "nothing reached the engine";
  // The same bytes with their true size load.
  EXPECT_EQ(restored.load(saved.data(), saved.size()), KV_OK);
  EXPECT_FALSE(restored.needsCalculation(velm::kCorrectionStabilize, info));
}

// Managers made on several threads at once (analysis objects and device switches) all load.
TEST(VelmBridge, ManagersMadeOnSeveralThreadsAtOnce) {
  TempBundle bundle(VOP_ENGINE_LIBRARY);
  // Installed before the first thread starts and removed after the last has been joined, so the
  // threads read the shared folder while nobody changes it.
  FolderSource source(bundle.libraryFolder());
  // The vector has its final size before any thread starts. Each thread holds a reference to its
  // own slot, which growing the vector could leave dangling, and no two threads write to the same
  // one.
  std::vector<std::shared_ptr<VelmManager>> managers(6);
  std::vector<std::thread> threads;
  for (auto& slot : managers) threads.emplace_back([&slot] { slot = velm_manager::createVelmManager(); });
  // Joining makes the slots written by the threads visible here. It must also come before the
  // vector of threads is destroyed, since destroying a joinable std::thread ends the program.
  for (std::thread& t : threads) t.join();
  for (const auto& manager : managers) {
    ASSERT_TRUE(manager);
    EXPECT_TRUE(manager->hasVelm());
    EXPECT_EQ(manager->getVersion(), "VELMLib2 stand-in 1.0.0");
  }
}
