// An effect instance's parameters in memory, behind the core's parameter interface: every view is
// bound to a named slot (value, default, slider range, visible and editable flags). Locked, so that
// the analysis threads may use it beside the test's thread.
#pragma once

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "zenoth/core/IParamSettingHandler.h"

namespace fakeparams {

using namespace zenoth::core;

// Keeps the parameters as named slots in one locked map and serves them through the core's
// interfaces. A FakeParams accessor makes a new view, which carries just the store and a slot
// name; a call on the view locks the store, finds the slot and reads or writes it. Two views of
// one name therefore see the same values, and a slot comes into being when it is first named. The
// lock covers one call, not a sequence of them. Views refer to the store without owning it, so
// FakeParams has to outlive them.
struct Slot {
  // One double serves flags (non-zero is true), integers and real numbers. Until a range is given,
  // a slider clamps to 0 to 1.
  double value = 0, dflt = 0, min = 0, max = 1;
  bool visible = true, editable = true;
  std::string text, textDefault;
};

class Store {
 public:
  // Runs f under the lock, on a slot that is created if the name is new. f must not call back into
  // the store, since the mutex is not recursive. The plain auto return type hands back a copy, not
  // a reference into the map.
  template <class F>
  auto with(const std::string& name, F&& f) {
    std::lock_guard lock(m_mutex);
    return f(m_slots[name]);
  }
  // A snapshot under one lock, so its slots belong to the same moment, as those read by separate
  // view calls need not.
  std::map<std::string, Slot> copy() {
    std::lock_guard lock(m_mutex);
    return m_slots;
  }

 private:
  std::mutex m_mutex;
  std::map<std::string, Slot> m_slots;
};

class View {
 public:
  View(Store& store, std::string name) : m_store(store), m_name(std::move(name)) {}

 protected:
  template <class F>
  auto with(F&& f) {
    return m_store.with(m_name, std::forward<F>(f));
  }
  bool visibleGet() {
    return with([](Slot& s) { return s.visible; });
  }
  bool visibleSet(bool v) {
    // The comma operator makes the assignment first and then yields true, so the setter reports
    // success whatever the value; the other setters work the same way.
    return with([v](Slot& s) { return s.visible = v, true; });
  }
  bool editableGet() {
    return with([](Slot& s) { return s.editable; });
  }
  bool editableSet(bool v) {
    return with([v](Slot& s) { return s.editable = v, true; });
  }
  Store& m_store;
  std::string m_name;
};

// One set of overrides answers for whichever interface bases of a view class declare these
// functions. View derives from none of them, so its helpers can only be reached by forwarding.
#define FAKE_VISIBLE                                         \
  bool getVisible() override { return visibleGet(); }        \
  bool setVisible(bool v) override { return visibleSet(v); } \
  bool getEditable() override { return editableGet(); }      \
  bool setEditable(bool v) override { return editableSet(v); }

class FakeBool : public View, public ISecretBool, public ICheckBoxParam {
 public:
  using View::View;
  bool get() override {
    return with([](Slot& s) { return s.value != 0; });
  }
  bool getDefault() override {
    return with([](Slot& s) { return s.dflt != 0; });
  }
  bool set(bool v) override {
    // Moves the default along with the value, whereas setDefault leaves the value alone.
    return with([v](Slot& s) { return s.value = s.dflt = v, true; });
  }
  bool setDefault(bool v) override {
    return with([v](Slot& s) { return s.dflt = v, true; });
  }
  FAKE_VISIBLE
};

class FakeInt : public View, public ISecretInt, public ISelectBoxParam {
 public:
  using View::View;
  int get() override {
    return with([](Slot& s) { return static_cast<int>(s.value); });
  }
  bool set(int v) override {
    return with([v](Slot& s) { return s.value = s.dflt = v, true; });
  }
  int getDefault() override {
    return with([](Slot& s) { return static_cast<int>(s.dflt); });
  }
  FAKE_VISIBLE
};

class FakeNumber : public View, public ISecretDouble, public IDoubleSliderParam {
 public:
  using View::View;
  double get() override { return getVal(); }
  double getDefault() override {
    return with([](Slot& s) { return s.dflt; });
  }
  bool set(double v) override {
    // Neither clamped nor tied to the range: set(5) on a fresh slot reads back 5, while setVal(5)
    // gives 1.
    return with([v](Slot& s) { return s.value = s.dflt = v, true; });
  }
  double getVal() override {
    return with([](Slot& s) { return s.value; });
  }
  double getMin() override {
    return with([](Slot& s) { return s.min; });
  }
  double getMax() override {
    return with([](Slot& s) { return s.max; });
  }
  // The value comes first here and the limits after it; setVal(0.5, 0, 0.3) stores 0.3. The
  // default stays as it was. min must not exceed max, as std::clamp requires.
  bool setVal(double value, double min, double max) override {
    return with([=](Slot& s) { return s.min = min, s.max = max, s.value = std::clamp(value, min, max), true; });
  }
  // Here the minimum comes first and the value second. The stored maximum is kept, and the upper
  // bound given to std::clamp is raised to min when needed: with min 2 and maximum 1 the value
  // becomes 2.
  bool setVal(double min, double value) override {
    return with([=](Slot& s) { return s.min = min, s.value = std::clamp(value, min, std::max(min, s.max)), true; });
  }
  bool setVal(double value) override {
    return with([=](Slot& s) { return s.value = std::clamp(value, s.min, s.max), true; });
  }
  bool setDefault(double v) override {
    return with([v](Slot& s) { return s.dflt = v, true; });
  }
  // Sets the range without clamping the current value into it; that waits for the next setVal.
  bool setDefault(double v, double min, double max) override {
    return with([=](Slot& s) { return s.dflt = v, s.min = min, s.max = max, true; });
  }
  FAKE_VISIBLE
};

class FakeText : public View, public ITextBoxParam, public ISecretString, public IButtonParam, public IGroupBase {
 public:
  using View::View;
  std::string get() override {
    return with([](Slot& s) { return s.text; });
  }
  bool set(const std::string& t) override {
    return with([&t](Slot& s) { return s.text = t, true; });
  }
  bool setDefault(const std::string& t) override {
    // The default text is kept apart and does not show in get(); slot() or copy() gives access to
    // it.
    return with([&t](Slot& s) { return s.textDefault = t, true; });
  }
  FAKE_VISIBLE
};
#undef FAKE_VISIBLE

class FakeParams : public IParamSettingHandler {
 public:
  Store store;
  std::shared_ptr<tamsa_ofx::KvTamsaPlugin> plugin;
  tamsa_ofx::ApplySetting applySetting;
  std::shared_ptr<arvo::vulkan::IBufferManager> bufferManager;
  std::shared_ptr<arvo::vulkan::AnalyzeMessageImage> messageImage;
  // Stays at -1 until updateResolution is called.
  double lastResolution = -1;

  // Starts as a clip not yet analysed, with both cropping maxima at 1. Those two are written
  // straight into their slots, which leaves their defaults at 0; set() would have changed the
  // defaults too.
  FakeParams() {
    isNeverAnalyzed()->set(true);
    store.with("stabilizeMaxCropping", [](Slot& s) { return s.value = 1, 0; });
    store.with("breathingMaxCropping", [](Slot& s) { return s.value = 1, 0; });
    stabStrength()->set(2);
  }
  Slot slot(const std::string& name) {
    return store.with(name, [](Slot& s) { return s; });
  }

  // Named views.
  std::shared_ptr<FakeBool> b(const char* n) { return std::make_shared<FakeBool>(store, n); }
  std::shared_ptr<FakeInt> i(const char* n) { return std::make_shared<FakeInt>(store, n); }
  std::shared_ptr<FakeNumber> d(const char* n) { return std::make_shared<FakeNumber>(store, n); }
  std::shared_ptr<FakeText> t(const char* n) { return std::make_shared<FakeText>(store, n); }

// The accessor's name becomes the slot's name through #name: B(isAnalyzed) expands to an
// isAnalyzed() that returns b("isAnalyzed"). Renaming an accessor therefore also renames the slot
// that a test looks up by string.
#define B(name) \
  Bool name() override { return b(#name); }
#define C(name) \
  Check name() override { return b(#name); }
#define I(name) \
  Int name() override { return i(#name); }
#define S(name) \
  Select name() override { return i(#name); }
#define D(name) \
  Double name() override { return d(#name); }
#define SL(name) \
  Slider name() override { return d(#name); }
#define T(name) \
  IParamSettingHandler::Text name() override { return t(#name); }
#define STR(name) \
  String name() override { return t(#name); }
#define BTN(name) \
  Button name() override { return t(#name); }
#define G(name) \
  Group name() override { return t(#name); }

  // clang-format off
  T(clipPath) T(clipName) STR(analyzedClipPath) B(isQRVN) B(isClipPathSetByHost) I(preCheckMetaStatus)
  I(clipDuration) I(rotate) BTN(analyzeButton) B(analyzeButtonEnable) BTN(browseButton) T(analyzeStatusMessage)
  B(isAnalyzed) B(isNeverAnalyzed) B(analyzeResult) B(isCanceled) B(isNonGuaranteedMeta)
  B(displayErrorDialogMessage) B(isExportingProcess) G(lensDistortionGroup) C(lensDistortionApply)
  B(lensDistortionEnable) I(lensDistortionMetaStatus) G(rollingShutterGroup) C(rollingShutterApply)
  B(rollingShutterEnable) I(rollingShutterMetaStatus) G(stabilizeGroup) B(hasStabilizeMetadata) C(stabilizeApply)
  B(stabilizeEnable) S(stabilizeMode) D(stabilizeMinCropping) SL(stabilizeMaxCropping) SL(stabilizeAutoCropping)
  SL(stabilizeManualCropping) I(stabilizeMetaStatus) S(stabStrength) C(horizonLockApply) B(horizonLockEnable)
  I(horizonLockMetaStatus) C(cameraworkOptimizationApply) B(cameraworkOptimizationEnable)
  I(cameraworkOptimizationMetaStatus) C(allowBlackAreaApply) T(rollingShutterHint) T(allowBlackAreaHint)
  SL(manualRollAngle) G(breathingGroup) B(hasBreathingMetadata) I(breathingMetaStatus) C(breathingApply)
  B(breathingEnable) S(breathingMode) D(breathingMinCropping__B) D(breathingMinCropping_SB) D(breathingMinCropping)
  D(breathingAutoCropping__B) D(breathingAutoCropping_SB) SL(breathingMaxCropping) SL(breathingAutoCropping)
  SL(breathingManualCropping) G(outputSummeryGroup) I(sourceResolutionWidth) I(sourceResolutionHeight)
  T(sourceResolutionString) T(correctedResolutionString) STR(stabilizeGraphData) I(markpointsStartFrame)
  I(markpointsDuration) B(isNewerThanV2_0_0) B(isPostUpgradeAnalysisPending) STR(versionString)
  // clang-format on
#undef B
#undef C
#undef I
#undef S
#undef D
#undef SL
#undef T
#undef STR
#undef BTN
#undef G

                                                                                  bool hasExistingClipPath() override {
    // True for a path that exists and ends in .mxf or .mp4 in any mix of cases. The error_code
    // form of exists gives false instead of throwing when the path cannot be examined.
    const std::string path = clipPath()->get();
    if (path.empty()) return false;
    std::string extension = std::filesystem::path(path).extension().string();
    for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::error_code error;
    return (extension == ".MXF" || extension == ".MP4") && std::filesystem::exists(path, error);
  }
  // Cropping amount c and magnification m: m = 3c + 1.
  bool updateAutoCroppingAmount(const tamsa_ofx::Magnifications& magnifications) override {
    // Values 0 and 1 give the stabilising amount and its minimum, 2 and 3 the breathing pair for
    // the _SB slots, 4 and 5 the pair for the __B slots. A magnification of 1.6 becomes an amount
    // of 0.2, and 1 becomes 0.
    const float* m = magnifications.values;
    auto c = [](double v) { return (v - 1.0) / 3.0; };
    // The two-argument setVal takes the minimum first: with m[0] = 1.6 and m[1] = 1.3 the slider
    // gets minimum 0.1 and value 0.2.
    stabilizeAutoCropping()->setVal(c(m[1]), c(m[0]));
    stabilizeMinCropping()->set(c(m[1]));
    breathingAutoCropping__B()->set(c(m[4]));
    breathingAutoCropping_SB()->set(c(m[2]));
    breathingMinCropping__B()->set(c(m[5]));
    breathingMinCropping_SB()->set(c(m[3]));
    // The _SB pair goes to the plain breathing slots only when the clip has stabilising metadata
    // and stabilising is switched on; otherwise they take the __B pair.
    const bool with = hasStabilizeMetadata()->get() && stabilizeApply()->get();
    breathingMinCropping()->set(c(with ? m[3] : m[5]));
    breathingAutoCropping()->setVal(c(with ? m[3] : m[5]), c(with ? m[2] : m[4]));
    return true;
  }
  double getStabilizeMagnification() override {
    // Mode 0 reads the automatic slider, another value the manual one. An amount of 0.2 gives 1.6,
    // and an untouched slot gives 1.0.
    if (stabilizeMode()->get() != 0) return 3.0 * stabilizeManualCropping()->getVal() + 1.0;
    return 3.0 * stabilizeAutoCropping()->getVal() + 1.0;
  }
  double getBreathingMagnification() override {
    if (breathingMode()->get() != 0) return 3.0 * breathingManualCropping()->getVal() + 1.0;
    return 3.0 * breathingAutoCropping()->getVal() + 1.0;
  }
  bool updateResolution(double scale) override {
    lastResolution = scale;
    return true;
  }
  void disableAllUIParameter() override {}
  std::shared_ptr<tamsa_ofx::KvTamsaPlugin> getKvTamsaPlugin() override { return plugin; }
  void getApplySetting(tamsa_ofx::ApplySetting& out) override { out = applySetting; }
  // Leaves applySetting as the test filled it, for getApplySetting to hand out.
  void setApplySetting() override {}
  std::shared_ptr<arvo::vulkan::IBufferManager> getVulkanBufferManagerPtr() override { return bufferManager; }
  std::shared_ptr<arvo::vulkan::AnalyzeMessageImage> getAnalyzeMessageImagePtr() override { return messageImage; }
};

}  // namespace fakeparams
