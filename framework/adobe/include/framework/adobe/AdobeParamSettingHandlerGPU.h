// The parameter handler of a GPU render path: the core's IParamSettingHandler over a render node,
// whose parameters are read (never written) through the host's video-segment suite, with its
// read-only parameter views. Each view is made on first use and kept for the handler's life.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "framework/adobe/AdobeEffectUtil.h"
#include "vop/host/FxSuites.h"
#include "zenoth/core/IParamSettingHandler.h"

namespace zenoth::framework::adobe {

class AdobePtrData;

// Where a GPU view reads: one parameter of one render node. The node's list has no entry for the
// input layer, so the position is the host index - 1; a position below 0 is unbound.
struct NodeParamAccess {
  std::int32_t position = -1;
  const FxVideoSegmentSuite* suite = nullptr;
  FxNodeId node = 0;
  std::mutex* mutex = nullptr;

  NodeParamAccess() = default;
  NodeParamAccess(std::int32_t hostIndex, const FxVideoSegmentSuite* s, FxNodeId n, std::mutex* m)
      : position(hostIndex - 1), suite(s), node(n), mutex(m) {}
  bool bound() const { return position >= 0 && suite != nullptr && suite->get_param != nullptr; }
  // The value at time 0; a failed query (or an unbound view) reads as a cleared record. Takes the
  // handler's mutex unless the caller holds it already.
  FxNodeParam query(bool locked = false) const;
};

// The record's value as the view's type; a value of another type is converted, none reads 0.
std::int32_t nodeParamInt32(const FxNodeParam& param);
double nodeParamDouble(const FxNodeParam& param);
bool nodeParamFlag(const FxNodeParam& param);

// A GPU view is visible and never editable; requests to change either are ignored (false).
template <class Interface>
class ReadOnlyParamGPU : public Interface {
 public:
  explicit ReadOnlyParamGPU(NodeParamAccess a) : m_a(a) {}
  bool getVisible() override { return true; }
  bool setVisible(bool) override { return false; }
  bool getEditable() override { return false; }
  bool setEditable(bool) override { return false; }

 protected:
  NodeParamAccess m_a;
};

// The node's integer as it reports it (not shifted to an item index from 0).
class SelectBoxParamGPU : public ReadOnlyParamGPU<zenoth::core::ISelectBoxParam> {
 public:
  using ReadOnlyParamGPU::ReadOnlyParamGPU;
  int get() override { return nodeParamInt32(m_a.query()); }
  bool set(int) override { return false; }
};

class CheckBoxParamGPU : public ReadOnlyParamGPU<zenoth::core::ICheckBoxParam> {
 public:
  using ReadOnlyParamGPU::ReadOnlyParamGPU;
  bool get() override { return nodeParamFlag(m_a.query()); }
  bool set(bool) override { return false; }
  bool setDefault(bool) override { return false; }
};

// The value, with the range 0 to 1 whatever the parameter's own range.
class DoubleSliderParamGPU : public ReadOnlyParamGPU<zenoth::core::IDoubleSliderParam> {
 public:
  using ReadOnlyParamGPU::ReadOnlyParamGPU;
  double getVal() override { return nodeParamDouble(m_a.query()); }
  double getMin() override { return 0.0; }
  double getMax() override { return 1.0; }
  bool setVal(double, double, double) override { return false; }
  bool setVal(double, double) override { return false; }
  bool setVal(double) override { return false; }
  bool setDefault(double) override { return false; }
  bool setDefault(double, double, double) override { return false; }
};

class SecretIntParamGPU : public zenoth::core::ISecretInt {
 public:
  explicit SecretIntParamGPU(NodeParamAccess a) : m_a(a) {}
  // Unbound: 0 without asking the host.
  int get() override { return m_a.position < 0 ? 0 : nodeParamInt32(m_a.query()); }
  bool set(int) override { return false; }
  int getDefault() override { return 0; }

 private:
  NodeParamAccess m_a;
};

class SecretUint32TParamGPU : public zenoth::core::ISecretUint32T {
 public:
  explicit SecretUint32TParamGPU(NodeParamAccess a) : m_a(a) {}
  std::uint32_t get() override { return static_cast<std::uint32_t>(nodeParamInt32(m_a.query())); }
  bool set(std::uint32_t) override { return false; }

 private:
  NodeParamAccess m_a;
};

class SecretBoolParamGPU : public zenoth::core::ISecretBool {
 public:
  explicit SecretBoolParamGPU(NodeParamAccess a) : m_a(a) {}
  bool get() override { return nodeParamFlag(m_a.query()); }
  bool getDefault() override { return false; }
  bool set(bool) override { return false; }
  bool setDefault(bool) override { return false; }

 private:
  NodeParamAccess m_a;
};

class SecretDoubleParamGPU : public zenoth::core::ISecretDouble {
 public:
  explicit SecretDoubleParamGPU(NodeParamAccess a) : m_a(a) {}
  double get() override { return nodeParamDouble(m_a.query()); }
  double getDefault() override { return 0.0; }
  bool set(double) override { return false; }
  bool setDefault(double) override { return false; }

 private:
  NodeParamAccess m_a;
};

class SecretDoubleSliderParamGPU : public zenoth::core::ISecretDouble,
                                   public ReadOnlyParamGPU<zenoth::core::IDoubleSliderParam> {
 public:
  explicit SecretDoubleSliderParamGPU(NodeParamAccess a) : ReadOnlyParamGPU(a) {}
  double get() override { return nodeParamDouble(m_a.query()); }
  double getDefault() override { return 0.0; }
  bool set(double) override { return false; }
  bool setDefault(double) override { return false; }
  double getVal() override { return get(); }
  double getMin() override { return 0.0; }
  double getMax() override { return 1.0; }
  bool setVal(double, double, double) override { return false; }
  bool setVal(double, double) override { return false; }
  bool setVal(double) override { return false; }
  bool setDefault(double, double, double) override { return false; }
};

// A hidden text read once and then kept: the arbitrary-data layout (a 32-bit byte count that
// includes the terminating zero, then the text). An empty reading is asked again on the next get;
// set replaces the kept text only (nothing reaches the host).
class CachedSecretStringGPU : public ReadOnlyParamGPU<zenoth::core::ITextBoxParam>, public zenoth::core::ISecretString {
 public:
  explicit CachedSecretStringGPU(NodeParamAccess a) : ReadOnlyParamGPU(a) {}
  std::string get() override;
  bool set(const std::string& text) override;
  bool setDefault(const std::string&) override { return false; }

 private:
  std::string m_text;
};

// The stabilisation and lens-breathing magnifications of a handler, over the values its views read
// (both handlers); the output's is the core's outputMagnification.
double stabilizeMagnificationOf(zenoth::core::IParamSettingHandler& handler);
double breathingMagnificationOf(zenoth::core::IParamSettingHandler& handler);

// The render node, the host's suite and the one mutex of a GPU handler.
class AdobeParamSettingHandlerGPUBase {
 public:
  AdobeParamSettingHandlerGPUBase(const FxVideoSegmentSuite* suite, FxNodeId node) : m_suite(suite), m_node(node) {}

 protected:
  NodeParamAccess access(std::int32_t hostIndex) { return {hostIndex, m_suite, m_node, &m_mutex}; }

  const FxVideoSegmentSuite* m_suite;
  FxNodeId m_node;
  std::mutex m_mutex;
};

class AdobeParamSettingHandlerGPU : public zenoth::core::IParamSettingHandler, private AdobeParamSettingHandlerGPUBase {
 public:
  // The per-instance record may be null (then no analysis object and no GPU objects are kept).
  AdobeParamSettingHandlerGPU(const FxVideoSegmentSuite* suite, FxNodeId node, AdobePtrData* record);
  ~AdobeParamSettingHandlerGPU() override;
  AdobeParamSettingHandlerGPU(const AdobeParamSettingHandlerGPU&) = delete;
  AdobeParamSettingHandlerGPU& operator=(const AdobeParamSettingHandlerGPU&) = delete;

  Text clipPath() override;
  Text clipName() override;
  String analyzedClipPath() override;
  Bool isQRVN() override;
  Bool isClipPathSetByHost() override { return {}; }
  bool hasExistingClipPath() override;
  Int preCheckMetaStatus() override;
  Int clipDuration() override;
  Int rotate() override;
  Button analyzeButton() override { return {}; }
  Bool analyzeButtonEnable() override;
  Button browseButton() override { return {}; }
  Text analyzeStatusMessage() override { return {}; }
  Bool isAnalyzed() override;
  Bool isNeverAnalyzed() override;
  Bool analyzeResult() override { return {}; }
  Bool isCanceled() override;
  Bool isNonGuaranteedMeta() override;
  Bool displayErrorDialogMessage() override { return {}; }
  Bool isExportingProcess() override;
  Group lensDistortionGroup() override { return {}; }
  Check lensDistortionApply() override;
  Bool lensDistortionEnable() override;
  Int lensDistortionMetaStatus() override;
  Group rollingShutterGroup() override { return {}; }
  Check rollingShutterApply() override;
  Bool rollingShutterEnable() override;
  Int rollingShutterMetaStatus() override;
  Group stabilizeGroup() override { return {}; }
  Bool hasStabilizeMetadata() override;
  Check stabilizeApply() override;
  Bool stabilizeEnable() override;
  Select stabilizeMode() override;
  Double stabilizeMinCropping() override;
  Slider stabilizeMaxCropping() override;
  Slider stabilizeAutoCropping() override;
  Slider stabilizeManualCropping() override;
  bool updateAutoCroppingAmount(const tamsa_ofx::Magnifications&) override { return false; }
  double getStabilizeMagnification() override;
  Int stabilizeMetaStatus() override;
  Select stabStrength() override;
  Check horizonLockApply() override;
  Bool horizonLockEnable() override;
  Int horizonLockMetaStatus() override;
  Check cameraworkOptimizationApply() override;
  Bool cameraworkOptimizationEnable() override;
  Int cameraworkOptimizationMetaStatus() override;
  Check allowBlackAreaApply() override;
  Text rollingShutterHint() override { return {}; }
  Text allowBlackAreaHint() override { return {}; }
  Slider manualRollAngle() override;
  Group breathingGroup() override { return {}; }
  Bool hasBreathingMetadata() override;
  Int breathingMetaStatus() override;
  Check breathingApply() override;
  Bool breathingEnable() override;
  Select breathingMode() override;
  Double breathingMinCropping__B() override;
  Double breathingMinCropping_SB() override;
  Double breathingMinCropping() override;
  Double breathingAutoCropping__B() override;
  Double breathingAutoCropping_SB() override;
  Slider breathingMaxCropping() override;
  Slider breathingAutoCropping() override;
  Slider breathingManualCropping() override;
  double getBreathingMagnification() override;
  Group outputSummeryGroup() override { return {}; }
  Int sourceResolutionWidth() override { return {}; }
  Int sourceResolutionHeight() override { return {}; }
  Text sourceResolutionString() override { return {}; }
  Text correctedResolutionString() override { return {}; }
  bool updateResolution(double) override { return false; }
  String stabilizeGraphData() override { return {}; }
  Int markpointsStartFrame() override;
  Int markpointsDuration() override;
  Bool isNewerThanV2_0_0() override { return {}; }
  Bool isPostUpgradeAnalysisPending() override { return {}; }
  String versionString() override { return {}; }
  void disableAllUIParameter() override {}
  std::shared_ptr<tamsa_ofx::KvTamsaPlugin> getKvTamsaPlugin() override;
  void getApplySetting(tamsa_ofx::ApplySetting&) override {}
  void setApplySetting() override {}
  std::shared_ptr<arvo::vulkan::IBufferManager> getVulkanBufferManagerPtr() override;
  std::shared_ptr<arvo::vulkan::AnalyzeMessageImage> getAnalyzeMessageImagePtr() override;

  Int majorVer();
  Int minorVer();
  Int revisionVer();
  Int buildVer();
  Double clipToTimelineFpsRatio();
  double getMagnification();

 private:
  // The view kept under `name`, made on first use over the host index.
  template <class View>
  std::shared_ptr<View> kept(const char* name, std::int32_t hostIndex);

  AdobePtrData* m_record;
  std::mutex m_keptMutex;  // the kept views (not the host queries)
  std::map<std::string, std::shared_ptr<void>> m_kept;
};

}  // namespace zenoth::framework::adobe
