// Between parameters and the analysis object: the strength table, the panel's consistency rules,
// the graph text, results written without an object, and the analytics controller's records.
#include <gtest/gtest.h>

#include <regex>

#include "FakeParams.h"
#include "tamsa_ofx/status/Status.h"
#include "zenoth/core/AnalyticsSink.h"
#include "zenoth/core/CorrectedFrame.h"
#include "zenoth/core/CorrectionState.h"
#include "zenoth/core/PluginCoreMain.h"
#include "zenoth/core/TQPController.h"

namespace {

using fakeparams::FakeParams;
using namespace zenoth::core;

// Items 0 to 4 are the table itself. The last two pairs lie outside it and pin the clamping: 7
// ends at the top strength, 100, and -1 at 0, so a stray item never gives a strength beyond the
// table.
TEST(CorrectionState, StrengthItemsMapThroughTheTable) {
  auto p = std::make_shared<FakeParams>();
  const std::pair<int, int> items[] = {{0, 0}, {1, 20}, {2, 50}, {3, 70}, {4, 100}, {7, 100}, {-1, 0}};
  for (auto [item, strength] : items) {
    p->stabStrength()->set(item);
    EXPECT_EQ(parseUiSettings(p, nullptr)->stabStrength, strength) << item;
  }
}

// parseUiSettings does more than read: it writes the corrected values back into the parameters.
// The returned state must agree with what was written, so horizonLockApply is false in both
// although it was set to true.
TEST(CorrectionState, OptionsOfStabilisationAreSwitchedOffInTheParameters) {
  auto p = std::make_shared<FakeParams>();
  p->horizonLockApply()->set(true);
  p->cameraworkOptimizationApply()->set(true);
  p->allowBlackAreaApply()->set(true);
  const auto state = parseUiSettings(p, nullptr);
  EXPECT_FALSE(p->horizonLockApply()->get());
  EXPECT_FALSE(p->cameraworkOptimizationApply()->get());
  EXPECT_FALSE(p->allowBlackAreaApply()->get());
  EXPECT_FALSE(state->horizonLockApply);
}

TEST(CorrectionState, LensDistortionByClipFormat) {
  struct Row {
    bool raw, hasStab, breathing;
    bool enable, apply;
  };
  const Row rows[] = {{false, true, true, false, false},  // another format: disabled and off
                      {true, true, true, false, true},    // raw with another correction: forced on, locked
                      {true, true, false, true, false},   // raw alone: the user chooses
                      {true, false, true, false, false}};
  for (const Row& r : rows) {
    auto p = std::make_shared<FakeParams>();
    p->isQRVN()->set(r.raw);
    p->hasStabilizeMetadata()->set(r.hasStab);
    p->breathingApply()->set(r.breathing);
    // Starting from the opposite value means a match below can only come from parseUiSettings
    // writing the parameter.
    p->lensDistortionApply()->set(!r.apply);  // the opposite of what the rules leave
    const auto state = parseUiSettings(p, nullptr);
    EXPECT_EQ(p->lensDistortionEnable()->get(), r.enable) << r.raw << r.hasStab << r.breathing;
    // Where the control stays enabled the value belongs to the user, so no fixed result is
    // expected; the state only has to agree with the parameter, which the check after this block
    // covers for each row.
    if (!r.enable) {
      EXPECT_EQ(p->lensDistortionApply()->get(), r.apply);
    }
    EXPECT_EQ(state->lensDistortionApply, p->lensDistortionApply()->get());
  }
}

// The texts for values from 1 up fit (v - 1) / 3: 2.5 gives 1.5 / 3 = 0.5, and 1.0000003 gives
// 1e-07, so a reader of the text must accept exponents. A 0.0 does not follow that and gives 1. An
// empty series gives an empty text, with no stray comma.
TEST(CorrectionState, GraphText) {
  std::vector<double> series{1.0, 2.5, 0.0};
  EXPECT_EQ(convertToStringStabilizeData(series), "0,0.5,1");
  std::vector<double> tiny{1.0000003};
  EXPECT_EQ(convertToStringStabilizeData(tiny), "1e-07");
  std::vector<double> none;
  EXPECT_EQ(convertToStringStabilizeData(none), "");
}

TEST(CorrectionState, WithoutAnAnalysisObjectNothingIsWritten) {
  auto p = std::make_shared<FakeParams>();
  // Even with true passed as the result, a null object must leave isAnalyzed unset.
  setAnalyzeResult(nullptr, p, true);
  EXPECT_FALSE(p->isAnalyzed()->get());
  EXPECT_FALSE(setParam(nullptr, p));
  EXPECT_FALSE(isCompleted(nullptr));
}

// The kind depends on the component type and not on channel order, so RGBA and BGRA pairs share a
// number. The numbers do not follow the enumerators: 32F is 2 and 16F is 3.
TEST(PixelAdapter, LayoutsAndEngineKinds) {
  const std::pair<COLOR_TYPE, int> kinds[] = {
      {COLOR_TYPE_RGBA_8U, 0}, {COLOR_TYPE_RGBA_16U, 1}, {COLOR_TYPE_RGBA_16F, 3}, {COLOR_TYPE_RGBA_32F, 2},
      {COLOR_TYPE_BGRA_8U, 0}, {COLOR_TYPE_BGRA_16U, 1}, {COLOR_TYPE_BGRA_16F, 3}, {COLOR_TYPE_BGRA_32F, 2}};
  for (auto [type, kind] : kinds) EXPECT_EQ(PixelAdapter(type).value(), static_cast<std::uint32_t>(kind));
  EXPECT_FALSE(PixelAdapter(COLOR_TYPE_UNKNOWN).has_value());
  EXPECT_THROW((void)PixelAdapter(COLOR_TYPE_NONE).value(), std::bad_optional_access);
}

class RecordingSink : public IAnalyticsSink {
 public:
  void start() override { ++starts; }
  void queue(const AnalyticsEventRecord& event) override { events.push_back(event); }
  bool hasPermission() override { return permission; }
  std::string countryCode() override { return "CN"; }
  void release() override { ++releases; }
  std::vector<AnalyticsEventRecord> events;
  bool permission = false;
  int starts = 0, releases = 0;
};

// The sink member has its default initializer, so it exists before the constructor body registers
// it. The destructor unregisters it, so no later test reports into this one's sink.
struct Analytics : ::testing::Test {
  Analytics() { setAnalyticsSink(sink); }
  ~Analytics() override { setAnalyticsSink(nullptr); }
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
};

TEST_F(Analytics, StartUpEventsFollowConsent) {
  TQPController::init();
  ASSERT_EQ(sink->events.size(), 1u);
  EXPECT_EQ(sink->starts, 1);
  EXPECT_EQ(sink->events[0].kind, AnalyticsEventRecord::Kind::ActivePremiere);
  EXPECT_EQ(sink->events[0].values[0].first, "is_launch");
  EXPECT_FALSE(std::get<bool>(sink->events[0].values[0].second));
  // With consent the second init adds two events to the first one, making three, and the agreed
  // event comes last.
  sink->permission = true;
  TQPController::init();
  ASSERT_EQ(sink->events.size(), 3u);
  EXPECT_EQ(sink->events[2].kind, AnalyticsEventRecord::Kind::ActivePremiereAgreed);
  // Consent is still given here, yet a call with these arguments queues nothing, so the count
  // stays at 3.
  TQPController::dumpOpenClipTQPEvent(true, true, 1, 2, 3);
  EXPECT_EQ(sink->events.size(), 3u);
  TQPController::release();
  EXPECT_EQ(sink->releases, 1);
}

TEST_F(Analytics, AnalysisIdsAreFreshGuidTexts) {
  const std::string a = TQPController::getRandomAnalysisID(), b = TQPController::getRandomAnalysisID();
  EXPECT_NE(a, b);
  // regex_match must cover the whole text, so braces, capitals or surrounding spaces would fail.
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"))) << a;
}

// Apply events carry the clip path as content id; the strength as its item index; an instance
// without a clip file still sends apply events but no mode or cropping events.
TEST_F(Analytics, ApplyModeAndCroppingEvents) {
  auto p = std::make_shared<FakeParams>();
  p->clipPath()->set("/nowhere/clip.mxf");
  // The event carries item 2 as a float, not the strength of 50 that parseUiSettings derives from
  // it.
  p->stabStrength()->set(2);
  p->manualRollAngle()->setVal(0.5);
  PluginCoreMain::sendApplyTQPEvent(STABILIZE_STRENGTH, p);
  PluginCoreMain::sendApplyTQPEvent(STABILIZE_APPLY, p);
  PluginCoreMain::sendApplyTQPEvent(ROLL_ANGLE, p);  // not an apply operation
  PluginCoreMain::sendModeSelectTQPEvent(STABILIZE_MODE, p);
  PluginCoreMain::sendManualCroppingTQPEvent(ROLL_ANGLE, p);
  // Five calls leave two events, and both arrive although the sink's permission is false. The
  // assertion stops the test before the indexing below could run past the end.
  ASSERT_EQ(sink->events.size(), 2u);
  const auto& strength = sink->events[0];
  EXPECT_EQ(strength.kind, AnalyticsEventRecord::Kind::AdjustClip);
  EXPECT_EQ(std::get<std::string>(strength.values[0].second), "/nowhere/clip.mxf");
  EXPECT_EQ(std::get<float>(strength.values[1].second), 2.0f);
  EXPECT_EQ(std::get<std::string>(strength.values[2].second), "StabilizeStrength");
  EXPECT_EQ(std::get<std::string>(sink->events[1].values[2].second), "StabilizeApply");
}

}  // namespace
