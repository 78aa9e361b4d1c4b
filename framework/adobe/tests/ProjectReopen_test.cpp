// "Analyzed." only over corrected frames, through the plug-in's bundle as the editor drives it: a
// project is saved (its parameters and sequence data), the plug-in unloaded and loaded again, and
// the instance set up from the saved project. Where the clip's analysis can no longer be rendered
// (no data file in a fresh user folder, a migrated record without data, a clip analysed by another
// instance with other settings, an effect copied onto other footage) the instance shows the
// needs-analysis state: the message over its frames, "Not Analyzed yet..." and Analyze enabled;
// a new Analyze gives the corrected frames again. A project whose data file is present renders as
// it did.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BundleDriving.h"
#include "TestSupport.h"
#include "fixtures/ClipFixtures.h"
#include "framework/adobe/AdobeParamSettingHandler.h"
#include "support/TestSupport.h"
#include "tamsa_ofx/ClipIdentity.h"
#include "tamsa_ofx/TamsaDataFileManager.h"
#include "vop/host/Host.h"

namespace {

namespace fs = std::filesystem;
namespace P = zenoth::framework::adobe::ParamIndex;
using namespace vop::host;
using vop::platform::DrawOp;

constexpr char kAnalyzed[] = "Analyzed.";
constexpr char kNotAnalyzed[] = "Not Analyzed yet. Please push the Analyze button.";
constexpr std::int32_t kFrame = 3;
// Long enough that each strength's smoothing window covers only part of the clip, so two
// strengths correct a frame differently.
constexpr std::int32_t kFrames = 48;

void makeShakyClip(const std::string& path, const char* roll = "sin:3:5", const char* shiftX = "sin:0.03:4") {
  vop::fixtures::makeClip(path, {"--variant", "mxf-basic", "--frames", std::to_string(kFrames), "--roll", roll,
                                 "--shift-x", shiftX, "--rotation", "none", "--focal-length", "35"});
}

// One load of the plug-in: global and parameter set-up at the start, set-down and unload at the end.
class Session {
 public:
  Session() {
    std::string error;
    loaded_ = host.load(VOP_VELM_BUNDLE, error);
    EXPECT_TRUE(loaded_) << error;
    if (!loaded_) return;
    EXPECT_EQ(host.globalSetup().err, 0);
    EXPECT_EQ(host.paramsSetup().err, 0);
  }
  ~Session() {
    if (loaded_) {
      EXPECT_EQ(host.globalSetdown().err, 0);
    }
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // A new instance on the clip, set up as the editor does when the effect is applied.
  std::int32_t apply(const std::string& clip) { return vop_test::applyEffect(host, clip, kFrames); }
  // The instance of a saved project, set up as the editor does when the project opens.
  std::int32_t reopen(const SavedInstance& saved) {
    std::int32_t id = 0;
    EXPECT_EQ(host.restore(saved, id), 0);
    EXPECT_EQ(host.sequenceResetup(id).err, 0);
    EXPECT_EQ(host.updateParamsUI(id).err, 0);
    return id;
  }
  SavedInstance save(std::int32_t id) {
    SavedInstance saved;
    EXPECT_EQ(host.save(id, saved), 0);
    return saved;
  }
  bool analyze(std::int32_t id) { return host.userChangedParam(id, P::ANALYZE_BUTTON).err == FX_ERR_NONE; }
  Image render(std::int32_t id, const Image& in) {
    Image out;
    EXPECT_EQ(host.render(id, in, out, kFrame).err, 0);
    return out;
  }
  int value(std::int32_t id, std::int32_t index) { return host.param(id, index).u.cb.value; }
  bool analyzeEditable(std::int32_t id) {
    return (host.param(id, P::ANALYZE_BUTTON).ui_flags & (FX_PUI_DISABLED | FX_PUI_INVISIBLE)) == 0;
  }
  // The status row's text as drawn.
  std::string status(std::int32_t id) {
    std::string text;
    for (const auto& op : host.drawEvent(id, P::ANALYZE_STATUS).ops) {
      if (op.kind == DrawOp::Kind::Text) text += op.text;
    }
    return text;
  }
  // Analysed, corrected frames, Analyze not needed.
  void expectCorrected(std::int32_t id, const Image& in, const Image& corrected) {
    EXPECT_EQ(status(id), kAnalyzed);
    EXPECT_EQ(value(id, P::ANALYZED), 1);
    EXPECT_EQ(value(id, P::ENABLE_ANALYZE), 0);
    EXPECT_FALSE(analyzeEditable(id));
    const Image out = render(id, in);
    EXPECT_NE(out.pixels, in.pixels);
    EXPECT_EQ(out.pixels, corrected.pixels);
  }
  // The needs-analysis state: the message over the frame, the status and Analyze enabled.
  void expectNeedsAnalysis(std::int32_t id, const Image& in, const Image& corrected) {
    EXPECT_EQ(status(id), kNotAnalyzed);
    EXPECT_EQ(value(id, P::ENABLE_ANALYZE), 1);
    EXPECT_TRUE(analyzeEditable(id));
    const Image out = render(id, in);
    EXPECT_NE(out.pixels, in.pixels);         // the message over it...
    EXPECT_NE(out.pixels, corrected.pixels);  // ...not a correction
    std::size_t unchanged = 0;
    for (std::size_t i = 0; i < out.pixels.size(); ++i) unchanged += out.pixels[i] == in.pixels[i];
    EXPECT_GT(unchanged, out.pixels.size() / 4);  // the input shows around the message
  }

  Host host;

 private:
  bool loaded_ = false;
};

struct ProjectReopen : ::testing::Test {
  void SetUp() override {
    folder =
        vop::fixtures::scratchFolder("project-reopen", ::testing::UnitTest::GetInstance()->current_test_info()->name());
    clip = (folder / "A001C001.mxf").string();
    makeShakyClip(clip);
  }
  fs::path folder;
  std::string clip;
  const Image in = vop_test::gradientPicture(64, 36);
};

TEST_F(ProjectReopen, WithoutTheDataFileTheInstanceAsksForAnalysisAndANewAnalyzeCorrects) {
  SavedInstance saved;
  Image corrected;
  {
    Session s;
    const std::int32_t id = s.apply(clip);
    ASSERT_TRUE(s.analyze(id));
    corrected = s.render(id, in);
    s.expectCorrected(id, in, corrected);
    saved = s.save(id);
  }
  {
    // The same user folder: the data file is there and the project renders as before.
    Session s;
    const std::int32_t id = s.reopen(saved);
    s.expectCorrected(id, in, corrected);
  }
  {
    // Another machine: a fresh user folder without the clip's analysis data file.
    kvtest::ScratchFolder otherHome;
    Session s;
    const std::int32_t id = s.reopen(saved);
    s.expectNeedsAnalysis(id, in, corrected);
    ASSERT_TRUE(s.analyze(id));
    s.expectCorrected(id, in, corrected);
  }
}

TEST_F(ProjectReopen, AMigratedRecordWithoutDataAsksForAnalysis) {
  Image corrected;
  {
    Session s;
    const std::int32_t id = s.apply(clip);
    ASSERT_TRUE(s.analyze(id));
    corrected = s.render(id, in);
  }
  kvtest::ScratchFolder otherHome;  // the earlier generation's data is not there
  const fs::path record = folder / "legacy.bin";
  std::vector<std::string> argv = {"python3", VOP_LEGACY_RECORD_SCRIPT, record.string(), "--clip-path", clip};
  for (const char* field :
       {"version=2", "kind=1", "enable_analyze=0", "analyzed=1", "never_analyzed=0", "stabilization_metadata=1",
        "breathing_metadata=1", "stabilization=1", "breathing=1", "stabilize_meta_status=1", "breathing_meta_status=1",
        "analyze_result=1", "stabilize_apply=1", "breathing_apply=1"}) {
    argv.insert(argv.end(), {"--set", field});
  }
  ASSERT_EQ(kvtest::runProgram(argv).exitCode, 0);
  std::ifstream file(record, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

  Session s;
  ClipInfo info;
  info.path = clip;
  info.durationFrames = kFrames;
  const std::int32_t id = s.host.newInstance(info);
  s.host.setSequenceData(id, bytes);
  ASSERT_EQ(s.host.sequenceResetup(id).err, 0);
  ASSERT_EQ(s.host.updateParamsUI(id).err, 0);
  EXPECT_EQ(s.value(id, P::MIGRATED), 1);
  s.expectNeedsAnalysis(id, in, corrected);
  ASSERT_TRUE(s.analyze(id));
  EXPECT_EQ(s.status(id), kAnalyzed);
  EXPECT_EQ(s.value(id, P::ENABLE_ANALYZE), 0);
  const Image out = s.render(id, in);
  EXPECT_NE(out.pixels, in.pixels);
}

TEST_F(ProjectReopen, AnInstanceSharingAClipReanalysedWithOtherSettingsAsksForAnalysis) {
  Session s;
  const std::int32_t a = s.apply(clip);
  const std::int32_t b = s.apply(clip);
  ASSERT_TRUE(s.analyze(a));
  ASSERT_TRUE(s.analyze(b));
  const Image correctedB = s.render(b, in);
  s.expectCorrected(b, in, correctedB);

  // A is analysed again with another strength: B's analysis is no longer in the shared object.
  ASSERT_TRUE(s.host.setParamValue(a, P::STABILIZE_STRENGTH, 5));
  EXPECT_EQ(s.host.userChangedParam(a, P::STABILIZE_STRENGTH).err, 0);
  EXPECT_EQ(s.status(a), kNotAnalyzed);  // a new strength needs a new analysis
  EXPECT_EQ(s.value(a, P::ENABLE_ANALYZE), 1);
  ASSERT_TRUE(s.analyze(a));
  const Image correctedA = s.render(a, in);
  s.expectCorrected(a, in, correctedA);
  EXPECT_NE(correctedA.pixels, correctedB.pixels);

  // B's frames say so at once; its panel does at its next update.
  const Image frame = s.render(b, in);
  EXPECT_NE(frame.pixels, in.pixels);
  EXPECT_NE(frame.pixels, correctedB.pixels);
  ASSERT_EQ(s.host.updateParamsUI(b).err, 0);
  s.expectNeedsAnalysis(b, in, correctedB);
  ASSERT_TRUE(s.analyze(b));
  s.expectCorrected(b, in, correctedB);
}

TEST_F(ProjectReopen, AnEffectCopiedOntoOtherFootageStartsOverOnTheHostsClip) {
  const std::string other = (folder / "A001C002.mxf").string();
  makeShakyClip(other, "sin:6:3");
  SavedInstance saved;
  Image correctedFirst;
  {
    Session s;
    const std::int32_t id = s.apply(clip);
    ASSERT_TRUE(s.analyze(id));
    correctedFirst = s.render(id, in);
    saved = s.save(id);
  }
  // The saved instance's hidden values name the first clip; the host gives it the other one.
  saved.clip.path = other;
  Session s;
  const std::int32_t id = s.reopen(saved);
  EXPECT_EQ(s.value(id, P::ANALYZED), 0);
  EXPECT_EQ(s.value(id, P::NEVER_ANALYZED), 1);
  EXPECT_EQ(s.status(id), kNotAnalyzed);
  EXPECT_EQ(s.value(id, P::ENABLE_ANALYZE), 1);
  EXPECT_TRUE(s.analyzeEditable(id));
  const Image message = s.render(id, in);
  EXPECT_NE(message.pixels, in.pixels);
  EXPECT_NE(message.pixels, correctedFirst.pixels);

  ASSERT_TRUE(s.analyze(id));
  const Image corrected = s.render(id, in);
  s.expectCorrected(id, in, corrected);
  EXPECT_NE(corrected.pixels, correctedFirst.pixels);  // the other clip's own correction
  // The other clip's instance, applied afresh, corrects the same way.
  const std::int32_t fresh = s.apply(other);
  ASSERT_TRUE(s.analyze(fresh));
  EXPECT_EQ(s.render(fresh, in).pixels, corrected.pixels);
}

// Another clip copied over the analysed clip's path (camera clip names repeat from card to card) is
// never corrected with the first clip's analysis, however it meets that analysis: a reopened project
// whose hidden parameters say analysed (the data file present), the effect applied afresh in a new
// session (the data file present), or the session that analysed the first clip, its analysis object
// still alive. Each shows the needs-analysis state (the message over its frames, "Not Analyzed
// yet...", Analyze enabled), and its Analyze gives the other clip's own correction.
TEST_F(ProjectReopen, AnotherClipAtTheSamePathAsksForAnalysisAndGetsItsOwnCorrection) {
  const fs::path first = folder / "card1.mxf", otherCard = folder / "card2";
  fs::copy_file(clip, first);
  fs::create_directories(otherCard);
  const std::string other = (otherCard / "A001C001.mxf").string();
  makeShakyClip(other, "sin:6:3", "sin:-0.02:6");
  ASSERT_NE(tamsa_ofx::readClipIdentity(other), tamsa_ofx::readClipIdentity(clip));
  const std::string dataFile = tamsa_ofx::TamsaDataFileManager(clip, {L"nle_plugin", 3, 0}).dataFilePath();

  Image otherCorrected;  // the other clip corrected at its own path
  {
    Session s;
    const std::int32_t id = s.apply(other);
    ASSERT_TRUE(s.analyze(id));
    otherCorrected = s.render(id, in);
  }
  SavedInstance saved;
  Image firstCorrected;
  std::string firstData;
  {
    Session s;
    const std::int32_t id = s.apply(clip);
    ASSERT_TRUE(s.analyze(id));
    firstCorrected = s.render(id, in);
    saved = s.save(id);
    firstData = kvtest::readFile(dataFile);
  }
  ASSERT_NE(firstCorrected.pixels, otherCorrected.pixels);
  ASSERT_NE(firstData.find(tamsa_ofx::readClipIdentity(clip)), std::string::npos);  // the file names its clip

  enum class Meets { ReopenedProject, FreshInstance, SameSession };
  const std::pair<Meets, const char*> cases[] = {
      {Meets::ReopenedProject, "a reopened project"},
      {Meets::FreshInstance, "the effect applied afresh in a new session"},
      {Meets::SameSession, "the session that analysed the first clip"},
  };
  for (const auto& [meets, what] : cases) {
    SCOPED_TRACE(what);
    fs::copy_file(first, clip, fs::copy_options::overwrite_existing);
    std::ofstream(dataFile, std::ios::binary | std::ios::trunc) << firstData;
    Session s;
    std::int32_t id = 0;
    if (meets == Meets::SameSession) {
      id = s.apply(clip);
      ASSERT_TRUE(s.analyze(id));
      s.expectCorrected(id, in, firstCorrected);
    }
    fs::copy_file(other, clip, fs::copy_options::overwrite_existing);
    switch (meets) {
      case Meets::ReopenedProject: id = s.reopen(saved); break;
      case Meets::FreshInstance: id = s.apply(clip); break;
      case Meets::SameSession: ASSERT_EQ(s.host.updateParamsUI(id).err, 0); break;
    }
    s.expectNeedsAnalysis(id, in, firstCorrected);
    ASSERT_TRUE(s.analyze(id));
    s.expectCorrected(id, in, otherCorrected);
    EXPECT_NE(kvtest::readFile(dataFile).find(tamsa_ofx::readClipIdentity(other)), std::string::npos);
  }
}

}  // namespace
