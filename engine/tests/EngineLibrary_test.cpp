// The engine library as the bridge sees it: loaded with dlopen from a temporary folder, driven
// through its exports and the engine object's table of operations.
#include "EngineTestSupport.h"

#include <chrono>
#include <cmath>
#include <set>
#include <thread>

using namespace engine_test;
using namespace std::chrono_literals;

namespace {

// Loads the library on first use and keeps it until the test program ends, so the tests in this
// file share one copy. Each test makes its own engine objects on it.
Library& library() {
  static Library lib;
  return lib;
}

velm::Async asyncRecord{};  // any record asks the engine not to wait for the task

// Polls a task until it ends; answers the progress values seen, in order.
std::vector<float> pollUntilEnded(EngineObject& engine, velm::Task task) {
  std::vector<float> seen;
  // At least 1 ms passes between polls, so a task has 20 seconds or more to end before this counts
  // as a failure.
  for (int i = 0; i < 20000; ++i) {
    // Starts below any percentage, so a poll that leaves it unwritten stands out in the list.
    float progress = -1;
    velm::Status s = engine.status(task, &progress);
    // Recorded before the status is looked at, so the last value is the one reported together with
    // the end of the task.
    seen.push_back(progress);
    if (s == velm::kStatusCompleted || s == velm::kStatusCancelled || s == velm::kStatusFailed) return seen;
    std::this_thread::sleep_for(1ms);
  }
  // ADD_FAILURE and not FAIL, because FAIL returns without a value and can only be used in a
  // function returning void.
  ADD_FAILURE() << "task " << task << " did not end";
  return seen;
}

// Parses without XML and without an async record, so the call answers only when the parse has
// ended and the result is that of the whole task.
velm::Result parseClip(EngineObject& engine, Clip& clip, velm::Format format = velm::kFormatOther) {
  const velm::Config c = config(format);
  return engine->parse(c, clip.xmlData(), {0, 0, nullptr}, clip.rtMeta(), nullptr);
}

// A plain set of parameters to start from. The refusal cases spoil one field of it at a time, so
// every other field must stay within the range the engine takes.
velm::StabilizeParam stabilizeParam(std::int32_t strength = 50, bool horizonLock = false, float roll = 0) {
  velm::StabilizeParam p{};
  p.apply = true;
  p.magnification = 1.0f;
  p.croppingFactor = 1.0f;
  p.strength = strength;
  p.horizonLock = horizonLock;
  p.allowBlackArea = true;
  p.manualRollAngle = roll;
  return p;
}

}  // namespace

TEST(EngineLibrary, ExportsVersionAndVariantWithoutSetData) {
  Library& lib = library();
  // The exports have different function types; cast to void* they fit in one list.
  for (void* entry : {reinterpret_cast<void*>(lib.create), reinterpret_cast<void*>(lib.destroy),
                      reinterpret_cast<void*>(lib.version), reinterpret_cast<void*>(lib.isSupported),
                      reinterpret_cast<void*>(lib.setData), reinterpret_cast<void*>(lib.isDeviceSupported)}) {
    EXPECT_NE(entry, nullptr);
  }
  EXPECT_EQ(lib.versionText(), "VELMLib2 stand-in 1.0.0");
  {
    ScopedSettings s("version=Engine 9.1");
    EXPECT_EQ(lib.versionText(), "Engine 9.1");
  }
  {
    ScopedSettings s("version=");  // a length of 0: the second call gets an empty buffer
    EXPECT_EQ(lib.versionText(), "");
  }
  {
    // versionText answers with an empty text when the export reports a failure, the same as for an
    // empty version.
    ScopedSettings s("fail=version");
    EXPECT_EQ(lib.versionText(), "");
  }
  // The buffer has room for four characters but the length passed is 3. The engine must write
  // "VEL" and stop: no terminating zero, so the fourth character is still '#'.
  char shortBuffer[4] = {'#', '#', '#', '#'};
  velm::VersionText v{3, 0, shortBuffer};
  EXPECT_EQ(lib.version(&v), 0);
  EXPECT_EQ(v.length, 3u);
  EXPECT_EQ(std::string(shortBuffer, 4), "VEL#");
  EXPECT_NE(lib.version(nullptr), 0);

  {
    // When create fails the object holds a null engine, so get() has to be checked before any
    // operation is called through it.
    EngineObject refused(lib, "fail=create");
    EXPECT_EQ(refused.get(), nullptr);
  }
  EngineObject engine(lib);
  ASSERT_NE(engine.get(), nullptr);
  // The export is there but does nothing yet; the library loaded next does not have it at all, and
  // callers have to cope with both.
  EXPECT_EQ(lib.setData(engine.get(), 0, nullptr), velm::kErrNotImplemented);

  // A second library, loaded from its own path. The missing export must show as a null pointer and
  // must not keep the library from loading or its other exports from being found.
  Library variant(VOP_ENGINE_LIBRARY_WITHOUT_SET_DATA);
  EXPECT_EQ(variant.setData, nullptr);
  ASSERT_NE(variant.create, nullptr);
  ASSERT_NE(variant.isSupported, nullptr);
  EXPECT_NE(variant.isDeviceSupported, nullptr);
  EXPECT_EQ(variant.versionText(), "VELMLib2 stand-in 1.0.0");
  // Declared after variant and so destroyed before it: the engine's code must still be loaded when
  // its object is destroyed.
  EngineObject other(variant);
  ASSERT_NE(other.get(), nullptr);
  Clip clip = shakyClip(5);
  EXPECT_EQ(parseClip(other, clip), velm::kOk);
}

TEST(EngineLibrary, ParseKeepsAndChecksWhatItIsGiven) {
  EngineObject engine(library());
  velm::Flag flag = 0;
  velm::Capability capability = 0;
  // Before the first successful parse there is no clip to ask about, which is a matter of state
  // and not of the arguments.
  EXPECT_EQ(engine->getValid(velm::kCorrectionBoth, &flag, &capability), velm::kErrState);

  Clip good = shakyClip(12, true, true);
  std::uint8_t tiny = 0;
  // The record claims 1,048,577 bytes, one more than 1 MiB, while only the single byte of tiny
  // exists. The engine must refuse it by its size, before it reads anything.
  std::vector<velm::Data> oversized{{(1u << 20) + 1, 0, &tiny}};
  std::vector<velm::Data> nullBytes{{4, 0, nullptr}};
  // Both records are unreadable, so nothing of the clip is left and the parse fails. A single bad
  // record among good ones is accepted further down.
  Clip broken;
  broken.frames = {Bytes{1, 2, 3}, Bytes{0x06, 0x0e}};
  const velm::Data noData{0, 0, nullptr};
  // Each row has one thing wrong with it and is valid otherwise, so the expected result can be
  // traced to that one thing.
  struct Case {
    const char* what;
    velm::Config config;
    velm::Data xml;
    velm::RtMeta rt;
    velm::Result expected;
  };
  // Points into the records of good, which therefore must not change until the cases have run; its
  // bytes are overwritten only afterwards.
  const velm::RtMeta goodRt = good.rtMeta();
  // In the row with too many frames the count is 4,194,305 but only 12 records lie behind the
  // pointer, so the count has to be refused before the records are walked.
  const Case cases[] = {
      {"no frame records", config(), noData, {0, 0, goodRt.frames}, velm::kErrNoData},
      {"a count without records", config(), noData, {2, 0, nullptr}, velm::kErrInvalidArg},
      {"more frames than a clip can have", config(), noData, {(1u << 22) + 1, 0, goodRt.frames}, velm::kErrInvalidArg},
      {"a frame record beyond the size limit", config(), noData, {1, 0, oversized.data()}, velm::kErrInvalidArg},
      {"a frame size without bytes", config(), noData, {1, 0, nullBytes.data()}, velm::kErrInvalidArg},
      {"an unknown clip format", config(7), noData, goodRt, velm::kErrInvalidArg},
      {"a rotation off the quarter turns", config(velm::kFormatMxf, 45), noData, goodRt, velm::kErrInvalidArg},
      {"an XML size without text", config(velm::kFormatMxf), {5, 0, nullptr}, goodRt, velm::kErrInvalidArg},
      {"only unreadable records", config(), noData, broken.rtMeta(), velm::kErrInvalidData},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(engine->parse(c.config, c.xml, noData, c.rt, nullptr), c.expected) << c.what;
    // A call refused for its arguments still counts as a parse task that failed, so a caller who
    // only polls the status learns of it too.
    EXPECT_EQ(engine.status(velm::kTaskParse), velm::kStatusFailed) << c.what;
  }

  float progress = 0;
  ASSERT_EQ(parseClip(engine, good, velm::kFormatMxf), velm::kOk);
  EXPECT_EQ(engine.status(velm::kTaskParse, &progress), velm::kStatusCompleted);
  EXPECT_EQ(progress, 100.0f);
  // The caller's bytes may go once parse has answered.
  good.frames.assign(good.frames.size(), Bytes(40, 0xff));
  ASSERT_EQ(engine->getValid(velm::kCorrectionBoth, &flag, &capability), velm::kOk);
  EXPECT_EQ(flag,
            velm::kFlagStabilize | velm::kFlagBreathing | velm::kFlagHorizonLock | velm::kFlagCameraworkOptimization);
  EXPECT_EQ(capability, 0u);

  // A failed parse keeps the clip parsed before.
  EXPECT_EQ(engine->parse(config(), noData, noData, {0, 0, nullptr}, nullptr), velm::kErrNoData);
  // Asked about stabilisation alone, the answer leaves out the breathing flag, although the clip
  // has the lens data for it.
  EXPECT_EQ(engine->getValid(velm::kCorrectionStabilize, &flag, &capability), velm::kOk);
  EXPECT_EQ(flag, velm::kFlagStabilize | velm::kFlagHorizonLock | velm::kFlagCameraworkOptimization);

  // One unreadable record among good ones counts as a frame without values.
  Clip mixed = shakyClip(4);
  // Three of the four records remain readable, which is enough for the parse to succeed.
  mixed.frames[2] = Bytes{9, 9, 9};
  EXPECT_EQ(parseClip(engine, mixed), velm::kOk);
}

TEST(EngineLibrary, SupportQueriesAndSections) {
  Library& lib = library();
  EngineObject engine(lib);
  Clip clip;
  // Builds four stretches: frames 0 to 3 with motion, 4 and 5 with no values, 6 and 7 with motion
  // again, 8 and 9 with motion and lens data.
  for (std::uint32_t i = 0; i < 10; ++i) {
    FrameValues v;
    if (i < 4 || i >= 6) v = FrameValues{.roll = 0.1f * float(i), .x = 0.0f, .y = 0.0f, .motionFlags = 1};
    // The comma joins both assignments into one statement, so the condition covers the focus as
    // well. The values are a focal length of 0.05 m and a focus distance of 1.5 m.
    if (i >= 8) v.focal = decimal16(500, -4), v.focus = decimal16(1500, -3);
    clip.frames.push_back(packet(v));
  }
  ASSERT_EQ(parseClip(engine, clip), velm::kOk);
  velm::Flag flag = 0;
  velm::Capability capability = 0;
  ASSERT_EQ(engine->getValid(velm::kCorrectionBoth, &flag, &capability), velm::kOk);
  EXPECT_EQ(flag, velm::kFlagStabilize | velm::kFlagHorizonLock | velm::kFlagCameraworkOptimization);  // lens: 2 of 10
  // Comes from motionFlags = 1 on the frames with motion; the clips that leave the capability at 0
  // do not set it.
  EXPECT_EQ(capability, velm::kCapabilityNotGuaranteed);
  EXPECT_EQ(engine->getValid(9, &flag, &capability), velm::kErrInvalidArg);

  velm::Sections sections{0, 0, nullptr};
  // Without an entry array the call only reports how many sections there are, so the caller can
  // make room and ask again.
  ASSERT_EQ(engine->fetchSections(velm::kCorrectionBoth, &sections), velm::kOk);
  ASSERT_EQ(sections.count, 3u);
  std::vector<velm::Section> entries(1);
  sections.entries = entries.data();
  // Room for one entry where three are needed: the call fails, but it sets count to the number
  // needed, and that count is then used for the next call.
  sections.count = 1;
  EXPECT_EQ(engine->fetchSections(velm::kCorrectionBoth, &sections), velm::kErrInvalidArg);
  EXPECT_EQ(sections.count, 3u);
  entries.resize(3);
  // The pointer must be taken again, since resize may have moved the entries.
  sections.entries = entries.data();
  ASSERT_EQ(engine->fetchSections(velm::kCorrectionBoth, &sections), velm::kOk);
  const velm::Flag s = velm::kFlagStabilize | velm::kFlagHorizonLock | velm::kFlagCameraworkOptimization;
  // The words are first frame, length and flags. Frames 4 and 5 belong to no section, and the
  // motion from frame 6 on is split at frame 8 because the flags change there: (0, 4), (6, 2) and
  // a third from 8.
  EXPECT_EQ(entries[0].words[0], 0u);
  EXPECT_EQ(entries[0].words[1], 4u);
  EXPECT_EQ(entries[0].words[2], s);
  EXPECT_EQ(entries[1].words[0], 6u);
  EXPECT_EQ(entries[1].words[1], 2u);
  EXPECT_EQ(entries[2].words[0], 8u);
  EXPECT_EQ(entries[2].words[2], s | velm::kFlagBreathing);

  // isSupported reads the first frame's record only.
  const velm::Config c = config();
  const velm::Data none{0, 0, nullptr};
  // Frame 8 has both motion and lens data, so each correction can be asked about with the same
  // record.
  velm::Data first{static_cast<std::uint32_t>(clip.frames[8].size()), 0, clip.frames[8].data()};
  // Cleared so that the values left by getValid cannot pass for the answers of isSupported.
  flag = capability = 0;
  ASSERT_EQ(lib.isSupported(velm::kCorrectionBoth, c, none, none, first, &flag, &capability), velm::kOk);
  // This one record offers breathing, though the clip as a whole did not with lens data on 2 of
  // its 10 frames.
  EXPECT_EQ(flag, s | velm::kFlagBreathing);
  EXPECT_EQ(capability, velm::kCapabilityNotGuaranteed);
  ASSERT_EQ(lib.isSupported(velm::kCorrectionBreathing, c, none, none, first, &flag, &capability), velm::kOk);
  EXPECT_EQ(flag, velm::kFlagBreathing);
  // An empty record is a frame without values: the call succeeds and no flag is set. Bytes that
  // cannot be read are an error instead.
  ASSERT_EQ(lib.isSupported(velm::kCorrectionBoth, c, none, none, none, &flag, &capability), velm::kOk);
  EXPECT_EQ(flag, 0u);
  Bytes junk{1, 2, 3};
  velm::Data broken{3, 0, junk.data()};
  EXPECT_EQ(lib.isSupported(velm::kCorrectionBoth, c, none, none, broken, &flag, &capability), velm::kErrInvalidData);
  EXPECT_EQ(lib.isSupported(velm::kCorrectionBoth, c, none, none, first, nullptr, &capability), velm::kErrInvalidArg);
  // Same arguments as a call that succeeded above, so the fault can only come from the setting,
  // which holds to the end of the test.
  ScopedSettings failing("fail=isSupported");
  EXPECT_EQ(lib.isSupported(velm::kCorrectionBoth, c, none, none, first, &flag, &capability), velm::kErrFault);
}

TEST(EngineLibrary, AnalysisRoadWithProgressSaveAndLoad) {
  // Each analysed frame takes 1 ms longer, about 60 ms for the clip, so polls 1 ms apart can see
  // the progress between 0 and 100.
  EngineObject engine(library(), "slow=1@analyze");
  Clip clip = shakyClip(60, true, true);
  ASSERT_EQ(parseClip(engine, clip, velm::kFormatMxf), velm::kOk);
  bool needs = false;
  ASSERT_EQ(engine->needsAnalysis(velm::kCorrectionStabilize, velm::kFlagStabilize, &needs), velm::kOk);
  EXPECT_TRUE(needs);
  // Asking whether an analysis is needed does not start one.
  EXPECT_EQ(engine.status(velm::kTaskAnalyzeStabilize), velm::kStatusIdle);

  // Started without waiting: progress is polled to completion and never goes back.
  ASSERT_EQ(engine->analyze(velm::kCorrectionStabilize, velm::kFlagStabilize, &asyncRecord), velm::kOk);
  std::vector<float> seen = pollUntilEnded(engine, velm::kTaskAnalyzeStabilize);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // At least one reading must lie strictly between the ends, otherwise the progress was not
  // published while the task ran.
  EXPECT_GT(std::count_if(seen.begin(), seen.end(), [](float p) { return p > 0 && p < 100; }), 0);
  float progress = 0;
  EXPECT_EQ(engine.status(velm::kTaskAnalyzeStabilize, &progress), velm::kStatusCompleted);
  EXPECT_EQ(progress, 100.0f);
  ASSERT_EQ(engine->needsAnalysis(velm::kCorrectionStabilize, velm::kFlagStabilize, &needs), velm::kOk);
  EXPECT_FALSE(needs);
  // The correction decides here, not the flags: only the stabilise flag is passed, yet the
  // breathing analysis counts as missing.
  ASSERT_EQ(engine->needsAnalysis(velm::kCorrectionBoth, velm::kFlagStabilize, &needs), velm::kOk);
  EXPECT_TRUE(needs);  // lens breathing is still to do

  // Waited for: the call answers when the task has ended.
  const velm::Info info{velm::kFlagStabilize | velm::kFlagHorizonLock, 70};
  // Flags and strength together name a calculation. The result is looked up by the same pair
  // later, so both must match what was calculated.
  ASSERT_EQ(engine->needsCalculation(velm::kCorrectionStabilize, info, &needs), velm::kOk);
  EXPECT_TRUE(needs);
  ASSERT_EQ(engine->calculateRecommendation(velm::kCorrectionStabilize, info, nullptr), velm::kOk);
  EXPECT_EQ(engine.status(velm::kTaskCalculateStabilize), velm::kStatusCompleted);
  ASSERT_EQ(engine->needsCalculation(velm::kCorrectionStabilize, info, &needs), velm::kOk);
  EXPECT_FALSE(needs);
  ASSERT_EQ(engine->needsCalculation(velm::kCorrectionStabilize, {velm::kFlagStabilize, 70}, &needs), velm::kOk);
  EXPECT_TRUE(needs);  // without horizon lock it is another calculation

  velm::Magnification whole{1, 1}, part{1, 1};
  // The last two arguments are the first frame and the number of frames, and a number of 0 takes
  // in the whole clip. The second call covers frames 10 to 14, whose largest need cannot exceed
  // that of all 60.
  ASSERT_EQ(engine->getRecommendation(velm::kCorrectionStabilize, info, &whole, 0, 0), velm::kOk);
  ASSERT_EQ(engine->getRecommendation(velm::kCorrectionStabilize, info, &part, 10, 5), velm::kOk);
  EXPECT_GT(whole.value, 1.0f);
  EXPECT_GE(whole.value, whole.minimum);
  EXPECT_GE(whole.minimum, 1.0f);
  EXPECT_LE(part.value, whole.value);
  // A refused call must leave the caller's values alone. Frame 60 is one past the last, a bad
  // argument; strength 20 was never calculated, a matter of state.
  velm::Magnification untouched{1, 1};
  EXPECT_EQ(engine->getRecommendation(velm::kCorrectionStabilize, info, &untouched, 60, 0), velm::kErrInvalidArg);
  EXPECT_EQ(engine->getRecommendation(velm::kCorrectionStabilize, {1, 20}, &untouched, 0, 0), velm::kErrState);
  EXPECT_EQ(untouched.value, 1.0f);

  // The stabilisation series: one double per frame, its largest value the recommendation.
  const velm::StabilizeParam param = stabilizeParam(70, true, 10);
  // Strength 70 with horizon lock matches the calculation made above, which is the one the series
  // is then read from. The manual roll of 10 degrees does not enter the series; it has a data kind
  // of its own.
  ASSERT_EQ(engine->setParam(velm::kCorrectionStabilize, &param), velm::kOk);
  velm::Data block{0, 0, nullptr};
  // With no buffer the call reports the size needed, 60 doubles or 480 bytes.
  ASSERT_EQ(engine->getData(velm::kDataStabilizeGraph, 0, 60, &block), velm::kOk);
  ASSERT_EQ(block.size, 60u * 8);
  std::vector<double> series(60);
  block.size = 8;
  block.data = series.data();
  EXPECT_EQ(engine->getData(velm::kDataStabilizeGraph, 0, 60, &block), velm::kErrInvalidArg);  // too small
  // Set back to the full size, since the attempt before offered only 8 bytes.
  block.size = 60 * 8;
  ASSERT_EQ(engine->getData(velm::kDataStabilizeGraph, 0, 60, &block), velm::kOk);
  EXPECT_FLOAT_EQ(static_cast<float>(*std::max_element(series.begin(), series.end())), whole.value);
  // The magnification a manual roll of 10 degrees needs on a 16:9 picture: cos + sin * 16/9.
  float rollMagnification = 0;
  block = {4, 0, &rollMagnification};
  // The height is what limits here: the corner at (16/9, 1), turned by 10 degrees, reaches 0.9848
  // + 0.1736 * 16/9 = 1.2935 half heights from the centre, so the picture must grow by that much.
  ASSERT_EQ(engine->getData(velm::kDataManualRollMagnification, 0, 0, &block), velm::kOk);
  const double a = 10 * std::numbers::pi / 180;
  EXPECT_NEAR(rollMagnification, std::cos(a) + std::sin(a) * 16.0 / 9.0, 1e-5);
  EXPECT_EQ(engine->getData(7, 0, 0, &block), velm::kErrInvalidArg);

  // Lens breathing: every frame zoomed to the narrowest field of view. Focus runs from 1 m to 1.95 m
  // with a 50 mm lens, so the zoom reaches v(1 m) / v(1.95 m).
  ASSERT_EQ(engine->analyze(velm::kCorrectionBreathing, velm::kFlagBreathing, nullptr), velm::kOk);
  // Calculated twice, alone and together with stabilisation, because the flags are part of what
  // names a calculation and the two results are compared below.
  ASSERT_EQ(engine->calculateRecommendation(velm::kCorrectionBreathing, {velm::kFlagBreathing, 70}, nullptr),
            velm::kOk);
  const velm::Info both{velm::kFlagStabilize | velm::kFlagBreathing | velm::kFlagHorizonLock, 70};
  ASSERT_EQ(engine->calculateRecommendation(velm::kCorrectionBreathing, both, nullptr), velm::kOk);
  // The thin lens equation: the image distance for a focus distance d and a focal length of 0.05
  // m. v(1) / v(1.95) = 0.05263 / 0.05132 = 1.0256, and a longer image distance means a narrower
  // field of view.
  auto v = [](double d) { return 0.05 * d / (d - 0.05); };
  velm::Magnification alone{}, together{};
  ASSERT_EQ(engine->getRecommendation(velm::kCorrectionBreathing, {velm::kFlagBreathing, 70}, &alone, 0, 0), velm::kOk);
  ASSERT_EQ(engine->getRecommendation(velm::kCorrectionBreathing, both, &together, 0, 0), velm::kOk);
  EXPECT_NEAR(alone.value, v(1.0) / v(1.95), 1e-5);
  // With stabilisation the breathing's magnification is still the lens zoom alone: the
  // stabilisation's own is recommended apart, and the two are multiplied once.
  EXPECT_FLOAT_EQ(together.value, alone.value);

  // Saved and loaded into a new engine object: every task reads as done, the results are the same.
  velm::Data saved{0, 0, nullptr};
  // Two calls again: the first reports the size, the second fills the buffer and must report the
  // same size.
  ASSERT_EQ(engine->save(&saved), velm::kOk);
  Bytes bytes(saved.size);
  saved.data = bytes.data();
  ASSERT_EQ(engine->save(&saved), velm::kOk);
  ASSERT_EQ(saved.size, bytes.size());

  EngineObject restored(library());
  // Only a view of bytes, and used again further down, so the damage below is done to a copy.
  velm::Data in{static_cast<std::uint32_t>(bytes.size()), 0, bytes.data()};
  ASSERT_EQ(restored->load(&in), velm::kOk);
  for (velm::Task t = 0; t < velm::kTaskCount; ++t) EXPECT_EQ(restored.status(t), velm::kStatusCompleted) << t;
  ASSERT_EQ(restored->needsCalculation(velm::kCorrectionStabilize, info, &needs), velm::kOk);
  EXPECT_FALSE(needs);
  velm::Magnification again{};
  ASSERT_EQ(restored->getRecommendation(velm::kCorrectionStabilize, info, &again, 0, 0), velm::kOk);
  // Compared exactly and not with a tolerance: a loaded analysis must not drift from the one that
  // was saved.
  EXPECT_EQ(again.value, whole.value);
  EXPECT_EQ(again.minimum, whole.minimum);
  ASSERT_EQ(restored->getRecommendation(velm::kCorrectionBreathing, both, &again, 0, 0), velm::kOk);
  EXPECT_EQ(again.value, together.value);

  Bytes damaged = bytes;
  // Flips one bit in the first frame's values, which start after a header of 40 bytes.
  damaged[50] ^= 0x40;
  velm::Data bad{static_cast<std::uint32_t>(damaged.size()), 0, damaged.data()};
  EngineObject fresh(library());
  EXPECT_EQ(fresh->load(&bad), velm::kErrInvalidData);
  velm::Data empty{0, 0, nullptr};
  EXPECT_EQ(fresh->load(&empty), velm::kErrInvalidData);
  // A refused load leaves the new engine as it was, with no clip, and so there is nothing to save
  // either.
  EXPECT_EQ(fresh.status(velm::kTaskParse), velm::kStatusIdle);
  EXPECT_EQ(fresh->save(&saved), velm::kErrState);

  // An engine that has parsed a clip takes only that clip's saved analysis: never another clip's
  // (its rebuild would correct this clip with that clip's motion), and its own clip's as before.
  EngineObject other(library());
  // Same length and same format as the saved clip, so only a comparison of the frames' contents
  // can tell them apart.
  Clip otherClip = shakyClip(60, true, true);
  otherClip.frames[5] = shakyClip(60, true, true).frames[6];  // one frame's motion differs
  ASSERT_EQ(parseClip(other, otherClip, velm::kFormatMxf), velm::kOk);
  EXPECT_EQ(other->load(&in), velm::kErrInvalidData);
  EXPECT_EQ(other.status(velm::kTaskAnalyzeStabilize), velm::kStatusIdle);  // its own clip, not analysed
  EngineObject same(library());
  ASSERT_EQ(parseClip(same, clip, velm::kFormatMxf), velm::kOk);
  ASSERT_EQ(same->load(&in), velm::kOk);
  EXPECT_EQ(same.status(velm::kTaskAnalyzeStabilize), velm::kStatusCompleted);
}

TEST(EngineLibrary, OperationsOutOfOrderAreRefused) {
  EngineObject engine(library());
  // Everything but the pixel pointer is in order: 4 pixels of 4 bytes make the 16 bytes per row.
  velm::Image image{4, 4, velm::kPixelRgba8, 0, nullptr, 0, 16};
  EXPECT_EQ(engine->getFrame(image, image, 0, 0), velm::kErrInvalidArg);  // no pixels
  bool needs = false;
  // The call fails but still writes true over the false it was given, so a caller who ignores the
  // result does not take the analysis for done.
  EXPECT_EQ(engine->needsAnalysis(velm::kCorrectionStabilize, 1, &needs), velm::kErrState);
  EXPECT_TRUE(needs);

  Clip clip = shakyClip(8);
  ASSERT_EQ(parseClip(engine, clip), velm::kOk);
  // A calculation before its analysis ends as a failed task.
  EXPECT_EQ(engine->calculateRecommendation(velm::kCorrectionStabilize, {1, 50}, nullptr), velm::kErrState);
  EXPECT_EQ(engine.status(velm::kTaskCalculateStabilize), velm::kStatusFailed);
  // No lens data: lens-breathing analysis has nothing to work on.
  EXPECT_EQ(engine->analyze(velm::kCorrectionBreathing, 2, nullptr), velm::kErrNoData);
  EXPECT_EQ(engine.status(velm::kTaskAnalyzeBreathing), velm::kStatusFailed);
  EXPECT_EQ(engine->analyze(5, 1, nullptr), velm::kErrInvalidArg);

  // Starts as a value other than the one expected, as the refused query for task 9 must itself
  // write Failed. A loop that looks only at the status then comes to an end.
  velm::Status status = 0;
  EXPECT_EQ(engine->getTaskStatus(9, &status, nullptr), velm::kErrInvalidArg);
  EXPECT_EQ(status, velm::kStatusFailed);
  EXPECT_EQ(engine->getTaskStatus(0, nullptr, nullptr), velm::kErrInvalidArg);
  EXPECT_EQ(engine->cancel(9), velm::kErrInvalidArg);
  EXPECT_EQ(engine->cancel(velm::kTaskParse), velm::kOk);  // nothing running: nothing to do
  EXPECT_EQ(engine.status(velm::kTaskParse), velm::kStatusCompleted);
  EXPECT_EQ(engine->reserved3(), velm::kErrNotImplemented);
  EXPECT_EQ(engine->reserved4(), velm::kErrNotImplemented);
  EXPECT_EQ(engine->reserved11(), velm::kErrNotImplemented);

  struct ParamCase {
    const char* what;
    void (*change)(velm::StabilizeParam&);
  };
  const ParamCase refused[] = {
      {"strength above 100", [](velm::StabilizeParam& p) { p.strength = 101; }},
      {"no magnification", [](velm::StabilizeParam& p) { p.magnification = 0; }},
      {"magnification not a number", [](velm::StabilizeParam& p) { p.magnification = std::nanf(""); }},
      {"negative section", [](velm::StabilizeParam& p) { p.sectionDuration = -1; }},
      {"roll beyond half a turn", [](velm::StabilizeParam& p) { p.manualRollAngle = 200; }},
  };
  for (const ParamCase& c : refused) {
    // Made anew for each case, so one spoiled field does not carry over and hide that the next one
    // is accepted.
    velm::StabilizeParam p = stabilizeParam();
    c.change(p);
    EXPECT_EQ(engine->setParam(velm::kCorrectionStabilize, &p), velm::kErrInvalidArg) << c.what;
  }
  EXPECT_EQ(engine->setParam(velm::kCorrectionStabilize, nullptr), velm::kErrInvalidArg);
  // The parameter block is passed untyped, so even a clip compiles here. Only the correction says
  // how to read it, and an unexpected one has to be refused before the block is looked at.
  EXPECT_EQ(engine->setParam(3, &clip), velm::kErrInvalidArg);
  velm::BreathingParam breathing{true, {}, 1.2f};
  EXPECT_EQ(engine->setParam(velm::kCorrectionBreathing, &breathing), velm::kOk);
}

// Waits until the task runs and has made progress.
void waitUntilRunning(EngineObject& engine, velm::Task task) {
  for (int i = 0; i < 5000; ++i) {
    float progress = 0;
    // Progress above 0 shows that the work itself has begun, so a cancel after this interrupts a
    // task and does not merely meet one about to start.
    if (engine.status(task, &progress) == velm::kStatusRunning && progress > 0) return;
    std::this_thread::sleep_for(1ms);
  }
  // FAIL leaves only this function; the test that called it goes on.
  FAIL() << "task " << task << " did not start";
}

TEST(EngineLibrary, SlowRunCancelledFromAnotherThread) {
  // Adds 20 ms per frame, to parsing and analysis only.
  EngineObject engine(library(), "slow=20@parse:analyze");
  Clip clip = shakyClip(500);  // 10 s per task were it not cancelled

  // Written by the other thread and read only after join, so no lock is needed.
  velm::Result parsed = 1;
  // The parse blocks its caller because it has no async record, so it needs a thread of its own
  // while this one cancels it.
  std::thread parsing([&] { parsed = parseClip(engine, clip); });
  waitUntilRunning(engine, velm::kTaskParse);
  EXPECT_EQ(engine->cancel(velm::kTaskParse), velm::kOk);
  parsing.join();
  EXPECT_EQ(parsed, velm::kErrCancelled);
  EXPECT_EQ(engine.status(velm::kTaskParse), velm::kStatusCancelled);
  velm::Flag flag;
  velm::Capability capability;
  // A cancelled parse leaves no partly read clip behind.
  EXPECT_EQ(engine->getValid(velm::kCorrectionBoth, &flag, &capability), velm::kErrState);

  Clip small = shakyClip(3);
  // The same engine takes a new clip after the cancel; three frames at 20 ms each keep this short.
  ASSERT_EQ(parseClip(engine, small), velm::kOk);
  Clip big = shakyClip(500);
  // Only the analysis is slowed, so that the 500 frames parse quickly.
  EngineObject slowAnalysis(library(), "slow=20@analyze");
  ASSERT_EQ(parseClip(slowAnalysis, big), velm::kOk);
  velm::Result analysed = 1;
  std::thread analysing([&] { analysed = slowAnalysis->analyze(velm::kCorrectionStabilize, 1, nullptr); });
  waitUntilRunning(slowAnalysis, velm::kTaskAnalyzeStabilize);
  // While it runs: another start of it, a parse and a load are refused; status queries answer.
  EXPECT_EQ(slowAnalysis->analyze(velm::kCorrectionStabilize, 1, &asyncRecord), velm::kErrBusy);
  EXPECT_EQ(parseClip(slowAnalysis, small), velm::kErrBusy);
  // What the bytes hold does not matter here, because the running task alone is the reason for the
  // refusal.
  Bytes blob(64);
  velm::Data in{64, 0, blob.data()};
  EXPECT_EQ(slowAnalysis->load(&in), velm::kErrBusy);
  float before = 0;
  EXPECT_EQ(slowAnalysis.status(velm::kTaskAnalyzeStabilize, &before), velm::kStatusRunning);
  EXPECT_LT(before, 100.0f);
  EXPECT_EQ(slowAnalysis->cancel(velm::kTaskAnalyzeStabilize), velm::kOk);
  // cancel asks the task to stop and does not wait for it, so either status is right at this
  // moment; only after join is it settled.
  const velm::Status right = slowAnalysis.status(velm::kTaskAnalyzeStabilize);
  EXPECT_TRUE(right == velm::kStatusCancelling || right == velm::kStatusCancelled) << right;
  analysing.join();
  EXPECT_EQ(analysed, velm::kErrCancelled);
  EXPECT_EQ(slowAnalysis.status(velm::kTaskAnalyzeStabilize), velm::kStatusCancelled);
  bool needs = false;
  // A cancelled analysis counts as not done and can be started again.
  ASSERT_EQ(slowAnalysis->needsAnalysis(velm::kCorrectionStabilize, 1, &needs), velm::kOk);
  EXPECT_TRUE(needs);

  // A task still running when its engine object goes is cancelled and waited for.
  ASSERT_EQ(slowAnalysis->analyze(velm::kCorrectionStabilize, 1, &asyncRecord), velm::kOk);
  // The test ends with most of the 10 seconds still to run. The destructor has to stop the task
  // and wait for its thread, which would otherwise go on using an engine that no longer exists.
  waitUntilRunning(slowAnalysis, velm::kTaskAnalyzeStabilize);
}

TEST(EngineLibrary, ForcedFailureAtAChosenStep) {
  Clip clip = shakyClip(40);
  {
    // fail-at is a percentage of the task's work. The progress stays at the 25 where the task
    // failed and goes neither to 0 nor to 100.
    EngineObject engine(library(), "fail=parse,fail-at=25");
    EXPECT_EQ(parseClip(engine, clip), velm::kErrFault);
    float progress = 0;
    EXPECT_EQ(engine.status(velm::kTaskParse, &progress), velm::kStatusFailed);
    EXPECT_EQ(progress, 25.0f);
  }
  {
    // Without fail-at the failure comes at 50 percent.
    EngineObject engine(library(), "fail=analyze");
    ASSERT_EQ(parseClip(engine, clip), velm::kOk);
    EXPECT_EQ(engine->analyze(velm::kCorrectionStabilize, 1, nullptr), velm::kErrFault);
    float progress = 0;
    EXPECT_EQ(engine.status(velm::kTaskAnalyzeStabilize, &progress), velm::kStatusFailed);
    EXPECT_EQ(progress, 50.0f);
    bool needs = false;
    ASSERT_EQ(engine->needsAnalysis(velm::kCorrectionStabilize, 1, &needs), velm::kOk);
    EXPECT_TRUE(needs);
  }
  {
    // Started with an async record, the call answers Ok and the failure shows only in the task's
    // status. No result is kept, so asking for the recommendation is an error of state.
    EngineObject engine(library(), "fail=calculate,fail-at=90");
    ASSERT_EQ(parseClip(engine, clip), velm::kOk);
    ASSERT_EQ(engine->analyze(velm::kCorrectionStabilize, 1, nullptr), velm::kOk);
    ASSERT_EQ(engine->calculateRecommendation(velm::kCorrectionStabilize, {1, 50}, &asyncRecord), velm::kOk);
    pollUntilEnded(engine, velm::kTaskCalculateStabilize);
    EXPECT_EQ(engine.status(velm::kTaskCalculateStabilize), velm::kStatusFailed);
    velm::Magnification m{1, 1};
    EXPECT_EQ(engine->getRecommendation(velm::kCorrectionStabilize, {1, 50}, &m, 0, 0), velm::kErrState);
  }
  // Steps that answer at once.
  EngineObject engine(library(),
                      "fail=getValid:recommendation:setParam:initializeDevice:getFrame:save:load:getData:cancel");
  // These three steps are not among the failing ones. They bring the engine to where the calls
  // below would have what they need, so that kErrFault cannot be confused with kErrState.
  ASSERT_EQ(parseClip(engine, clip), velm::kOk);
  ASSERT_EQ(engine->analyze(velm::kCorrectionStabilize, 1, nullptr), velm::kOk);
  ASSERT_EQ(engine->calculateRecommendation(velm::kCorrectionStabilize, {1, 50}, nullptr), velm::kOk);
  velm::Flag flag;
  velm::Capability capability;
  velm::Magnification m{1, 1};
  const velm::StabilizeParam param = stabilizeParam();
  velm::Device device{velm::kDeviceNone, 0, nullptr};
  std::vector<std::uint8_t> pixels(16 * 4);
  velm::Image image{4, 4, velm::kPixelRgba8, 0, pixels.data(), 0, 16};
  velm::Data block{0, 0, nullptr};
  EXPECT_EQ(engine->getValid(3, &flag, &capability), velm::kErrFault);
  EXPECT_EQ(engine->getRecommendation(1, {1, 50}, &m, 0, 0), velm::kErrFault);
  EXPECT_EQ(engine->setParam(1, &param), velm::kErrFault);
  EXPECT_EQ(engine->initializeDevice(&device), velm::kErrFault);
  EXPECT_EQ(engine->getFrame(image, image, 0, 0), velm::kErrFault);
  EXPECT_EQ(engine->save(&block), velm::kErrFault);
  // The block is empty, which would otherwise be invalid data: the forced failure comes before the
  // check of what was passed.
  EXPECT_EQ(engine->load(&block), velm::kErrFault);
  EXPECT_EQ(engine->getData(0, 0, 40, &block), velm::kErrFault);
  EXPECT_EQ(engine->cancel(1), velm::kErrFault);
  // Steps not named keep working.
  bool needs = true;
  // needs goes in as true, so the false expected next is the engine's own answer.
  EXPECT_EQ(engine->needsCalculation(1, {1, 50}, &needs), velm::kOk);
  EXPECT_FALSE(needs);
}

TEST(EngineLibrary, ProgressInSteps) {
  // Progress is reported in four steps of 25. At 3 ms per frame the 40 frames take about 120 ms,
  // some 30 ms per step, long enough for polls 1 ms apart.
  EngineObject engine(library(), "steps=4,slow=3@calculate");
  Clip clip = shakyClip(40);
  ASSERT_EQ(parseClip(engine, clip), velm::kOk);
  ASSERT_EQ(engine->analyze(velm::kCorrectionStabilize, 1, nullptr), velm::kOk);
  ASSERT_EQ(engine->calculateRecommendation(velm::kCorrectionStabilize, {1, 50}, &asyncRecord), velm::kOk);
  const std::vector<float> seen = pollUntilEnded(engine, velm::kTaskCalculateStabilize);
  // The set drops repeated readings and sorts the rest, so its last element is the highest
  // progress seen.
  const std::set<float> distinct(seen.begin(), seen.end());
  for (float p : distinct) EXPECT_TRUE(p == 0 || p == 25 || p == 50 || p == 75 || p == 100) << p;
  // Two of the three values in between are enough, since a late poll on a busy machine may miss a
  // step.
  EXPECT_TRUE(distinct.count(25) + distinct.count(50) + distinct.count(75) >= 2);
  EXPECT_EQ(*distinct.rbegin(), 100.0f);
}
