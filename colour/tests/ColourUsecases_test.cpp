// The colour use cases over an in-memory parameter handler: what the host layer cannot show
// directly (a failing exposure pass, the manual offset's limits, each instance's own summary).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "arvo/vulkan/IBufferManager.h"
#include "arvo/vulkan/Pavro.h"
#include "colour/effect/Usecases.h"
#include "framework/adobe/AdobeParams.h"

namespace {

using namespace zenoth::core;
namespace adobe = zenoth::framework::adobe;

// A slider that keeps its value and range.
class Slider : public IDoubleSliderParam {
 public:
  // The visibility and editing calls all answer true and record nothing, so these tests see only
  // values and ranges.
  bool getVisible() override { return true; }
  bool setVisible(bool) override { return true; }
  bool getEditable() override { return true; }
  bool setEditable(bool) override { return true; }
  double getVal() override { return value; }
  double getMin() override { return min; }
  double getMax() override { return max; }
  // The comma expression stores the value and both ends of the range, then yields true as the
  // result. Nothing is clamped, so a test can hold a value outside the range.
  bool setVal(double v, double lo, double hi) override { return (value = v, min = lo, max = hi, true); }
  // The first argument is dropped: this slider keeps one value whatever is passed there.
  bool setVal(double, double v) override { return (value = v, true); }
  bool setVal(double v) override { return (value = v, true); }
  bool setDefault(double v) override { return (dflt = v, true); }
  // Changes the default and the range but leaves value alone. The slider range test relies on that
  // to tell a new default from a changed current value.
  bool setDefault(double v, double lo, double hi) override { return (dflt = v, min = lo, max = hi, true); }
  double value = 0, dflt = 0, min = 0, max = 0;
};

// A select box that keeps its item index without checking it. The tests below use 0 for metadata,
// 1 for manual and 2 for off.
class Select : public ISelectBoxParam {
 public:
  bool getVisible() override { return true; }
  bool setVisible(bool) override { return true; }
  bool getEditable() override { return true; }
  bool setEditable(bool) override { return true; }
  int get() override { return item; }
  bool set(int i) override { return (item = i, true); }
  int item = 0;
};

// A pass that fails every frame.
class FailingPass : public arvo::vulkan::Pavro {
 public:
  // Loading a table and setting the device succeed, so render is the one call of this pass that
  // reports a failure.
  bool importLut(const std::vector<float>&) override { return true; }
  bool setDevice(std::shared_ptr<arvo::vulkan::IBufferManager>) override { return true; }
  bool render(std::shared_ptr<FrameData>, std::shared_ptr<FrameData>, std::uint32_t, std::uint32_t, bool) override {
    return false;
  }
};

// An instance without a clip file: every view detached except the mode, the slider and the summary.
class Handler : public IParamSettingHandler {
 public:
  // A detached view is a new object on each call, so whatever the code under test writes to it is
  // gone by the next call. Only state kept in the fields below can be checked afterwards.
  Bool isClipPathSetByHost() override { return std::make_shared<adobe::SecretBool>(); }
  bool hasExistingClipPath() override { return clipExists; }
  Text clipPath() override { return text(); }
  Text clipName() override { return text(); }
  Button browseButton() override { return std::make_shared<adobe::ButtonParam>(adobe::ParamAccess{}); }
  Text clipStatusMessage() override { return text(); }
  Bool hasEIInfo() override { return std::make_shared<adobe::SecretBool>(); }
  Bool hasLUTInfo() override { return std::make_shared<adobe::SecretBool>(); }
  Group EIGroup() override { return group(); }
  // Returns the same object each time, unlike the detached views, so a mode set by a test is the
  // one the use cases read.
  Select EIMode() override { return mode; }
  Group LUTGroup() override { return group(); }
  Check LUTApply() override { return std::make_shared<adobe::CheckBoxParam>(adobe::ParamAccess{}); }
  Text LUTName() override { return text(); }
  Group exposureGroup() override { return group(); }
  Slider manualExposure() override { return slider; }
  // The view is built on the address of this handler's own field, so it must not be used after the
  // handler is gone.
  UInt EI() override { return std::make_shared<adobe::SecretUint32T>(&ei); }
  UInt ISO() override { return std::make_shared<adobe::SecretUint32T>(&iso); }
  Group exposureSummaryGroup() override { return group(); }
  Text exposureSummaryStops() override { return text(); }
  Text exposureSummaryEI() override { return text(); }
  Text exposureSummaryISO() override { return text(); }
  // Counts the writes as well as keeping the last pair, since a repeated write of equal values
  // would not show in the values alone.
  bool setExposureSummary(std::uint32_t e, std::uint32_t i) override {
    return (++summaryWrites, summaryEI = e, summaryISO = i, true);
  }
  // Forwards to the overload above, so a write with stops also counts once in summaryWrites.
  bool setExposureSummary(float s, std::uint32_t e, std::uint32_t i) override {
    return (stops = s, setExposureSummary(e, i));
  }
  void clearExposureSummary() override {}
  std::shared_ptr<arvo::vulkan::IBufferManager> getVulkanBufferManagerPtr() override { return manager; }
  std::shared_ptr<arvo::vulkan::Pavro> getPavroPtr() override { return pass; }
  std::shared_ptr<arvo::vulkan::AnalyzeMessageImage> getAnalyzeMessageImagePtr() override { return nullptr; }
  std::shared_ptr<arvo::metadata::PavroReader> getPavroReaderPtr(const std::string&) override { return nullptr; }
  // Stores the new pair and tells whether it differs from the one before. From the initial 0 and
  // 0, a first call with 1600 and 800 returns true and a second one returns false. The pair lives
  // in the handler, so two handlers never compare against each other's frames.
  bool exchangeRenderedSummary(std::uint32_t e, std::uint32_t i) override {
    const bool differs = e != lastEI || i != lastISO;
    lastEI = e;
    lastISO = i;
    return differs;
  }

  Text text() { return std::make_shared<adobe::TextBoxParam>(adobe::ParamAccess{}); }
  Group group() { return std::make_shared<adobe::GroupBase>(-1, -1, adobe::ParamAccess{}); }

  bool clipExists = false;
  // The leading :: is needed: inside this class plain Select and Slider name the handler's own
  // view types, not the two test classes above.
  std::shared_ptr<::Select> mode = std::make_shared<::Select>();
  std::shared_ptr<::Slider> slider = std::make_shared<::Slider>();
  std::uint32_t ei = 0, iso = 0, summaryEI = 0, summaryISO = 0, lastEI = 0, lastISO = 0;
  float stops = 0;
  int summaryWrites = 0;
  std::shared_ptr<arvo::vulkan::IBufferManager> manager;
  std::shared_ptr<arvo::vulkan::Pavro> pass;
};

TEST(ColourUsecases, AFailingPassFailsTheRenderSoTheHostPassesTheFrameThrough) {
  auto handler = std::make_shared<Handler>();
  handler->clipExists = true;
  // A real buffer manager is used so that the first render below has a ready device and fails
  // because of the pass. The test therefore needs a working Vulkan device.
  handler->manager = arvo::vulkan::createBufferManager("");
  ASSERT_TRUE(handler->manager->setDevice(nullptr));
  handler->pass = std::make_shared<FailingPass>();
  std::vector<std::uint8_t> in(16 * 16 * 4, 9), out(in.size(), 0);
  // A 16 by 16 frame of four bytes per pixel: 64 bytes a row, 1024 in all, which matches the size
  // of both vectors.
  auto input =
      std::make_shared<FrameData>(FrameData{in.data(), MEMORY_TYPE_HOST, COLOR_TYPE_BGRA_8U, 1024, 16, 16, 64, 0});
  // Copies the description, including the data pointer, so the next line must point it at the
  // output's own bytes.
  auto output = std::make_shared<FrameData>(*input);
  output->data = out.data();
  EXPECT_EQ(PluginCoreMain::render(input, output, 0, handler, MEMORY_TYPE_HOST, nullptr), 2);
  // Without a buffer manager or a pass: the same.
  handler->pass.reset();
  // The pass goes first while the manager is still ready, so this call covers a missing pass by
  // itself. The last call has neither.
  EXPECT_EQ(PluginCoreMain::render(input, output, 0, handler, MEMORY_TYPE_HOST, nullptr), 2);
  handler->manager.reset();
  EXPECT_EQ(PluginCoreMain::render(input, output, 0, handler, MEMORY_TYPE_HOST, nullptr), 2);
}

TEST(ColourUsecases, EachInstanceKeepsItsOwnLastSummary) {
  auto a = std::make_shared<Handler>(), b = std::make_shared<Handler>();
  a->clipExists = b->clipExists = true;
  std::vector<std::uint8_t> pixels(64, 0);
  auto frame =
      std::make_shared<FrameData>(FrameData{pixels.data(), MEMORY_TYPE_HOST, COLOR_TYPE_BGRA_8U, 64, 4, 4, 16, 0});
  // No buffer manager: the render fails after the summary step.
  RenderingUsecases::render(frame, frame, 0, a, MEMORY_TYPE_HOST, 1600, 800, nullptr);
  // The same values as the frame of a. If the last summary were shared between instances, this
  // would look like a repeat and b would get no write.
  RenderingUsecases::render(frame, frame, 0, b, MEMORY_TYPE_HOST, 1600, 800, nullptr);
  RenderingUsecases::render(frame, frame, 0, a, MEMORY_TYPE_HOST, 1600, 800, nullptr);
  EXPECT_EQ(a->summaryWrites, 1);  // the same values twice: written once
  EXPECT_EQ(b->summaryWrites, 1);  // another instance's frames hide nothing
  EXPECT_EQ(b->summaryEI, 1600u);
  b->mode->item = 2;  // Off: the summary is left alone
  // 0 and 0 differ from the 1600 and 800 that b saw last, so the count stays at 1 because of the
  // mode and not because the values repeat.
  RenderingUsecases::render(frame, frame, 0, b, MEMORY_TYPE_HOST, 0, 0, nullptr);
  EXPECT_EQ(b->summaryWrites, 1);
}

TEST(ColourUsecases, ManualOffsetIsLimitedToThirteenStopsInThirds) {
  auto h = std::make_shared<Handler>();
  h->mode->item = 1;
  struct Case {
    double slider;
    std::uint32_t iso;
    float stops;
    std::uint32_t ei;
  };
  // The exposure index moves in third-stop steps. At ISO 800, one stop is three steps: 1000, 1250,
  // 1600. A slider at 0.2 is 0.6 of a step and rounds to one, giving 1000. A slider at 20 is
  // limited to 13 stops, or 39 steps, which would run past the table, so the index is held at
  // 512000 while the stops still read 13. In the other direction it is held at 80. From index -1,
  // three steps up lead to index 2: 80, 100, 125.
  for (const Case& c : {Case{20.0, 800, 13.0f, 512000}, Case{-20.0, 800, -13.0f, 80}, Case{1.0, 800, 1.0f, 1600},
                        Case{0.2, 800, 1.0f / 3.0f, 1000},
                        Case{1.0, 81, 1.0f, 125}}) {  // an ISO outside the table starts from index -1
    SCOPED_TRACE(c.slider);
    h->slider->value = c.slider;
    std::uint32_t ei = 0, iso = c.iso;
    float stops = 0;
    ASSERT_TRUE(EffectParamUiUsecases::getEiIsoManualMode(h, 0, ei, iso, stops));
    EXPECT_FLOAT_EQ(stops, c.stops);
    EXPECT_EQ(ei, c.ei);
  }
  h->mode->item = 0;
  // Starts from 7 so that a write would show: outside manual mode the call returns false and
  // leaves the exposure index as it was.
  std::uint32_t ei = 7, iso = 7;
  float stops = 0;
  EXPECT_FALSE(EffectParamUiUsecases::getEiIsoManualMode(h, 0, ei, iso, stops));
  EXPECT_EQ(ei, 7u);
}

TEST(ColourUsecases, SliderRangeKeepsTheExposureIndexInsideTheTable) {
  auto h = std::make_shared<Handler>();
  // ISO 800 lies ten thirds above the lowest index, 80, and 28 thirds below the highest, 512000.
  // That is 3.33 stops down and 9.33 up, to two decimals.
  EffectParamUiUsecases::setUiDoubleSlider(h, 800, 0.5f);
  EXPECT_DOUBLE_EQ(h->slider->min, -3.33);
  EXPECT_DOUBLE_EQ(h->slider->max, 9.33);
  EXPECT_DOUBLE_EQ(h->slider->dflt, 0.5);
  EXPECT_DOUBLE_EQ(h->slider->value, 0.0);  // the current value is not changed
  // 801 is not in the table, so there is no room to move and both ends become 0.
  EffectParamUiUsecases::setUiDoubleSlider(h, 801, 0.0f);
  EXPECT_DOUBLE_EQ(h->slider->min, 0.0);
  EXPECT_DOUBLE_EQ(h->slider->max, 0.0);
}

}  // namespace
