// The parameter panel rules as a table: which rows show and which can be edited for each state of
// the clip and its analysis; the status row's text; the cropping sliders' lower bounds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "FakeParams.h"
#include "TestSupport.h"
#include "zenoth/core/EffectParamUiLabel.h"
#include "zenoth/core/EffectParamUiUsecases.h"
#include "zenoth/core/PluginCoreMain.h"

namespace {

namespace fs = std::filesystem;
namespace L = zenoth::core::EFFECT_PARAM_UI_LABEL;
using fakeparams::FakeParams;
using Ui = zenoth::core::EffectParamUiUsecases;

// Writes one clip and analysis state at a time into FakeParams, runs the panel functions of
// EffectParamUiUsecases on it and reads each row back by name. The table test runs
// updateAnalyzeStatus and then updateUiState for every case; the tests after it take single rules:
// the result flag, the lower bounds of cropping, the resolution factor and the set-up of an
// instance. The fixture keeps one file on disk, because a path whose file is gone is a state of
// its own, with a different message from an empty path.
enum class Clip { None, Missing, Present };

// One state and what the panel must make of it. Some fields feed two parameters: hasStab and
// hasBreath also set the matching enable flags, and raw sets both isQRVN and lensDistortionEnable.
// The message is a pointer to the label, so its text is read at the comparison and not when the
// table is built.
struct Case {
  const char* name;
  Clip clip;
  bool raw, neverAnalyzed, analyzed;
  int preCheck;
  bool hasStab, hasBreath, stabApply, breathApply, rollingApply, analyzeNeeded;
  int rollingStatus;
  const std::string* message;
  // "V row" visible, "H row" hidden, "E row" editable, "L row" locked.
  std::vector<std::string> expect;
};

// Gives each test its own folder with an existing clip file, and prepares the label texts before
// the test body reads them.
class PanelRules : public ::testing::Test {
 protected:
  void SetUp() override {
    L_init();
    clipFile = (scratch.path() / "clip.mxf").string();
    // The temporary stream closes at the end of this statement, so the byte is on disk before the
    // test starts. The content is no real clip: metadata flags are set by hand in the tests.
    std::ofstream(clipFile) << "x";
  }
  static void L_init() { zenoth::core::EFFECT_PARAM_UI_LABEL::init(); }
  kvtest::ScratchFolder scratch;
  std::string clipFile;
};

bool visible(FakeParams& p, const std::string& row) { return p.slot(row).visible; }
bool editable(FakeParams& p, const std::string& row) { return p.slot(row).editable; }

TEST_F(PanelRules, RowsShowAndEnableByClipAndAnalysisState) {
  // Each case lists only the rows it cares about; a row left out is not checked. A row may appear
  // twice, as stabilizeAutoCropping does with "V" and "L" in the third case: shown, but locked.
  const Case cases[] = {
      {"no clip",
       Clip::None,
       false,
       true,
       false,
       0,
       false,
       false,
       false,
       false,
       false,
       false,
       0,
       &L::MESSAGE_NOT_SELECTED_CLIP,
       {"H stabilizeGroup", "H breathingGroup", "H rollingShutterGroup", "H outputSummeryGroup",
        "H lensDistortionGroup", "L analyzeButton", "V clipPath", "V browseButton", "V analyzeStatusMessage"}},
      {"missing file",
       Clip::Missing,
       false,
       true,
       false,
       0,
       false,
       false,
       false,
       false,
       false,
       false,
       0,
       &L::ERROR_MESSAGE5,
       {"H stabilizeGroup", "H breathingGroup", "L analyzeButton", "L stabilizeApply"}},
      {"new clip, both metadata",
       Clip::Present,
       false,
       true,
       false,
       3,
       true,
       true,
       true,
       true,
       false,
       true,
       0,
       &L::MESSAGE_NOT_ANALYZED_CLIP,
       {"V stabilizeGroup", "V breathingGroup", "V rollingShutterGroup", "H lensDistortionGroup", "E analyzeButton",
        "E stabilizeApply", "E breathingApply", "E rollingShutterApply", "V stabilizeMode", "V breathingMode",
        "V stabilizeAutoCropping", "L stabilizeAutoCropping", "H stabilizeManualCropping", "V horizonLockApply",
        "E horizonLockApply", "H manualRollAngle", "H analyzeStatusMessage"}},
      {"new clip, no metadata",
       Clip::Present,
       false,
       true,
       false,
       0,
       false,
       false,
       true,
       true,
       true,
       false,
       0,
       &L::ERROR_MESSAGE5,
       {"V stabilizeGroup", "L analyzeButton", "L stabilizeApply", "L breathingApply", "L rollingShutterApply",
        "H stabilizeMode", "H horizonLockApply", "V analyzeStatusMessage"}},
      {"raw clip analysed",
       Clip::Present,
       true,
       false,
       true,
       3,
       true,
       true,
       true,
       false,
       false,
       false,
       1,
       &L::MESSAGE_ANALYZED_CLIP,
       {"V lensDistortionGroup", "V lensDistortionApply", "L analyzeButton", "E stabilizeApply",
        "E rollingShutterApply", "H breathingMode", "H analyzeStatusMessage"}},
      // Its frames carry the re-analyse message: the row says the clip is not analysed.
      {"analysed, settings need new work",
       Clip::Present,
       false,
       false,
       true,
       3,
       true,
       true,
       true,
       false,
       false,
       true,
       1,
       &L::MESSAGE_NOT_ANALYZED_CLIP,
       {"E analyzeButton", "H lensDistortionGroup"}},
      {"analysed, breathing not found",
       Clip::Present,
       false,
       false,
       true,
       3,
       true,
       false,
       true,
       true,
       false,
       false,
       2,
       &L::MESSAGE_ANALYSIS_PARTIAL_SUCCESSED,
       {"L breathingApply", "H breathingMode", "L rollingShutterApply", "V analyzeStatusMessage"}},
      {"analysed, nothing found",
       Clip::Present,
       false,
       false,
       true,
       1,
       false,
       false,
       true,
       false,
       false,
       false,
       0,
       &L::MESSAGE_ANALYSIS_FAILED,
       {"L stabilizeApply", "H stabilizeMode", "V analyzeStatusMessage"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New parameters for every case, so a switch forced off in one case cannot carry over into the
    // next.
    auto p = std::make_shared<FakeParams>();
    // Nothing ever creates gone.mxf, so the path is set but leads nowhere. For Clip::None the path
    // is not touched at all.
    if (c.clip == Clip::Missing) p->clipPath()->set((scratch.path() / "gone.mxf").string());
    if (c.clip == Clip::Present) p->clipPath()->set(clipFile);
    p->isQRVN()->set(c.raw);
    p->isNeverAnalyzed()->set(c.neverAnalyzed);
    p->isAnalyzed()->set(c.analyzed);
    p->preCheckMetaStatus()->set(c.preCheck);
    p->hasStabilizeMetadata()->set(c.hasStab);
    p->hasBreathingMetadata()->set(c.hasBreath);
    p->stabilizeEnable()->set(c.hasStab);
    p->breathingEnable()->set(c.hasBreath);
    p->lensDistortionEnable()->set(c.raw);
    p->stabilizeApply()->set(c.stabApply);
    p->breathingApply()->set(c.breathApply);
    p->rollingShutterApply()->set(c.rollingApply);
    p->analyzeButtonEnable()->set(c.analyzeNeeded);
    p->rollingShutterMetaStatus()->set(c.rollingStatus);
    // The status text is settled before the rows are laid out, and everything below is read after
    // both calls, so it sees the final state.
    Ui::updateAnalyzeStatus(p);
    Ui::updateUiState(p);
    // The text is compared even where its row is hidden: "new clip, both metadata" expects the
    // not-analysed message together with "H analyzeStatusMessage".
    EXPECT_EQ(p->analyzeStatusMessage()->get(), *c.message);
    for (const std::string& e : c.expect) {
      // Skips the letter and the space: "V clipPath" gives the check 'V' and the row "clipPath".
      const std::string row = e.substr(2);
      // A new entry must start with one of these four letters, since there is no default branch to
      // report another one.
      switch (e[0]) {
        case 'V': EXPECT_TRUE(visible(*p, row)) << e; break;
        case 'H': EXPECT_FALSE(visible(*p, row)) << e; break;
        case 'E': EXPECT_TRUE(editable(*p, row)) << e; break;
        case 'L': EXPECT_FALSE(editable(*p, row)) << e; break;
      }
    }
    // This has force in the two cases that start with the switch on but without metadata: "new
    // clip, no metadata" and "analysed, nothing found".
    if (!c.hasStab) {
      EXPECT_FALSE(p->stabilizeApply()->get());  // forced off without metadata
    }
    // Likewise for breathing, where "new clip, no metadata" and "analysed, breathing not found"
    // start with the switch on.
    if (!c.hasBreath) {
      EXPECT_FALSE(p->breathingApply()->get());
    }
  }
}

TEST_F(PanelRules, StatusResultAndTextForTheClipPath) {
  auto p = std::make_shared<FakeParams>();
  // Starts from false, so the true expected below can only come from updateAnalyzeStatus.
  p->analyzeResult()->set(false);
  Ui::updateAnalyzeStatus(p);
  EXPECT_EQ(p->analyzeStatusMessage()->get(), L::MESSAGE_NOT_SELECTED_CLIP);
  EXPECT_TRUE(p->analyzeResult()->get());
  p->clipPath()->set(clipFile);
  p->isAnalyzed()->set(true);
  // Only the stabilisation flag is raised on the analysed clip, which counts as a partial success
  // and turns the result to false.
  p->hasStabilizeMetadata()->set(true);
  Ui::updateAnalyzeStatus(p);
  EXPECT_EQ(p->analyzeStatusMessage()->get(), L::MESSAGE_ANALYSIS_PARTIAL_SUCCESSED);
  EXPECT_FALSE(p->analyzeResult()->get());
}

// With allow-black-area both manual sliders accept 0; without it their lower bound is the stored
// minimum. The breathing auto slider only has its value raised.
TEST_F(PanelRules, CroppingLowerBounds) {
  for (bool allowBlack : {false, true}) {
    SCOPED_TRACE(allowBlack);
    auto p = std::make_shared<FakeParams>();
    p->clipPath()->set(clipFile);
    p->hasStabilizeMetadata()->set(true);
    p->stabilizeApply()->set(true);
    p->allowBlackAreaApply()->set(allowBlack);
    p->stabilizeMinCropping()->set(0.2);
    p->breathingMinCropping()->set(0.1);
    // 0.05 lies below both stored minimums, so a raise is visible: without black areas the manual
    // slider moves to 0.2 and the breathing auto slider to 0.1, while with them both keep 0.05.
    p->stabilizeManualCropping()->setVal(0.05, 0.0, 1.0);
    p->breathingAutoCropping()->setVal(0.05, 0.0, 1.0);
    Ui::updateUiState(p);
    EXPECT_DOUBLE_EQ(p->stabilizeManualCropping()->getMin(), allowBlack ? 0.0 : 0.2);
    EXPECT_DOUBLE_EQ(p->stabilizeManualCropping()->getVal(), allowBlack ? 0.05 : 0.2);
    // The automatic stabilise slider takes the same bound as the manual one. No value was given to
    // it, so only the bound is checked.
    EXPECT_DOUBLE_EQ(p->stabilizeAutoCropping()->getMin(), allowBlack ? 0.0 : 0.2);
    EXPECT_DOUBLE_EQ(p->breathingAutoCropping()->getMin(), 0.0);
    EXPECT_DOUBLE_EQ(p->breathingAutoCropping()->getVal(), allowBlack ? 0.05 : 0.1);
    EXPECT_DOUBLE_EQ(p->breathingManualCropping()->getMin(), allowBlack ? 0.0 : 0.1);
    EXPECT_EQ(visible(*p, "allowBlackAreaHint"), allowBlack);
  }
}

TEST_F(PanelRules, ResolutionFactorIsOneWhileAnalysisIsNeeded) {
  auto p = std::make_shared<FakeParams>();
  p->stabilizeApply()->set(true);
  p->stabilizeAutoCropping()->setVal(0.1);
  p->analyzeButtonEnable()->set(true);
  // Both calls see the same switch and the same cropping of 0.1. The analysis flag alone makes the
  // factor go from a neutral 1.0 to 1.3.
  Ui::onCroppingAmountChanged(p);
  EXPECT_DOUBLE_EQ(p->lastResolution, 1.0);
  p->analyzeButtonEnable()->set(false);
  Ui::onCroppingAmountChanged(p);
  EXPECT_NEAR(p->lastResolution, 1.3, 1e-9);
}

}  // namespace

namespace {

// An instance without a clip sets up successfully and says that no clip is selected; one whose
// clip exists but has no analysis object cannot be taken over.
TEST_F(PanelRules, InstanceSetUpWithAndWithoutAClip) {
  auto p = std::make_shared<FakeParams>();
  EXPECT_EQ(zenoth::core::PluginCoreMain::initializeInstance(p), zenoth::core::PLUGIN_STATUS_SUCCESS);
  EXPECT_EQ(p->analyzeStatusMessage()->get(), L::MESSAGE_NOT_SELECTED_CLIP);
  EXPECT_FALSE(visible(*p, "stabilizeGroup"));
  // The same parameters are used again, now with a file that exists, so the second set-up goes
  // past the no-clip case and fails for want of an analysis object.
  p->clipPath()->set(clipFile);
  EXPECT_EQ(zenoth::core::PluginCoreMain::initializeInstance(p), zenoth::core::PLUGIN_STATUS_FAILURE);
  // The name is filled in from the last part of the path even though the set-up failed.
  EXPECT_EQ(p->clipName()->get(), "clip.mxf");
}

}  // namespace
