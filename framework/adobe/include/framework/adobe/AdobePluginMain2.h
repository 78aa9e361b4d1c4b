// The host layer's process-wide object: the command handlers and one record per effect instance.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "framework/adobe/AdobePtrData.h"
#include "vop/host/FxSuites.h"

namespace zenoth::core {
struct FrameData;
}

namespace zenoth::framework::adobe {

// The descriptor of a host frame as the core sees it (the pixel format asked from the suite).
std::shared_ptr<zenoth::core::FrameData> describeFrame(const FxLayer& layer, const FxPixelFormatSuite& pixelFormats);

class AdobePluginMain2 {
 public:
  static AdobePluginMain2& getInstance();

  // The host's filter instance id of the calling instance; 0 without the utility suite.
  static std::int32_t getFilterInstanceID(const FxInData* in_data, FxOutData* out_data);
  // The record of the calling instance, made on first use; valid until the plug-in unloads.
  AdobePtrData& getPtrData(const FxInData* in_data, FxOutData* out_data);
  AdobePtrData& getPtrData(std::int32_t filterInstanceId);
  std::size_t recordCount() const;

  // True in Media Encoder (application code "AME ").
  static bool isAME();
  static std::atomic<std::uint32_t> m_fourCC;

  // Held by render and sequence re-set-up for their whole duration.
  std::mutex& instanceMutex() { return m_instanceMutex; }
  // True for the one caller that starts the process-wide core.
  bool takeCoreNotLoaded() { return coreNotLoaded.exchange(false); }

  FxErr About(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output);
  FxErr GlobalSetup(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output);
  FxErr GlobalSetdown(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output);
  FxErr ParamsSetup(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output);
  FxErr SequenceSetup(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output);
  FxErr SequenceResetup(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output);
  FxErr Render(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output);
  FxErr UserChangedParam(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output,
                         const FxUserChangedParamExtra* changed);
  FxErr UpdateParameterUI(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output);
  FxErr HandleEvent(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output, FxEventExtra* event);
  FxErr DrawEvent(FxInData* in_data, FxOutData* out_data, FxParamDef* params[], FxLayer* output, FxEventExtra* event);

  AdobePluginMain2(const AdobePluginMain2&) = delete;
  AdobePluginMain2& operator=(const AdobePluginMain2&) = delete;
  ~AdobePluginMain2();

 private:
  AdobePluginMain2() = default;
  friend struct AdobePluginMain2Holder;

  std::map<std::int32_t, AdobePtrData> instances;  // nodes never move: references stay valid
  std::mutex m_instanceMutex;
  mutable std::mutex m_recordsMutex;  // look-up and insertion in instances
  std::atomic<bool> coreNotLoaded{true};
};

}  // namespace zenoth::framework::adobe
