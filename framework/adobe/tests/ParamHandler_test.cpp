// The typed parameter views, the parameter handler and the host queries, over an in-process
// stand-in of one host call.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "FakeHost.h"
#include "framework/adobe/AdobeEffectUtil.h"
#include "framework/adobe/AdobeParamSettingHandler.h"
#include "framework/adobe/AdobePtrData.h"
#include "tamsa_ofx/KvTamsaPlugin.h"
#include "zenoth/core/EffectParamUiLabel.h"

namespace {

namespace fs = std::filesystem;
using namespace zenoth::framework::adobe;
namespace P = ParamIndex;

// Makes a new handler over the call, to which it gets pointers, so the call has to outlive it.
// With withArray false the handler works as in a host call that brings no parameter array; record
// is the instance's data, and null means none.
std::shared_ptr<AdobeParamSettingHandler> handlerOf(fakehost::Call& call, bool withArray = true,
                                                    AdobePtrData* record = nullptr) {
  return std::make_shared<AdobeParamSettingHandler>(&call.in, &call.out, call.paramArray(withArray), record);
}

// Two flag bits are at work: 0x20 for disabled and 0x200 for hidden. Hiding sets both (0x220),
// while showing clears only 0x200, so a caller that shows a row again has to enable it separately.
TEST(ParamViews, VisibilityEditabilityAndGroups) {
  fakehost::Call call;
  auto h = handlerOf(call);
  auto button = h->analyzeButton();
  EXPECT_TRUE(button->getVisible());
  EXPECT_TRUE(button->setVisible(false));
  EXPECT_EQ(call.params[P::ANALYZE_BUTTON].ui_flags, 0x220u);  // hidden also disables
  EXPECT_TRUE(button->setVisible(true));
  EXPECT_FALSE(button->getEditable());  // shown again, still disabled
  EXPECT_TRUE(button->setEditable(true));
  EXPECT_EQ(call.params[P::ANALYZE_BUTTON].ui_flags, 0u);

  // Disabling a group touches just its start and end rows, whereas hiding one, as with the
  // breathing group below, goes through every index from start to end.
  EXPECT_TRUE(h->stabilizeGroup()->setEditable(false));
  EXPECT_EQ(call.params[P::STABILIZE_GROUP].ui_flags, 0x20u);
  EXPECT_EQ(call.params[P::STABILIZE_GROUP_END].ui_flags, 0x20u);
  EXPECT_EQ(call.params[P::STABILIZE_APPLY].ui_flags, 0u);  // members keep theirs
  EXPECT_TRUE(h->breathingGroup()->setVisible(false));
  for (int i = P::BREATHING_GROUP; i <= P::BREATHING_GROUP_END; ++i) EXPECT_EQ(call.params[i].ui_flags, 0x220u) << i;

  // A detached view has no parameter behind it: getters give fixed values and setters return
  // false. Its default need not equal its value, as isExportingProcess shows with false and true.
  auto browse = h->browseButton();  // detached
  EXPECT_FALSE(browse->getVisible());
  EXPECT_FALSE(browse->setVisible(true));
  EXPECT_FALSE(h->isExportingProcess()->get());
  EXPECT_TRUE(h->isExportingProcess()->getDefault());
  EXPECT_FALSE(h->isExportingProcess()->set(true));
  EXPECT_TRUE(h->clipName()->get().empty());
  EXPECT_EQ(h->markpointsDuration()->get(), 0);
  EXPECT_EQ(h->stabilizeMaxCropping()->getMax(), 1.0);
}

TEST(ParamViews, PopUpsSlidersAndCheckBoxes) {
  fakehost::Call call;
  call.popup(P::STABILIZE_STRENGTH, 3);
  call.slider(P::STABILIZE_AUTO, 0.5, 0.5f, 0.f, 1.f);
  call.slider(P::BREATHING_AUTO, 0.5, 0.5f, 0.f, 1.f);
  call.slider(P::MANUAL_ROLL_ANGLE, 0, 0, -5.f, 5.f);
  call.check(P::STABILIZE_APPLY, true, true);
  auto h = handlerOf(call);
  // The host counts pop-up items from 1 and the view from 0: a stored 3 reads as 2, and set(0)
  // stores 1.
  EXPECT_EQ(h->stabStrength()->get(), 2);
  EXPECT_TRUE(h->stabStrength()->set(0));
  EXPECT_EQ(call.params[P::STABILIZE_STRENGTH].u.pd.value, 1);
  // The change flag goes with the value; it is how a host learns that the plug-in altered a
  // parameter.
  EXPECT_EQ(call.params[P::STABILIZE_STRENGTH].change_flags, FX_CHANGE_FLAG_CHANGED_VALUE);

  auto slider = h->stabilizeAutoCropping();
  // The order of arguments depends on their number: with two the minimum comes first, with three
  // the value does. Here 0.1 lies below the minimum 0.25, so 0.25 is stored and the valid maximum
  // stays 1.
  EXPECT_TRUE(slider->setVal(0.25, 0.1));  // (min, value): value below min stores min
  EXPECT_FLOAT_EQ(call.params[P::STABILIZE_AUTO].u.fs.value, 0.25f);
  EXPECT_FLOAT_EQ(call.params[P::STABILIZE_AUTO].u.fs.valid_max, 1.f);
  // 0.5 is above the given maximum, so value and default both become 0.4.
  EXPECT_TRUE(slider->setVal(0.5, 0.0, 0.4));  // (value, min, max): clamped, default follows
  EXPECT_FLOAT_EQ(call.params[P::STABILIZE_AUTO].u.fs.value, 0.4f);
  EXPECT_FLOAT_EQ(call.params[P::STABILIZE_AUTO].u.fs.dflt, 0.4f);
  auto roll = h->manualRollAngle();
  // A slider range narrower than the valid range of -5 to 5, to show that setVal widens it again.
  // The value 9 is cut to the valid maximum 5.
  call.params[P::MANUAL_ROLL_ANGLE].u.fs.slider_min = -1;
  EXPECT_TRUE(roll->setVal(9.0));
  EXPECT_FLOAT_EQ(call.params[P::MANUAL_ROLL_ANGLE].u.fs.value, 5.f);
  EXPECT_FLOAT_EQ(call.params[P::MANUAL_ROLL_ANGLE].u.fs.slider_min, -5.f);  // slider range := valid range

  // Without an array: check-out for values, nothing for pop-ups and range setters.
  auto detached = handlerOf(call, false);
  // A pop-up or a slider's range cannot be set through a checked-out parameter here, so these
  // setters return false. The check box below can still be written.
  EXPECT_FALSE(detached->stabStrength()->set(4));
  EXPECT_FALSE(detached->stabilizeAutoCropping()->setVal(0.2));
  EXPECT_TRUE(detached->stabilizeApply()->set(false));
  EXPECT_EQ(call.params[P::STABILIZE_APPLY].u.cb.value, 0);
  EXPECT_EQ(call.params[P::STABILIZE_APPLY].u.cb.dflt, 0);  // a checked-out box gets both
  // Back at zero: what the views checked out was also checked in, on the failing paths too.
  EXPECT_EQ(call.checkouts, 0);
}

TEST(ParamViews, HiddenValuesAndTheUseDefaultRule) {
  fakehost::Call call;
  // 16777217 is 2^24 + 1, the first whole number a float cannot hold. The value field keeps it
  // exactly, but the default, a float, can only be 16777216, so the two reads below tell which
  // field was used.
  call.slider(P::CLIP_DURATION, 16777217.0, 16777216.0f);
  call.check(P::DATA_FROM_OLD_VER, false, false);
  call.check(P::ANALYZED, false, false);
  auto h = handlerOf(call);
  EXPECT_EQ(h->clipDuration()->get(), 16777217);
  // The rule looks at this box's default, not its value, which is still 0. Once it is on, the
  // hidden values are read from their defaults.
  call.params[P::DATA_FROM_OLD_VER].u.cb.dflt = 1;
  EXPECT_TRUE(h->isUseDefault());
  EXPECT_EQ(h->clipDuration()->get(), 16777216);  // the default, as a float holds it
  // Has to write value and default alike: under the use-default rule get reads the default, and
  // would otherwise still give false.
  EXPECT_TRUE(h->isAnalyzed()->set(true));
  EXPECT_TRUE(h->isAnalyzed()->get());
  EXPECT_TRUE(h->isAnalyzed()->getDefault());

  // A hidden integer from a project: NaN reads 0, huge values clamp.
  call.params[P::DATA_FROM_OLD_VER].u.cb.dflt = 0;
  // Converting NaN or an out-of-range double to int is undefined in C++, so the view has to test
  // for both before the cast. Values in range lose their fraction towards zero: -2.9 gives -2 and
  // 41.9 gives 41.
  const struct {
    double stored;
    int expected;
  } cases[] = {{NAN, 0}, {1e12, INT32_MAX}, {-1e12, INT32_MIN}, {-2.9, -2}, {41.9, 41}, {INFINITY, INT32_MAX}};
  for (const auto& c : cases) {
    call.slider(P::ROTATE, c.stored, 0);
    EXPECT_EQ(h->rotate()->get(), c.expected) << c.stored;
  }
  // The default goes through the same conversion as the value, so NaN gives 0 there too.
  call.slider(P::ROTATE, 0, NAN);
  EXPECT_EQ(h->rotate()->getDefault(), 0);
}

TEST(ParamViews, HiddenStringsAreCutToTheirRecord) {
  fakehost::Call call;
  call.text(P::CLIP_PATH, "");
  call.text(P::ANALYZED_CLIP_PATH, "/clips/a.MXF");
  auto h = handlerOf(call);
  EXPECT_EQ(h->analyzedClipPath()->get(), "/clips/a.MXF");
  // Text beyond the record is cut, and set still returns true; a caller learns of the cut only by
  // reading back.
  EXPECT_TRUE(h->clipPath()->set(std::string(5000, 'p')));
  // Looks at the raw block: a 32-bit count first, then the text with its terminating zero.
  const auto& value = reinterpret_cast<fakehost::Block*>(call.params[P::CLIP_PATH].u.arb.value)->bytes;
  std::uint32_t count = 0;
  std::memcpy(&count, value.data(), 4);
  // The count includes the zero: 4091 characters and one zero make 4092, and with the 4 count
  // bytes the record is 4096 bytes long.
  EXPECT_EQ(count, 4092u);
  EXPECT_EQ(value[4 + 4091], 0);
  EXPECT_EQ(h->clipPath()->get(), std::string(4091, 'p'));
  // A record whose count claims more than the block holds reads only the block.
  std::uint32_t lying = 0x7fffffff;
  std::memcpy(reinterpret_cast<fakehost::Block*>(call.params[P::ANALYZED_CLIP_PATH].u.arb.value)->bytes.data(), &lying,
              4);
  // The length follows the count, cut to the block, and not the text: the 12-character path comes
  // back as 4091 characters.
  EXPECT_EQ(h->analyzedClipPath()->get().size(), 4091u);
  // Not ours: empty, never written.
  call.params[P::CLIP_PATH].u.arb.refcon = 0;
  EXPECT_EQ(h->clipPath()->get(), "");
}

// An amount n becomes the magnification 3n + 1, so 0 means no enlargement. Automatic mode also
// applies an upper limit; the table has one row for each way the limit or the mode decides the
// result.
TEST(ParamHandler, MagnificationArithmetic) {
  struct Case {
    const char* what;
    // As the host stores it, counted from 1: 1 is automatic and 2 is manual.
    int mode;
    double autoCrop, manualCrop, minCrop, maxCrop;
    bool blackArea;
    double stabilize, breathing;
  };
  // Row by row: 3 * 0.9 + 1 = 3.7 stays below 4; 3 * 1.5 + 1 = 5.5 is cut to 4; 3 * 1.8 + 1 = 6.4
  // passes because the minimum 2 gives a limit of 3 * 2 + 1 = 7. A breathing maximum of 0 limits
  // breathing to 1 while stabilization keeps 2.5. Manual mode ignores the automatic 0.9 and takes
  // 3 * 0.2 + 1 = 1.6.
  const Case cases[] = {
      {"auto, black area: at most 4", 1, 0.9, 0, 0, 1, true, 3.7, 3.7},
      {"auto, black area, big auto amount", 1, 1.5, 0, 0, 1, true, 4.0, 4.0},
      {"auto, minimum 2: limit 7", 1, 1.8, 0, 2.0, 1, false, 6.4, 6.4},
      {"auto, breathing maximum 0 with black area", 1, 0.5, 0, 0, 0, true, 2.5, 1.0},
      {"manual", 2, 0.9, 0.2, 0, 1, false, 1.6, 1.6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fakehost::Call call;
    call.popup(P::STABILIZE_MODE, c.mode);
    call.popup(P::BREATHING_MODE, c.mode);
    call.slider(P::STABILIZE_AUTO, c.autoCrop, 0);
    call.slider(P::BREATHING_AUTO, c.autoCrop, 0);
    call.slider(P::STABILIZE_MANUAL, c.manualCrop, 0);
    call.slider(P::BREATHING_MANUAL, c.manualCrop, 0);
    call.slider(P::STABILIZE_MIN_CROPPING, c.minCrop, 0);
    call.slider(P::BREATHING_MIN, c.minCrop, 0);
    call.slider(P::BREATHING_MAX, c.maxCrop, 0);
    call.check(P::ALLOW_BLACK_AREA_APPLY, c.blackArea, c.blackArea);
    auto h = handlerOf(call);
    EXPECT_NEAR(h->getStabilizeMagnification(), c.stabilize, 1e-9);
    EXPECT_NEAR(h->getBreathingMagnification(), c.breathing, 1e-9);
  }
}

// Covers both directions: from cropping amounts to the magnification of the frame, and from the
// engine's magnifications back to amounts, with (m - 1) / 3.
TEST(ParamHandler, WholeFrameMagnificationAndAutoCroppingFromTheEngine) {
  fakehost::Call call;
  call.check(P::ENABLE_ANALYZE, true, true);
  call.popup(P::STABILIZE_MODE, 1);
  call.popup(P::BREATHING_MODE, 1);
  call.slider(P::STABILIZE_AUTO, 0.5, 0, 0.f, 1.f);
  call.slider(P::STABILIZE_MIN_CROPPING, 0.1, 0);
  call.slider(P::BREATHING_MAX, 1, 1);
  call.slider(P::BREATHING_AUTO, 0, 0, 0.f, 1.f);
  call.check(P::STABILIZE_APPLY, true, true);
  auto h = handlerOf(call);
  // While analysis is still on offer no correction enlarges the picture, whatever the sliders say.
  EXPECT_EQ(h->getMagnification(), 1.0);  // the Analyze button is enabled
  // With the button off the stabilization amount counts: 3 * 0.5 + 1 = 2.5.
  call.params[P::ENABLE_ANALYZE].u.cb.value = 0;
  EXPECT_NEAR(h->getMagnification(), 2.5, 1e-9);
  // Only lens distortion applied: the larger of 1 and 3n + 1.
  call.params[P::STABILIZE_APPLY].u.cb.value = 0;
  call.check(P::LENS_DISTORTION_APPLY, true, true);
  // n is the minimum cropping of 0.1, which gives 1.3; the automatic amount of 0.5 plays no part
  // while stabilization is off.
  EXPECT_NEAR(h->getMagnification(), 1.3, 1e-9);

  // The metadata box and the apply box are both on before the update, because the choice of
  // magnification for the breathing minimum depends on stabilization.
  call.check(P::STABILIZATION_METADATA, true, true);
  call.params[P::STABILIZE_APPLY].u.cb.value = 1;
  // Six different values, so that a mixed-up index shows as a wrong amount. m0 = 1.6 gives the
  // automatic amount 0.2 and m1 = 1.3 the minimum 0.1; m5 = 2.8 gives 0.6 for BREATHING_MIN_B. m4
  // = 2.5 would give 0.5, which no parameter checked here may show.
  tamsa_ofx::Magnifications m{{1.6f, 1.3f, 2.2f, 1.9f, 2.5f, 2.8f}};
  EXPECT_TRUE(h->updateAutoCroppingAmount(m));
  EXPECT_NEAR(call.params[P::STABILIZE_AUTO].u.fs.value, 0.2, 1e-6);
  EXPECT_NEAR(call.params[P::STABILIZE_MIN_CROPPING].u.fs.value, 0.1, 1e-6);
  EXPECT_NEAR(call.params[P::BREATHING_MIN].u.fs.value, 0.3, 1e-6);   // with stabilisation: m3
  EXPECT_NEAR(call.params[P::BREATHING_AUTO].u.fs.value, 0.4, 1e-6);  // m2
  EXPECT_NEAR(call.params[P::BREATHING_MIN_B].u.fs.value, 0.6, 1e-6);
}

TEST(ParamHandler, ApplySettingsPerClipAndTheAnalysisVerdict) {
  // The process keeps every clip path's settings: the path's are given back as a new clip has them.
  struct Forget {
    // A destructor runs even when the test ends early, so no other test finds this path's settings
    // changed.
    ~Forget() { ApplySettingManager::set("/clips/apply.MXF", tamsa_ofx::ApplySetting{}); }
  } forget;
  fakehost::Call call;
  call.text(P::CLIP_PATH, "/clips/apply.MXF");
  call.text(P::ANALYZED_CLIP_PATH, "");
  call.popup(P::STABILIZE_STRENGTH, 8);  // item 7: out of range
  call.check(P::STABILIZE_APPLY, true, true);
  call.check(P::HORIZON_LOCK_APPLY, true, true);
  auto h = handlerOf(call);
  tamsa_ofx::ApplySetting before;
  // A strength no clip starts with, so the comparison below fails unless getApplySetting really
  // fills the structure.
  before.strength = -1;
  h->getApplySetting(before);
  EXPECT_EQ(before, tamsa_ofx::ApplySetting{});  // a new clip: all off, strength 50
  // Copies the boxes and the strength from the parameters to the settings kept under the clip
  // path; until this call the kept settings are those of a new clip.
  h->setApplySetting();
  tamsa_ofx::ApplySetting stored;
  h->getApplySetting(stored);
  EXPECT_TRUE(stored.stabilization);
  EXPECT_TRUE(stored.horizonLock);
  EXPECT_FALSE(stored.lensBreathing);
  // The out-of-range item gives 100 and not the 50 of a new clip.
  EXPECT_EQ(stored.strength, 100);

  namespace U = zenoth::core::EFFECT_PARAM_UI_LABEL_UNTRANSLATED;
  // Analyzed with both kinds of metadata is full success, with one of them partial and with
  // neither a failure; the last two report success false. A clip not yet analyzed counts as
  // success, and its metadata decides only which message is shown.
  const struct {
    bool analyzed, stab, breathing, success;
    const std::wstring* message;
  } cases[] = {{true, true, true, true, &U::MESSAGE_ANALYZED_CLIP},
               {true, true, false, false, &U::MESSAGE_ANALYSIS_PARTIAL_SUCCESSED},
               {true, false, false, false, &U::MESSAGE_ANALYSIS_FAILED},
               {false, false, true, true, &U::MESSAGE_NOT_ANALYZED_CLIP},
               {false, false, false, true, &U::ERROR_MESSAGE5}};
  for (const auto& c : cases) {
    call.check(P::ANALYZED, c.analyzed, c.analyzed);
    call.check(P::STABILIZATION_METADATA, c.stab, c.stab);
    call.check(P::BREATHING_METADATA, c.breathing, c.breathing);
    // Starts as the opposite of the expected answer, so a call that leaves it untouched fails the
    // test.
    bool success = !c.success;
    std::wstring message;
    h->getAnalyzeResultAndMessage(success, message);
    EXPECT_EQ(success, c.success);
    EXPECT_EQ(message, *c.message);
  }
}

TEST(ParamHandler, ExistingClipPaths) {
  const fs::path dir = fs::path(std::getenv("TMPDIR")) / "clip-paths";
  // A folder with an accepted extension: the case below expects true, so the query asks whether
  // the path exists and not whether it is a regular file.
  fs::create_directories(dir / "folder.MP4");
  // Three files that do exist, so only the extension can decide. Case does not matter (a.mxf
  // passes), the whole extension has to match (mxf2 does not), and mov is not accepted.
  for (const char* name : {"a.mxf", "b.mxf2", "c.mov"}) std::ofstream(dir / name) << "x";
  const struct {
    std::string path;
    bool exists;
  } cases[] = {{(dir / "a.mxf").string(), true},      {(dir / "b.mxf2").string(), false},
               {(dir / "c.mov").string(), false},     {(dir / "missing.MXF").string(), false},
               {(dir / "folder.MP4").string(), true}, {"", false}};
  for (const auto& c : cases) {
    fakehost::Call call;
    call.text(P::CLIP_PATH, c.path);
    EXPECT_EQ(handlerOf(call)->hasExistingClipPath(), c.exists) << c.path;
  }
}

TEST(ParamHandler, OneAnalysisObjectPerClipWhileARecordHoldsIt) {
  int made = 0;
  // The factory captures made by reference and is kept outside this test, so it has to be taken
  // out again before made goes out of scope.
  AnalysisObjects::setFactory([&](const std::string&) {
    ++made;
    return tamsa_ofx::CreateKvTamsaPlugin();
  });
  {
    fakehost::Call call;
    call.text(P::CLIP_PATH, "/clips/one.MXF");
    call.text(P::ANALYZED_CLIP_PATH, "");
    // On the heap so that the test can end the record's life before the call's.
    auto record = std::make_unique<AdobePtrData>();
    // Two separate handlers ask for the same clip: the object belongs to the path, not to the
    // handler, so the second request makes nothing new.
    auto first = handlerOf(call, true, record.get())->getKvTamsaPlugin();
    auto second = handlerOf(call, true, record.get())->getKvTamsaPlugin();
    EXPECT_EQ(first, second);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(record->getAnalysisPlugin(), first);
    first.reset();
    second.reset();
    record.reset();  // the last holder lets go
    // With both pointers and the record gone nobody owned the object any more, so the same path
    // gets a new one. A process-wide lookup that owned its objects would leave made at 1.
    auto third = handlerOf(call)->getKvTamsaPlugin();
    EXPECT_EQ(made, 2);
    call.text(P::CLIP_PATH, "");
    call.params[P::CLIP_PATH].u.arb.value = nullptr;
    // Null although third still keeps an object alive: without a path there is nothing to look up.
    EXPECT_EQ(handlerOf(call)->getKvTamsaPlugin(), nullptr);  // no clip: nothing
  }
  AnalysisObjects::setFactory(nullptr);
}

TEST(HostQueries, CurrentFrameFromTheTimesAndRates) {
  // The frame is time / step, scaled by clipTicks / timelineTicks and rounded down. 5000 / 1000 =
  // 5 becomes 10 with ticks 10:5 and 2 with 10:20. Negative times give 0, and a duration of 100
  // caps frame 500 at 99, while duration 0 means no cap. A step of 0 gives 0 instead of a
  // division, and ticks of 0 count as equal rates.
  const struct {
    std::int32_t time, step;
    std::int64_t clipTicks, timelineTicks;
    std::int32_t duration, expected;
  } cases[] = {
      {5000, 1000, 10, 10, 0, 5},  {5000, 1000, 10, 5, 0, 10},      {5000, 1000, 10, 20, 0, 2},
      {-3000, 1000, 10, 10, 0, 0}, {500000, 1000, 10, 10, 100, 99}, {5000, 0, 10, 10, 100, 0},
      {5000, 1000, 0, 0, 0, 5},    {7999, 1000, 10, 10, 0, 7},
  };
  for (const auto& c : cases) {
    fakehost::Call call;
    call.in.current_time = c.time;
    call.in.time_step = c.step;
    call.clipTicks = c.clipTicks;
    call.timelineTicks = c.timelineTicks;
    EXPECT_EQ(AdobeEffectUtil::GetCurrentFrameId(&call.in, &call.out, c.duration), c.expected)
        << c.time << "/" << c.step << " ticks " << c.clipTicks << ":" << c.timelineTicks;
  }
  fakehost::Call call;
  call.clipTicks = 10;
  call.timelineTicks = 5;
  // Timeline ticks over clip ticks, 5 / 10: the frame query divides by this ratio.
  EXPECT_EQ(AdobeEffectUtil::GetClipToTimelineFpsRatio(&call.in, &call.out), 0.5);
  call.utilityAvailable = false;
  // A missing suite is reported by a thrown FxErr, with the text left in the output record for the
  // host to show; callers have to catch it.
  EXPECT_THROW(AdobeEffectUtil::GetCurrentFrameId(&call.in, &call.out), FxErr);
  EXPECT_STREQ(call.out.return_msg, "Not able to acquire AEFX Suite.");
}

TEST(HostQueries, StrictUtf8Decoding) {
  // Besides valid text the rows hold a cut-off sequence, an overlong zero, a surrogate and a code
  // point above U+10FFFF. One bad sequence empties the whole result: the leading "a" before the
  // surrogate is not kept.
  const struct {
    std::string bytes;
    std::wstring expected;
  } cases[] = {{"\xC3\xA9", L"\u00e9"},   {"\xC3", L""},
               {"\xC0\x80", L""},         {"a\xED\xA0\x80", L""},
               {"\xF4\x90\x80\x80", L""}, {"\xF0\x9F\x98\x80", L"\U0001F600"},
               {"abc", L"abc"},           {"", L""}};
  for (const auto& c : cases) EXPECT_EQ(AdobeEffectUtil::utf8ToWstring(c.bytes), c.expected);
}

// A render graph for the media-path search.
struct Graph {
  // Links are indices into nodes, which stay valid when the vector grows. operators and inputs
  // lead downwards, and owner leads from an effect to the clip that carries it.
  struct Node {
    std::string type;
    std::map<std::string, std::string> properties;
    std::vector<int> operators, inputs;
    int owner = 0;
  };
  std::vector<Node> nodes{Node{}};  // node 0: none
  std::vector<int> segments;
  // Acquired minus released nodes; anything but 0 after a search is a leak or a double release.
  int live = 0;
  int add(Node n) {
    nodes.push_back(std::move(n));
    return static_cast<int>(nodes.size() - 1);
  }
  // The suite's functions are plain pointers that receive only ids, so they find the graph under
  // test here. It has to be set before the suite is called.
  static Graph*& current() {
    static Graph* g = nullptr;
    return g;
  }
  // Fills in the functions a search needs; the rest stay null through the s{} initialization.
  FxVideoSegmentSuite suite() {
    FxVideoSegmentSuite s{};
    s.acquire_video_segments = [](std::int32_t, std::int32_t* list) {
      *list = 1;
      return FxErr{0};
    };
    s.release_video_segments = [](std::int32_t) { return FxErr{0}; };
    s.get_segment_count = [](std::int32_t, std::int32_t* n) {
      *n = static_cast<std::int32_t>(current()->segments.size());
      return FxErr{0};
    };
    s.get_segment_info = [](std::int32_t, std::int32_t i, std::int64_t*, std::int64_t*, std::int64_t*,
                            std::uint64_t* hash) {
      *hash = static_cast<std::uint64_t>(current()->segments[static_cast<std::size_t>(i)]);
      return FxErr{0};
    };
    s.acquire_segment_node = [](std::int32_t, std::uint64_t hash, FxNodeId* node) {
      *node = static_cast<FxNodeId>(hash);
      ++current()->live;
      return FxErr{0};
    };
    s.release_node = [](FxNodeId) {
      --current()->live;
      return FxErr{0};
    };
    s.get_node_type = [](FxNodeId n, char type[256]) {
      std::snprintf(type, 256, "%s", current()->nodes[n].type.c_str());
      return FxErr{0};
    };
    s.get_node_property = [](FxNodeId n, const char* key, char** value) {
      auto& p = current()->nodes[n].properties;
      // A missing property is an error and leaves value unset. A found one is handed out as a
      // malloc copy that the caller has to free through the memory suite.
      if (!p.count(key)) return FxErr{FX_ERR_BAD_CALLBACK_PARAM};
      *value = strdup(p[key].c_str());
      return FxErr{0};
    };
    s.get_operator_count = [](FxNodeId n, std::int32_t* c) {
      *c = static_cast<std::int32_t>(current()->nodes[n].operators.size());
      return FxErr{0};
    };
    s.acquire_operator_node = [](FxNodeId n, std::int32_t i, FxNodeId* o) {
      *o = current()->nodes[n].operators[i];
      ++current()->live;
      return FxErr{0};
    };
    s.get_input_count = [](FxNodeId n, std::int32_t* c) {
      *c = static_cast<std::int32_t>(current()->nodes[n].inputs.size());
      return FxErr{0};
    };
    s.acquire_input_node = [](FxNodeId n, std::int32_t i, FxNodeId* o) {
      *o = current()->nodes[n].inputs[i];
      ++current()->live;
      return FxErr{0};
    };
    s.acquire_owning_node = [](FxNodeId n, FxNodeId* o) {
      *o = current()->nodes[n].owner;
      // Node 0 counts as acquired too, so a caller that gets no real owner still has to release
      // what it was given.
      ++current()->live;
      return FxErr{0};
    };
    return s;
  }
};

TEST(HostQueries, MediaPathSearchOfTheRenderGraph) {
  // Matches the strdup in get_node_property: the strings come from malloc, so free is the right
  // release.
  const FxMemoryManagerSuite memory{[](void* p) { std::free(p); }};
  // Makes a media node with a path and stream data of a chosen length; only the length matters to
  // the importer flag.
  auto media = [](const std::string& path, std::size_t streamChars = 0) {
    return Graph::Node{
        FX_NODE_TYPE_MEDIA,
        {{FX_NODE_PROPERTY_MEDIA_PATH, path}, {FX_NODE_PROPERTY_STREAM_DATA, std::string(streamChars, 'Q')}},
        {},
        {},
        0};
  };
  struct Case {
    const char* what;
    std::function<void(Graph&)> build;
    std::string path;
    bool importer;
  };
  const Case cases[] = {
      {"the effect's own media, imported",
       [&](Graph& g) {
         const int m = g.add(media("/clips/mine.MXF", 1864));
         const int clip = g.add({"ClipNode", {}, {}, {m}, 0});
         const int effect = g.add({FX_NODE_TYPE_EFFECT, {{FX_NODE_PROPERTY_EFFECT_INSTANCE, "7"}}, {}, {}, clip});
         const int other = g.add(media("/clips/other.MXF"));
         // The other clip's media comes first among the operators, so taking the first media found
         // would give the wrong path. The search has to find the effect of instance 7, go to its
         // owner and take the media from that clip's input.
         g.segments = {g.add({"Track", {}, {other, effect}, {}, 0})};
       },
       "/clips/mine.MXF", true},
      {"1863 characters of stream data: not imported",
       [&](Graph& g) {
         // One character fewer than in the case above: the path is still found, but the importer
         // flag is off.
         const int m = g.add(media("/clips/mine.MXF", 1863));
         const int clip = g.add({"ClipNode", {}, {}, {m}, 0});
         g.segments = {g.add({FX_NODE_TYPE_EFFECT, {{FX_NODE_PROPERTY_EFFECT_INSTANCE, "7"}}, {}, {}, clip})};
       },
       "/clips/mine.MXF", false},
      {"another instance, one media node: the fallback",
       [&](Graph& g) {
         const int m = g.add(media("/clips/only.MP4"));
         const int clip = g.add({"ClipNode", {}, {}, {m}, 0});
         const int effect = g.add({FX_NODE_TYPE_EFFECT, {{FX_NODE_PROPERTY_EFFECT_INSTANCE, "8"}}, {}, {}, clip});
         // No effect belongs to instance 7, but the graph has just one media node, so its path can
         // be used without ambiguity.
         g.segments = {g.add({"Track", {}, {}, {effect, m}, 0})};
       },
       "/clips/only.MP4", false},
      {"two media nodes and no match: nothing",
       [&](Graph& g) {
         // With two candidates and no matching effect a guess could name the wrong clip, so the
         // answer is empty.
         g.segments = {g.add({"Track", {}, {}, {g.add(media("/a.MXF")), g.add(media("/b.MXF"))}, 0})};
       },
       "", false},
      {"no segments", [&](Graph&) {}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Graph g;
    Graph::current() = &g;
    c.build(g);
    const FxVideoSegmentSuite segments = g.suite();
    bool importer = false;
    EXPECT_EQ(AdobeEffectUtil::getMediaPath(1, 7, &segments, &memory, &importer), c.path);
    EXPECT_EQ(importer, c.importer);
    EXPECT_EQ(g.live, 0);  // every node acquired was released
  }
  // Without the segment suite there is nothing to search: the result is empty, and the importer
  // pointer may be null.
  EXPECT_EQ(AdobeEffectUtil::getMediaPath(1, 7, nullptr, &memory, nullptr), "");
}

// All threads share one handler and one parameter, so this covers both fetching the view and
// reading or writing through it at the same time.
TEST(ParamHandler, ViewsOfOneHandlerAreUsedFromSeveralThreads) {
  fakehost::Call call;
  call.slider(P::CLIP_DURATION, 0, 0);
  call.check(P::DATA_FROM_OLD_VER, false, false);
  auto h = handlerOf(call);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // The last number each thread writes is t * 1000 + 199: 199, 1199, 2199 or 3199.
        h->clipDuration()->set(t * 1000 + i);
        h->clipDuration()->get();
      }
    });
  }
  for (auto& t : threads) t.join();
  // Whichever thread wrote last, its last number leaves 199 modulo 1000; any other remainder would
  // mean a lost or torn write. The parameter is read directly, which is sound only after the
  // joins.
  EXPECT_EQ(static_cast<int>(call.params[P::CLIP_DURATION].u.fs.value) % 1000, 199);
}

}  // namespace
