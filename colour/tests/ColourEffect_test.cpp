// The colour effect's host commands, parameter list, use cases and exposure-index mathematics,
// driven in this process by the test host as the editor would drive the bundle.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PavroReference.h"
#include "TestSupport.h"
#include "colour/effect/AdobeParamSettingHandler.h"
#include "colour/effect/AdobePluginMain2.h"
#include "colour/effect/ColourAnalytics.h"
#include "colour/effect/ExposureMath.h"
#include "colour/effect/Usecases.h"
#include "fixtures/ClipFixtures.h"
#include "framework/adobe/EffectMain.h"
#include "framework/adobe/NleLogger.h"
#include "framework/adobe/OpaqueData.h"
#include "vop/host/Host.h"

namespace {

namespace fs = std::filesystem;
namespace P = zenoth::framework::adobe::ParamIndex;
using vop::host::Host;
using vop::host::Image;
using vop::host::PixelFormat;

FxErr dataEntry(void* in, FxPluginDataCallback callback, const FxBasicSuite*, const char*, const char*) {
  return zenoth::framework::adobe::pluginDataEntry(in, callback);
}
FxErr effectEntry(std::int32_t cmd, FxInData* in, FxOutData* out, FxParamDef* params[], FxLayer* output, void* extra) {
  return zenoth::framework::adobe::effectMain(cmd, in, out, params, output, extra);
}

// ---- exposure-index mathematics ----

TEST(ExposureMath, TableIndicesAndExposureIndices) {
  using namespace zenoth::core;
  EXPECT_EQ(exposureToIndex(80), 0);
  EXPECT_EQ(exposureToIndex(512000), 38);
  EXPECT_EQ(exposureToIndex(81), -1);
  EXPECT_EQ(exposureToIndex(0), -1);
  struct Case {
    std::uint32_t iso;
    float stops;
    std::uint32_t ei;
  };
  for (const Case& c : {Case{800, 1.0f, 1600}, Case{800, -0.5f, 500}, Case{512000, 1.0f, 512000}, Case{81, 0.0f, 80},
                        Case{800, 0.0f, 800}, Case{80, -20.0f, 80}, Case{800, 13.0f, 512000}}) {
    EXPECT_EQ(calculateEI(c.iso, c.stops), c.ei) << c.iso << " " << c.stops;
  }
  EXPECT_DOUBLE_EQ(roundOffDecimal2(0.125), 0.13);
  EXPECT_DOUBLE_EQ(roundOffDecimal2(-0.125), -0.13);
  EXPECT_DOUBLE_EQ(roundOffDecimal2(1.0 / 3.0), 0.33);
  // Thirds between an exposure index and an ISO: ties go to even, a missing value gives 0.
  struct Thirds {
    std::uint32_t ei, iso;
    std::int32_t k;
  };
  for (const Thirds& t : {Thirds{800, 800, 0}, Thirds{1600, 800, 3}, Thirds{1000, 800, 1}, Thirds{400, 800, -3},
                          Thirds{0, 800, 0}, Thirds{800, 0, 0}, Thirds{512000, 80, 38}}) {
    EXPECT_EQ(thirdsCount(t.ei, t.iso), t.k) << t.ei << "/" << t.iso;
  }
  EXPECT_EQ(roundHalfAwayF(-1.5f), -2);
  EXPECT_EQ(roundHalfAwayF(std::nanf("")), 0);
  EXPECT_EQ(roundHalfAwayD(1e300), INT32_MAX);
}

// ---- old sequence records ----

TEST(OldSequenceRecord, OnlyVersionTwoOfAtLeast68BytesAndThePathInsideIt) {
  using zenoth::framework::adobe::readOldSequenceRecord;
  std::vector<std::uint8_t> bytes(68, 0);
  bytes[2] = 2;
  bytes[24] = 1;
  const std::uint32_t ei = 1000, iso = 800;
  std::memcpy(&bytes[60], &ei, 4);
  std::memcpy(&bytes[64], &iso, 4);
  const auto r = readOldSequenceRecord(bytes.data(), bytes.size());
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->hasEI);
  EXPECT_FALSE(r->hasLUT);
  EXPECT_EQ(r->ei, 1000u);
  EXPECT_EQ(r->iso, 800u);
  EXPECT_TRUE(r->clipPath.empty());
  EXPECT_FALSE(readOldSequenceRecord(bytes.data(), 67));
  bytes[2] = 1;
  EXPECT_FALSE(readOldSequenceRecord(bytes.data(), bytes.size()));
  bytes[2] = 2;
  bytes.resize(335);
  std::memcpy(&bytes[332], "abc", 3);  // no NUL: the path ends with the record
  EXPECT_EQ(readOldSequenceRecord(bytes.data(), bytes.size())->clipPath, "abc");
}

// ---- the host layer over the test host ----

// Records every event the colour effect queues.
class RecordingSink : public zenoth::core::IAnalyticsSink {
 public:
  void start() override {}
  void queue(const zenoth::core::AnalyticsEventRecord& event) override {
    std::lock_guard lock(mutex);
    events.push_back(event);
  }
  bool hasPermission() override { return permission; }
  std::string countryCode() override { return country; }
  void release() override {}

  std::vector<zenoth::core::AnalyticsEventRecord> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }
  std::mutex mutex;
  std::vector<zenoth::core::AnalyticsEventRecord> events;
  bool permission = false;
  std::string country = "US";
};

std::string logText() {
  std::ifstream in(zenoth::module::utils::__nle_logger.path());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Lines of the log that hold both texts.
std::size_t linesWith(const std::string& a, const std::string& b) {
  std::istringstream in(logText());
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);)
    n += line.find(a) != std::string::npos && line.find(b) != std::string::npos;
  return n;
}

class ColourEffect : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One host for the process, as the editor keeps the plug-in loaded: the effect keeps its
    // per-instance records until it unloads, so instance ids are never used twice, also when the
    // suite runs again (--gtest_repeat); the clips of each run have paths of their own.
    static int run = 0;
    if (host == nullptr) {
      host = new Host;
      host->attach(dataEntry, effectEntry);
      ASSERT_EQ(host->registerPlugin(), FX_ERR_NONE);
    }
    ASSERT_EQ(host->globalSetup().err, FX_ERR_NONE);
    ASSERT_EQ(host->paramsSetup().err, FX_ERR_NONE);
    sink = std::make_shared<RecordingSink>();
    zenoth::core::colour_analytics::setSink(sink);
    folder = new fs::path(vop::fixtures::scratchFolder("colour-effect", "clips-" + std::to_string(++run)));
    // The clip of the checks: 1600 EI on 800 ISO and a 33-point look table.
    clip = vop::fixtures::makeClip(
               (*folder / "A.MXF").string(),
               {"--frames", "4", "--size", "64x36", "--exposure-index", "1600", "--iso", "800", "--elut-lattice", "33"})
               .clip;
  }
  static void TearDownTestSuite() {
    host->globalSetdown();
    zenoth::core::colour_analytics::setSink(nullptr);
    delete folder;
    folder = nullptr;
  }
  void SetUp() override { sink->taken(); }

  // A new instance on the clip, set up as the editor does when a clip gets the effect.
  static std::int32_t instanceOn(const std::string& path, std::int32_t frames = 4) {
    vop::host::ClipInfo info;
    info.path = path;
    info.durationFrames = frames;
    const std::int32_t id = host->newInstance(info);
    EXPECT_EQ(host->sequenceSetup(id).err, FX_ERR_NONE);
    EXPECT_EQ(host->updateParamsUI(id).err, FX_ERR_NONE);
    return id;
  }
  static double value(std::int32_t id, std::int32_t index) {
    const FxParamDef p = host->param(id, index);
    switch (p.param_type) {
      case FX_PARAM_CHECKBOX: return p.u.cb.value;
      case FX_PARAM_POPUP: return p.u.pd.value - 1;  // the item position
      default: return p.u.fs.value;
    }
  }
  static bool visible(std::int32_t id, std::int32_t index) {
    return (host->param(id, index).ui_flags & FX_PUI_INVISIBLE) == 0;
  }
  static bool editable(std::int32_t id, std::int32_t index) {
    return (host->param(id, index).ui_flags & FX_PUI_DISABLED) == 0;
  }
  static void change(std::int32_t id, std::int32_t index, double v) {
    ASSERT_TRUE(host->setParamValue(id, index, v));
    ASSERT_EQ(host->userChangedParam(id, index).err, FX_ERR_NONE);
  }
  // The EI mode by item position (the host counts items from 1).
  static void setMode(std::int32_t id, int mode) { change(id, P::EI_MODE, mode + 1); }
  static std::string makeClip(const std::string& name, const std::vector<std::string>& options) {
    std::vector<std::string> all{"--frames", "4", "--size", "64x36"};
    all.insert(all.end(), options.begin(), options.end());
    return vop::fixtures::makeClip((*folder / name).string(), all).clip;
  }

  static inline Host* host = nullptr;
  static inline std::shared_ptr<RecordingSink> sink;
  static inline fs::path* folder = nullptr;
  static inline std::string clip;
};

// The list as the editor stores it: index, disk id, kind and name.
struct Declared {
  std::int32_t id;
  std::int32_t kind;
  const char* name;
};
constexpr Declared kList[40] = {
    {0, FX_PARAM_LAYER, ""},
    {27, FX_PARAM_ARBITRARY, "Notes"},
    {32, FX_PARAM_ARBITRARY, "Status"},
    {2, FX_PARAM_POPUP, "EI mode"},
    {3, FX_PARAM_GROUP_START, "Embedded LUT"},
    {4, FX_PARAM_CHECKBOX, "Use embedded LUT"},
    {5, FX_PARAM_GROUP_END, ""},
    {6, FX_PARAM_GROUP_START, "Exposure"},
    {7, FX_PARAM_FLOAT_SLIDER, "Exposure"},
    {8, FX_PARAM_GROUP_END, ""},
    {9, FX_PARAM_ARBITRARY, "Exposure Summary"},
    {28, FX_PARAM_GROUP_START, "Configuration"},
    {29, FX_PARAM_CHECKBOX, "Hide notes"},
    {30, FX_PARAM_GROUP_END, ""},
    {11, FX_PARAM_GROUP_START, "Account Management"},
    {12, FX_PARAM_BUTTON, ""},
    {13, FX_PARAM_BUTTON, "email"},
    {46, FX_PARAM_BUTTON, ""},
    {47, FX_PARAM_BUTTON, ""},
    {48, FX_PARAM_BUTTON, ""},
    {14, FX_PARAM_GROUP_END, ""},
    {19, FX_PARAM_GROUP_START, "Help & Version"},
    {20, FX_PARAM_BUTTON, "Version 3.0.2.697"},
    {31, FX_PARAM_BUTTON, ""},
    {49, FX_PARAM_BUTTON, ""},
    {50, FX_PARAM_BUTTON, ""},
    {21, FX_PARAM_GROUP_END, ""},
    {33, FX_PARAM_FLOAT_SLIDER, "EI"},
    {34, FX_PARAM_FLOAT_SLIDER, "ISO"},
    {35, FX_PARAM_CHECKBOX, "Has EI"},
    {36, FX_PARAM_CHECKBOX, "Has LUT"},
    {37, FX_PARAM_FLOAT_SLIDER, "Display EI"},
    {38, FX_PARAM_FLOAT_SLIDER, "Display ISO"},
    {39, FX_PARAM_FLOAT_SLIDER, "Display Exposure"},
    {40, FX_PARAM_FLOAT_SLIDER, "Major"},
    {41, FX_PARAM_FLOAT_SLIDER, "Minor"},
    {42, FX_PARAM_FLOAT_SLIDER, "Revision"},
    {43, FX_PARAM_FLOAT_SLIDER, "Build"},
    {44, FX_PARAM_ARBITRARY, "Clip Path"},
    {45, FX_PARAM_FLOAT_SLIDER, "Fps Ratio"},
};

TEST_F(ColourEffect, DeclaresTheFortyParametersWithTheirIdsDefaultsAndRegionRule) {
  const std::vector<FxParamDef> params = host->declaredParams();
  ASSERT_EQ(params.size(), 40u);
  for (std::size_t i = 0; i < params.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(params[i].id, kList[i].id);
    EXPECT_EQ(params[i].param_type, kList[i].kind);
    EXPECT_STREQ(params[i].name, kList[i].name);
  }
  EXPECT_EQ(params[P::EI_MODE].u.pd.num_choices, 3);
  EXPECT_EQ(params[P::EI_MODE].u.pd.dflt, 1);  // Metadata
  EXPECT_EQ(params[P::LUT_APPLY].u.cb.dflt, 1);
  EXPECT_EQ(params[P::HIDE_NOTE].u.cb.dflt, 0);
  const FxFloatSliderDef& slider = params[P::EXPOSURE].u.fs;
  EXPECT_FLOAT_EQ(slider.dflt, 4.0f);
  EXPECT_FLOAT_EQ(slider.valid_min, -12.67f);
  EXPECT_FLOAT_EQ(slider.valid_max, 12.67f);
  EXPECT_EQ(slider.precision, 2);
  const std::pair<std::int32_t, float> hidden[] = {{P::MAJOR, 3},           {P::MINOR, 0},     {P::REVISION, 2},
                                                   {P::BUILD, 697},         {P::FPS_RATIO, 1}, {P::EI, 0},
                                                   {P::DISPLAY_EXPOSURE, 0}};
  for (const auto& [index, dflt] : hidden) {
    EXPECT_FLOAT_EQ(params[index].u.fs.dflt, dflt) << index;
    EXPECT_NE(params[index].ui_flags & FX_PUI_INVISIBLE, 0u) << index;
  }
  // Outside the China region: the account privacy and terms buttons hidden, Check Information shown.
  EXPECT_NE(params[P::ACCOUNT_PRIVACY].ui_flags & FX_PUI_INVISIBLE, 0u);
  EXPECT_NE(params[P::ACCOUNT_TERMS].ui_flags & FX_PUI_INVISIBLE, 0u);
  EXPECT_EQ(params[P::CHECK_INFORMATION].ui_flags & FX_PUI_INVISIBLE, 0u);
}

TEST(ColourEffectRegion, ChinaShowsTheAccountPagesAndHidesCheckInformation) {
  kvtest::ScopedEnv country("LC_ALL", std::string("zh_CN.UTF-8"));
  Host host;
  host.attach(dataEntry, effectEntry);
  ASSERT_EQ(host.globalSetup().err, FX_ERR_NONE);
  const auto setup = host.paramsSetup();
  ASSERT_EQ(setup.err, FX_ERR_NONE);
  // Set-up reports the count it declared to an editor that checks it.
  EXPECT_EQ(setup.numParams, 40);
  const std::vector<FxParamDef> params = host.declaredParams();
  ASSERT_EQ(params.size(), 40u);
  EXPECT_EQ(params[P::ACCOUNT_PRIVACY].ui_flags & FX_PUI_INVISIBLE, 0u);
  EXPECT_EQ(params[P::ACCOUNT_TERMS].ui_flags & FX_PUI_INVISIBLE, 0u);
  EXPECT_NE(params[P::CHECK_INFORMATION].ui_flags & FX_PUI_INVISIBLE, 0u);
  host.globalSetdown();
}

TEST_F(ColourEffect, SequenceSetUpFillsTheClipsValuesAndTheTablesName) {
  const std::int32_t id = instanceOn(clip);
  EXPECT_EQ(value(id, P::EI), 1600);
  EXPECT_EQ(value(id, P::ISO), 800);
  EXPECT_EQ(value(id, P::HAS_EI), 1);
  EXPECT_EQ(value(id, P::HAS_LUT), 1);
  EXPECT_STRNE(host->param(id, P::LUT_APPLY).name, "Use embedded LUT");  // the table's name
  EXPECT_GT(std::strlen(host->param(id, P::LUT_APPLY).name), 0u);
  // Metadata mode: the slider at the clip's offset (one stop), its range the offsets the table allows.
  const FxFloatSliderDef slider = host->param(id, P::EXPOSURE).u.fs;
  EXPECT_NEAR(slider.value, 1.0, 1e-6);
  EXPECT_FLOAT_EQ(slider.dflt, 1.0f);
  EXPECT_FLOAT_EQ(slider.valid_min, -3.33f);
  EXPECT_FLOAT_EQ(slider.valid_max, 9.33f);
  EXPECT_EQ(value(id, P::DISPLAY_EI), 1600);
  EXPECT_EQ(value(id, P::DISPLAY_ISO), 800);
  EXPECT_NEAR(value(id, P::DISPLAY_EXPOSURE), 1.0, 1e-6);
  // The open-content event is queued only with consent.
  for (const auto& e : sink->taken()) {
    EXPECT_NE(e.kind, zenoth::core::AnalyticsEventRecord::Kind::AdjustColorOpenContent);
  }
}

TEST_F(ColourEffect, PanelStatesFollowTheClipAndTheMode) {
  const std::string noLut = makeClip("nolut.MXF", {"--exposure-index", "1000", "--iso", "800", "--elut", "no"});
  const std::string plain = makeClip("plain.MP4", {"--variant", "mp4-nometa"});
  std::ofstream((*folder / "clip.mov").string()) << "not a clip";
  struct Row {
    std::int32_t index;
    bool visible, editable;
  };
  struct Case {
    std::string path;
    std::vector<Row> rows;
  };
  const Case cases[] = {
      {clip,
       {{P::CLIP_STATUS, false, false},
        {P::EI_MODE, true, true},
        {P::LUT_GROUP, true, true},
        {P::LUT_APPLY, true, true},
        {P::EXPOSURE, true, false},
        {P::EXPOSURE_SUMMARY, true, true}}},
      {noLut, {{P::EI_MODE, true, true}, {P::LUT_APPLY, true, false}, {P::EXPOSURE, true, false}}},
      // Without exposure-index metadata the EI mode stays editable (its group makes it so).
      {plain, {{P::EI_MODE, true, true}, {P::LUT_APPLY, true, false}}},
      // An unsupported clip: the status row shows, every group is hidden and not editable.
      {(*folder / "clip.mov").string(),
       {{P::CLIP_STATUS, true, true},
        {P::EI_MODE, false, false},
        {P::LUT_GROUP, false, false},
        {P::LUT_APPLY, false, false},
        {P::EXPOSURE_GROUP, false, false},
        {P::EXPOSURE, false, false},
        {P::EXPOSURE_SUMMARY, false, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::int32_t id = instanceOn(c.path);
    for (const Row& r : c.rows) {
      EXPECT_EQ(visible(id, r.index), r.visible) << "visible " << r.index;
      EXPECT_EQ(editable(id, r.index), r.editable) << "editable " << r.index;
    }
    if (c.path == noLut) {
      EXPECT_EQ(value(id, P::LUT_APPLY), 0);
      EXPECT_NEAR(value(id, P::EXPOSURE), 0.33, 1e-6);  // 1000 on 800: one third, two decimals
      EXPECT_NEAR(value(id, P::DISPLAY_EXPOSURE), 1.0 / 3.0, 1e-6);
    }
    if (c.path == plain) {
      EXPECT_EQ(value(id, P::HAS_EI), 0);
    }
  }
  // Manual mode makes the slider editable; back to Metadata makes it read-only again.
  const std::int32_t id = instanceOn(clip);
  setMode(id, 1);
  EXPECT_TRUE(editable(id, P::EXPOSURE));
  setMode(id, 0);
  EXPECT_FALSE(editable(id, P::EXPOSURE));
}

TEST_F(ColourEffect, ExposureSummaryByModeFromTheHiddenValues) {
  const std::int32_t id = instanceOn(clip);
  struct Case {
    double ei, iso;
    double stops;  // the summary's stops and the slider's default
    float min, max;
  };
  // Metadata mode recomputes from the hidden "EI" and "ISO" on every mode change.
  for (const Case& c :
       {Case{800, 800, 0, -3.33f, 9.33f}, Case{1600, 800, 1.0, -3.33f, 9.33f},
        Case{1000, 800, 1.0 / 3.0, -3.33f, 9.33f}, Case{0, 800, 0, -3.33f, 9.33f}, Case{1600, 81, 13.0 / 3.0, 0, 0}}) {
    SCOPED_TRACE(std::to_string(c.ei) + "/" + std::to_string(c.iso));
    ASSERT_TRUE(host->setParamValue(id, P::EI, c.ei));
    ASSERT_TRUE(host->setParamValue(id, P::ISO, c.iso));
    setMode(id, 0);
    EXPECT_NEAR(value(id, P::DISPLAY_EXPOSURE), c.stops, 1e-6);
    EXPECT_EQ(value(id, P::DISPLAY_EI), c.ei);
    const FxFloatSliderDef slider = host->param(id, P::EXPOSURE).u.fs;
    EXPECT_NEAR(slider.dflt, c.stops, 1e-6);
    EXPECT_FLOAT_EQ(slider.valid_min, c.min);
    EXPECT_FLOAT_EQ(slider.valid_max, c.max);
  }
  // Manual: the frame's ISO (800) shifted by the slider, in thirds.
  ASSERT_TRUE(host->setParamValue(id, P::EI, 1600));
  ASSERT_TRUE(host->setParamValue(id, P::ISO, 800));
  setMode(id, 1);
  change(id, P::EXPOSURE, -0.5);  // -1.5 thirds round to -2
  EXPECT_EQ(value(id, P::DISPLAY_EI), 500);
  EXPECT_NEAR(value(id, P::DISPLAY_EXPOSURE), -2.0 / 3.0, 1e-6);
  change(id, P::EXPOSURE, 1.0);
  EXPECT_EQ(value(id, P::DISPLAY_EI), 1600);
  EXPECT_EQ(value(id, P::DISPLAY_ISO), 800);
  EXPECT_NEAR(value(id, P::DISPLAY_EXPOSURE), 1.0, 1e-6);
  // Off: no host parameter changes.
  setMode(id, 2);
  EXPECT_EQ(value(id, P::DISPLAY_EI), 1600);
}

TEST_F(ColourEffect, ChangeEventsCarryTheButtonTypesAndValues) {
  using Kind = zenoth::core::AnalyticsEventRecord::Kind;
  const std::int32_t id = instanceOn(clip);
  const std::string lut = host->param(id, P::LUT_APPLY).name;
  sink->taken();
  setMode(id, 2);
  setMode(id, 1);
  setMode(id, 0);
  change(id, P::LUT_APPLY, 0);
  change(id, P::LUT_APPLY, 1);
  setMode(id, 1);
  change(id, P::EXPOSURE, 2.0);
  const auto events = sink->taken();
  const std::vector<std::pair<std::string, zenoth::core::AnalyticsValue>> expected = {
      {"EiModeOff", true},           {"EiModeManual", true}, {"EiModeMetadata", true},  {"LookLUTModeOff", true},
      {"LookLUTModeMetadata", true}, {"EiModeManual", true}, {"EiManualExposure", 2.0f}};
  ASSERT_EQ(events.size(), expected.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].kind, Kind::AdjustColor);
    ASSERT_EQ(events[i].values.size(), 4u);
    EXPECT_EQ(events[i].values[0], (std::pair<std::string, zenoth::core::AnalyticsValue>{"content_id", clip}));
    EXPECT_EQ(events[i].values[1].second, expected[i].second);
    EXPECT_EQ(events[i].values[2].second, zenoth::core::AnalyticsValue(expected[i].first));
    EXPECT_EQ(events[i].values[3].second, zenoth::core::AnalyticsValue(lut));
  }
  // Without a clip no change event is queued.
  const std::int32_t none = instanceOn("");
  setMode(none, 2);
  EXPECT_TRUE(sink->taken().empty());
}

TEST_F(ColourEffect, OpenContentEventOnlyWithConsent) {
  using Kind = zenoth::core::AnalyticsEventRecord::Kind;
  sink->permission = true;
  sink->country = "CN";
  instanceOn(clip);
  sink->permission = false;
  // The start-up events of the process's first instance aside.
  auto events = sink->taken();
  std::erase_if(events,
                [](const auto& e) { return e.kind == Kind::ActivePremiere || e.kind == Kind::ActivePremiereAgreed; });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, Kind::AdjustColorOpenContent);
  EXPECT_TRUE(events[0].needsConsent);
  EXPECT_EQ(events[0].values[0].second, zenoth::core::AnalyticsValue(clip));
  EXPECT_EQ(events[0].values[1], (std::pair<std::string, zenoth::core::AnalyticsValue>{"has_ei", true}));
  EXPECT_EQ(events[0].values[11],
            (std::pair<std::string, zenoth::core::AnalyticsValue>{"iso_sensitivity", std::int64_t{800}}));
}

// ---- rendering ----

// A host image of a pixel format filled with a pattern, and the same pixels as a reference frame.
Image patternImage(int width, int height, PixelFormat format, std::uint32_t seed) {
  Image image;
  image.allocate(width, height, format);
  colourtest::fillPattern(image.pixels, seed);
  if (format == PixelFormat::Bgra16) {
    // Keep 16-bit channels inside the host's range.
    for (std::size_t i = 0; i + 1 < image.pixels.size(); i += 2) image.pixels[i + 1] &= 0x7F;
  }
  return image;
}

colourtest::Frame asFrame(const Image& image, int layout) {
  colourtest::Frame f(layout, image.width, image.height);
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * zenoth::core::bytesPerPixel(layout);
  for (int y = 0; y < image.height; ++y) {
    std::memcpy(f.bytes.data() + y * rowBytes, image.row(y), rowBytes);
  }
  return f;
}

TEST_F(ColourEffect, RendersFullHdFramesWithinOneStepOfTheCpuReference) {
  const std::int32_t id = instanceOn(clip);
  const std::vector<float> table = zenoth::core::MetadataParseUsecases::getLut(clip);
  ASSERT_EQ(table.size(), 33u * 33 * 33 * 3);
  struct Case {
    PixelFormat format;
    int layout;
    int mode;  // EI mode
    bool lut;  // "Use embedded LUT"
    double slider;
    float exposure;
  };
  for (const Case& c : {Case{PixelFormat::Bgra8, 5, 0, true, 0, 2.0f}, Case{PixelFormat::Bgra16, 6, 0, true, 0, 2.0f},
                        Case{PixelFormat::Bgra8, 5, 2, true, 0, 1.0f}, Case{PixelFormat::Bgra8, 5, 1, true, 1.0, 2.0f},
                        Case{PixelFormat::Bgra8, 5, 0, false, 0, 2.0f}}) {
    SCOPED_TRACE(std::to_string(c.layout) + " mode " + std::to_string(c.mode) + " lut " + std::to_string(c.lut));
    setMode(id, c.mode);
    change(id, P::LUT_APPLY, c.lut ? 1 : 0);
    if (c.mode == 1) change(id, P::EXPOSURE, c.slider);
    host->settings().renderFormat = c.format;
    const Image in = patternImage(1920, 1080, c.format, 0x77u + c.layout);
    Image out;
    ASSERT_EQ(host->render(id, in, out, 0).err, FX_ERR_NONE);
    const colourtest::Frame input = asFrame(in, c.layout), output = asFrame(out, c.layout);
    colourtest::Frame expected(c.layout, in.width, in.height);
    colourtest::reference(input, expected, c.exposure, c.lut ? &table : nullptr, 33);
    float worst = 0;
    for (std::size_t i = 0; i < output.channels(); ++i) {
      const float e = expected.get(i);
      worst = std::max(worst, std::fabs(output.get(i) - e) - output.tolerance(e));
    }
    EXPECT_LE(worst, 0.0f);
    if (c.mode != 2) {
      EXPECT_EQ(value(id, P::DISPLAY_EI), 1600);
      EXPECT_EQ(value(id, P::DISPLAY_ISO), 800);
    }
  }
  host->settings().renderFormat = PixelFormat::Bgra8;
}

// The same picture in each frame kind (8-bit, 16-bit with white at 32768, float), rendered through
// the host library in every EI mode with no table and with a warm, a square-root and an inverted
// one: each result within one 8-bit step of the CPU reference in its kind's own range, and the
// three kinds within one 8-bit step of each other.
TEST_F(ColourEffect, RenderTableOfFrameKindsModesAndTablesAgainstTheCpuReference) {
  struct Table {
    const char* name;
    std::string clip;
  };
  const std::vector<std::string> ei{"--exposure-index", "1600", "--iso", "800", "--elut-lattice", "17"};
  auto with = [&](std::vector<std::string> extra) {
    extra.insert(extra.begin(), ei.begin(), ei.end());
    return extra;
  };
  const Table tables[] = {{"none", makeClip("table_none.MXF", with({"--elut", "no"}))},
                          {"warm", makeClip("table_warm.MXF", with({"--elut-kind", "warm"}))},
                          {"sqrt", makeClip("table_sqrt.MXF", with({"--elut-kind", "sqrt"}))},
                          {"invert", makeClip("table_invert.MXF", with({"--elut-kind", "invert"}))}};
  struct Kind {
    PixelFormat format;
    int layout;
  };
  const Kind kinds[] = {{PixelFormat::Bgra8, 5}, {PixelFormat::Bgra16, 6}, {PixelFormat::Bgra32f, 8}};
  struct Mode {
    int mode;
    double slider;   // Manual only
    float exposure;  // what the mode makes of 1600 EI on 800 ISO
  };
  const Mode modes[] = {{0, 0, 2.0f}, {1, -1.0, 0.5f}, {2, 0, 1.0f}};
  // The picture: 8-bit noise, plus a grey of 128 in the first pixel.
  std::vector<std::uint8_t> noise(64 * 36 * 4);
  colourtest::fillPattern(noise, 0x2Au);
  noise[0] = noise[1] = noise[2] = 128;
  constexpr float kStep = 1.0f / 255.0f + 1e-5f;

  for (const Table& t : tables) {
    const std::int32_t id = instanceOn(t.clip);
    const std::vector<float> table = zenoth::core::MetadataParseUsecases::getLut(t.clip);
    const bool lut = !table.empty();
    ASSERT_EQ(lut, std::string(t.name) != "none");
    ASSERT_EQ(value(id, P::HAS_LUT), lut ? 1 : 0);
    ASSERT_EQ(value(id, P::LUT_APPLY), lut ? 1 : 0);
    for (const Mode& m : modes) {
      setMode(id, m.mode);
      if (m.mode == 1) change(id, P::EXPOSURE, m.slider);
      std::vector<colourtest::Frame> results;
      for (const Kind& k : kinds) {
        SCOPED_TRACE(std::string(t.name) + " mode " + std::to_string(m.mode) + " layout " + std::to_string(k.layout));
        colourtest::Frame input(k.layout, 64, 36);
        for (std::size_t i = 0; i < input.channels(); ++i) input.set(i, noise[i] / 255.0f);
        Image in;
        in.allocate(64, 36, k.format);
        ASSERT_EQ(in.pixels.size(), input.bytes.size());
        in.pixels = input.bytes;
        host->settings().renderFormat = k.format;
        Image out;
        ASSERT_EQ(host->render(id, in, out, 0).err, FX_ERR_NONE);
        const colourtest::Frame output = asFrame(out, k.layout);
        colourtest::Frame expected(k.layout, 64, 36);
        colourtest::reference(input, expected, m.exposure, lut ? &table : nullptr, 17);
        float worst = 0;
        for (std::size_t i = 0; i < output.channels(); ++i) {
          worst = std::max(worst, std::fabs(output.get(i) - expected.get(i)));
        }
        EXPECT_LE(worst, kStep);
        results.push_back(output);
      }
      // The kinds agree (the float kind clamped as the integer kinds store it).
      for (std::size_t i = 0; i < results[0].channels(); ++i) {
        const float a = results[0].get(i), b = results[1].get(i), c = std::clamp(results[2].get(i), 0.0f, 1.0f);
        ASSERT_LE(std::fabs(a - b), kStep) << t.name << " mode " << m.mode << " channel " << i;
        ASSERT_LE(std::fabs(a - c), kStep) << t.name << " mode " << m.mode << " channel " << i;
      }
      if (std::string(t.name) == "sqrt" && m.mode == 2) {
        // Grey 128 through the square root: 181 of 255, in every kind.
        EXPECT_NEAR(results[0].get(0) * 255.0f, 181.0f, 1.0f);
        EXPECT_NEAR(results[1].get(0) * 255.0f, 181.0f, 1.0f);
        EXPECT_NEAR(results[2].get(0) * 255.0f, 181.0f, 1.0f);
      }
    }
  }
  host->settings().renderFormat = PixelFormat::Bgra8;
}

// A table whose size is no N x N x N RGB triples: the panel shows no table, the frames get none,
// and the log says why once for the clip.
TEST_F(ColourEffect, ARefusedTableShowsAsNoTableAndIsLoggedOnce) {
  const std::string refused =
      makeClip("refused.MXF", {"--exposure-index", "1600", "--iso", "800", "--elut-lattice", "5", "--elut-drop", "3"});
  const std::string line = "[WARN][CORE] Embedded LUT of " + refused + " not used: 372 values are no table";
  const std::size_t before = count(logText(), line);
  const std::int32_t id = instanceOn(refused);
  EXPECT_EQ(value(id, P::HAS_LUT), 0);
  EXPECT_EQ(value(id, P::LUT_APPLY), 0);
  EXPECT_FALSE(editable(id, P::LUT_APPLY));
  EXPECT_STREQ(host->param(id, P::LUT_APPLY).name, "");
  // Even with the box forced on, the frame gets the exposure only.
  ASSERT_TRUE(host->setParamValue(id, P::LUT_APPLY, 1));
  const Image in = patternImage(64, 36, PixelFormat::Bgra8, 0x33u);
  Image out;
  ASSERT_EQ(host->render(id, in, out, 0).err, FX_ERR_NONE);
  const colourtest::Frame input = asFrame(in, 5), output = asFrame(out, 5);
  colourtest::Frame expected(5, 64, 36);
  colourtest::reference(input, expected, 2.0f, nullptr, 0);
  for (std::size_t i = 0; i < output.channels(); ++i) {
    ASSERT_LE(std::abs(int{output.bytes[i]} - int{expected.bytes[i]}), 1) << i;
  }
  instanceOn(refused);  // a second instance of the clip
  EXPECT_EQ(count(logText(), line) - before, 1u);
}

TEST_F(ColourEffect, FramesWithoutAUsableClipPassThroughUnchanged) {
  const std::string plain = makeClip("through.MP4", {"--variant", "mp4-nometa"});
  const Image in = patternImage(96, 54, PixelFormat::Bgra8, 5);
  for (const std::string& path : {plain, (*folder / "missing.MXF").string(), std::string()}) {
    SCOPED_TRACE(path);
    const std::int32_t id = instanceOn(path);
    Image out;
    ASSERT_EQ(host->render(id, in, out, 0).err, FX_ERR_NONE);
    EXPECT_EQ(out.pixels, in.pixels);
  }
}

// A damaged metadata packet is its own frame's problem, wherever it lies: the clip's look table
// stays on and its exposure index and ISO come from the first frame that can be read; every other
// frame renders as the clean clip's, and the damaged one as a frame without metadata (exposure
// x1, the table as usual), logged once per clip.
TEST_F(ColourEffect, ADamagedPacketInAnyFrameIsThatFramesProblemOnly) {
  constexpr int kFrames = 6;
  const std::uint32_t recorded[kFrames] = {1600, 3200, 400, 1600, 3200, 400};  // the cycle below
  const std::vector<std::string> values{"--frames", "6",   "--exposure-index", "1600,3200,400",
                                        "--iso",    "800", "--elut-lattice",   "17"};
  auto clipWith = [&](const std::string& name, std::vector<std::string> extra) {
    extra.insert(extra.begin(), values.begin(), values.end());
    return makeClip(name + ".MXF", extra);
  };
  const Image in = patternImage(64, 36, PixelFormat::Bgra8, 0x5Du);
  const auto renderAll = [&](std::int32_t id) {
    std::vector<Image> frames(kFrames);
    for (int f = 0; f < kFrames; ++f) EXPECT_EQ(host->render(id, in, frames[f], f).err, FX_ERR_NONE) << f;
    return frames;
  };
  const auto within1 = [](const Image& a, const Image& b) {
    if (a.pixels.size() != b.pixels.size() || a.pixels.empty()) return false;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
      if (std::abs(int{a.pixels[i]} - int{b.pixels[i]}) > 1) return false;
    }
    return true;
  };
  const std::vector<Image> clean = renderAll(instanceOn(clipWith("clean", {}), kFrames));
  const std::string line = "cannot be parsed";

  for (const int damagedFrame : {0, 3, kFrames - 1}) {
    SCOPED_TRACE("damaged frame " + std::to_string(damagedFrame));
    const std::string n = std::to_string(damagedFrame);
    const std::string damaged = clipWith("damaged-" + n, {"--corrupt", "set-length:" + n});
    const std::string without = clipWith("without-" + n, {"--skip-rt", n});
    const std::size_t before = linesWith(damaged, line);
    const std::int32_t a = instanceOn(damaged, kFrames);
    EXPECT_EQ(value(a, P::HAS_LUT), 1);
    EXPECT_EQ(value(a, P::LUT_APPLY), 1);
    EXPECT_EQ(value(a, P::HAS_EI), 1);
    EXPECT_EQ(value(a, P::EI), recorded[damagedFrame == 0 ? 1 : 0]);  // the first readable frame's
    EXPECT_EQ(value(a, P::ISO), 800);

    const std::vector<Image> frames = renderAll(a);
    const Image noMetadata = renderAll(instanceOn(without, kFrames))[damagedFrame];
    for (int f = 0; f < kFrames; ++f) {
      if (f == damagedFrame) {
        EXPECT_TRUE(within1(frames[f], noMetadata)) << f;
        EXPECT_FALSE(within1(frames[f], clean[f])) << f;  // its recorded exposure is not used
      } else {
        EXPECT_TRUE(within1(frames[f], clean[f])) << f;
      }
    }
    renderAll(a);  // again: no further line
    EXPECT_EQ(linesWith(damaged, line) - before, 1u);
  }
}

// A frame a cut clip cannot give is a damaged frame like any other: rendered as a frame without
// metadata, the clip's one log line naming it.
TEST_F(ColourEffect, FramesATruncatedClipCannotGiveRenderWithoutMetadataLoggedOnce) {
  // The clip tool's truncated MP4: the samples of its later frames are cut off.
  const std::string cut = vop::fixtures::makeClip((*folder / "cut.MP4").string(), {"--variant", "mp4-truncated"}).clip;
  const std::int32_t id = instanceOn(cut, 0);
  const Image in = patternImage(64, 36, PixelFormat::Bgra8, 9);
  const std::string line = "Metadata of frame 5 of " + cut + " cannot be parsed (file error): rendered without it";
  Image out, later;
  ASSERT_EQ(host->render(id, in, out, 0).err, FX_ERR_NONE);
  const std::size_t before = count(logText(), line);
  ASSERT_EQ(host->render(id, in, out, 5).err, FX_ERR_NONE);
  ASSERT_EQ(host->render(id, in, later, 6).err, FX_ERR_NONE);
  EXPECT_EQ(out.pixels, later.pixels);  // both without metadata
  EXPECT_EQ(count(logText(), line) - before, 1u);
}

TEST_F(ColourEffect, FramesOfDifferentLayoutsFailWith515) {
  zenoth::core::FrameData a, b;
  std::vector<std::uint8_t> bytesA(16 * 4 * 4, 1), bytesB(8 * 8 * 3, 2);
  a = {bytesA.data(), zenoth::core::MEMORY_TYPE_HOST, zenoth::core::COLOR_TYPE_BGRA_8U, 256, 16, 4, 64, 0};
  b = {bytesB.data(), zenoth::core::MEMORY_TYPE_HOST, zenoth::core::COLOR_TYPE_BGRA_16U, 192, 3, 8, 24, 1};
  EXPECT_FALSE(zenoth::framework::adobe::copyOverlap(a, b));
  // The same layouts: only the overlap is copied, each frame with its own stride and row order.
  b.colorType = zenoth::core::COLOR_TYPE_BGRA_8U;
  b.width = 5;
  b.rowBytes = 24;
  EXPECT_TRUE(zenoth::framework::adobe::copyOverlap(a, b));
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 24; ++x) EXPECT_EQ(bytesB[y * 24 + x], y >= 4 && x < 20 ? 1 : 2) << y << "," << x;
  }
}

TEST_F(ColourEffect, OldSequenceRecordsFromAnEarlierVersion) {
  const fs::path records = *folder / "records";
  const std::string python = vop::fixtures::clipPython();
  ASSERT_EQ(kvtest::runProgram({python, VOP_OLD_RECORDS_SCRIPT, records.string(), clip}).exitCode, 0);
  auto bytes = [&](const char* name) {
    std::ifstream in(records / (std::string(name) + ".bin"), std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  };
  struct Case {
    const char* name;
    bool read;
    double ei, hasLut;
    bool clipFound;
  };
  for (const Case& c : {Case{"id_4", false, 0, 0, false}, Case{"v2_67", false, 0, 0, false},
                        Case{"v2_68", true, 1000, 0, false}, Case{"v1_400", false, 0, 0, false},
                        Case{"v2_400", true, 1600, 1, true}, Case{"v2_nonul", true, 3200, 1, true}}) {
    SCOPED_TRACE(c.name);
    const std::int32_t id = host->newInstance();
    host->setSequenceData(id, bytes(c.name));
    ASSERT_EQ(host->sequenceResetup(id).err, FX_ERR_NONE);
    const FxHandle handle = host->sequenceData(id);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(host->handleBytes(handle).size(), 4u);
    if (c.clipFound) {
      // The restored clip is read again: its own values replace the record's.
      EXPECT_EQ(value(id, P::EI), 1600);
      EXPECT_EQ(value(id, P::HAS_LUT), 1);
    } else {
      EXPECT_EQ(value(id, P::EI), c.read ? c.ei : 0);
      EXPECT_EQ(value(id, P::HAS_LUT), c.hasLut);
      EXPECT_EQ(value(id, P::ISO), c.read ? 800 : 0);
    }
  }
}

TEST_F(ColourEffect, CommandsWithoutHandlersAnswerZeroAndSetdownRemovesTheOpaqueEntry) {
  const std::int32_t id = instanceOn(clip);
  for (std::int32_t cmd : {2, 7, 9, 10, 12, 16, 17, 18, 19, 20, 21}) {
    EXPECT_EQ(host->command(cmd, id).err, FX_ERR_NONE) << cmd;
  }
  namespace adobe = zenoth::framework::adobe;
  ASSERT_TRUE(adobe::quon::g_opaqueDataManager);
  ASSERT_NE(adobe::quon::g_opaqueDataManager->registerData(static_cast<std::uint32_t>(id)), nullptr);
  EXPECT_EQ(host->opaqueData().count(id), 1u);
  EXPECT_EQ(host->sequenceSetdown(id).err, FX_ERR_NONE);
  EXPECT_EQ(host->opaqueData().count(id), 0u);
}

TEST_F(ColourEffect, EveryExceptionEndsTheCommandWith512AndStandardOnesAreLogged) {
  const std::int32_t id = instanceOn(clip);
  struct Case {
    std::int32_t kind;
    std::size_t lines;
  };
  for (const Case& c : {Case{FX_TEST_FAULT_STD_EXCEPTION, 1}, Case{FX_TEST_FAULT_HOST_CODE, 0},
                        Case{FX_TEST_FAULT_UNKNOWN, 0}, Case{FX_TEST_FAULT_BAD_ALLOC, 1}}) {
    SCOPED_TRACE(c.kind);
    const std::size_t before = count(logText(), "cmd: 14, exception occurred, what: ");
    host->setTestFault(FX_CMD_UPDATE_PARAMS_UI, c.kind, FX_ERR_MISSING_SUITE);
    EXPECT_EQ(host->updateParamsUI(id).err, FX_ERR_INTERNAL);
    host->clearTestFaults();
    EXPECT_EQ(count(logText(), "cmd: 14, exception occurred, what: ") - before, c.lines);
  }
  EXPECT_NE(logText().find("[WARN][CORE] cmd: 14, exception occurred, what: injected fault"), std::string::npos);
}

// Two instances render on four host threads while their parameters change between frames.
TEST_F(ColourEffect, TwoInstancesOnFourThreadsWithChangesBetweenFrames) {
  const std::int32_t ids[2] = {instanceOn(clip), instanceOn(clip)};
  const Image in = patternImage(128, 72, PixelFormat::Bgra8, 3);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const std::int32_t id = ids[t % 2];
      for (int frame = 0; frame < 6; ++frame) {
        Image out;
        if (host->render(id, in, out, frame % 4).err != FX_ERR_NONE) ++failures;
        if (t < 2) {
          host->setParamValue(id, P::EI_MODE, frame % 3 + 1);
          if (host->userChangedParam(id, P::EI_MODE).err != FX_ERR_NONE) ++failures;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
